// Byte-sized SMM page blocks for the store images: taken as
// EfiRuntimeServicesData with the byte count rounded up to whole pages, and
// released with the same page count.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// Pages needed for Bytes (0 for 0 bytes or a count that would overflow).
UINTN PagesFor(UINTN Bytes);

// EFI_OUT_OF_RESOURCES when the pages cannot be had (*Block null then).
EFI_STATUS AllocateBytePages(DriverState& Driver, UINTN Bytes, UINT8** Block, UINTN* Pages);
void FreeBytePages(DriverState& Driver, UINT8* Block, UINTN Pages);

}  // namespace nvar
