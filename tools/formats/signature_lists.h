// EFI_SIGNATURE_LISTs split into their parts, every size checked against the
// bytes: type, header and each signature (owner and data), pointing into the
// caller's buffer. The one walk over the lists that decoding, editing and
// taking certificates out of a store share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::tool {

struct SignatureEntry {
  const uint8_t* Owner;  // 16 bytes
  const uint8_t* Data;
  size_t Size;
};

struct SignatureListParts {
  size_t Offset = 0;        // of the list in the bytes
  const uint8_t* Start = nullptr;
  uint32_t ListSize = 0;
  uint32_t HeaderSize = 0;  // SignatureHeaderSize
  uint32_t SignatureSize = 0;
  EFI_GUID Type{};
  std::vector<SignatureEntry> Entries;  // none when SignatureSize < 16
};

struct SplitLists {
  std::vector<SignatureListParts> Lists;
  std::string Problem;  // the malformed tail or list, in words; empty when whole
};

SplitLists SplitSignatureLists(const uint8_t* Bytes, size_t Size);
inline SplitLists SplitSignatureLists(const std::vector<uint8_t>& Bytes) {
  return SplitSignatureLists(Bytes.data(), Bytes.size());
}

}  // namespace nvar::tool
