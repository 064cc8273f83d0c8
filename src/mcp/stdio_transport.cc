/*
 * Serves one protocol session over a pair of file descriptors. The reading thread polls the input
 * and a wake pipe, appends what it reads to a buffer and uses the JSON scanner to split out whole
 * values. Each value is parsed into messages and passed to the Session. Replies come back through
 * StdoutWriter on any thread, each written as one line. The replies to a batch's requests are held
 * until the last one arrives and then written as one array. A write failure is recorded and
 * signalled through the wake pipe, which ends the read loop with that error.
 */
#include "mcp/stdio_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "mcp/json_stream.h"
#include "mcp/jsonrpc.h"
#include "mcp/session.h"

namespace larkhold::mcp {

namespace {

std::string systemError(std::string_view what, int error_number) {
  std::string text(std::strerror(error_number));
  // Only the first character is lowered, so the text reads naturally after "what: ".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return std::string(what) + ": " + text;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Owns standard output: one line per message, written whole under one lock, and the replies
// to a batch held back until all of them can go out together as one array.
class StdoutWriter {
 public:
  StdoutWriter(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  // Registers the requests of a batch before its messages reach the session.
  void expectBatch(const std::vector<RequestId>& ids) {
    // Notifications are not registered, since they get no reply; remaining counts down to zero as
    // the replies for these ids arrive.
    auto batch = std::make_shared<Batch>();
    batch->replies.resize(ids.size());
    batch->remaining = ids.size();
    std::scoped_lock lock(mu_);
    for (size_t i = 0; i < ids.size(); ++i) pending_[ids[i]] = {batch, i};
  }

  void send(std::string message, const RequestId& answers) {
    std::scoped_lock lock(mu_);
    const auto it = pending_.find(answers);
    if (it != pending_.end()) {
      // Example: for a batch with ids 1, 2 and 3, the first two replies only fill their slots. The
      // third fills its slot and writes all three, in batch order, as one array.
      auto [batch, index] = std::move(it->second);
      pending_.erase(it);
      batch->replies[index] = std::move(message);
      // The entry is erased on arrival, so a later reply with a reused id is written on its own
      // instead of into this batch.
      if (--batch->remaining > 0) return;
      std::string joined(1, '[');
      for (size_t i = 0; i < batch->replies.size(); ++i) {
        if (i > 0) joined += ',';
        joined += batch->replies[i];
      }
      joined += ']';
      message = std::move(joined);
    }
    message += '\n';
    writeLocked(message);
  }

  std::optional<util::Error> failure() const {
    std::scoped_lock lock(mu_);
    return failure_;
  }

 private:
  struct Batch {
    std::vector<std::string> replies;
    size_t remaining = 0;
  };

  void writeLocked(const std::string& data) {
    // After the first failure nothing more is written, but send() still accepts messages, so
    // workers never block or fail.
    if (failure_) return;
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      // Partial writes are resumed from done; EINTR retries the same write.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure_ = util::Error(systemError("write stdout", errno));
        const char wake = 1;
        (void)!::write(wake_fd_, &wake, 1);  // tell the reader the session is over
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  const int fd_;
  const int wake_fd_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::unordered_map<RequestId, std::pair<std::shared_ptr<Batch>, size_t>, RequestIdHash> pending_;
  std::optional<util::Error> failure_;
};

class StdioSession {
 public:
  StdioSession(const Server& server, WorkerPool& pool, int in_fd, int out_fd, int wake_read,
               int wake_write)
      : in_fd_(in_fd),
        wake_fd_(wake_read),
        writer_(out_fd, wake_write),
        session_(Session::create(server, pool, [this](std::string message, const RequestId& id) {
          writer_.send(std::move(message), id);
        })) {}

  // On a read or framing error, requests under way are only cancelled; the destructor then waits
  // for them before the writer they use goes away.
  util::Status run() {
    util::Status status = readLoop();
    if (!status) {
      session_->cancelAll();
      return status;
    }
    session_->waitIdle();
    // A clean end of input still reports a write failure that happened while the last replies were
    // written.
    if (auto failed = writer_.failure()) return *failed;
    return {};
  }

  ~StdioSession() {
    // Requests still running hold the session, whose outbox points here; wait them out.
    session_->cancelAll();
    session_->waitIdle();
  }

 private:
  util::Status readLoop() {
    // Values larger than one chunk accumulate in buffer_ across reads.
    char chunk[65536];
    while (true) {
      // Values already buffered are handled first, so poll blocks only when a value is incomplete.
      if (util::Status s = takeValues(/*at_end=*/false); !s) return s;
      pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return util::Error(systemError("poll", errno));
      }
      // The wake byte is never drained, so once the writer fails the pipe stays readable and this
      // check ends the loop on the next pass.
      if (fds[1].revents != 0) {
        if (auto failed = writer_.failure()) return *failed;
      }
      if (fds[0].revents == 0) continue;
      const ssize_t n = ::read(in_fd_, chunk, sizeof chunk);
      if (n < 0) {
        // EAGAIN covers an input descriptor in non-blocking mode; polling again waits for data.
        if (errno == EINTR || errno == EAGAIN) continue;
        return util::Error(systemError("read stdin", errno));
      }
      // End of input gets one last pass with at_end set, which decides whether the stream ended
      // cleanly.
      if (n == 0) return takeValues(/*at_end=*/true);
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Handles every complete value in the buffer. At the end of input, a value left unfinished
  // is an error; white space alone is a clean end.
  util::Status takeValues(bool at_end) {
    while (true) {
      if (!scanning_) {
        while (consumed_ < buffer_.size() && isJsonSpace(buffer_[consumed_])) ++consumed_;
        // Only white space is left between values, so consumed_ is reset and the buffer trimmed
        // below.
        if (consumed_ == buffer_.size()) break;
        scanning_ = true;
        scanner_.reset();
      }
      // While scanning_ is set, the scanner continues from where an earlier chunk left a partly
      // received value that begins at consumed_.
      const auto state = at_end ? scanner_.finish(buffer_, consumed_) : scanner_.scan(buffer_, consumed_);
      if (state == JsonValueScanner::State::kNeedMore) {
        if (at_end) return util::Error("unexpected EOF");
        break;
      }
      scanning_ = false;
      const size_t end = scanner_.end();
      const std::string_view text(buffer_.data() + consumed_, end - consumed_);
      if (state == JsonValueScanner::State::kMalformed) {
        // A malformed value is parsed anyway to report the parser's more specific message; if
        // parsing somehow succeeds, the generic error is used.
        if (auto parsed = parseJsonText(text); !parsed) return parsed.error();
        return util::Error("malformed JSON value");
      }
      auto parsed = parseJsonText(text);
      if (!parsed) return parsed.error();
      consumed_ = end;
      // Each value is to be followed directly by a line feed; anything else that arrived with
      // it means the client does not frame messages as we do.
      if (consumed_ < buffer_.size()) {
        // A value followed directly by a line feed consumes it; any other byte ends the session.
        if (buffer_[consumed_] != '\n') return util::Error("invalid trailing data at the end of stream");
        ++consumed_;
      }
      if (util::Status s = dispatch(std::move(parsed).value()); !s) return s;
    }
    // Handled text is dropped at once, so buffer_ holds at most one partial value plus unread
    // bytes.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    return {};
  }

  util::Status dispatch(Json value) {
    auto incoming = parseIncoming(std::move(value));
    if (!incoming) return incoming.error();
    if (incoming->is_batch) {
      // Before initialize batchVersion() is nullopt, so a batch is not checked against any
      // version.
      if (auto version = session_->batchVersion()) {
        if (util::Status allowed = checkBatchAllowed(*version); !allowed) return allowed;
      }
      std::vector<RequestId> ids;
      for (const Message& m : incoming->messages) {
        if (m.kind == Message::Kind::kRequest) ids.push_back(*m.id);
      }
      // The batch is registered before any message reaches the session, so no reply can be written
      // singly before the writer knows to hold it.
      if (!ids.empty()) writer_.expectBatch(ids);
    }
    // Messages go to the session one by one in arrival order, as receive() requires.
    for (Message& message : incoming->messages) session_->receive(std::move(message));
    return {};
  }

  const int in_fd_;
  const int wake_fd_;
  StdoutWriter writer_;
  std::shared_ptr<Session> session_;
  std::string buffer_;
  size_t consumed_ = 0;
  bool scanning_ = false;
  JsonValueScanner scanner_;
};

}  // namespace

util::Status serveStdio(const Server& server, WorkerPool& pool, int in_fd, int out_fd) {
  int wake[2];
  // O_CLOEXEC keeps the wake pipe from being inherited by child processes.
  if (::pipe2(wake, O_CLOEXEC) != 0) return util::Error(systemError("pipe", errno));
  util::Status status;
  {
    // The session sits in its own scope so its destructor, which waits for workers that still
    // write through it, runs before any descriptor is closed.
    StdioSession session(server, pool, in_fd, out_fd, wake[0], wake[1]);
    status = session.run();
  }
  ::close(wake[0]);
  ::close(wake[1]);
  ::close(in_fd);
  ::close(out_fd);
  return status;
}

}  // namespace larkhold::mcp
