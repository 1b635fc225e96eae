// The tool's readers of outside files: edk2 variable stores (import), load
// options (boot entries from an image), efivarfs file names (import
// --efivarfs, mount). The first byte picks the reader; every input must be
// refused or read within its bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/edk2_store_reader.h"
#include "tools/formats/efivarfs_files.h"
#include "tools/formats/load_option.h"
#include "tools/cli/tool_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::vector<uint8_t> bytes(Data + 1, Data + Size);
  switch (Data[0] % 3) {
    case 0:
      try {
        if (nvar::tool::LooksLikeEdk2Store(bytes)) nvar::tool::ReadEdk2Store(bytes);
      } catch (const nvar::tool::ToolError&) {
      }
      break;
    case 1:
      nvar::tool::ParseLoadOption(bytes);
      break;
    default:
      nvar::tool::ParseEfivarfsFileName(std::string(bytes.begin(), bytes.end()));
      break;
  }
  return 0;
}
