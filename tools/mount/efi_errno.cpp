#include "tools/mount/efi_errno.h"

#include <cerrno>

namespace nvar::tool {

int ErrnoOfEfiStatus(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) return 0;
  switch (Status) {
    case EFI_INVALID_PARAMETER: return EINVAL;
    case EFI_OUT_OF_RESOURCES: return ENOSPC;
    case EFI_DEVICE_ERROR: return EIO;
    case EFI_WRITE_PROTECTED: return EROFS;
    case EFI_SECURITY_VIOLATION: return EACCES;
    case EFI_NOT_FOUND: return ENOENT;
    case EFI_ABORTED: return EINTR;
    // Not in efivarfs' table (which answers EINVAL for the rest): a refused
    // access reads best as a permission error.
    case EFI_ACCESS_DENIED: return EPERM;
    default: return EINVAL;
  }
}

}  // namespace nvar::tool
