// One variable as the tool moves it between the driver, JSON files and
// efivarfs directories.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::tool {

struct VariableEntry {
  std::u16string Name;  // UCS-2, no terminator
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
  // Time-based authenticated variables only: the store's TimeValue (seconds
  // since 1970) and KeyDigest.
  std::optional<uint64_t> TimeValue;
  std::optional<std::array<uint8_t, 32>> Digest;
};

}  // namespace nvar::tool
