/*
 * Measures, compares and copies zero-terminated CHAR16 strings unit by unit. StrLen, StrSize,
 * StrCmp and StrEqualAscii need non-null pointers, while StrnLenS and StrCpyS check for null
 * themselves.
 */
#include "support/ucs2_string.h"

namespace nvar {

UINTN StrLen(const CHAR16* s) {
  UINTN n = 0;
  while (s[n] != 0) ++n;
  return n;
}

UINTN StrSize(const CHAR16* s) { return (StrLen(s) + 1) * sizeof(CHAR16); }

UINTN StrnLenS(const CHAR16* s, UINTN MaxUnits) {
  if (s == nullptr) return 0;
  UINTN n = 0;
  while (n < MaxUnits && s[n] != 0) ++n;
  return n;
}

INT32 StrCmp(const CHAR16* a, const CHAR16* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<INT32>(*a) - static_cast<INT32>(*b);
}

EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestUnits, const CHAR16* Source) {
  if (Destination == nullptr || Source == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN len = StrnLenS(Source, DestUnits);
  // Equality means no terminator within DestUnits units. With DestUnits 4, "abc" fits and "abcd"
  // does not; with 0, even an empty string is refused.
  if (len >= DestUnits) return EFI_BUFFER_TOO_SMALL;
  for (UINTN i = 0; i < len; ++i) Destination[i] = Source[i];
  Destination[len] = 0;
  return EFI_SUCCESS;
}

bool StrEqualAscii(const CHAR16* s, const char* ascii) {
  for (;; ++s, ++ascii) {
    const CHAR16 c = static_cast<CHAR16>(static_cast<unsigned char>(*ascii));
    if (*s != c) return false;
    if (c == 0) return true;
  }
}

}  // namespace nvar
