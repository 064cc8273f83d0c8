// The whole life of the process: flags, start-up in its fixed order, then serving.
#pragma once

namespace larkhold::cli {

// Returns the exit status of a normal end; the fatal path and the flag parser's own exits end
// the process themselves.
int run(int argc, char** argv);

}  // namespace larkhold::cli
