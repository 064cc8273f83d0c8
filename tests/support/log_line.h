// Checks of the fatal path's log line.
#pragma once

#include <regex>
#include <string>

namespace larkhold::testing {

// True when `text` is exactly one log line "YYYY/MM/DD hh:mm:ss <message>\n".
inline bool isLogLine(const std::string& text, const std::string& message) {
  static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return text.size() == 20 + message.size() + 1 && std::regex_search(text, kPrefix) &&
         text.compare(20, message.size(), message) == 0 && text.back() == '\n';
}

}  // namespace larkhold::testing
