// VAR_CMD_LOCK, VAR_CMD_EXIT_BOOT, VAR_CMD_ARM and the two property
// requests.
#include "policy/policy_module.h"
#include "smm/private_copy.h"
#include "smm/variable_request_layout.h"
#include "smm/variable_requests.h"
#include "store/name_cache.h"
#include "support/memory.h"

namespace nvar {
namespace {

constexpr UINTN kPropertyHeader = sizeof(PropertyHeader);

// Header copy, name size rule, name copy and name form of a property
// request; Size is known to exceed the header.
EFI_STATUS CopyPropertyRequest(const UINT8* Request, UINTN Size, PropertyHeader* Header,
                               PrivateCopy* Name) {
  CopyMem(Header, Request, sizeof(*Header));
  // Bytes after the name are tolerated, unlike in HandleLockRequest: NameSize need only fit in
  // what follows the header. With 20 bytes there, 10 passes and 22 does not.
  if (Header->NameSize < 2 || (Header->NameSize % 2) != 0 ||
      Header->NameSize > Size - kPropertyHeader) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Name->Take(Request + kPropertyHeader, Header->NameSize))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!NameCopyTerminated(Name->Bytes(), Header->NameSize)) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HandleLockRequest(DriverState& Driver, UINT8* Request, UINTN Size) {
  constexpr UINTN kHeader = sizeof(LockHeader);
  if (Size <= kHeader) return EFI_INVALID_PARAMETER;
  LockHeader header;
  CopyMem(&header, Request, sizeof(header));
  // The name must fill the whole rest of the request: with 12 bytes after the header, only a
  // NameSize of 12 passes. Size exceeds kHeader here, so the subtraction cannot wrap.
  if (Size - kHeader != header.NameSize || header.NameSize < 2 || (header.NameSize % 2) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  PrivateCopy name(Driver);
  if (EFI_ERROR(name.Take(Request + kHeader, header.NameSize))) return EFI_OUT_OF_RESOURCES;
  if (!NameCopyTerminated(name.Bytes(), header.NameSize)) return EFI_INVALID_PARAMETER;
  return LockVariable(Driver, reinterpret_cast<const CHAR16*>(name.Bytes()), &header.VendorGuid);
}

EFI_STATUS HandleExitBootRequest(DriverState& Driver, UINTN Size) {
  // The 8 bytes are the command word alone; this request carries no payload.
  if (Size != 8) return EFI_INVALID_PARAMETER;
  Driver.Flags.AtRuntime = true;
  // Lookups from here on walk the stores, which give the same answers without the cache.
  NameCacheDestroy(Driver);
  return EFI_SUCCESS;
}

EFI_STATUS HandleArmRequest(DriverState& Driver, UINTN Size) {
  if (Size != 8) return EFI_INVALID_PARAMETER;
  // Arming takes effect once: a repeated request leaves the flag set and reports
  // EFI_ALREADY_STARTED.
  if (Driver.Flags.ProtectionArmed) return EFI_ALREADY_STARTED;
  Driver.Flags.ProtectionArmed = true;
  return EFI_SUCCESS;
}

EFI_STATUS HandleSetPropertyRequest(DriverState& Driver, UINT8* Request, UINTN Size) {
  // Tested before anything is read, so after ready-to-lock even a malformed request gets
  // EFI_ACCESS_DENIED. HandleGetPropertyRequest has no such limit.
  if (Driver.Flags.ReadyToLockSeen) return EFI_ACCESS_DENIED;
  if (Size <= kPropertyHeader) return EFI_INVALID_PARAMETER;
  PropertyHeader header;
  PrivateCopy name(Driver);
  const EFI_STATUS checked = CopyPropertyRequest(Request, Size, &header, &name);
  if (EFI_ERROR(checked)) return checked;
  return SetProperty(Driver, reinterpret_cast<const CHAR16*>(name.Bytes()), &header.VendorGuid,
                     header.Property);
}

EFI_STATUS HandleGetPropertyRequest(DriverState& Driver, UINT8* Request, UINTN Size) {
  if (Size <= kPropertyHeader) return EFI_INVALID_PARAMETER;
  PropertyHeader header;
  PrivateCopy name(Driver);
  const EFI_STATUS checked = CopyPropertyRequest(Request, Size, &header, &name);
  if (EFI_ERROR(checked)) return checked;
  const EFI_STATUS status = GetProperty(Driver, reinterpret_cast<const CHAR16*>(name.Bytes()),
                                        &header.VendorGuid, header.Property);
  // GetProperty works on the header copy, and the result reaches the buffer only on success, so
  // after a failure the caller's property bytes are still there unchanged.
  if (!EFI_ERROR(status)) {
    CopyMem(Request + offsetof(PropertyHeader, Property), header.Property, sizeof(header.Property));
  }
  return status;
}

}  // namespace nvar
