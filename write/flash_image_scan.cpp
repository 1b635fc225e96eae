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

void ScanFlashImage(const UINT8* Image, UINTN Size, FlashImageScan* Out) {
  ZeroMem(Out, sizeof(*Out));
  if (Image == nullptr) return;
  UINTN offset = 0;
  while (offset <= Size && Size - offset >= kFvHeaderLength) {
    const UINTN length = VolumeAt(Image, Size, offset);
    if (length == 0) {
      offset += 8;
      continue;
    }
    const UINT8* v = Image + offset;
    if (IsStoreVolume(v, length)) {
      if (Out->StoreVolumes < kFlashScanMaxAreas) {
        Out->AreaOffset[Out->StoreVolumes] = offset;
        Out->AreaLength[Out->StoreVolumes] = length;
      }
      ++Out->StoreVolumes;
    } else if (!Out->HasDefaults) {
      UINTN at = 0;
      UINTN size = 0;
      if (FindDefaultsSection(v, length, &at, &size)) {
        Out->HasDefaults = true;
        Out->DefaultsVolumeOffset = offset;
        Out->DefaultsVolumeLength = length;
        Out->DefaultsOffset = offset + at;
        Out->DefaultsSize = size;
      }
    }
    offset += (length + 7) & ~UINTN{7};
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
