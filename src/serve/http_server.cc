// The only translation unit that sees Beast and Asio: Beast parses requests, replies are
// written as plain bytes, so no serializer templates are needed.
#include "serve/http_server.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "mcp/streamable_http.h"
#include "serve/bearer_auth.h"
#include "util/log.h"

namespace larkhold::serve {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

constexpr size_t kIoThreads = 2;
// Beast 1.74 compares lengths against an unset limit as if it were exceeded, so "no limit"
// is the largest one.
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

std::string errorText(const error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string statusLine(int status) {
  std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
  line += http::obsolete_reason(static_cast<http::status>(status));
  line += "\r\n";
  return line;
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equalsIgnoreCase(h.first, name)) return true;
  }
  return false;
}

void appendHeaders(std::string& out, const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
}

// One client connection: reads requests one after another, hands each to the handler and
// writes what the handler answers. Everything here runs on the connection's strand; the
// writer handed to the handler posts onto it. A read is kept pending while an answer is
// under way, so we learn at once when the client goes away (and keep what a pipelining
// client sends early).
// Lifetime: every pending operation and every writer holds the connection.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<HttpHandler> handler)
      : socket_(std::move(socket)), linger_(socket_.get_executor()), handler_(std::move(handler)) {}

  void start() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  // Runs `op` on the strand; the last line of defence against a fault in a handler.
  void post(std::function<void()> op) {
    net::post(socket_.get_executor(), [self = shared_from_this(), op = std::move(op)] {
      self->guarded(op);
    });
  }

  // The writer's operations, on the strand. `serial` names the exchange they belong to, so
  // a writer kept past its exchange cannot write into the next one.
  void doReadBody(uint64_t serial, const std::function<void(util::Result<std::string>)>& done);
  void doReply(uint64_t serial, int status, const HttpHeaders& headers, const std::string& body);
  void doStartStream(uint64_t serial, int status, const HttpHeaders& headers);
  void doWrite(uint64_t serial, const std::string& data);
  void doEnd(uint64_t serial);
  void doOnGone(uint64_t serial, std::function<void()> callback);

 private:
  enum class State {
    kIdle,       // between exchanges
    kActive,     // the handler has the request, nothing sent yet
    kStreaming,  // a stream's status has gone out
    kFinishing,  // the last bytes of the exchange are queued
  };

  void guarded(const std::function<void()>& op) {
    try {
      op();
    } catch (const std::exception& e) {
      util::logLine(std::string("http: fault serving request: ") + e.what());
      markGone();
    } catch (...) {
      util::logLine("http: fault serving request");
      markGone();
    }
  }

  bool current(uint64_t serial) const { return serial == serial_ && !gone_; }

  void readHeader();
  void onHeader(const error_code& ec);
  void maybeWatch();
  void onWatch(const error_code& ec, size_t n);
  void queue(std::string bytes);
  void flush();
  void onWrite(const error_code& ec);
  void exchangeOver();
  void markGone();
  void closeGracefully();
  void drain();

  tcp::socket socket_;
  net::steady_timer linger_;
  const std::shared_ptr<HttpHandler> handler_;

  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;

  uint64_t serial_ = 0;
  State state_ = State::kIdle;
  bool keep_alive_ = true;
  bool head_method_ = false;
  bool expect_continue_ = false;
  bool body_done_ = false;   // the request's body is read (or it has none)
  bool close_after_ = false;  // close once this exchange is written
  bool reading_ = false;     // a read is pending
  bool gone_ = false;        // the socket is done for
  bool closing_ = false;     // the reply is out; waiting for the client to close
  std::array<char, 4096> scratch_;  // what a closing client still sends goes here
  std::function<void()> on_gone_;

  std::string out_;      // queued bytes
  std::string sending_;  // bytes of the write in flight
  bool writing_ = false;
};

// The writer for one exchange; every call becomes a strand operation of the connection.
class Exchange final : public ResponseWriter {
 public:
  Exchange(std::shared_ptr<Connection> connection, uint64_t serial)
      : connection_(std::move(connection)), serial_(serial) {}

  void readBody(std::function<void(util::Result<std::string>)> done) override {
    connection_->post([c = connection_.get(), s = serial_, done = std::move(done)] {
      c->doReadBody(s, done);
    });
  }
  void reply(int status, HttpHeaders headers, std::string body) override {
    connection_->post([c = connection_.get(), s = serial_, status, headers = std::move(headers),
                       body = std::move(body)] { c->doReply(s, status, headers, body); });
  }
  void startStream(int status, HttpHeaders headers) override {
    connection_->post([c = connection_.get(), s = serial_, status,
                       headers = std::move(headers)] { c->doStartStream(s, status, headers); });
  }
  void write(std::string data) override {
    connection_->post([c = connection_.get(), s = serial_, data = std::move(data)] {
      c->doWrite(s, data);
    });
  }
  void end() override {
    connection_->post([c = connection_.get(), s = serial_] { c->doEnd(s); });
  }
  void onGone(std::function<void()> callback) override {
    connection_->post([c = connection_.get(), s = serial_, callback = std::move(callback)]() mutable {
      c->doOnGone(s, std::move(callback));
    });
  }

 private:
  const std::shared_ptr<Connection> connection_;
  const uint64_t serial_;
};

void Connection::readHeader() {
  ++serial_;
  state_ = State::kIdle;
  on_gone_ = nullptr;
  body_parser_.reset();
  header_parser_.emplace();
  // No limits of our own on the size of a request.
  header_parser_->header_limit(std::numeric_limits<std::uint32_t>::max());
  header_parser_->body_limit(kNoBodyLimit);
  reading_ = true;
  http::async_read_header(socket_, buffer_, *header_parser_,
                          [self = shared_from_this()](const error_code& ec, size_t) {
                            self->guarded([&] { self->onHeader(ec); });
                          });
}

void Connection::onHeader(const error_code& ec) {
  reading_ = false;
  if (gone_) return;
  if (ec == http::error::end_of_stream || ec == net::error::eof ||
      ec == net::error::connection_reset || ec == net::error::operation_aborted) {
    markGone();
    return;
  }
  if (ec) {
    // A request we cannot parse leaves the stream at an unknown place: answer and close.
    state_ = State::kFinishing;
    close_after_ = true;
    queue(statusLine(400) +
          "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request");
    return;
  }
  const auto& head = header_parser_->get();
  keep_alive_ = head.keep_alive();
  head_method_ = head.method() == http::verb::head;
  body_done_ = header_parser_->is_done();
  expect_continue_ = equalsIgnoreCase(head[http::field::expect], "100-continue");
  close_after_ = false;

  HttpRequest request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  state_ = State::kActive;
  if (request.method == "OPTIONS" && request.target == "*") {
    doReply(serial_, 200, {}, "");
  } else {
    handler_->handle(std::make_shared<Exchange>(shared_from_this(), serial_), std::move(request));
  }
  maybeWatch();
}

void Connection::maybeWatch() {
  if (reading_ || !body_done_ || gone_ || close_after_) return;
  reading_ = true;
  socket_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](const error_code& ec, size_t n) {
                            self->guarded([&] { self->onWatch(ec, n); });
                          });
}

void Connection::onWatch(const error_code& ec, size_t n) {
  reading_ = false;
  if (gone_) return;
  if (closing_) {
    if (ec && ec != net::error::operation_aborted) {
      markGone();
    } else {
      drain();
    }
    return;
  }
  if (!ec) buffer_.commit(n);
  if (ec && ec != net::error::operation_aborted) {
    markGone();
    return;
  }
  if (state_ == State::kIdle) {
    readHeader();
  } else {
    maybeWatch();
  }
}

void Connection::doReadBody(uint64_t serial,
                            const std::function<void(util::Result<std::string>)>& done) {
  if (!current(serial) || state_ != State::kActive) {
    done(util::Error("connection closed"));
    return;
  }
  if (body_done_) {
    done(std::string());
    return;
  }
  if (expect_continue_) queue("HTTP/1.1 100 Continue\r\n\r\n");
  body_parser_.emplace(std::move(*header_parser_));
  body_parser_->body_limit(kNoBodyLimit);
  reading_ = true;
  http::async_read(socket_, buffer_, *body_parser_,
                   [self = shared_from_this(), serial, done](const error_code& ec, size_t) {
                     self->guarded([&] {
                       self->reading_ = false;
                       if (ec || serial != self->serial_) {
                         done(util::Error("failed to read body"));
                         return;
                       }
                       self->body_done_ = true;
                       std::string body = std::move(self->body_parser_->get().body());
                       self->body_parser_.reset();
                       done(std::move(body));
                       self->maybeWatch();
                     });
                   });
}

void Connection::doReply(uint64_t serial, int status, const HttpHeaders& headers,
                         const std::string& body) {
  if (!current(serial) || state_ != State::kActive) return;
  // A body left unread (a refused request) would be taken for the next request.
  close_after_ = close_after_ || !keep_alive_ || !body_done_;
  std::string out = statusLine(status);
  appendHeaders(out, headers);
  const bool bodiless = status < 200 || status == 204 || status == 304;
  if (!bodiless) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close_after_ && !hasHeader(headers, "Connection")) out += "Connection: close\r\n";
  out += "\r\n";
  if (!bodiless && !head_method_) out += body;
  state_ = State::kFinishing;
  queue(std::move(out));
}

void Connection::doStartStream(uint64_t serial, int status, const HttpHeaders& headers) {
  if (!current(serial) || state_ != State::kActive) return;
  close_after_ = close_after_ || !keep_alive_ || !body_done_;
  std::string out = statusLine(status);
  appendHeaders(out, headers);
  out += "Transfer-Encoding: chunked\r\n\r\n";
  state_ = State::kStreaming;
  queue(std::move(out));
}

void Connection::doWrite(uint64_t serial, const std::string& data) {
  // An empty chunk would end the stream.
  if (!current(serial) || state_ != State::kStreaming || data.empty()) return;
  char size[20];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out;
  out.reserve(static_cast<size_t>(n) + data.size() + 2);
  out.append(size, static_cast<size_t>(n)).append(data).append("\r\n");
  queue(std::move(out));
}

void Connection::doEnd(uint64_t serial) {
  if (!current(serial) || state_ != State::kStreaming) return;
  state_ = State::kFinishing;
  queue("0\r\n\r\n");
}

void Connection::doOnGone(uint64_t serial, std::function<void()> callback) {
  if (serial != serial_) return;
  if (gone_) {
    if (state_ == State::kActive || state_ == State::kStreaming) callback();
    return;
  }
  if (state_ == State::kActive || state_ == State::kStreaming) on_gone_ = std::move(callback);
}

void Connection::queue(std::string bytes) {
  if (gone_) return;
  out_ += bytes;
  if (!writing_) flush();
}

void Connection::flush() {
  writing_ = true;
  sending_ = std::move(out_);
  out_.clear();
  net::async_write(socket_, net::buffer(sending_),
                   [self = shared_from_this()](const error_code& ec, size_t) {
                     self->guarded([&] { self->onWrite(ec); });
                   });
}

void Connection::onWrite(const error_code& ec) {
  writing_ = false;
  if (ec) {
    markGone();
    return;
  }
  if (!out_.empty()) {
    flush();
    return;
  }
  if (state_ == State::kFinishing) exchangeOver();
}

void Connection::exchangeOver() {
  state_ = State::kIdle;
  on_gone_ = nullptr;
  if (close_after_) {
    closeGracefully();
    return;
  }
  if (reading_) {
    // The pending read waits for the next request; bytes that came early are already here.
    error_code ignored;
    if (buffer_.size() > 0) socket_.cancel(ignored);
    return;
  }
  readHeader();
}

void Connection::markGone() {
  if (gone_) return;
  gone_ = true;
  error_code ignored;
  linger_.cancel();
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  auto callback = std::move(on_gone_);
  on_gone_ = nullptr;
  if (callback && (state_ == State::kActive || state_ == State::kStreaming)) callback();
}

void Connection::closeGracefully() {
  // Closing with unread request bytes makes the kernel reset the connection, which can
  // destroy the reply before the client reads it: stop sending, take what the client still
  // sends for a moment, then close.
  closing_ = true;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  linger_.expires_after(std::chrono::milliseconds(500));
  linger_.async_wait([self = shared_from_this()](const error_code&) {
    self->guarded([&] { self->markGone(); });
  });
  if (!reading_) drain();
}

void Connection::drain() {
  reading_ = true;
  socket_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](const error_code& ec,
                                                                             size_t) {
    self->guarded([&] {
      self->reading_ = false;
      if (ec) {
        self->markGone();
      } else if (!self->gone_) {
        self->drain();
      }
    });
  });
}

// Accepts connections until accepting fails for good.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& io, tcp::acceptor acceptor, std::shared_ptr<HttpHandler> handler,
           std::function<void(util::Error)> fail)
      : io_(io),
        acceptor_(std::move(acceptor)),
        retry_(io),
        handler_(std::move(handler)),
        fail_(std::move(fail)) {}

  void accept() {
    acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](
                                                      const error_code& ec, tcp::socket socket) {
      self->onAccept(ec, std::move(socket));
    });
  }

 private:
  void onAccept(const error_code& ec, tcp::socket socket) {
    if (ec) {
      // Running out of descriptors or memory passes; anything else means the listener is
      // broken and serving ends.
      const int e = ec.value();
      const bool temporary = ec.category() == boost::system::system_category() &&
                             (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM ||
                              e == ECONNABORTED || e == EINTR || e == EAGAIN || e == EPROTO);
      if (!temporary) {
        fail_(util::Error("accept tcp " + address() + ": " + errorText(ec)));
        return;
      }
      delay_ = delay_.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(delay_ * 2, std::chrono::milliseconds(1000));
      util::logLine("http: Accept error: " + errorText(ec) + "; retrying in " +
                    std::to_string(delay_.count()) + "ms");
      retry_.expires_after(delay_);
      retry_.async_wait([self = shared_from_this()](const error_code&) { self->accept(); });
      return;
    }
    delay_ = std::chrono::milliseconds(0);
    error_code ignored;
    // Events are small and must reach the client at once.
    socket.set_option(tcp::no_delay(true), ignored);
    try {
      std::make_shared<Connection>(std::move(socket), handler_)->start();
    } catch (const std::exception& e) {
      util::logLine(std::string("http: fault accepting connection: ") + e.what());
    }
    accept();
  }

  std::string address() const {
    error_code ignored;
    const auto endpoint = acceptor_.local_endpoint(ignored);
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  }

  net::io_context& io_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  const std::shared_ptr<HttpHandler> handler_;
  const std::function<void(util::Error)> fail_;
  std::chrono::milliseconds delay_{0};
};

// "host:port", "[v6]:port" or ":port". An empty host means every interface.
util::Result<tcp::endpoint> resolveListenAddress(net::io_context& io, const std::string& address) {
  const std::string prefix = "listen tcp: address " + address + ": ";
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return util::Error(prefix + "missing port in address");
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return util::Error(prefix + "missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return util::Error(prefix + "too many colons in address");
  }
  unsigned long number = 0;
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      (number = port.empty() ? 0 : std::stoul(port)) > 65535) {
    return util::Error("listen tcp: address " + port + ": invalid port");
  }
  const auto port_number = static_cast<unsigned short>(number);
  if (host.empty()) return tcp::endpoint(tcp::v6(), port_number);
  error_code ec;
  const auto literal = net::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(literal, port_number);
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, port, ec);
  if (ec || results.empty()) {
    return util::Error("listen tcp: lookup " + host + ": " +
                       (ec ? errorText(ec) : std::string("no such host")));
  }
  return results.begin()->endpoint();
}

util::Result<tcp::acceptor> openAcceptor(net::io_context& io, const std::string& address) {
  auto endpoint = resolveListenAddress(io, address);
  if (!endpoint) return endpoint.error();
  const bool every_interface = address.rfind(':') == 0;
  const std::string prefix = "listen tcp " + address + ": ";
  tcp::acceptor acceptor(io);
  error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (ec && every_interface) {
    // No IPv6 on this host: every IPv4 interface then.
    *endpoint = tcp::endpoint(tcp::v4(), endpoint->port());
    acceptor.open(endpoint->protocol(), ec);
  }
  if (ec) return util::Error(prefix + "socket: " + errorText(ec));
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (endpoint->protocol() == tcp::v6() && every_interface) {
    acceptor.set_option(net::ip::v6_only(false), ec);
  }
  acceptor.bind(*endpoint, ec);
  if (ec) return util::Error(prefix + "bind: " + errorText(ec));
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return util::Error(prefix + "listen: " + errorText(ec));
  return acceptor;
}

void runIo(net::io_context& io) {
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      // Completion handlers catch their own faults; this only keeps the thread serving.
      util::logLine(std::string("http: ") + e.what());
    }
  }
}

}  // namespace

util::Status listenAndServe(const std::string& listen_address, std::shared_ptr<HttpHandler> handler) {
  net::io_context io(static_cast<int>(kIoThreads));
  auto acceptor = openAcceptor(io, listen_address);
  if (!acceptor) return acceptor.error();

  std::mutex mu;
  std::optional<util::Error> failure;  // guarded by mu
  auto listener = std::make_shared<Listener>(io, std::move(acceptor).value(), std::move(handler),
                                             [&](util::Error error) {
                                               {
                                                 std::scoped_lock lock(mu);
                                                 if (!failure) failure = std::move(error);
                                               }
                                               io.stop();
                                             });
  listener->accept();
  listener.reset();
  std::vector<std::thread> threads;
  for (size_t i = 1; i < kIoThreads; ++i) threads.emplace_back([&io] { runIo(io); });
  runIo(io);
  for (auto& t : threads) t.join();
  std::scoped_lock lock(mu);
  return failure ? *failure : util::Error("http server stopped");
}

util::Status serveHttp(const mcp::Server& server, mcp::WorkerPool& pool,
                       const std::string& listen_address, const std::string& token) {
  auto transport = std::make_shared<mcp::StreamableHttpHandler>(server, pool);
  return listenAndServe(listen_address, bearerAuth(std::move(transport), token));
}

}  // namespace larkhold::serve
