// The nvar command line: parses the arguments with CLI11, runs the command
// and maps every outcome to the documented exit status.
#pragma once

namespace nvar::tool {

int RunCli(int argc, char** argv);

}  // namespace nvar::tool
