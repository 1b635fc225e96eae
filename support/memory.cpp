/*
 * Thin wrappers over compiler builtins plus two hand-written byte scans. A Length of zero returns
 * before a pointer is dereferenced.
 */
#include "support/memory.h"

namespace nvar {

void* CopyMem(void* Destination, const void* Source, UINTN Length) {
  if (Length == 0 || Destination == Source) return Destination;
  return __builtin_memmove(Destination, Source, Length);
}

void* SetMem(void* Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) return Buffer;
  return __builtin_memset(Buffer, Value, Length);
}

void* ZeroMem(void* Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

// Bytes compare as unsigned: 0x01 against 0xFF gives 1 - 255 = -254.
INT64 CompareMem(const void* A, const void* B, UINTN Length) {
  if (Length == 0) return 0;
  const UINT8* a = static_cast<const UINT8*>(A);
  const UINT8* b = static_cast<const UINT8*>(B);
  for (UINTN i = 0; i < Length; ++i) {
    if (a[i] != b[i]) return static_cast<INT64>(a[i]) - static_cast<INT64>(b[i]);
  }
  return 0;
}

// Eight bytes at a time (unaligned loads through memcpy), then the rest.
bool IsErasedMem(const void* Buffer, UINTN Length) {
  const UINT8* bytes = static_cast<const UINT8*>(Buffer);
  UINTN i = 0;
  // Length - i cannot wrap, as i grows only while eight bytes remain. For 19 bytes, two words are
  // tested here and three bytes below; zero bytes count as erased.
  for (; Length - i >= sizeof(UINT64); i += sizeof(UINT64)) {
    UINT64 word;
    __builtin_memcpy(&word, bytes + i, sizeof(word));
    if (word != ~static_cast<UINT64>(0)) return false;
  }
  for (; i < Length; ++i) {
    if (bytes[i] != 0xFF) return false;
  }
  return true;
}

}  // namespace nvar
