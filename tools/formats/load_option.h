// EFI_LOAD_OPTION (the data of "Boot####") read and built with Debian's
// libefiboot/libefivar, which also turn device paths into the text
// efibootmgr prints: this tool keeps no device-path codec of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::tool {

inline constexpr uint32_t LOAD_OPTION_ACTIVE = 0x00000001;

struct LoadOptionView {
  uint32_t Attributes = 0;
  std::string Description;     // UTF-8
  std::string DevicePathText;  // as efibootmgr -v shows it
  std::vector<uint8_t> OptionalData;
};

// Nullopt when the bytes are not a well-formed load option (libefiboot's
// validity check: sizes, description terminator, device-path nodes).
std::optional<LoadOptionView> ParseLoadOption(const std::vector<uint8_t>& Bytes);

// The partition a loader lives on, as a GPT hard-drive device-path node.
struct PartitionSpec {
  EFI_GUID DiskGuid{};  // the partition's unique GUID
  uint32_t Number = 1;
  uint64_t StartLba = 0;
  uint64_t SizeLba = 0;
};

// A load option for Loader (a path such as \EFI\debian\shimx64.efi), on
// Partition when given (else a file-path-only device path, which firmware
// resolves on the device it boots from), with Arguments as its optional
// data (UCS-2 text with terminator, as efibootmgr -u writes them; empty:
// none). Throws a usage ToolError for values libefiboot cannot encode.
std::vector<uint8_t> BuildLoadOption(uint32_t Attributes, const std::string& Description,
                                     const std::string& Loader, const std::optional<PartitionSpec>& Partition,
                                     const std::string& Arguments);

// An HTTP-boot entry: a device path of the URI node alone (firmware finds
// the network device itself), as efibootmgr shows it "Uri(URI)". Throws a
// usage ToolError for an empty or non-ASCII URI.
std::vector<uint8_t> BuildUriLoadOption(uint32_t Attributes, const std::string& Description, const std::string& Uri,
                                        const std::string& Arguments);

// A well-formed load option taken apart and put together again, for edits
// in place: the description as UCS-2 bytes with terminator, the device-path
// list with its end node, the optional data.
struct LoadOptionParts {
  uint32_t Attributes = 0;
  std::vector<uint8_t> Description;
  std::vector<uint8_t> DevicePath;
  std::vector<uint8_t> OptionalData;
};
std::optional<LoadOptionParts> SplitLoadOption(const std::vector<uint8_t>& Bytes);
std::vector<uint8_t> JoinLoadOption(const LoadOptionParts& Parts);
// Parts with the description Label (UTF-8); throws a usage ToolError when
// it cannot be one.
void SetLabel(LoadOptionParts& Parts, const std::string& Label);
// Parts with the loader path of its first file-path node replaced by
// Loader; throws a usage ToolError when the path has no such node (a URI
// entry) or Loader cannot be one.
void SetLoader(LoadOptionParts& Parts, const std::string& Loader);
// Parts with Arguments as optional data (UCS-2 text with terminator; empty:
// none).
void SetArguments(LoadOptionParts& Parts, const std::string& Arguments);

// The optional data as text when it is UCS-2 text with a terminator (as
// kernel command lines are), else as hex.
std::string OptionalDataText(const std::vector<uint8_t>& Data);

}  // namespace nvar::tool
