// Writing variables into an edk2 variable store file of a given layout
// (edk2_store_layout.h): every variable one added record, in order, behind
// the store header, the rest of the store erased.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "tools/formats/edk2_store_layout.h"

namespace nvar::tool::edk2 {

struct StoreVariable {
  std::u16string Name;  // UCS-2, no terminator
  EFI_GUID Guid{};
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
  // EFI_TIME of a time-based authenticated variable's last write.
  std::array<uint8_t, 16> TimeStamp{};
};

// The store file holding Variables. Throws a usage ToolError (exit status 2)
// naming the variable when one cannot be expressed in the store (an empty
// name or data, a name holding U+0000, attributes without NV or with bits
// the store does not keep, authenticated attributes in a plain store), and
// one saying how many bytes are needed and how many the store holds when
// they do not fit.
std::vector<uint8_t> BuildStoreFile(const StoreLayout& Layout, const std::vector<StoreVariable>& Variables);

}  // namespace nvar::tool::edk2
