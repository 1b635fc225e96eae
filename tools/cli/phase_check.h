// The check on every --phase: the names ParsePhase takes.
#pragma once

#include <CLI/CLI.hpp>

namespace nvar::tool {

inline CLI::IsMember PhaseCheck() { return CLI::IsMember({"boot", "locked", "runtime"}); }

}  // namespace nvar::tool
