/*
 * Compares and clears buffers through volatile accesses, so the compiler keeps each one.
 */
#include "support/secret_memory.h"

namespace nvar {

bool SecretEqual(const void* A, const void* B, UINTN Length) {
  const volatile UINT8* a = static_cast<const volatile UINT8*>(A);
  const volatile UINT8* b = static_cast<const volatile UINT8*>(B);
  UINT8 difference = 0;
  // Differences are collected with OR instead of returning early, so the loop count depends on
  // Length alone.
  for (UINTN i = 0; i < Length; ++i) difference |= static_cast<UINT8>(a[i] ^ b[i]);
  return difference == 0;
}

void WipeSecret(void* Buffer, UINTN Length) {
  volatile UINT8* p = static_cast<volatile UINT8*>(Buffer);
  for (UINTN i = 0; i < Length; ++i) p[i] = 0;
}

}  // namespace nvar
