// --format and --force, the choices every writing command offers before it
// lets the driver write over damage (write_guard.h says what each allows).
#pragma once

#include <CLI/CLI.hpp>

#include "tools/image/write_guard.h"

namespace nvar::tool {

inline void AddWriteChoiceFlags(CLI::App* Cmd, bool& Format, bool& Force) {
  Cmd->add_flag("--format", Format, kFormatWriteHelp);
  Cmd->add_flag("--force", Force, kForceWriteHelp);
}

}  // namespace nvar::tool
