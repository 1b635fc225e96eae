#include "tools/image/image_scan.h"

#include <cstdio>
#include <cstring>

#include "nvar/firmware_volume.h"
#include "tools/image/flash_volume_format.h"
#include "support/little_endian.h"
#include "tools/cli/tool_error.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool {
namespace {

bool IsErased(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0xFF) return false;
  }
  return true;
}

bool SameGuid(const uint8_t* p, const EFI_GUID& g) { return GuidEqual(p, &g); }

// A firmware volume's length when a plausible volume header starts at
// Offset, else 0.
size_t VolumeAt(std::span<const uint8_t> image, size_t offset) {
  if (image.size() - offset < kVolumeHeaderSize) return 0;
  const uint8_t* v = image.data() + offset;
  if (LoadLe32(v + kFvSignatureOffset) != kFvSignature) return 0;
  if (LoadLe16(v + kFvHeaderLengthOffset) != kFvHeaderLength) return 0;
  const uint64_t length = LoadLe64(v + kFvLengthOffset);
  if (length < kVolumeHeaderSize + kFileHeaderSize || length > image.size() - offset) return 0;
  return static_cast<size_t>(length);
}

bool IsStoreVolume(const uint8_t* volume, size_t length) {
  const UINTN d = StoreFvDataOffset(volume, length);
  if (d == 0) return false;
  const uint8_t* name = volume + d;
  if (SameGuid(name, kStoreFileGuid)) return true;
  const uint8_t* fileSystem = volume + kFvFileSystemGuidOffset;
  return IsErased(name, 16) && (SameGuid(fileSystem, kSystemNvDataFvGuid) || IsErased(fileSystem, 16));
}

// The first raw section of the defaults file in the volume, if any.
std::optional<std::vector<uint8_t>> FindDefaultsSection(const uint8_t* volume, size_t length) {
  const UINTN d = FvDataOffset(volume, length);
  if (d == 0) return std::nullopt;
  size_t pos = d;
  while (pos <= length && length - pos >= kFileHeaderSize) {
    const uint8_t* f = volume + pos;
    if (IsErased(f, kFileHeaderSize)) break;
    const size_t size = LoadLe24(f + kFfsSizeOffset);
    if (size < kFileHeaderSize || size > length - pos) break;
    const uint8_t state = FileStateOf(f[kFfsStateOffset]);
    const bool valid = (state & EFI_FILE_DATA_VALID) && !(state & EFI_FILE_DELETED) &&
                       state < EFI_FILE_HEADER_INVALID;
    if (valid && SameGuid(f, FirmwareDefaultsFileGuid)) {
      size_t s = kFileHeaderSize;
      while (s <= size && size - s >= kSectionHeaderSize) {
        const size_t sectionSize = LoadLe24(f + s);
        if (sectionSize < kSectionHeaderSize || sectionSize > size - s) break;
        if (f[s + 3] == EFI_SECTION_RAW) {
          return std::vector<uint8_t>(f + s + kSectionHeaderSize, f + s + sectionSize);
        }
        s += (sectionSize + 3) & ~size_t{3};
      }
    }
    pos += (size + 7) & ~size_t{7};
  }
  return std::nullopt;
}

size_t LargestBlock(size_t value, size_t block) {
  while (block > 1 && value % block != 0) block /= 2;
  return block;
}

}  // namespace

bool ImageLayout::HasUsableCopy() const {
  for (const StoreAreaInfo& a : Areas) {
    if (a.Valid) return true;
  }
  return false;
}

size_t ImageLayout::CurrentArea() const {
  if (Areas.size() < 2) return 0;
  return PreferArea(Areas[0].State, Areas[1].State) ? 0 : 1;
}

namespace {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// A store volume header at Offset, judged without trusting its FvLength
// (the file's remaining bytes bound the header fields instead).
bool StoreHeaderAt(std::span<const uint8_t> image, size_t offset) {
  if (image.size() - offset < kVolumeHeaderSize + kFileHeaderSize) return false;
  const uint8_t* v = image.data() + offset;
  if (LoadLe32(v + kFvSignatureOffset) != kFvSignature) return false;
  if (LoadLe16(v + kFvHeaderLengthOffset) != kFvHeaderLength) return false;
  return IsStoreVolume(v, image.size() - offset);
}

uint64_t ClaimedLength(std::span<const uint8_t> image, size_t offset) {
  return LoadLe64(image.data() + offset + kFvLengthOffset);
}

bool LengthFits(std::span<const uint8_t> image, size_t offset, uint64_t length) {
  return length >= kVolumeHeaderSize + kFileHeaderSize && length <= image.size() - offset;
}

// The start of the store area that follows the one at Offset, found by its
// own header: a store header at a distance equal to its own FvLength (two
// areas are of one size and back to back). Searched below Limit; 0 if none.
size_t NextAreaByItsHeader(std::span<const uint8_t> image, size_t offset, size_t limit) {
  for (size_t p = offset + 8; p < limit && p + kVolumeHeaderSize <= image.size(); p += 8) {
    if (StoreHeaderAt(image, p) && ClaimedLength(image, p) == p - offset &&
        LengthFits(image, p, p - offset)) {
      return p;
    }
  }
  return 0;
}

// A store header at a block boundary inside the extent Offset..Limit: a
// second area that the first one's length overlaps. 0 if none.
size_t StoreHeaderInside(std::span<const uint8_t> image, size_t offset, size_t limit) {
  for (size_t p = offset + kVolumeBlockSize; p < limit && p + kVolumeHeaderSize <= image.size();
       p += kVolumeBlockSize) {
    if (StoreHeaderAt(image, p)) return p;
  }
  return 0;
}

// A firmware volume header of any kind at a block boundary inside the
// extent Offset..Limit; 0 if none.
size_t VolumeInside(std::span<const uint8_t> image, size_t offset, size_t limit) {
  for (size_t p = offset + kVolumeBlockSize; p < limit && p + kVolumeHeaderSize <= image.size();
       p += kVolumeBlockSize) {
    if (VolumeAt(image, p) != 0 || StoreHeaderAt(image, p)) return p;
  }
  return 0;
}

int BitsApart(const uint8_t* a, const uint8_t* b, size_t n) {
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
  return bits;
}

// Does the span of Size bytes at Offset look like a store area whose header
// lost one field (its signature, header length, FvLength or file name)?
// The file name (or the erased name and file-system GUID of an area the
// driver formatted) must agree within one bit, and two of the other three
// fields exactly; a volume of another kind, or erased flash, does not.
bool DamagedStoreHeaderAt(std::span<const uint8_t> image, size_t offset, size_t size) {
  if (offset > image.size() || image.size() - offset < size || size < kVolumeHeaderSize + kFileHeaderSize) {
    return false;
  }
  const uint8_t* v = image.data() + offset;
  uint8_t signature[4];
  StoreLe32(signature, kFvSignature);
  int agree = 0;
  if (BitsApart(v + kFvSignatureOffset, signature, 4) == 0) ++agree;
  if (LoadLe16(v + kFvHeaderLengthOffset) == kFvHeaderLength) ++agree;
  if (LoadLe64(v + kFvLengthOffset) == size) ++agree;
  const uint8_t* name = v + kVolumeHeaderSize;
  const uint8_t* fileSystem = v + kFvFileSystemGuidOffset;
  uint8_t erased[16];
  std::memset(erased, 0xFF, sizeof erased);
  const uint8_t* storeName = reinterpret_cast<const uint8_t*>(&kStoreFileGuid);
  const uint8_t* nvData = reinterpret_cast<const uint8_t*>(&kSystemNvDataFvGuid);
  const bool named = BitsApart(name, storeName, 16) <= 1 ||
                     (IsErased(name, 16) &&
                      (BitsApart(fileSystem, nvData, 16) <= 1 || BitsApart(fileSystem, erased, 16) <= 1));
  return named && agree >= 2;
}

StoreAreaInfo AreaAt(std::span<const uint8_t> image, size_t offset, size_t size) {
  const uint8_t* v = image.data() + offset;
  StoreAreaInfo area;
  area.Offset = offset;
  area.Size = size;
  area.StoredState = v[StoreFvDataOffset(v, size) + kFfsStateOffset];
  area.State = HeadAreaState(v, size < kAreaHeadSize ? size : kAreaHeadSize);
  area.Valid = AreaStateValid(area.State);
  return area;
}

std::string AreaText(size_t offset) { return "the store volume at " + Hex(offset); }

// The size of the store area whose header is at Offset: its FvLength when
// that agrees with the other area, else the length the other area's header
// gives, recorded as damage; throws when neither header can be trusted.
size_t StoreAreaSize(std::span<const uint8_t> image, size_t offset, const ImageLayout& layout,
                     std::optional<HeaderDamage>& damage) {
  const uint64_t claimed = ClaimedLength(image, offset);
  auto recovered = [&](uint64_t size, const std::string& why) {
    if (damage) {
      throw ImageError("two store volume headers are damaged (" + damage->What + "; " + why +
                       "); the areas cannot be told apart");
    }
    damage = HeaderDamage{AreaText(offset) + " claims FvLength " + Hex(claimed) + ", " + why +
                              "; its length was taken as " + Hex(size) + " from the other area's header",
                          true, offset + kFvLengthOffset, size};
    return static_cast<size_t>(size);
  };
  if (!layout.Areas.empty()) {
    // A second area: it begins where the first ends and must be as long.
    const StoreAreaInfo& first = layout.Areas.front();
    if (claimed == first.Size && LengthFits(image, offset, claimed)) return first.Size;
    // Recovered only when the claim cannot be right by itself: past the
    // file, too short, or over the start of a volume that follows. Two
    // lengths that are each possible are not guessed between.
    const bool adjacent = first.Offset + first.Size == offset;
    const bool fits = LengthFits(image, offset, claimed);
    const size_t over = fits ? VolumeInside(image, offset, offset + static_cast<size_t>(claimed)) : 0;
    if (adjacent && LengthFits(image, offset, first.Size) && (!fits || over != 0)) {
      return recovered(first.Size, fits ? "which overlaps the volume at " + Hex(over) : "which does not fit the file");
    }
    throw ImageError(AreaText(offset) + " claims FvLength " + Hex(claimed) + " and " +
                     AreaText(first.Offset) + " " + Hex(first.Size) +
                     "; the two store areas differ in length and neither header can be trusted");
  }
  // The first area: a header of the next area inside the claimed extent (or
  // anywhere behind, when the claim reaches past the file) tells its length.
  const bool fits = LengthFits(image, offset, claimed);
  const size_t limit = fits ? offset + static_cast<size_t>(claimed) : image.size();
  if (const size_t next = NextAreaByItsHeader(image, offset, limit)) {
    return recovered(next - offset, fits ? "which overlaps " + AreaText(next) : "which does not fit the file");
  }
  if (const size_t inner = StoreHeaderInside(image, offset, limit)) {
    throw ImageError(AreaText(offset) + " claims FvLength " + Hex(claimed) + " and " + AreaText(inner) + " " +
                     Hex(ClaimedLength(image, inner)) +
                     "; the store areas overlap and neither header can be trusted");
  }
  if (fits) return static_cast<size_t>(claimed);
  throw ImageError(AreaText(offset) + " claims FvLength " + Hex(claimed) +
                   ", past the end of the file, and no other area's header tells its length");
}

}  // namespace

ImageLayout ScanImage(std::span<const uint8_t> Image) {
  ImageLayout layout;
  size_t offset = 0;
  while (offset + kVolumeHeaderSize <= Image.size()) {
    if (StoreHeaderAt(Image, offset)) {
      if (layout.Areas.size() == 2) {
        throw ImageError("the image holds more than two store volumes; expected a main and at most one backup area");
      }
      const size_t size = StoreAreaSize(Image, offset, layout, layout.Damage);
      layout.Areas.push_back(AreaAt(Image, offset, size));
      offset += (size + 7) & ~size_t{7};
      continue;
    }
    const size_t length = VolumeAt(Image, offset);
    if (length == 0) {
      offset += 8;
      continue;
    }
    if (!layout.Defaults) {
      if (auto section = FindDefaultsSection(Image.data() + offset, length)) {
        layout.Defaults = DefaultsFileInfo{offset, length, std::move(*section)};
      }
    }
    offset += (length + 7) & ~size_t{7};
  }
  if (layout.Areas.empty()) {
    throw ImageError("the image holds no store volume (no firmware volume with the store file); "
                     "create one with `nvar create`");
  }
  layout.AreaSize = layout.Areas[0].Size;
  if (layout.HasBackup() && layout.Areas[1].Size != layout.AreaSize) {
    throw ImageError("the two store volumes differ in length");
  }
  if (!layout.HasBackup()) {
    // One store area, and beside it a span of its size whose header lost a
    // field: the second area, which may hold the current copy.
    const StoreAreaInfo& only = layout.Areas[0];
    for (const size_t other : {only.Offset + only.Size, only.Offset - std::min(only.Offset, only.Size)}) {
      if (other == only.Offset || !DamagedStoreHeaderAt(Image, other, only.Size)) continue;
      layout.Damage = HeaderDamage{"the " + Hex(only.Size) + " bytes at " + Hex(other) +
                                       " look like a second store area whose volume header is damaged; "
                                       "only " + AreaText(only.Offset) + " can be read",
                                   false, 0, 0};
      break;
    }
  }
  size_t block = LargestBlock(Image.size(), kVolumeBlockSize);
  block = LargestBlock(layout.AreaSize, block);
  for (const StoreAreaInfo& a : layout.Areas) block = LargestBlock(a.Offset, block);
  layout.BlockSize = block;
  return layout;
}

void RepairRecoveredHeader(std::span<uint8_t> Image, const ImageLayout& Layout) {
  if (!Layout.Damage || !Layout.Damage->Recovered) return;
  if (Layout.Damage->PatchOffset + 8 > Image.size()) return;
  StoreLe64(Image.data() + Layout.Damage->PatchOffset, Layout.Damage->PatchValue);
}

std::string AreaStateName(uint8_t State) {
  switch (State) {
    case AREA_STATE_NONE: return "none (erased)";
    case AREA_STATE_WRITING: return "being written";
    case AREA_STATE_UNCLAIMED: return "complete, unclaimed";
    case AREA_STATE_IN_USE: return "in use";
    case AREA_STATE_SUPERSEDED: return "superseded";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "unknown (0x%02X)", State);
      return text;
    }
  }
}

}  // namespace nvar::tool
