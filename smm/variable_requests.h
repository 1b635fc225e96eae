// The individual variable requests behind DispatchVariableRequest. Each gets
// the aligned request and its reduced size, reads its fixed header once into
// a private copy and returns the request's status.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

EFI_STATUS HandleGetRequest(DriverState& Driver, UINT8* Request, UINTN Size);
EFI_STATUS HandleGetNextRequest(DriverState& Driver, UINT8* Request, UINTN Size);
EFI_STATUS HandleSetRequest(DriverState& Driver, UINT8* Request, UINTN Size);
EFI_STATUS HandleQueryRequest(DriverState& Driver, UINT8* Request, UINTN Size);
EFI_STATUS HandleLockRequest(DriverState& Driver, UINT8* Request, UINTN Size);
EFI_STATUS HandleExitBootRequest(DriverState& Driver, UINTN Size);
EFI_STATUS HandleArmRequest(DriverState& Driver, UINTN Size);
EFI_STATUS HandleSetPropertyRequest(DriverState& Driver, UINT8* Request, UINTN Size);
EFI_STATUS HandleGetPropertyRequest(DriverState& Driver, UINT8* Request, UINTN Size);

// A name copy of NameSize bytes ends in a 0 character.
bool NameCopyTerminated(const UINT8* Name, UINTN NameSize);

}  // namespace nvar
