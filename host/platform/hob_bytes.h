// Little-endian byte appenders shared by the host's HOB and image builders.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"
#include "support/little_endian.h"

namespace nvar::host {

inline void PutU8(std::vector<UINT8>& out, UINT8 v) { out.push_back(v); }
inline void PutU16(std::vector<UINT8>& out, UINT16 v) {
  // Low byte first, whatever the host's byte order: 0x1234 gives 34 12.
  out.push_back(static_cast<UINT8>(v));
  out.push_back(static_cast<UINT8>(v >> 8));
}
inline void PutU32(std::vector<UINT8>& out, UINT32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<UINT8>(v >> (8 * i)));
}
inline void PutU64(std::vector<UINT8>& out, UINT64 v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<UINT8>(v >> (8 * i)));
}
// Appends 16 bytes: the first three fields are little-endian, while Data4 is a byte array and
// keeps its order.
inline void PutGuid(std::vector<UINT8>& out, const EFI_GUID& g) {
  PutU32(out, g.Data1);
  PutU16(out, g.Data2);
  PutU16(out, g.Data3);
  for (UINT8 b : g.Data4) out.push_back(b);
}
// The name's units and a 0x0000 terminator.
inline void PutName(std::vector<UINT8>& out, std::u16string_view name) {
  // "AB" gives 41 00 42 00, and the terminator makes it 6 bytes.
  for (char16_t c : name) PutU16(out, static_cast<UINT16>(c));
  PutU16(out, 0);
}
// Overwrites bytes that are already there and never grows the vector; offset + 4 must not exceed
// out.size(), as data() does no range check.
inline void SetU32At(std::vector<UINT8>& out, size_t offset, UINT32 v) { StoreLe32(out.data() + offset, v); }
inline void SetU64At(std::vector<UINT8>& out, size_t offset, UINT64 v) { StoreLe64(out.data() + offset, v); }
// The caller must have four readable bytes at p.
inline UINT32 GetU32At(const UINT8* p) { return LoadLe32(p); }
inline UINT64 GetU64At(const UINT8* p) { return LoadLe64(p); }

}  // namespace nvar::host
