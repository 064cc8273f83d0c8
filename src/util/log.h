// The one log-line format: local "YYYY/MM/DD hh:mm:ss message", on standard error.
#pragma once

#include <string>
#include <string_view>

namespace larkhold::util {

// The line as written, with a line feed added unless the message already ends with one.
std::string formatLogLine(std::string_view message);

// Writes formatLogLine(message) to standard error in one write.
void logLine(std::string_view message);

}  // namespace larkhold::util
