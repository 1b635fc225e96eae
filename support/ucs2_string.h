// UCS-2 string services (0x0000-terminated CHAR16 strings).
#pragma once

#include "nvar/efi_status.h"
#include "nvar/efi_types.h"

namespace nvar {

// Characters before the terminator.
UINTN StrLen(const CHAR16* s);
// Bytes including the terminator.
UINTN StrSize(const CHAR16* s);
// Characters before the terminator, looking at no more than MaxUnits units;
// MaxUnits when no terminator lies among them.
UINTN StrnLenS(const CHAR16* s, UINTN MaxUnits);
// <0, 0, >0 like strcmp, on code unit values.
INT32 StrCmp(const CHAR16* a, const CHAR16* b);
// Copies Source with its terminator into Destination of DestUnits units.
// EFI_BUFFER_TOO_SMALL (Destination untouched) when it does not fit.
EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestUnits, const CHAR16* Source);
// Equality of a UCS-2 string and an ASCII string (units widened unsigned).
bool StrEqualAscii(const CHAR16* s, const char* ascii);

}  // namespace nvar
