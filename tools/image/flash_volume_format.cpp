/*
 * Builds two kinds of firmware volume in memory: an empty store area, whose one raw file spans
 * everything after the volume header, and a defaults volume, whose file wraps the defaults image
 * in a raw section. Both start as a buffer of 0xFF, so whatever the headers and content do not
 * cover stays that way. Header fields must be in place before their checksum is summed.
 */
#include "tools/image/flash_volume_format.h"

#include "nvar/firmware_volume.h"
#include "support/little_endian.h"

#include <cstring>
#include <stdexcept>

namespace nvar::tool {
namespace {

// The first three fields are stored little-endian, the last eight bytes in order: a Data1 of
// 0x11223344 becomes 44 33 22 11.
void PutGuid(uint8_t* p, const EFI_GUID& g) {
  StoreLe32(p, g.Data1);
  StoreLe16(p + 4, g.Data2);
  StoreLe16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}

// Volume attributes: read/write enabled and their capabilities, erase
// polarity 1, memory mapped, 16-byte alignment.
constexpr uint32_t kVolumeAttributes = 0x0004FEFF;

void PutVolumeHeader(uint8_t* v, size_t length, const EFI_GUID& fileSystem) {
  std::memset(v, 0, kVolumeHeaderSize);
  PutGuid(v + kFvFileSystemGuidOffset, fileSystem);
  StoreLe64(v + kFvLengthOffset, length);
  StoreLe32(v + kFvSignatureOffset, kFvSignature);
  StoreLe32(v + kFvAttributesOffset, kVolumeAttributes);
  StoreLe16(v + kFvHeaderLengthOffset, kVolumeHeaderSize);
  StoreLe16(v + kFvExtHeaderOffsetOffset, 0);  // no extended header
  v[kFvRevisionOffset - 1] = 0;
  v[kFvRevisionOffset] = 2;
  StoreLe32(v + kFvBlockMapOffset, static_cast<uint32_t>(length / kVolumeBlockSize));
  StoreLe32(v + kFvBlockMapOffset + 4, kVolumeBlockSize);
  // v[64..71]: the terminating block-map entry, zero.
  uint16_t sum = 0;
  // The checksum field is still zero here, so storing the negated sum makes all 16-bit words add
  // up to 0. A sum of 0x1234 stores 0xEDCC; a sum of 0 stores 0.
  for (size_t i = 0; i < kVolumeHeaderSize; i += 2) sum = static_cast<uint16_t>(sum + LoadLe16(v + i));
  StoreLe16(v + kFvChecksumOffset, static_cast<uint16_t>(0x10000 - sum));
}

// File header; the header checksum covers the 24 bytes with State and the
// file checksum taken as 0; the file checksum is the fixed 0xAA of a file
// without a data checksum.
void PutFileHeader(uint8_t* f, const EFI_GUID& name, uint8_t type, size_t size, uint8_t storedState) {
  PutGuid(f, name);
  f[16] = 0;
  f[17] = 0;
  f[18] = type;
  f[19] = 0;
  StoreLe24(f + kFfsSizeOffset, static_cast<uint32_t>(size));
  f[kFfsStateOffset] = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < kFileHeaderSize; ++i) sum = static_cast<uint8_t>(sum + f[i]);
  // The checksum byte, the file checksum and the state were all zero during the sum; the last two
  // get their real values only now, so that they stay outside it.
  f[16] = static_cast<uint8_t>(0x100 - sum);
  f[17] = 0xAA;
  f[kFfsStateOffset] = storedState;
}

}  // namespace

std::vector<uint8_t> BuildStoreArea(size_t Size, uint8_t StoredState, const EFI_GUID& FileSystem) {
  if (Size % kVolumeBlockSize != 0 || Size < kMinAreaSize || Size > kMaxAreaSize) {
    throw std::invalid_argument("store area size");
  }
  std::vector<uint8_t> area(Size, 0xFF);
  PutVolumeHeader(area.data(), Size, FileSystem);
  PutFileHeader(area.data() + kVolumeHeaderSize, kStoreFileGuid, kFileTypeRaw, Size - kVolumeHeaderSize,
                StoredState);
  return area;
}

std::vector<uint8_t> BuildDefaultsVolume(const std::vector<uint8_t>& DefaultsImage) {
  const size_t section = kSectionHeaderSize + DefaultsImage.size();
  const size_t file = kFileHeaderSize + section;
  // Section and file sizes are stored in 24 bits, and a larger value would lose its high bits.
  if (section > 0xFFFFFF || file > 0xFFFFFF) throw std::invalid_argument("defaults image too large");
  size_t length = kVolumeHeaderSize + file;
  // Rounds up to whole blocks, since the block map counts only those. The file header keeps the
  // unrounded size.
  length = (length + kVolumeBlockSize - 1) / kVolumeBlockSize * kVolumeBlockSize;
  std::vector<uint8_t> volume(length, 0xFF);
  PutVolumeHeader(volume.data(), length, kFirmwareFileSystem2Guid);
  uint8_t* f = volume.data() + kVolumeHeaderSize;
  PutFileHeader(f, FirmwareDefaultsFileGuid, kFileTypeFreeform, file, kStoredStateDataValid);
  uint8_t* s = f + kFileHeaderSize;
  StoreLe24(s, static_cast<uint32_t>(section));
  s[3] = kSectionTypeRaw;
  std::memcpy(s + kSectionHeaderSize, DefaultsImage.data(), DefaultsImage.size());
  return volume;
}

}  // namespace nvar::tool
