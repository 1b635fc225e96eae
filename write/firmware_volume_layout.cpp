/*
 * Locates the store's file header inside a firmware volume and picks between two areas by their
 * State bytes. FvDataOffset does the validation that the image and head helpers share, and they
 * all treat its 0 as no usable volume. ReadAreaState goes to flash instead, checking just the
 * signature before it reads the State byte at the caller's offset.
 */
#include "write/firmware_volume_layout.h"

#include "support/little_endian.h"

namespace nvar {
namespace {

// D for an extended header at ExtOffset; 0 when it is out of bounds or its
// size field is not readable or out of bounds.
UINTN ExtendedDataOffset(const UINT8* Header, UINTN Readable, UINTN ExtOffset) {
  if (ExtOffset < kFvExtHeaderOffsetMin || ExtOffset > kFvExtHeaderOffsetMax) return 0;
  const UINTN sizeField = ExtOffset + kFvExtHeaderSizeFieldOffset;
  if (sizeField + 4 > Readable) return 0;
  const UINT32 size = LoadLe32(Header + sizeField);
  if (size < kFvExtHeaderSizeMin || size > kFvExtHeaderSizeMax) return 0;
  // Rounds up to a multiple of 8: offset 72 with size 20 ends at 92, so D is 96.
  return (ExtOffset + size + 7) & ~static_cast<UINTN>(7);
}

}  // namespace

UINTN FvDataOffset(const UINT8* Header, UINTN Readable) {
  // The 72-byte minimum covers every fixed header field loaded below.
  if (Header == nullptr || Readable < kFvHeaderLength) return 0;
  if (LoadLe32(Header + kFvSignatureOffset) != kFvSignature) return 0;
  if (LoadLe16(Header + kFvHeaderLengthOffset) != kFvHeaderLength) return 0;
  const UINTN ext = LoadLe16(Header + kFvExtHeaderOffsetOffset);
  const UINTN d = ext == 0 ? kFvHeaderLength : ExtendedDataOffset(Header, Readable, ext);
  // Requiring the whole file header lets HeadAreaState read the byte at D + 23 without a check of
  // its own.
  if (d == 0 || d + kFfsFileHeaderSize > Readable) return 0;
  return d;
}

UINTN StoreFvDataOffset(const UINT8* Image, UINTN Length) {
  return FvDataOffset(Image, Length < kAreaHeadSize ? Length : kAreaHeadSize);
}

UINT32 StoreRecordsOffset(const UINT8* Image, UINTN Length) {
  const UINTN d = StoreFvDataOffset(Image, Length);
  return d == 0 ? 0 : static_cast<UINT32>(d + kFfsFileHeaderSize);
}

AreaState HeadAreaState(const UINT8* Head, UINTN Readable) {
  const UINTN d = FvDataOffset(Head, Readable);
  return d == 0 ? AREA_STATE_NONE : FileStateOf(Head[d + kFfsStateOffset]);
}

BOOLEAN AreaStateValid(AreaState State) {
  // A superseded copy (0x1F) still counts as valid, so it can be chosen when the other area is
  // not.
  return (State & EFI_FILE_DATA_VALID) != 0 && State < EFI_FILE_HEADER_INVALID;
}

BOOLEAN PreferArea(AreaState A, AreaState B, BOOLEAN* BValid) {
  const BOOLEAN aValid = AreaStateValid(A);
  const BOOLEAN bValid = AreaStateValid(B);
  if (BValid != nullptr) *BValid = bValid;
  if (!aValid || !bValid) return aValid;
  if ((B & EFI_FILE_DELETED) != 0) return true;
  if ((A & EFI_FILE_DELETED) != 0) return false;
  // With neither deleted, an unclaimed 0x07 beats an in-use 0x0F, and equal states go to A.
  return (A & EFI_FILE_MARKED_FOR_UPDATE) == 0 || (B & EFI_FILE_MARKED_FOR_UPDATE) != 0;
}

AreaState ReadAreaState(const FlashAccess* Flash, UINTN Area, UINTN StateOffset) {
  if (Flash == nullptr || Flash->Read == nullptr) return AREA_STATE_NONE;
  UINT8 signature[4];
  if (EFI_ERROR(Flash->Read(Area + kFvSignatureOffset, sizeof(signature), signature)) ||
      LoadLe32(signature) != kFvSignature) {
    return AREA_STATE_NONE;
  }
  UINT8 stored = 0xFF;
  if (EFI_ERROR(Flash->Read(Area + StateOffset, 1, &stored))) return AREA_STATE_NONE;
  return FileStateOf(stored);
}

}  // namespace nvar
