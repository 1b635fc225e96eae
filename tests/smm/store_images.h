// Store images for the driver tests, laid out byte by byte: a flash area
// (firmware volume header, the store file's header, NVAR records behind
// it) and an embedded defaults store. No driver code is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/fixture/image_builder.h"

namespace nvar::test {

// Where the records of an area built here start: the 72-byte volume header
// and the 24-byte file header.
inline constexpr size_t kAreaRecordsOffset = 96;

struct AreaOptions {
  // The file header's Name is the store file (CEF5B9A3-...) unless set.
  bool ForeignFileName = false;
  // The 24-bit file Size; 0: AreaSize - 72 (the file reaches the area end).
  uint32_t FileSize = 0;
  uint8_t StoredState = 0xF0;  // the copy in use (state 0x0F, stored inverted)
};

// An area of AreaSize bytes holding Records.
std::vector<uint8_t> StoreArea(size_t AreaSize, const std::vector<fixture::RecordPlan>& Records,
                               const AreaOptions& Options = {});
// The data of "StdDefaults": a store image with its records from offset 0.
std::vector<uint8_t> EmbeddedStore(size_t Size, const std::vector<fixture::RecordPlan>& Records);
// A store image with records from offset 0 (a memory-only image).
std::vector<uint8_t> PlainStore(size_t Size, const std::vector<fixture::RecordPlan>& Records);

}  // namespace nvar::test
