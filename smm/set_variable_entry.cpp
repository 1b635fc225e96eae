#include "smm/set_variable_entry.h"

#include "smm/set_variable_mirrored.h"

namespace nvar {

EFI_STATUS SetVariableUntrusted(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                                UINT32 Attributes, UINTN DataSize, const void* Data) {
  const EFI_STATUS mor = MorRules(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  if (mor != EFI_UNSUPPORTED) return mor;
  return SetVariableMirrored(Driver, Name, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS SetVariableTrusted(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const void* Data) {
  Driver.TrustedRequest = true;
  const EFI_STATUS status =
      SetVariableUntrusted(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  Driver.TrustedRequest = false;
  return status;
}

}  // namespace nvar
