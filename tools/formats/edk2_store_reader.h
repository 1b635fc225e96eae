// Reading an edk2 variable store file (OVMF_VARS*.fd, or a bare store that
// starts with its store header): the current value of every variable, by
// the layout of edk2_store_format.h. Everything is bounded by the file and
// the sizes its headers give; a damaged or foreign file is refused whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/variable_entry.h"

namespace nvar::tool {

struct Edk2Variable {
  VariableEntry Variable;  // TimeValue set for time-based authenticated ones
  uint64_t MonotonicCount = 0;
  std::array<uint8_t, 16> TimeStamp{};
  uint32_t PubKeyIndex = 0;
};

// True when Bytes start like an edk2 store file (a firmware volume, or a
// variable store header): ReadEdk2Store then decides whether it is one.
bool LooksLikeEdk2Store(const std::vector<uint8_t>& Bytes);

// Throws a usage ToolError (bad input file) that says what is wrong.
std::vector<Edk2Variable> ReadEdk2Store(const std::vector<uint8_t>& Bytes);

}  // namespace nvar::tool
