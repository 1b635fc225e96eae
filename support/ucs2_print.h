// Formatted printing into UCS-2 buffers, as used for generated variable
// names ("Boot%04X", "%s%04X").
//
// Conversions: %s (UCS-2 string), %a (ASCII string), %c (UCS-2 unit),
// %d, %u, %x, %X with an optional '0' flag, a width and an 'l' modifier
// (all integers are taken as 64-bit when 'l' is given, else as 32-bit),
// and %%. Unknown conversions are copied as they stand.
#pragma once

#include <stdarg.h>

#include "nvar/efi_types.h"

namespace nvar {

// Writes at most BufferSize bytes including the terminator, truncating when
// the output is longer, and returns the number of characters written (not
// counting the terminator). A buffer of fewer than 2 bytes receives nothing.
UINTN UnicodeSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, ...);
UINTN UnicodeVSPrint(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format, va_list Args);

}  // namespace nvar
