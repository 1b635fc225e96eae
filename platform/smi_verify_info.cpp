// "DremSmiVerifyInfo": a constant record served at runtime, never written.
#include "nvar/platform_guids.h"
#include "platform/board_hooks.h"
#include "support/memory.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

bool IsSmiVerifyInfo(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return GuidEqual(VendorGuid, &DREM_SMI_VERIFY_INFO_GUID) &&
         StrCmp(Name, u"DremSmiVerifyInfo") == 0;
}

}  // namespace

EFI_STATUS SmiVerifyInfoReader(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                               UINT32* Attributes, UINTN* DataSize, void* Data) {
  // Reads are answered only at runtime, whereas SmiVerifyInfoWriteGuard has no such condition and
  // refuses writes during boot as well.
  if (!Driver.Flags.AtRuntime || !IsSmiVerifyInfo(Name, VendorGuid)) return EFI_UNSUPPORTED;
  // The caller's capacity is saved first, because the next line replaces it with the record's
  // size. A caller with too small a buffer thus learns the size it needs, while Data and
  // Attributes stay untouched.
  const UINTN room = *DataSize;
  *DataSize = sizeof(kSmiVerifyRecord);
  if (room < sizeof(kSmiVerifyRecord)) return EFI_BUFFER_TOO_SMALL;
  CopyMem(Data, kSmiVerifyRecord, sizeof(kSmiVerifyRecord));
  if (Attributes != nullptr) *Attributes = kBoardAttributesBsRt;
  return EFI_SUCCESS;
}

EFI_STATUS SmiVerifyInfoWriteGuard(DriverState& /*Driver*/, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32 /*Attributes*/,
                                   UINTN /*DataSize*/, const void* /*Data*/) {
  // Deletions are refused too, since neither size nor attributes are looked at.
  return IsSmiVerifyInfo(Name, VendorGuid) ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED;
}

}  // namespace nvar
