// Little-endian loads and stores on unaligned bytes. Callers bound the
// position first; these helpers never check.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

// Bytes 34 12 (hex) load as 0x1234, whatever the host's byte order or the alignment of p.
inline UINT16 LoadLe16(const UINT8* p) {
  return static_cast<UINT16>(p[0] | (static_cast<UINT16>(p[1]) << 8));
}
inline UINT32 LoadLe24(const UINT8* p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) |
         (static_cast<UINT32>(p[2]) << 16);
}
// The cast before the shift matters: a byte promoted to int would be shifted into the sign bit.
inline UINT32 LoadLe32(const UINT8* p) {
  return LoadLe24(p) | (static_cast<UINT32>(p[3]) << 24);
}
// The upper half is widened first, since shifting a 32-bit value by 32 is undefined.
inline UINT64 LoadLe64(const UINT8* p) {
  return static_cast<UINT64>(LoadLe32(p)) | (static_cast<UINT64>(LoadLe32(p + 4)) << 32);
}
inline void StoreLe16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
// Writes exactly three bytes; bits 24 to 31 of v are dropped.
inline void StoreLe24(UINT8* p, UINT32 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
  p[2] = static_cast<UINT8>(v >> 16);
}
inline void StoreLe32(UINT8* p, UINT32 v) {
  StoreLe24(p, v);
  p[3] = static_cast<UINT8>(v >> 24);
}
inline void StoreLe64(UINT8* p, UINT64 v) {
  StoreLe32(p, static_cast<UINT32>(v));
  StoreLe32(p + 4, static_cast<UINT32>(v >> 32));
}

}  // namespace nvar
