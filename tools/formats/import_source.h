// The files `nvar import` reads: a JSON variable file or an edk2 variable
// store (raw or in a qcow2 file), told apart by their first bytes; "-"
// reads standard input. A blank flash holds no variables.
#pragma once

#include <string>
#include <vector>

#include "tools/formats/variable_entry.h"

namespace nvar::tool {

// Throws a usage ToolError (exit status 2) naming the file for unreadable,
// damaged or foreign content, and for a blank flash unless AllowBlank
// (then it says so on standard error and gives no variables).
std::vector<VariableEntry> ReadVariableFile(const std::string& Path, bool AllowBlank);

}  // namespace nvar::tool
