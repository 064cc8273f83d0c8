/*
 * Hands the command line to run and returns its exit status.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return larkhold::cli::run(argc, argv); }
