// Firmware-volume wrapping of a flash store area: where the store's file
// header sits, how its State byte is read, and which of two areas wins.
//
// Area layout (little-endian): an EFI_FIRMWARE_VOLUME_HEADER of 72 bytes
// (FvLength at 32, "_FVH" at 40, HeaderLength at 48, ExtHeaderOffset at 52),
// an optional extended header, then at D the 24-byte EFI_FFS_FILE_HEADER of
// the one file holding the store (State at D + 23), and the store records
// from D + 24 on.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"
#include "write/flash_access.h"

namespace nvar {

// The store file of a flash area: CEF5B9A3-476D-497F-9FDC-E98143E0422C.
inline constexpr EFI_GUID STORE_FILE_NAME_GUID = {
    0xCEF5B9A3, 0x476D, 0x497F, {0x9F, 0xDC, 0xE9, 0x81, 0x43, 0xE0, 0x42, 0x2C}};
inline constexpr UINT8 EFI_FV_FILETYPE_RAW = 0x01;

inline constexpr UINTN kFvFileSystemGuidOffset = 16;
inline constexpr UINTN kFvLengthOffset = 32;
inline constexpr UINTN kFvSignatureOffset = 40;
inline constexpr UINTN kFvHeaderLengthOffset = 48;
inline constexpr UINTN kFvAttributesOffset = 44;
inline constexpr UINTN kFvChecksumOffset = 50;
inline constexpr UINTN kFvExtHeaderOffsetOffset = 52;
inline constexpr UINTN kFvRevisionOffset = 55;
inline constexpr UINTN kFvBlockMapOffset = 56;  // {NumBlocks u32, Length u32}... ended by {0, 0}
inline constexpr UINT16 kFvHeaderLength = 72;
// "_FVH" as a little-endian 32-bit word.
inline constexpr UINT32 kFvSignature = 0x4856465F;
// Bounds of an extended header that this store accepts.
inline constexpr UINTN kFvExtHeaderOffsetMin = 72;
inline constexpr UINTN kFvExtHeaderOffsetMax = 212;
inline constexpr UINTN kFvExtHeaderSizeFieldOffset = 16;  // within the extended header
inline constexpr UINT32 kFvExtHeaderSizeMin = 20;
inline constexpr UINT32 kFvExtHeaderSizeMax = 160;

inline constexpr UINTN kFfsFileHeaderSize = 24;
inline constexpr UINTN kFfsSizeOffset = 20;   // 24-bit size, within the file header
inline constexpr UINTN kFfsStateOffset = 23;  // within the file header
// The State byte of a freshly formatted area (file header right after the
// 72-byte volume header).
inline constexpr UINTN kFormattedStateOffset = kFvHeaderLength + kFfsStateOffset;

// The head of an area: the bytes read of each area before one is chosen.
// A volume counts as usable only when its whole file header lies in the
// head, so its State byte is always among the bytes read. Volumes whose
// extended header pushes the file header further out are treated as having
// no usable volume (this store never writes such a volume).
inline constexpr UINTN kAreaHeadSize = 256;

// File state bits. The stored byte is the complement of the state (erase
// polarity 1: setting a state bit clears a stored bit).
inline constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
inline constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
inline constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;
inline constexpr UINT8 EFI_FILE_MARKED_FOR_UPDATE = 0x08;
inline constexpr UINT8 EFI_FILE_DELETED = 0x10;
inline constexpr UINT8 EFI_FILE_HEADER_INVALID = 0x20;

// The state of an area's file. "None" (an erased State byte, or an area
// without a usable volume) is the state 0: the complement of the erased byte
// 0xFF, and the only stored value that maps to it. It has no bit set, so it
// is never valid.
using AreaState = UINT8;
inline constexpr AreaState AREA_STATE_NONE = 0x00;
// Copy being written: header valid, data not yet.
inline constexpr AreaState AREA_STATE_WRITING = 0x03;
// Complete copy written by another agent, not yet claimed by this store.
inline constexpr AreaState AREA_STATE_UNCLAIMED = 0x07;
// The copy in use.
inline constexpr AreaState AREA_STATE_IN_USE = 0x0F;
// A copy replaced by a newer one.
inline constexpr AreaState AREA_STATE_SUPERSEDED = 0x1F;

constexpr UINT8 StoredFileState(AreaState State) { return static_cast<UINT8>(~State); }
constexpr AreaState FileStateOf(UINT8 Stored) { return static_cast<AreaState>(~Stored); }
// The stored byte with the state bits Bits added (their stored bits cleared):
// a change flash can make in place.
constexpr UINT8 StoredWithStateBits(UINT8 Stored, UINT8 Bits) {
  return static_cast<UINT8>(Stored & ~Bits);
}

// Offset D of the store's file header in the volume whose first Readable
// bytes are at Header; 0 when there is no usable volume: Signature is not
// "_FVH", HeaderLength is not 72, the extended header lies outside 72..212
// or has a size outside 20..160, or any field needed (file header included)
// lies beyond the readable bytes. Reads nothing past Header + Readable.
UINTN FvDataOffset(const UINT8* Header, UINTN Readable);

// D of a store image of Length bytes, with the file header inside its head
// (kAreaHeadSize); 0 when there is no usable volume. Every backend uses this
// form, so they all agree on where an image's records start.
UINTN StoreFvDataOffset(const UINT8* Image, UINTN Length);
// Where the records of a store image start: D + 24, or 0 without a usable
// volume (the image then has no head).
UINT32 StoreRecordsOffset(const UINT8* Image, UINTN Length);

// State of the file in an area head of Readable bytes; none without a
// usable volume.
AreaState HeadAreaState(const UINT8* Head, UINTN Readable);

// An area is valid when its state has EFI_FILE_DATA_VALID and is below
// EFI_FILE_HEADER_INVALID.
BOOLEAN AreaStateValid(AreaState State);

// Does area state A win over area state B? When not both are valid, A wins
// exactly when it is valid. When both are: A wins when B is deleted, loses
// when A is deleted, else wins unless A is marked for update and B is not.
// BValid (optional) receives whether B is valid.
BOOLEAN PreferArea(AreaState A, AreaState B, BOOLEAN* BValid = nullptr);

// State of the area at flash address Area, read through Flash: none when a
// read fails, the volume signature is not "_FVH" or the State byte at
// Area + StateOffset is erased.
AreaState ReadAreaState(const FlashAccess* Flash, UINTN Area, UINTN StateOffset);

}  // namespace nvar
