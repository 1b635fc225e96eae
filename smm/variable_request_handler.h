// VariableRequestHandler: the SMI handler of the non-SMM half's variable
// requests (registered under SMM_VARIABLE_GUID). It validates the buffer,
// decides only on private copies in SMRAM, runs the request and writes its
// EFI_STATUS over the request code.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/pi_smm.h"

namespace nvar {

// Always EFI_SUCCESS; the outcome is the status word in the buffer. A buffer
// is dropped untouched when there is no active driver, no buffer check
// protocol, the check refuses it, or fewer than 8 bytes remain after
// aligning its start to 8. The buffer size is never changed.
EFI_STATUS VariableRequestHandler(EFI_HANDLE DispatchHandle, const void* Context, void* CommBuffer,
                                  UINTN* CommBufferSize);

// Runs the request at Request (8-byte aligned, Size bytes, Size >= 8) and
// returns its status; the caller writes it into the status word.
EFI_STATUS DispatchVariableRequest(DriverState& Driver, UINT8* Request, UINTN Size);

}  // namespace nvar
