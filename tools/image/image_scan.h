// Finding the store areas and the built-in defaults file in a flash image by
// scanning it for firmware volumes, so that an image made by `nvar create`
// and a larger flash image that contains such volumes are read alike.
//
// A store volume is a firmware volume whose file header names the store
// file (CEF5B9A3-476D-497F-9FDC-E98143E0422C), or one whose file header is
// still erased and whose file-system GUID is EFI_SYSTEM_NV_DATA_FV_GUID or
// erased (the form the driver itself formats). One store volume is a
// single-area store; two of equal length are the main and backup areas, in
// either order (the driver picks the current one by its file state). The
// defaults file 9221315B-30BB-46B5-813E-1B1BF4712BD3 is looked up in every
// other volume; its first EFI_SECTION_RAW section is the defaults image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nvar::tool {

struct StoreAreaInfo {
  size_t Offset = 0;      // from the start of the image file
  size_t Size = 0;        // FvLength
  uint8_t StoredState = 0xFF;  // the file's State byte as stored
  uint8_t State = 0;      // its state value (complement; 0 = none)
  bool Valid = false;     // holds a complete copy the driver would load
};

struct DefaultsFileInfo {
  size_t VolumeOffset = 0;
  size_t VolumeSize = 0;
  std::vector<uint8_t> Section;  // the raw section's data
};

struct ImageLayout {
  std::vector<StoreAreaInfo> Areas;  // one or two, in image order
  std::optional<DefaultsFileInfo> Defaults;
  size_t AreaSize = 0;
  // Flash block size the areas allow (a power of two up to 4096).
  size_t BlockSize = 0;

  bool HasBackup() const { return Areas.size() == 2; }
  bool HasUsableCopy() const;
  // Index in Areas of the copy the driver loads (PreferArea).
  size_t CurrentArea() const;
};

// Throws an image ToolError (exit status 3) when the image holds no store
// volume, more than two, or two of different lengths.
ImageLayout ScanImage(std::span<const uint8_t> Image);

// Human-readable name of an area state.
std::string AreaStateName(uint8_t State);

}  // namespace nvar::tool
