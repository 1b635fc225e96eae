// The nvar command line: parses the arguments with CLI11, runs the command
// and maps every outcome to the documented exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace nvar::tool {

int RunCli(int argc, char** argv);

// Hands the command line's definitions (every command, subcommand and
// option) to Inspect, for the checks of the man page and the completion.
void InspectCommandLine(const std::function<void(const CLI::App&)>& Inspect);

}  // namespace nvar::tool
