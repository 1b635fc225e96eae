// One authenticated write as the time-based and count-based checks see it.
#pragma once

#include "nvar/auth_descriptor_layout.h"
#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar {

struct AuthenticatedWrite {
  const CHAR16* Name;
  const EFI_GUID* VendorGuid;
  UINT32 Attributes;       // requested | the existing variable's
  const UINT8* Data;       // in: descriptor and payload; out: the payload
  UINTN DataSize;
  const UINT8* Existing;   // the variable's current data, or null
  UINTN ExistingSize;
  bool Exists;
};

}  // namespace nvar
