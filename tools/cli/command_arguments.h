// Turning command-line words into the values the driver takes; every
// failure is a usage error (exit status 2) that names the argument but never
// repeats variable data.
#pragma once

#include <cstdint>
#include <string>

#include "nvar/efi_guid.h"
#include "tools/commands/commands.h"

namespace nvar::tool {

struct ParsedName {
  std::u16string Name;
  EFI_GUID Guid{};
  std::string Display;  // UTF-8 name, for messages
};

ParsedName ParseVariableName(const VariableName& V);
uint32_t ParseAttributesArgument(const std::string& Text);
// A byte count: decimal or 0x hex, optionally with a K or M suffix (KiB, MiB).
size_t ParseSizeArgument(const std::string& Text);

}  // namespace nvar::tool
