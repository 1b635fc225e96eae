#include "write/flash_image_scan.h"

#include "nvar/firmware_volume.h"
#include "support/little_endian.h"
#include "support/memory.h"
#include "write/firmware_volume_layout.h"

namespace nvar {
namespace {

constexpr UINTN kSectionHeaderSize = 4;
constexpr UINTN kLargestFlashBlock = 4096;

UINTN LargestBlock(UINTN Value, UINTN Block) {
  while (Block > 1 && Value % Block != 0) Block /= 2;
  return Block;
}

bool IsErased(const UINT8* p, UINTN n) {
  for (UINTN i = 0; i < n; ++i) {
    if (p[i] != 0xFF) return false;
  }
  return true;
}

// A firmware volume's length when a plausible volume header starts at
// Offset, else 0.
UINTN VolumeAt(const UINT8* Image, UINTN Size, UINTN Offset) {
  if (Size - Offset < kFvHeaderLength) return 0;
  const UINT8* v = Image + Offset;
  if (LoadLe32(v + kFvSignatureOffset) != kFvSignature) return 0;
  if (LoadLe16(v + kFvHeaderLengthOffset) != kFvHeaderLength) return 0;
  const UINT64 length = LoadLe64(v + kFvLengthOffset);
  if (length < kFvHeaderLength + kFfsFileHeaderSize || length > Size - Offset) return 0;
  return static_cast<UINTN>(length);
}

bool IsStoreVolume(const UINT8* Volume, UINTN Length) {
  const UINTN d = StoreFvDataOffset(Volume, Length);
  if (d == 0) return false;
  const UINT8* name = Volume + d;
  if (GuidEqual(name, &STORE_FILE_NAME_GUID)) return true;
  const UINT8* fileSystem = Volume + kFvFileSystemGuidOffset;
  return IsErased(name, sizeof(EFI_GUID)) &&
         (GuidEqual(fileSystem, &EFI_SYSTEM_NV_DATA_FV_GUID) ||
          IsErased(fileSystem, sizeof(EFI_GUID)));
}

bool FileValid(const UINT8* File) {
  const UINT8 state = FileStateOf(File[kFfsStateOffset]);
  return (state & EFI_FILE_DATA_VALID) != 0 && (state & EFI_FILE_DELETED) == 0 &&
         state < EFI_FILE_HEADER_INVALID;
}

// The first raw section of the defaults file in the volume: its offset
// within the volume and its size; false when there is none.
bool FindDefaultsSection(const UINT8* Volume, UINTN Length, UINTN* Offset, UINTN* Size) {
  const UINTN d = FvDataOffset(Volume, Length);
  if (d == 0) return false;
  UINTN pos = d;
  while (pos <= Length && Length - pos >= kFfsFileHeaderSize) {
    const UINT8* f = Volume + pos;
    if (IsErased(f, kFfsFileHeaderSize)) break;
    const UINTN size = LoadLe24(f + kFfsSizeOffset);
    if (size < kFfsFileHeaderSize || size > Length - pos) break;
    if (FileValid(f) && GuidEqual(f, &FirmwareDefaultsFileGuid)) {
      UINTN s = kFfsFileHeaderSize;
      while (s <= size && size - s >= kSectionHeaderSize) {
        const UINTN sectionSize = LoadLe24(f + s);
        if (sectionSize < kSectionHeaderSize || sectionSize > size - s) break;
        if (f[s + 3] == EFI_SECTION_RAW) {
          *Offset = pos + s + kSectionHeaderSize;
          *Size = sectionSize - kSectionHeaderSize;
          return true;
        }
        s += (sectionSize + 3) & ~UINTN{3};
      }
    }
    pos += (size + 7) & ~UINTN{7};
  }
  return false;
}

}  // namespace

namespace {

constexpr UINTN kMinVolumeLength = kFvHeaderLength + kFfsFileHeaderSize;

// A store volume header at Offset, judged without trusting its FvLength
// (the image's remaining bytes bound the header fields instead).
bool StoreHeaderAt(const UINT8* Image, UINTN Size, UINTN Offset) {
  if (Offset > Size || Size - Offset < kMinVolumeLength) return false;
  const UINT8* v = Image + Offset;
  if (LoadLe32(v + kFvSignatureOffset) != kFvSignature) return false;
  if (LoadLe16(v + kFvHeaderLengthOffset) != kFvHeaderLength) return false;
  return IsStoreVolume(v, Size - Offset);
}

UINT64 ClaimedLength(const UINT8* Image, UINTN Offset) { return LoadLe64(Image + Offset + kFvLengthOffset); }

bool LengthFits(UINTN Size, UINTN Offset, UINT64 Length) {
  return Length >= kMinVolumeLength && Offset <= Size && Length <= Size - Offset;
}

// The area that follows the one at Offset, found by its own header: a
// store header at a distance equal to its own FvLength. Searched below
// Limit at every multiple of 8; 0 if none.
UINTN NextAreaByItsHeader(const UINT8* Image, UINTN Size, UINTN Offset, UINTN Limit) {
  for (UINTN p = Offset + 8; p < Limit && p <= Size && Size - p >= kFvHeaderLength; p += 8) {
    // Most positions fail on the signature: tested here before the call.
    if (Size - p < kMinVolumeLength || LoadLe32(Image + p + kFvSignatureOffset) != kFvSignature) continue;
    if (StoreHeaderAt(Image, Size, p) && ClaimedLength(Image, p) == p - Offset &&
        LengthFits(Size, p, p - Offset)) {
      return p;
    }
  }
  return 0;
}

// A volume header (a store one, or any other when Any) at a 4 KiB block
// boundary strictly inside Offset..Limit; 0 if none.
UINTN HeaderInside(const UINT8* Image, UINTN Size, UINTN Offset, UINTN Limit, bool Any) {
  for (UINTN p = Offset + kLargestFlashBlock; p < Limit && p <= Size && Size - p >= kFvHeaderLength;
       p += kLargestFlashBlock) {
    if (StoreHeaderAt(Image, Size, p) || (Any && VolumeAt(Image, Size, p) != 0)) return p;
  }
  return 0;
}

UINTN BitsApart(const UINT8* A, const UINT8* B, UINTN N) {
  UINTN bits = 0;
  for (UINTN i = 0; i < N; ++i) {
    for (UINT8 x = static_cast<UINT8>(A[i] ^ B[i]); x != 0; x = static_cast<UINT8>(x & (x - 1))) ++bits;
  }
  return bits;
}

// Does the span of Length bytes at Offset look like a store area whose
// header lost one field? Its file name (or the erased name and file-system
// GUID of an area the driver formatted) must agree within one bit, and two
// of signature, header length and FvLength exactly; a volume of another
// kind, or erased flash, does not.
bool DamagedStoreHeaderAt(const UINT8* Image, UINTN Size, UINTN Offset, UINTN Length) {
  if (Offset > Size || Size - Offset < Length || Length < kMinVolumeLength) return false;
  const UINT8* v = Image + Offset;
  UINTN agree = 0;
  if (LoadLe32(v + kFvSignatureOffset) == kFvSignature) ++agree;
  if (LoadLe16(v + kFvHeaderLengthOffset) == kFvHeaderLength) ++agree;
  if (LoadLe64(v + kFvLengthOffset) == Length) ++agree;
  UINT8 erased[sizeof(EFI_GUID)];
  SetMem(erased, sizeof erased, 0xFF);
  const UINT8* name = v + kFvHeaderLength;
  const UINT8* fileSystem = v + kFvFileSystemGuidOffset;
  const bool named =
      BitsApart(name, reinterpret_cast<const UINT8*>(&STORE_FILE_NAME_GUID), sizeof(EFI_GUID)) <= 1 ||
      (IsErased(name, sizeof(EFI_GUID)) &&
       (BitsApart(fileSystem, reinterpret_cast<const UINT8*>(&EFI_SYSTEM_NV_DATA_FV_GUID), sizeof(EFI_GUID)) <= 1 ||
        BitsApart(fileSystem, erased, sizeof(EFI_GUID)) <= 1));
  return named && agree >= 2;
}

void NoteDamage(FlashImageScan* Out, UINT8 Damage, UINTN Offset, UINT64 Claimed, UINTN Other, bool Fits) {
  if (Out->Damage != FLASH_SCAN_INTACT) return;
  Out->Damage = Damage;
  Out->DamagedOffset = Offset;
  Out->ClaimedLength = Claimed;
  Out->OtherOffset = Other;
  Out->ClaimFits = Fits;
}

// The length of the store area whose header is at Offset, 0 when it
// cannot be told (recorded as damage).
UINTN StoreAreaLength(const UINT8* Image, UINTN Size, UINTN Offset, FlashImageScan* Out) {
  const UINT64 claimed = ClaimedLength(Image, Offset);
  const bool fits = LengthFits(Size, Offset, claimed);
  if (Out->StoreVolumes > 0 && Out->StoreVolumes <= kFlashScanMaxAreas) {
    // A second area: it begins where the first ends and is as long. Its
    // claim is replaced only when it cannot be right by itself; two
    // lengths that are each possible are left for the caller to refuse.
    const UINTN firstOffset = Out->AreaOffset[0];
    const UINTN first = Out->AreaLength[0];
    if (claimed == first && fits) return first;
    const UINTN over = fits ? HeaderInside(Image, Size, Offset, Offset + static_cast<UINTN>(claimed), true) : 0;
    if (firstOffset + first == Offset && LengthFits(Size, Offset, first) && (!fits || over != 0) &&
        Out->Damage == FLASH_SCAN_INTACT) {
      NoteDamage(Out, FLASH_SCAN_LENGTH_RECOVERED, Offset, claimed, fits ? over : firstOffset, fits);
      return first;
    }
    return fits ? static_cast<UINTN>(claimed) : 0;
  }
  // The first area: the next area's header inside the claim (or anywhere
  // behind, when the claim reaches past the image) tells its length.
  const UINTN limit = fits ? Offset + static_cast<UINTN>(claimed) : Size;
  if (const UINTN next = NextAreaByItsHeader(Image, Size, Offset, limit)) {
    NoteDamage(Out, FLASH_SCAN_LENGTH_RECOVERED, Offset, claimed, next, fits);
    return next - Offset;
  }
  const UINTN inner = HeaderInside(Image, Size, Offset, limit, false);
  if (fits && inner == 0) return static_cast<UINTN>(claimed);
  NoteDamage(Out, FLASH_SCAN_LENGTH_UNKNOWN, Offset, claimed, inner, fits);
  return 0;
}

void RecordArea(FlashImageScan* Out, UINTN Offset, UINTN Length) {
  if (Out->StoreVolumes < kFlashScanMaxAreas) {
    Out->AreaOffset[Out->StoreVolumes] = Offset;
    Out->AreaLength[Out->StoreVolumes] = Length;
  }
  ++Out->StoreVolumes;
}

void FindDefaults(const UINT8* Image, UINTN Offset, UINTN Length, FlashImageScan* Out) {
  UINTN at = 0;
  UINTN size = 0;
  if (Out->HasDefaults || !FindDefaultsSection(Image + Offset, Length, &at, &size)) return;
  Out->HasDefaults = true;
  Out->DefaultsVolumeOffset = Offset;
  Out->DefaultsVolumeLength = Length;
  Out->DefaultsOffset = Offset + at;
  Out->DefaultsSize = size;
}

}  // namespace

void ScanFlashImage(const UINT8* Image, UINTN Size, FlashImageScan* Out) {
  ZeroMem(Out, sizeof(*Out));
  if (Image == nullptr) return;
  UINTN offset = 0;
  while (offset <= Size && Size - offset >= kFvHeaderLength) {
    if (StoreHeaderAt(Image, Size, offset)) {
      const UINTN length = StoreAreaLength(Image, Size, offset, Out);
      if (length == 0) {
        // Its length cannot be told: the areas from here on are not
        // recorded, so that no caller serves a guess.
        if (Out->Damage == FLASH_SCAN_INTACT) NoteDamage(Out, FLASH_SCAN_LENGTH_UNKNOWN, offset,
                                                         ClaimedLength(Image, offset), Out->AreaOffset[0], false);
        break;
      }
      RecordArea(Out, offset, length);
      offset += (length + 7) & ~UINTN{7};
      continue;
    }
    const UINTN length = VolumeAt(Image, Size, offset);
    if (length == 0) {
      offset += 8;
      continue;
    }
    FindDefaults(Image, offset, length, Out);
    offset += (length + 7) & ~UINTN{7};
  }
  if (Out->StoreVolumes == 1 && Out->Damage == FLASH_SCAN_INTACT) {
    // One store area, and beside it a span of its length whose header lost
    // a field: the second area.
    const UINTN at = Out->AreaOffset[0];
    const UINTN length = Out->AreaLength[0];
    const UINTN after = at + length;
    if (DamagedStoreHeaderAt(Image, Size, after, length)) {
      NoteDamage(Out, FLASH_SCAN_AREA_UNREADABLE, after, 0, at, true);
    } else if (at >= length && DamagedStoreHeaderAt(Image, Size, at - length, length)) {
      NoteDamage(Out, FLASH_SCAN_AREA_UNREADABLE, at - length, 0, at, true);
    }
  }
}

UINTN FlashScanBlockSize(const FlashImageScan& Scan, UINTN ImageSize) {
  UINTN block = LargestBlock(ImageSize, kLargestFlashBlock);
  if (Scan.StoreVolumes == 0) return block;
  block = LargestBlock(Scan.AreaLength[0], block);
  for (UINTN i = 0; i < Scan.StoreVolumes && i < kFlashScanMaxAreas; ++i) {
    block = LargestBlock(Scan.AreaOffset[i], block);
  }
  return block;
}

}  // namespace nvar
