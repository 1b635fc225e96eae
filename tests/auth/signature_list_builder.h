// EFI_SIGNATURE_LISTs laid out byte by byte for the tests, independently of
// the driver's reader.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nvar/efi_guid.h"

namespace nvar::test {

using ListBytes = std::vector<uint8_t>;

struct ListPlan {
  EFI_GUID Type{};
  uint32_t SignatureSize = 0;                           // 0: 16 + the first entry's data size
  std::vector<std::pair<EFI_GUID, ListBytes>> Entries;  // owner, data
  std::optional<uint32_t> ListSize;                     // written instead of the true size
  uint32_t HeaderSize = 0;                              // that many zero bytes follow the header
};

ListBytes SignatureList(const ListPlan& Plan);
ListBytes Join(const std::vector<ListBytes>& Lists);
// A list of SHA-256 entries (32 data bytes each) with one owner.
ListBytes Sha256List(const std::vector<ListBytes>& Hashes, const EFI_GUID& Owner);
// A deterministic 32-byte "hash" for number N (distinct for distinct N).
ListBytes FakeHash(uint32_t N);

inline constexpr EFI_GUID kOwnerA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr EFI_GUID kOwnerB = {0x77BEBF61, 0x1A2B, 0x4C3D, {9, 9, 9, 9, 9, 9, 9, 9}};

}  // namespace nvar::test
