// Variable attributes as people write them: a number ("0x7", "7") or names
// joined by commas ("NV,BS,RT"), case-insensitive.
//
//   NV  EFI_VARIABLE_NON_VOLATILE                          0x01
//   BS  EFI_VARIABLE_BOOTSERVICE_ACCESS                    0x02
//   RT  EFI_VARIABLE_RUNTIME_ACCESS                        0x04
//   HR  EFI_VARIABLE_HARDWARE_ERROR_RECORD                 0x08
//   AW  EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS            0x10
//   AT  EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x20
//   AP  EFI_VARIABLE_APPEND_WRITE                          0x40
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nvar::tool {

// Nullopt for an empty text, an unknown name, or a number that is not a
// whole decimal/hex/octal literal fitting 32 bits.
std::optional<uint32_t> ParseAttributes(std::string_view Text);
// "NV,BS,RT"; bits without a name as one hex number ("NV,0x100"); "0" for 0.
std::string FormatAttributes(uint32_t Attributes);

}  // namespace nvar::tool
