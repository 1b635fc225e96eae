// EFI_GUID in registry form ("8BE4DF61-93CA-11D2-AA0D-00E098032B8C").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nvar/efi_guid.h"

namespace nvar::host {

// Upper-case registry form.
std::string GuidToString(const EFI_GUID& guid);
// Lower-case registry form, as JSON interchange formats spell it.
std::string GuidToLowerString(const EFI_GUID& guid);
// Accepts either case, with or without surrounding braces; nothing else.
std::optional<EFI_GUID> GuidFromString(std::string_view text);

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

}  // namespace nvar::host
