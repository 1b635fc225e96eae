#include "smm/set_variable_mirrored.h"

#include "nvar/smm_module_state.h"
#include "nvar/variable_attributes.h"
#include "smm/mirror_stores.h"
#include "write/set_variable_rules.h"

namespace nvar {

EFI_STATUS SetVariableMirrored(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                               UINT32 Attributes, UINTN DataSize, const void* Data) {
  const EFI_STATUS status =
      InternalSetVariable(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  if (EFI_ERROR(status) || Driver.Flags.MirrorBroken || Driver.Module == nullptr) return status;
  const UINT8* peerStatus = Driver.Module->Peer.PeerStatus;
  if (peerStatus != nullptr && peerStatus[0] != 0) {
    Driver.Flags.MirrorBroken = true;
    return status;
  }
  // A write of data can only have touched the store its attributes select;
  // a deletion or a write without boot-service access may have touched
  // either, so both are copied.
  const bool writesData = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || DataSize != 0;
  const bool bootService = (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
  if (writesData && bootService) {
    const bool nv = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    MirrorStores(Driver, nv, !nv);
  } else {
    MirrorStores(Driver, true, true);
  }
  return status;
}

}  // namespace nvar
