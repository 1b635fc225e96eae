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

namespace {

std::string Hex(uint64_t Value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(Value));
  return text;
}

std::string Volume(size_t Offset) { return "the store volume at " + Hex(Offset); }

// What a damaged header means for the tool: a refusal of every command
// when the areas cannot be told, else the damage the layout carries.
std::optional<HeaderDamage> DamageOf(const FlashImageScan& Scan) {
  const std::string claim = Volume(Scan.DamagedOffset) + " claims FvLength " + Hex(Scan.ClaimedLength);
  switch (Scan.Damage) {
    case FLASH_SCAN_LENGTH_RECOVERED: {
      const size_t i = Scan.AreaOffset[0] == Scan.DamagedOffset ? 0 : 1;
      const std::string why = Scan.ClaimFits ? "which overlaps the volume at " + Hex(Scan.OtherOffset)
                                             : "which does not fit the file";
      return HeaderDamage{claim + ", " + why + "; its length was taken as " + Hex(Scan.AreaLength[i]) +
                              " from the other area's header",
                          true, Scan.DamagedOffset + kFvLengthOffset, Scan.AreaLength[i]};
    }
    case FLASH_SCAN_AREA_UNREADABLE:
      return HeaderDamage{"the " + Hex(Scan.AreaLength[0]) + " bytes at " + Hex(Scan.DamagedOffset) +
                              " look like a second store area whose volume header is damaged; only " +
                              Volume(Scan.OtherOffset) + " can be read",
                          false, 0, 0};
    case FLASH_SCAN_LENGTH_UNKNOWN:
      throw ImageError(claim + (Scan.OtherOffset != 0 && Scan.OtherOffset != Scan.DamagedOffset
                                    ? " beside " + Volume(Scan.OtherOffset)
                                    : std::string()) +
                       ", and no other area's header tells its length; the store areas cannot be told apart");
    default:
      return std::nullopt;
  }
}

}  // namespace

ImageLayout ScanImage(std::span<const uint8_t> Image) {
  ImageLayout layout;
  FlashImageScan scan;
  ScanFlashImage(Image.data(), Image.size(), &scan);
  layout.Damage = DamageOf(scan);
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
    throw ImageError(Volume(layout.Areas[0].Offset) + " claims FvLength " + Hex(layout.AreaSize) + " and " +
                     Volume(layout.Areas[1].Offset) + " " + Hex(layout.Areas[1].Size) +
                     "; the two store volumes differ in length and neither header can be trusted");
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

void RepairRecoveredHeader(std::span<uint8_t> Image, const ImageLayout& Layout) {
  if (!Layout.Damage || !Layout.Damage->Recovered) return;
  if (Layout.Damage->PatchOffset > Image.size() || Image.size() - Layout.Damage->PatchOffset < 8) return;
  StoreLe64(Image.data() + Layout.Damage->PatchOffset, Layout.Damage->PatchValue);
}

}  // namespace nvar::tool
