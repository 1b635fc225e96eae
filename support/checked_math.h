// Overflow-checked size arithmetic for sizes that come from outside.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

// *Out = A + B; false (and *Out untouched) when the sum overflows.
inline bool CheckedAdd(UINTN A, UINTN B, UINTN* Out) {
  UINTN r;
  if (__builtin_add_overflow(A, B, &r)) return false;
  *Out = r;
  return true;
}

inline bool CheckedMul(UINTN A, UINTN B, UINTN* Out) {
  UINTN r;
  if (__builtin_mul_overflow(A, B, &r)) return false;
  *Out = r;
  return true;
}

// Address arithmetic on integers, so that comparisons of positions that may
// lie outside an object are well defined.
inline UINTN AddrOf(const void* p) { return reinterpret_cast<UINTN>(p); }

// True when [Pos, Pos + Length) lies inside [Base, Base + Size).
inline bool RangeInside(UINTN Base, UINTN Size, UINTN Pos, UINTN Length) {
  if (Pos < Base) return false;
  const UINTN offset = Pos - Base;
  return offset <= Size && Length <= Size - offset;
}

}  // namespace nvar
