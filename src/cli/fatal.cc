/*
 * Logs one line and exits with status 1 through _Exit, skipping all cleanup.
 */
#include "cli/fatal.h"

#include <cstdlib>

#include "util/log.h"

namespace larkhold::cli {

void fatal(std::string_view message) {
  util::logLine(message);
  std::_Exit(1);
}

}  // namespace larkhold::cli
