// "-" as a file name: standard input where a file is read, standard output
// where one is written, as everyday tools take it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/cli/tool_error.h"

namespace nvar::tool {

inline bool IsStandardStream(const std::string& Path) { return Path == "-"; }

// The whole file, or all of standard input for "-", at most Limit bytes (a
// larger input is refused, What naming the limit); throws a ToolError with
// Failure as its status when it cannot be read.
std::vector<uint8_t> ReadInput(const std::string& Path, ExitStatus Failure, size_t Limit, const char* What);
// Replaces the file atomically, or writes the bytes to standard output for
// "-"; throws an I/O ToolError on failure.
void WriteOutput(const std::string& Path, const std::vector<uint8_t>& Bytes);

}  // namespace nvar::tool
