// The edk2 variable store file (OVMF_VARS*.fd, as QEMU's pflash unit 1):
// one firmware volume holding a variable store and, behind it in the same
// file, the fault-tolerant-write working block and spare area. This is the
// one definition of that layout in the tool: the writer and the readers of
// such files use it, so they cannot drift apart.
//
// File (all fields little-endian):
//   firmware volume header (its field offsets are the driver's own, from
//     write/firmware_volume_layout.h; the volume GUID kSystemNvDataFvGuid): ZeroVector[16], FileSystemGuid, FvLength u64,
//     "_FVH", Attributes u32, HeaderLength u16, Checksum u16 (the header's
//     UINT16 sum is 0), ExtHeaderOffset u16, Reserved u8, Revision u8,
//     block map {NumBlocks u32, Length u32}... ended by {0, 0};
//   variable store header at HeaderLength: Signature GUID (authenticated
//     or plain), Size u32 (from the store header on), Format 0x5A,
//     State 0xFE, 6 reserved bytes;
//   variables from there, each header on a 4-byte boundary; the store ends
//     at the first header whose StartId is not 0x55AA (erased bytes are
//     0xFF);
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
#include "tools/flash_volume_format.h"

namespace nvar::tool::edk2 {

// AAF32C78-947B-439A-A180-2E144EC37792: store of authenticated variable headers.
inline constexpr EFI_GUID kAuthenticatedStoreGuid = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
// DDCF3616-3275-4164-98B6-FE85707FFE7D: store of plain variable headers.
inline constexpr EFI_GUID kPlainStoreGuid = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};
// 9E58292B-7C68-497D-A0CE-6500FD9F1B95: fault-tolerant-write working block.
inline constexpr EFI_GUID kFtwWorkingBlockGuid = {
    0x9E58292B, 0x7C68, 0x497D, {0xA0, 0xCE, 0x65, 0x00, 0xFD, 0x9F, 0x1B, 0x95}};

inline constexpr size_t kFvFixedHeaderSize = 56;  // up to the block map
inline constexpr size_t kBlockMapEntrySize = 8;
inline constexpr size_t kStoreHeaderSize = 28;
inline constexpr size_t kAuthVariableHeaderSize = 60;
inline constexpr size_t kPlainVariableHeaderSize = 32;
inline constexpr size_t kFtwHeaderSize = 32;
inline constexpr size_t kVariableAlignment = 4;

inline constexpr uint16_t kVariableStartId = 0x55AA;
inline constexpr uint8_t kStoreFormatted = 0x5A;
inline constexpr uint8_t kStoreHealthy = 0xFE;
inline constexpr uint8_t kFtwWorkingBlockValid = 0xFE;

// Variable State: bits are cleared one at a time (AND) as a record moves on.
inline constexpr uint8_t kVarHeaderValidOnly = 0x7F;  // header written, data not yet valid
inline constexpr uint8_t kVarAdded = 0x3F;            // added and valid
inline constexpr uint8_t kVarInDeletedTransition = 0xFE;  // mask: being replaced
inline constexpr uint8_t kVarDeleted = 0xFD;              // mask: deleted or superseded

struct BlockMapEntry {
  uint32_t NumBlocks = 0;
  uint32_t Length = 0;
};

// Where everything sits in one store file.
struct StoreLayout {
  uint64_t FvLength = 0;  // the whole file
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
  size_t VariableHeaderSize() const {
    return Authenticated ? kAuthVariableHeaderSize : kPlainVariableHeaderSize;
  }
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
  uint8_t State = kVarAdded;
  uint32_t Attributes = 0;
  uint64_t MonotonicCount = 0;
  std::array<uint8_t, 16> TimeStamp{};
  uint32_t PubKeyIndex = 0;
  uint32_t NameSize = 0;  // bytes of the UCS-2 name with its terminator
  uint32_t DataSize = 0;
  EFI_GUID VendorGuid{};
};

// Writes the header (VariableHeaderSize() bytes) at Out.
void EncodeVariableHeader(const VariableHeader& Header, bool Authenticated, uint8_t* Out);
// The header at Offset of File, nullopt when no header starts there (the
// end of the store: StartId is not 0x55AA, or the header would not fit
// before End).
std::optional<VariableHeader> DecodeVariableHeader(const std::vector<uint8_t>& File,
                                                   uint64_t Offset, uint64_t End,
                                                   bool Authenticated);
// Where the header after a record of this size would start.
uint64_t NextVariableOffset(uint64_t Offset, const VariableHeader& Header, bool Authenticated);

// CRC-32 (IEEE 802.3, as zlib computes it) of the working block header.
uint32_t Crc32(const uint8_t* Data, size_t Size);

}  // namespace nvar::tool::edk2
