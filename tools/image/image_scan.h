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
// The walk itself is write/flash_image_scan.h, which the firmware build
// shares; a store volume length it had to recover, or could not, arrives
// here as HeaderDamage or as a refusal.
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

// A store volume header that does not agree with the others: a length
// that overlaps the next area, differs from the other area's, does not end
// where the next area begins or reaches past the file, or a second area
// whose header no longer reads as a store volume.
struct HeaderDamage {
  std::string What;  // what the scan found, for messages
  // The areas were recovered from the other area's header: the damaged
  // FvLength at PatchOffset (from the start of the file) should read
  // PatchValue. Otherwise the second area could not be read at all.
  bool Recovered = false;
  size_t PatchOffset = 0;
  uint64_t PatchValue = 0;
};

struct ImageLayout {
  std::vector<StoreAreaInfo> Areas;  // one or two, in image order
  std::optional<DefaultsFileInfo> Defaults;
  size_t AreaSize = 0;
  // Flash block size the areas allow (a power of two up to 4096).
  size_t BlockSize = 0;
  // Set when a header is damaged; reading goes on with what was found,
  // writing is refused until the user chooses (image_session.h).
  std::optional<HeaderDamage> Damage;

  bool HasBackup() const { return Areas.size() == 2; }
  bool HasUsableCopy() const;
  // Index in Areas of the copy the driver loads (PreferArea).
  size_t CurrentArea() const;
};

// Throws an image ToolError (exit status 3) when the image holds no store
// volume, more than two, or two whose lengths neither agree nor can be
// recovered from one another.
ImageLayout ScanImage(std::span<const uint8_t> Image);

// Human-readable name of an area state.
std::string AreaStateName(uint8_t State);

// Writes the length a recovered layout took from the other area's header
// over the damaged FvLength in Image; nothing else changes, and nothing at
// all when the layout recovered no length.
void RepairRecoveredHeader(std::span<uint8_t> Image, const ImageLayout& Layout);

}  // namespace nvar::tool
