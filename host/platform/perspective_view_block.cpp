/*
 * Lays out a 34-byte block: an 18-byte header with checksums and sizes, followed by the addresses
 * of the image and the XML. The block points into this object's own vectors and is installed by
 * address, so the object must outlive its use through the configuration table.
 */
#include "host/platform/perspective_view_block.h"

#include <cstring>
#include <numeric>

#include "host/platform/host_platform.h"
#include "nvar/platform_guids.h"
#include "support/little_endian.h"

namespace nvar::host {
namespace {

UINT8 SumOf(const UINT8* bytes, size_t length) {
  return static_cast<UINT8>(std::accumulate(bytes, bytes + length, 0u));
}

}  // namespace

PerspectiveViewBlock::PerspectiveViewBlock(std::vector<UINT8> xml, std::vector<UINT8> image)
    : xml_(std::move(xml)), image_(std::move(image)) {
  UINT8* b = block_.data();
  std::memcpy(b, "$DPV", 4);
  b[4] = 0x01;  // bytes 4..7: the block's own data, not read by the driver
  b[5] = 0x02;
  // Stores the two's complement of the byte sum: a sum of 0x134 keeps 0x34 and gives 0xCC, and
  // 0x34 + 0xCC wraps to 0.
  b[8] = static_cast<UINT8>(0u - SumOf(image_.data(), image_.size()));
  StoreLe32(b + 9, static_cast<UINT32>(image_.size()));
  b[13] = static_cast<UINT8>(0u - SumOf(xml_.data(), xml_.size()));
  StoreLe32(b + 14, static_cast<UINT32>(xml_.size()));
  // Byte 7 makes the header sum 0.
  b[7] = 0;
  b[7] = static_cast<UINT8>(0u - SumOf(b, kPerspectiveHeaderSize));
  // The addresses lie beyond the 18 summed bytes, so writing them now leaves the header sum at 0.
  StoreLe64(b + 18, reinterpret_cast<uintptr_t>(image_.empty() ? nullptr : image_.data()));
  StoreLe64(b + 26, reinterpret_cast<uintptr_t>(xml_.empty() ? nullptr : xml_.data()));
}

void PerspectiveViewBlock::Install(HostPlatform& platform) {
  platform.SmmConfiguration().Install(PERSPECTIVE_VIEW_BLOCK_GUID, block_.data());
}

}  // namespace nvar::host
