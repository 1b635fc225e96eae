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

ImageLayout ScanImage(std::span<const uint8_t> Image) {
  ImageLayout layout;
  size_t offset = 0;
  while (offset + kVolumeHeaderSize <= Image.size()) {
    const size_t length = VolumeAt(Image, offset);
    if (length == 0) {
      offset += 8;
      continue;
    }
    const uint8_t* v = Image.data() + offset;
    if (IsStoreVolume(v, length)) {
      StoreAreaInfo area;
      area.Offset = offset;
      area.Size = length;
      area.StoredState = v[StoreFvDataOffset(v, length) + kFfsStateOffset];
      area.State = HeadAreaState(v, length < kAreaHeadSize ? length : kAreaHeadSize);
      area.Valid = AreaStateValid(area.State);
      layout.Areas.push_back(area);
    } else if (!layout.Defaults) {
      if (auto section = FindDefaultsSection(v, length)) {
        layout.Defaults = DefaultsFileInfo{offset, length, std::move(*section)};
      }
    }
    offset += (length + 7) & ~size_t{7};
  }
  if (layout.Areas.empty()) {
    throw ImageError("the image holds no store volume (no firmware volume with the store file); "
                     "create one with `nvar create`");
  }
  if (layout.Areas.size() > 2) {
    throw ImageError("the image holds " + std::to_string(layout.Areas.size()) +
                     " store volumes; expected a main and at most one backup area");
  }
  layout.AreaSize = layout.Areas[0].Size;
  if (layout.HasBackup() && layout.Areas[1].Size != layout.AreaSize) {
    throw ImageError("the two store volumes differ in length");
  }
  size_t block = LargestBlock(Image.size(), kVolumeBlockSize);
  block = LargestBlock(layout.AreaSize, block);
  for (const StoreAreaInfo& a : layout.Areas) block = LargestBlock(a.Offset, block);
  layout.BlockSize = block;
  return layout;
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
