#include "auth/check_authenticated_write.h"

#include "nvar/variable_attributes.h"

namespace nvar {
namespace {

// The attribute bits that ask for a signature check; a record's extension
// flags keep them at the same positions.
constexpr UINT32 kAuthenticatedWriteBits =
    EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

}  // namespace

// The dispatch in the form it has while no signature service exists: plain
// writes pass untouched, count-based requests are refused, and every write
// that would need a signature check is refused with EFI_UNSUPPORTED. The
// time-based and count-based verifications replace the last step once the
// signature service is located at start-up.
EFI_STATUS CheckAuthenticatedWrite(DriverState&, const CHAR16*, const EFI_GUID*,
                                   UINT32* Attributes, const void** Data, UINTN* DataSize,
                                   const void*, UINTN, AuthInfo* Auth) {
  if (Attributes == nullptr || Data == nullptr || DataSize == nullptr || Auth == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 requested = *Attributes;
  const UINT32 existing = Auth->Flags & kAuthenticatedWriteBits;
  if (requested & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) return EFI_UNSUPPORTED;
  if ((requested & kAuthenticatedWriteBits) == 0 && existing == 0) return EFI_SUCCESS;
  if (existing != 0 && requested != 0 && (requested & existing) == 0) return EFI_SECURITY_VIOLATION;
  if (*DataSize == 0 || *Data == nullptr) return EFI_SECURITY_VIOLATION;
  return EFI_UNSUPPORTED;  // no signature service to verify with
}

}  // namespace nvar
