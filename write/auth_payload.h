// The payload of a time-based authenticated write as the write gate sees
// it: the bytes behind the EFI_VARIABLE_AUTHENTICATION_2 descriptor.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

struct WritePayload {
  const void* Data;
  UINTN Size;
};

// With EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS in Attributes and
// Data not null, Data starts with a 16-byte EFI_TIME and a WIN_CERTIFICATE
// whose UINT32 length lies at offset 16; the payload follows them. The
// descriptor has not been verified yet, so it is only read where it lies
// inside Data + DataSize: data too short for the length field (below 20
// bytes) or a length beyond the data gives an empty payload (Data, size 0).
// Such a write is refused later by the authenticated-write check, which
// demands a well-formed descriptor. Any other write: Data and DataSize.
WritePayload AuthenticatedPayload(UINT32 Attributes, UINTN DataSize, const void* Data);

}  // namespace nvar
