#include "tools/image/image_scan.h"

#include <cstdio>
#include <cstring>

#include "nvar/firmware_volume.h"
#include "tools/image/flash_volume_format.h"
#include "support/little_endian.h"
#include "tools/cli/tool_error.h"
#include "write/firmware_volume_layout.h"
#include "write/flash_image_scan.h"

namespace nvar::tool {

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
  FlashImageScan scan;
  ScanFlashImage(Image.data(), Image.size(), &scan);
  for (UINTN i = 0; i < scan.StoreVolumes && i < kFlashScanMaxAreas; ++i) {
    const uint8_t* v = Image.data() + scan.AreaOffset[i];
    const size_t length = scan.AreaLength[i];
    StoreAreaInfo area;
    area.Offset = scan.AreaOffset[i];
    area.Size = length;
    area.StoredState = v[StoreFvDataOffset(v, length) + kFfsStateOffset];
    area.State = HeadAreaState(v, length < kAreaHeadSize ? length : kAreaHeadSize);
    area.Valid = AreaStateValid(area.State);
    layout.Areas.push_back(area);
  }
  if (scan.HasDefaults) {
    const uint8_t* section = Image.data() + scan.DefaultsOffset;
    layout.Defaults = DefaultsFileInfo{scan.DefaultsVolumeOffset, scan.DefaultsVolumeLength,
                                       std::vector<uint8_t>(section, section + scan.DefaultsSize)};
  }
  if (layout.Areas.empty()) {
    throw ImageError("the image holds no store volume (no firmware volume with the store file); "
                     "create one with `nvar create`");
  }
  if (scan.StoreVolumes > 2) {
    throw ImageError("the image holds " + std::to_string(scan.StoreVolumes) +
                     " store volumes; expected a main and at most one backup area");
  }
  layout.AreaSize = layout.Areas[0].Size;
  if (layout.HasBackup() && layout.Areas[1].Size != layout.AreaSize) {
    throw ImageError("the two store volumes differ in length");
  }
  layout.BlockSize = FlashScanBlockSize(scan, Image.size());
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
