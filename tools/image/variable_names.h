// The names the driver enumerates, through GetNextVariableName until it
// answers EFI_NOT_FOUND (or another error, or a driver that never ends the
// enumeration: cut off after 2^20 names).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::tool {

class DriverSession;

// Where an enumeration is cut off.
inline constexpr size_t kMaxEnumeratedVariables = 1 << 20;

struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid{};
};

std::vector<VariableKey> EnumerateVariableNames(DriverSession& Session);

}  // namespace nvar::tool
