// A child process with pipes on its three standard streams, for tests that drive the real
// binary. Every wait is bounded; the child is killed when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkhold::testing {

struct ChildOptions {
  std::vector<std::string> args;                          // argv without argv[0]
  std::string argv0;                                      // defaults to the binary path
  std::string cwd;                                        // empty: inherit
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets a variable
};

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultTimeout{20000};

  ChildProcess(const std::string& binary, const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `data` to the child's standard input; false if the pipe is closed.
  bool write(const std::string& data);
  void closeStdin();
  // Closes our end of the child's standard output, so its next write fails.
  void closeStdout();

  // The next line of standard output without its line feed, or nullopt on end of stream or
  // timeout.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Everything left on standard output until it closes (bounded by the timeout).
  std::string readStdoutToEnd(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Everything on standard error until it closes (bounded by the timeout).
  std::string readStderrToEnd(std::chrono::milliseconds timeout = kDefaultTimeout);

  // Waits for the exit; returns the exit status, 128+signal for a signal, or -1 on timeout.
  int wait(std::chrono::milliseconds timeout = kDefaultTimeout);
  void kill(int signal);

 private:
  bool fill(int fd, std::string& buffer, Clock::time_point deadline);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_buffer_;
  std::string stderr_buffer_;
  std::optional<int> status_;
};

// Runs the binary to completion with the given stdin; returns {status, stdout, stderr}.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};
RunResult runToEnd(const ChildOptions& options, const std::string& input = "");

inline const char* binaryPath() { return LARKHOLD_BINARY; }

}  // namespace larkhold::testing
