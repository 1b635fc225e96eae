// The command line of `nvar boot` and its actions.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/commands/command_boot.h"

namespace nvar::tool {

// Adds "boot" to App; Run is set to the chosen action. Phase receives the
// --phase text.
void AddBootCommand(CLI::App& App, BootOptions& Boot, std::string& Phase, std::function<int()>& Run);

}  // namespace nvar::tool
