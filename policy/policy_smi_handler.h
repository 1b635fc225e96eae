// The policy SMI handler, registered under VARIABLE_POLICY_HANDLER_GUID.
// It rejects a buffer as a whole (null, above 0x4000 bytes, refused by the
// BufferCheckProtocol or without one, below 20 bytes) by returning
// EFI_INVALID_PARAMETER without writing anything; otherwise it writes the
// request's status into Result and returns EFI_SUCCESS. Every decision is
// taken on a private copy of the buffer; outputs go into the buffer.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/pi_smm.h"

namespace nvar {

// The EFI_SMM_HANDLER_ENTRY_POINT2 registered with the SMM core; it acts on
// the running driver (ActiveDriver; EFI_INVALID_PARAMETER when there is none).
EFI_STATUS PolicySmiHandler(EFI_HANDLE DispatchHandle, const void* Context, void* CommBuffer,
                            UINTN* CommBufferSize);

// The same handler for a given driver.
EFI_STATUS HandlePolicyRequest(DriverState& Driver, void* CommBuffer, UINTN* CommBufferSize);

// POLICY_CMD_DUMP on the private copy Request of Size bytes; the outputs go
// to Buffer. Returns the request's status.
EFI_STATUS HandlePolicyDump(DriverState& Driver, const UINT8* Request, UINT8* Buffer, UINTN Size);

// Releases the dump snapshot, if any, and clears the dump state.
void DiscardPolicySnapshot(DriverState& Driver);

}  // namespace nvar
