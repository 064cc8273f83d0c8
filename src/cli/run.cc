#include "cli/run.h"

namespace larkhold::cli {

int run(int, char**) { return 0; }

}  // namespace larkhold::cli
