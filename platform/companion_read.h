// Reads of the companion variables that board hooks consult.
#pragma once

#include "nvar/driver_state.h"
#include "store/read_variable.h"
#include "support/memory.h"

namespace nvar {

// Size of "SIBoardItemControl" as the board hooks read and serve it.
inline constexpr UINTN kItemControlSize = 31;

// Reads Name through the store read into Buffer of Size bytes, zeroed
// first: a variable shorter than Buffer leaves zeros behind it, never
// earlier stack contents.
inline EFI_STATUS ReadCompanion(DriverState& Driver, const CHAR16* Name,
                                const EFI_GUID& VendorGuid, UINT32* Attributes, UINT8* Buffer,
                                UINTN Size) {
  ZeroMem(Buffer, Size);
  UINTN size = Size;
  return ReadVariable(Driver, Name, &VendorGuid, Attributes, &size, Buffer);
}

}  // namespace nvar
