// The whole edk2 variable store file (OVMF_VARS*.fd, as QEMU's pflash unit
// 1) as a writer must lay it out: one firmware volume holding a variable
// store and, behind it in the same file, the fault-tolerant-write working
// block and spare area. The variable store itself (headers, records,
// states) is edk2_store_format.h's, shared with the reader.
//
// File (all fields little-endian), perhaps padded with zeros behind the
// volume to the flash part's size:
//   firmware volume header (field offsets from the driver's
//     write/firmware_volume_layout.h, the GUID kSystemNvDataFvGuid):
//     ZeroVector[16], FileSystemGuid, FvLength u64, "_FVH", Attributes u32, HeaderLength u16, Checksum u16 (the header's
//     UINT16 sum is 0), ExtHeaderOffset u16, Reserved u8, Revision u8,
//     block map {NumBlocks u32, Length u32}... ended by {0, 0};
//   the variable store (edk2_store_format.h) at HeaderLength, erased
//     (0xFF) behind its last record;
//   fault-tolerant-write working block on a block boundary behind the
//     store: Signature GUID, Crc u32 (CRC-32 of the 32-byte header with Crc
//     = 0xFFFFFFFF and the state byte 0xFF), state byte (0xFE: valid),
//     3 reserved bytes 0xFF, WriteQueueSize u64; the write queue follows;
//   the spare area up to FvLength, erased.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "tools/formats/edk2_store_format.h"
#include "tools/image/flash_volume_format.h"

namespace nvar::tool::edk2 {

// 9E58292B-7C68-497D-A0CE-6500FD9F1B95: fault-tolerant-write working block.
inline constexpr EFI_GUID kFtwWorkingBlockGuid = {
    0x9E58292B, 0x7C68, 0x497D, {0xA0, 0xCE, 0x65, 0x00, 0xFD, 0x9F, 0x1B, 0x95}};

inline constexpr size_t kFvFixedHeaderSize = 56;  // up to the block map
inline constexpr size_t kBlockMapEntrySize = 8;
inline constexpr size_t kFtwHeaderSize = 32;
inline constexpr uint8_t kFtwWorkingBlockValid = 0xFE;

struct BlockMapEntry {
  uint32_t NumBlocks = 0;
  uint32_t Length = 0;
};

// Where everything sits in one store file.
struct StoreLayout {
  uint64_t FvLength = 0;  // the volume
  // The whole file: FvLength, or more for a volume padded with zeros to the
  // size of its flash part (Debian's AArch64 AAVMF_VARS*.fd: a 768 KiB
  // volume in 64 MiB).
  uint64_t FileSize = 0;
  uint32_t FvAttributes = 0;
  uint8_t FvRevision = 0;
  uint16_t FvHeaderLength = 0;  // where the variable store header begins
  std::vector<BlockMapEntry> Blocks;
  bool Authenticated = true;  // 60-byte variable headers (else 32-byte)
  uint32_t StoreSize = 0;     // Size field of the store header
  uint64_t FtwOffset = 0;     // the working block header
  uint64_t FtwWriteQueueSize = 0;

  uint64_t VariablesBegin() const { return uint64_t{FvHeaderLength} + kStoreHeaderSize; }
  uint64_t VariablesEnd() const { return uint64_t{FvHeaderLength} + StoreSize; }
  const HeaderLayout& VariableHeader() const { return Authenticated ? kAuthenticatedHeader : kPlainHeader; }
};

// The layout of Debian's OVMF_VARS_4M.fd (540,672 bytes): blocks of 4 KiB,
// a 256 KiB authenticated store, the working block at 0x41000.
StoreLayout DebianOvmfVars4MLayout();

// The layout of an existing store file. Nullopt, with the reason in *Why,
// when the bytes are not such a file: a short or foreign file, a broken
// volume header (signature, length, checksum, block map), a store header
// that is unknown, unformatted or runs past the volume, or no working
// block behind the store.
std::optional<StoreLayout> ParseStoreLayout(const std::vector<uint8_t>& File, std::string* Why);

// A file of the layout with an empty store: volume and store headers, a
// fresh working block header with an empty write queue, everything else
// erased (0xFF).
std::vector<uint8_t> EmptyStoreFile(const StoreLayout& Layout);

// One variable header. TimeStamp is the EFI_TIME of time-based
// authenticated variables (zero otherwise); MonotonicCount, TimeStamp and
// PubKeyIndex exist in authenticated headers only.
struct VariableHeader {
  uint8_t State = kStateAdded;
  uint32_t Attributes = 0;
  uint64_t MonotonicCount = 0;
  std::array<uint8_t, 16> TimeStamp{};
  uint32_t PubKeyIndex = 0;
  uint32_t NameSize = 0;  // bytes of the UCS-2 name with its terminator
  uint32_t DataSize = 0;
  EFI_GUID VendorGuid{};
};

// Writes the header (the layout's VariableHeader().Size bytes) at Out.
void EncodeVariableHeader(const VariableHeader& Header, bool Authenticated, uint8_t* Out);
// Where the header after a record of this size would start.
uint64_t NextVariableOffset(uint64_t Offset, const VariableHeader& Header, bool Authenticated);

// CRC-32 (IEEE 802.3, as zlib computes it) of the working block header.
uint32_t Crc32(const uint8_t* Data, size_t Size);

}  // namespace nvar::tool::edk2
