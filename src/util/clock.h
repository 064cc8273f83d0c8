// The timestamp text stored with every row.
#pragma once

#include <chrono>
#include <string>

namespace larkhold::util {

// RFC 3339 in UTC with whole seconds and the zone letter Z, always 20 characters:
// 2025-03-14T09:26:53Z. The fraction of a second is dropped, never rounded up.
std::string timestampText(std::chrono::system_clock::time_point when);
inline std::string timestampNow() { return timestampText(std::chrono::system_clock::now()); }

}  // namespace larkhold::util
