// PerspectiveViewBlock: the block that other SMM firmware publishes in the
// SMM configuration table under PERSPECTIVE_VIEW_BLOCK_GUID, with its XML
// text and image. Built well-formed (signature "$DPV", header bytes
// summing to 0, XML and image checksums that make each of them sum to 0),
// then spoilt on request the way a test needs it.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "nvar/efi_types.h"

namespace nvar::host {

class HostPlatform;

inline constexpr size_t kPerspectiveHeaderSize = 18;
inline constexpr size_t kPerspectiveBlockSize = 34;

class PerspectiveViewBlock {
 public:
  PerspectiveViewBlock(std::vector<UINT8> xml, std::vector<UINT8> image);
  PerspectiveViewBlock(const PerspectiveViewBlock&) = delete;
  PerspectiveViewBlock& operator=(const PerspectiveViewBlock&) = delete;

  // Installs the block in the platform's SMM configuration table.
  void Install(HostPlatform& platform);

  // Damage, each alone: the signature's first byte, one header byte (the
  // header sum no longer 0, signature intact), one byte of the XML or the
  // image after the checksums were taken.
  void SpoilSignature() { block_[0] = 'X'; }
  void SpoilHeaderSum() { block_[4] ^= 0x01; }
  void AlterXml(size_t at = 0) { xml_.at(at) ^= 0x20; }
  void AlterImage(size_t at = 0) { image_.at(at) ^= 0x20; }

  const UINT8* Bytes() const { return block_.data(); }
  const std::vector<UINT8>& Xml() const { return xml_; }
  const std::vector<UINT8>& Image() const { return image_; }
  // The 18 header bytes as the driver should serve them.
  std::vector<UINT8> Header() const {
    return std::vector<UINT8>(block_.begin(), block_.begin() + kPerspectiveHeaderSize);
  }

 private:
  std::vector<UINT8> xml_;
  std::vector<UINT8> image_;
  std::array<UINT8, kPerspectiveBlockSize> block_{};
};

}  // namespace nvar::host
