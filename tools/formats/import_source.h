// The files `nvar import` reads: a JSON variable file or an edk2 variable
// store, told apart by their first bytes; "-" reads standard input.
#pragma once

#include <string>
#include <vector>

#include "tools/formats/variable_entry.h"

namespace nvar::tool {

// Throws a usage ToolError (exit status 2) naming the file for unreadable,
// damaged or foreign content.
std::vector<VariableEntry> ReadVariableFile(const std::string& Path);

}  // namespace nvar::tool
