/*
 * Builds store areas byte by byte and runs a FlashBackend over a simulated part. BuildArea turns a
 * plan into raw bytes, which tests place in the flash. Reinit then starts a new backend on what
 * the flash holds, and Reload fills image through it.
 */
#include "tests/write/backend_flash_fixture.h"

#include <algorithm>

#include "write/flash_backend.h"

namespace nvar::test {
namespace {

void PutLe(Bytes& B, size_t Offset, uint64_t Value, size_t Width) {
  for (size_t i = 0; i < Width; ++i) B[Offset + i] = static_cast<uint8_t>(Value >> (8 * i));
}

}  // namespace

// Rounds the end of the extended header up to 8: offset 80 with size 21 ends at 101, giving 104.
size_t AreaDataOffset(const AreaPlan& Plan) {
  if (Plan.ExtHeaderOffset == 0) return 72;
  return (Plan.ExtHeaderOffset + Plan.ExtHeaderSize + 7) / 8 * 8;
}

Bytes BuildArea(const AreaPlan& Plan) {
  Bytes area(Plan.Size, 0xFF);
  PutLe(area, 32, Plan.FvLength != 0 ? Plan.FvLength : Plan.Size, 8);
  area[40] = '_';
  area[41] = 'F';
  area[42] = 'V';
  area[43] = 'H';
  PutLe(area, 48, 72, 2);
  PutLe(area, 52, Plan.ExtHeaderOffset, 2);
  if (Plan.ExtHeaderOffset != 0) {
    // Extended header: a name GUID of zeros, then its size.
    std::fill_n(area.begin() + Plan.ExtHeaderOffset, 16, 0x00);
    PutLe(area, Plan.ExtHeaderOffset + 16, Plan.ExtHeaderSize, 4);
  }
  const size_t d = AreaDataOffset(Plan);
  if (d + 24 <= area.size()) {
    std::fill_n(area.begin() + d, 16, 0x5A);  // file name
    area[d + 18] = 0x01;                      // raw file
    // The size runs from the file header to the area's end: 1024 - 72 = 952, stored as B8 03 00.
    PutLe(area, d + 20, Plan.Size - d, 3);
    area[d + 23] = Plan.StoredState;
  }
  // Records must fit between d + 24 and the end of the area, since the copy does not grow it.
  std::copy(Plan.Records.begin(), Plan.Records.end(), area.begin() + d + 24);
  return area;
}

// The remainder by 255 lies in 0 to 254, so no byte looks erased.
Bytes Pattern(size_t N, uint8_t Seed) {
  Bytes out(N);
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>((Seed + i * 7) % 0xFF);
  return out;
}

FlashBackendEnv::FlashBackendEnv(bool Backup)
    : backup(Backup), flash(2 * kArea, kBase, kBlock), access(flash), image(kArea, 0xFF) {
  driver.StatusCodes = codes.Service();
  Reinit();
}

Bytes FlashBackendEnv::AreaAt(UINTN Address) const {
  auto content = flash.Content();
  const size_t offset = Address - kBase;
  return Bytes(content.begin() + offset, content.begin() + offset + kArea);
}

void FlashBackendEnv::Reinit() {
  backend = FlashBackend{};
  FlashBackendInit(&backend, &driver, access.Table(), MainAddress(), backup ? BackupAddress() : 0);
  // Old bytes must not pass for the result of a later Reload.
  std::fill(image.begin(), image.end(), 0xFF);
}

EFI_STATUS FlashBackendEnv::Reload(bool ReadOnly, UINT32* RecordsOffset) {
  return backend.Ops.Reload(&backend.Ops, image.data(), image.size(), ReadOnly, RecordsOffset);
}

}  // namespace nvar::test
