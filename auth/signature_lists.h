// Signature lists of the Secure Boot key variables: validation of a payload
// of EFI_SIGNATURE_LISTs and removal of the signatures a variable already
// holds from an append. Both work on the payload after the authentication
// descriptor has been stripped.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// EFI_SUCCESS with *Count (when not null) the number of lists accepted;
// EFI_SECURITY_VIOLATION for an empty, over-long or null payload or a first
// list that does not fit; EFI_INVALID_PARAMETER for a malformed list. The
// first certificate of an X.509 list is parsed in the driver's
// certificate arena.
EFI_STATUS ValidateSignatureLists(DriverState& Driver, const void* Data, UINTN Size,
                                  UINTN* Count);

// Edits NewData in place (bytes move down) and lowers *NewSize;
// EFI_ALREADY_STARTED when nothing is left, else EFI_SUCCESS.
EFI_STATUS RemoveDuplicateSignatures(void* NewData, UINTN* NewSize, const void* ExistingData,
                                     UINTN ExistingSize);

}  // namespace nvar
