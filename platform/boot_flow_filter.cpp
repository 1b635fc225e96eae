// "BootFlow": a write of boot flow 6 is dropped (reported done, not
// stored) while the board's item control says so.
#include "nvar/platform_guids.h"
#include "platform/board_hooks.h"
#include "platform/companion_read.h"
#include "support/little_endian.h"
#include "support/ucs2_string.h"

namespace nvar {

EFI_STATUS BootFlowFilter(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                          UINT32 /*Attributes*/, UINTN DataSize, const void* Data) {
  if (Data == nullptr || !GuidEqual(VendorGuid, &BOOT_FLOW_GUID) ||
      StrCmp(Name, u"BootFlow") != 0) {
    return EFI_UNSUPPORTED;
  }
  UINT8 control[kItemControlSize];
  if (EFI_ERROR(ReadCompanion(Driver, u"SIBoardItemControl", SI_BOARD_ITEM_CONTROL_GUID, nullptr,
                              control, sizeof(control)))) {
    return EFI_UNSUPPORTED;
  }
  const UINT8* bytes = static_cast<const UINT8*>(Data);
  const bool dropped =
      control[0] == 1 && control[1] == 0 && DataSize >= 4 && LoadLe32(bytes) == 6;
  return dropped ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

}  // namespace nvar
