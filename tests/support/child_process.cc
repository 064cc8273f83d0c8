/*
 * Runs a binary as a child process whose standard input, output and error are pipes held by the
 * parent, so tests can feed input, read output and collect the exit status. The constructor forks
 * and execs the child and keeps the parent's pipe ends. `fill` reads one chunk per call, waiting
 * in `poll` until a shared deadline, and the line and to-end readers loop over it with their own
 * buffers. `wait` reaps the child and caches its status. The destructor uses that cache to decide
 * whether the child still needs killing.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

namespace larkhold::testing {

namespace {

// Clamps a passed deadline to 0, because `poll` treats a negative timeout as waiting forever.
int remainingMs(ChildProcess::Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - ChildProcess::Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ChildProcess::ChildProcess(const std::string& binary, const ChildOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the exec'd child; the copies that `dup2` makes
  // onto 0, 1 and 2 lack that flag, so they survive exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_text;
  argv_text.push_back(options.argv0.empty() ? binary : options.argv0);
  for (const auto& a : options.args) argv_text.push_back(a);
  std::vector<char*> argv;
  // Pointers into `argv_text` stay valid while it lives, so the child can pass them to `execv`
  // without building anything after fork.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Status 127 marks a failed chdir or exec, and the parent sees it from `wait`.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : options.env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    // The parent ignores SIGPIPE below, and an ignored signal stays ignored across exec, so every
    // child after the first would inherit it without this reset.
    signal(SIGPIPE, SIG_DFL);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // Dropping the child's ends lets reads here see end of stream once the child exits, and lets the
  // child see end of input after `closeStdin`.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  // A test writing to a child that has exited must see EPIPE, not die of SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  // `status_` is set only once `wait` has reaped the child, so an unreaped child is killed and
  // reaped here to leave no zombie.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::milliseconds(5000));
  }
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) close(fd);
  }
}

bool ChildProcess::write(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(stdin_fd_, data.data() + done, data.size() - done);
    // An interrupted write is retried; any other failure, such as EPIPE after the child exits,
    // returns false even after a partial write.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::closeStdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::closeStdout() {
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
}

bool ChildProcess::fill(int fd, std::string& buffer, Clock::time_point deadline) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, remainingMs(deadline));
  // Zero is a timeout and a negative value is a poll error; both end the caller's loop.
  if (ready <= 0) return false;
  char chunk[65536];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  // A read of 0 is end of stream.
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Lines already buffered are returned before polling again, so one read can yield several
    // lines.
    const size_t nl = stdout_buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, nl);
      stdout_buffer_.erase(0, nl + 1);
      return line;
    }
    if (!fill(stdout_fd_, stdout_buffer_, deadline)) return std::nullopt;
  }
}

std::string ChildProcess::readStdoutToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Reads until end of stream, timeout or error, then hands back everything gathered and empties
  // the buffer.
  while (fill(stdout_fd_, stdout_buffer_, deadline)) {
  }
  return std::exchange(stdout_buffer_, {});
}

std::string ChildProcess::readStderrToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (fill(stderr_fd_, stderr_buffer_, deadline)) {
  }
  return std::exchange(stderr_buffer_, {});
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int raw = 0;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      // For example, exit(3) gives 3 and death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return *status_;
    }
    // A timeout leaves `status_` empty, so a later `wait` can still reap the child.
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::kill(int signal) { ::kill(pid_, signal); }

RunResult runToEnd(const ChildOptions& options, const std::string& input) {
  ChildProcess child(binaryPath(), options);
  // The write result is ignored. Closing stdin before reading lets a child that reads to end of
  // input finish.
  child.write(input);
  child.closeStdin();
  RunResult result;
  result.out = child.readStdoutToEnd();
  result.err = child.readStderrToEnd();
  result.status = child.wait();
  return result;
}

}  // namespace larkhold::testing
