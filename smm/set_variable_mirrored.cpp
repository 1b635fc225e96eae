#include "smm/set_variable_mirrored.h"

#include "write/set_variable_rules.h"

namespace nvar {

EFI_STATUS SetVariableMirrored(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                               UINT32 Attributes, UINTN DataSize, const void* Data) {
  const EFI_STATUS status =
      InternalSetVariable(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  // The non-SMM half's images are not taken over yet, so there is nothing
  // to copy into. Once they are, a successful write is followed here by
  // MirrorStores for the store(s) it can have touched.
  return status;
}

}  // namespace nvar
