/*
 * Prefixes a message with the local date and time and writes it to standard error, looping over
 * partial writes until the whole line is out or a write fails.
 */
#include "util/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace larkhold::util {

std::string formatLogLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[80];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(prefix);
  line.append(message);
  // The prefix is never empty, so back() always has a character to look at.
  if (line.back() != '\n') line += '\n';
  return line;
}

void logLine(std::string_view message) {
  const std::string line = formatLogLine(message);
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) return;  // nowhere left to report to
    written += static_cast<size_t>(n);
  }
}

}  // namespace larkhold::util
