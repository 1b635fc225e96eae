/*
 * Decides whether a variable write needs a signature check and, if so, which one. Writes without
 * authentication bits on either side pass straight through; the others are packed into a local
 * AuthenticatedWrite and handed to the time-based or count-based check. Those checks advance the
 * local data past the descriptor, and the caller's pointer and size follow only on success.
 */
#include "auth/check_authenticated_write.h"

#include "auth/auth_var_class.h"
#include "auth/count_based_delete.h"
#include "auth/time_based_write.h"
#include "nvar/variable_attributes.h"

namespace nvar {
namespace {

// The attribute bits that ask for a signature check; a record's extension
// flags keep them at the same positions.
constexpr UINT32 kAuthenticatedWriteBits =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

}  // namespace

EFI_STATUS CheckAuthenticatedWrite(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32* Attributes,
                                   const void** Data, UINTN* DataSize, const void* ExistingData,
                                   UINTN ExistingDataSize, AuthInfo* Auth) {
  if (Name == nullptr || VendorGuid == nullptr || Attributes == nullptr || Data == nullptr ||
      DataSize == nullptr || Auth == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 requested = *Attributes;
  const UINT32 existing = Auth->Flags & kAuthenticatedWriteBits;
  // New count-based writes are turned away here, so the count-based check below is reached only
  // through the bit an existing variable carries.
  if (requested & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) return EFI_UNSUPPORTED;
  if ((requested & kAuthenticatedWriteBits) == 0 && existing == 0) return EFI_SUCCESS;
  // Zero attributes mean a deletion, which goes on to be checked under the variable's own bits.
  // Any other request must share a bit with the variable, or it could shed its protection.
  if (existing != 0 && requested != 0 && (requested & existing) == 0) return EFI_SECURITY_VIOLATION;
  // Even a deletion must carry a descriptor to be verified.
  if (*DataSize == 0 || *Data == nullptr) return EFI_SECURITY_VIOLATION;
  if (Driver.SecureBoot.Service == nullptr) return EFI_UNSUPPORTED;

  // The union lets a deletion inherit the check: requested 0 on a time-based variable still takes
  // the time-based path.
  AuthenticatedWrite write{Name,
                           VendorGuid,
                           requested | existing,
                           static_cast<const UINT8*>(*Data),
                           *DataSize,
                           static_cast<const UINT8*>(ExistingData),
                           ExistingData != nullptr ? ExistingDataSize : 0,
                           ExistingData != nullptr};
  const EFI_STATUS status = (write.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)
                                ? CheckTimeBasedWrite(Driver, write, Auth)
                                : CheckCountBasedDelete(Driver, write, Auth);
  // EFI_ALREADY_STARTED is an error code too, so the caller's data stays unchanged for it.
  if (!EFI_ERROR(status)) {
    *Data = write.Data;
    *DataSize = write.DataSize;
  }
  return status;
}

}  // namespace nvar
