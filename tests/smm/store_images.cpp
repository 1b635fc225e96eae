/*
 * Builds store images as byte vectors, with records appended through ImageBuilder. A flash area's
 * records start at offset 96, and its first 96 bytes are then overwritten with a 72-byte volume
 * header and a 24-byte file header. Plain and embedded stores have no headers and start their
 * records at 0.
 */
#include "tests/smm/store_images.h"

namespace nvar::test {
namespace {

// Writes the low byte first: Put(b, 48, 72, 2) stores 0x48 at 48 and 0x00 at 49. The caller must
// keep at + width within the vector.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// CEF5B9A3-476D-497F-9FDC-E98143E0422C
constexpr EFI_GUID kStoreFileName = {
    0xCEF5B9A3, 0x476D, 0x497F, {0x9F, 0xDC, 0xE9, 0x81, 0x43, 0xE0, 0x42, 0x2C}};

}  // namespace

std::vector<uint8_t> StoreArea(size_t AreaSize, const std::vector<fixture::RecordPlan>& Records,
                               const AreaOptions& Options) {
  fixture::ImageBuilder builder(AreaSize, kAreaRecordsOffset);
  for (const fixture::RecordPlan& r : Records) builder.Append(r);
  std::vector<uint8_t> b = builder.Bytes();
  // EFI_FIRMWARE_VOLUME_HEADER: FvLength at 32, "_FVH" at 40, HeaderLength
  // at 48, ExtHeaderOffset at 52 (0: none).
  for (size_t i = 0; i < 72; ++i) b[i] = 0;
  Put(b, 32, AreaSize, 8);
  b[40] = '_';
  b[41] = 'F';
  b[42] = 'V';
  b[43] = 'H';
  Put(b, 48, 72, 2);
  Put(b, 52, 0, 2);
  // EFI_FFS_FILE_HEADER at 72: Name, IntegrityCheck, Type, Attributes,
  // Size (24 bits), State.
  const EFI_GUID name = Options.ForeignFileName ? fixture::kGuidC : kStoreFileName;
  const std::vector<uint8_t> nameBytes = fixture::GuidBytes(name);
  std::copy(nameBytes.begin(), nameBytes.end(), b.begin() + 72);
  Put(b, 72 + 16, 0, 2);
  b[72 + 18] = 0x01;  // EFI_FV_FILETYPE_RAW
  b[72 + 19] = 0;
  // An area of 0x10000 bytes gives 0xFFB8, stored as B8 FF 00. A nonzero FileSize replaces it, to
  // describe a file that ends early.
  Put(b, 72 + 20, Options.FileSize != 0 ? Options.FileSize : AreaSize - 72, 3);
  b[72 + 23] = Options.StoredState;
  return b;
}

std::vector<uint8_t> EmbeddedStore(size_t Size, const std::vector<fixture::RecordPlan>& Records) {
  return PlainStore(Size, Records);
}

std::vector<uint8_t> PlainStore(size_t Size, const std::vector<fixture::RecordPlan>& Records) {
  fixture::ImageBuilder builder(Size, 0);
  for (const fixture::RecordPlan& r : Records) builder.Append(r);
  return builder.Bytes();
}

}  // namespace nvar::test
