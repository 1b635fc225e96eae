/*
 * Hands the command line to RunCli and exits with its result.
 */
#include "tools/cli/cli.h"

int main(int argc, char** argv) { return nvar::tool::RunCli(argc, argv); }
