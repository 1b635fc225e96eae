// The seam between start-up, the request handlers and the policy and
// property subsystem. Start-up and the handlers call only these functions;
// everything behind them belongs to the policy subsystem.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"

namespace nvar {

// Module set-up: InitPolicyEngine (reader: the driver's GetVariable, empty
// table), PolicyCheck as the first check handler, SetupVariableGuard as the
// second, and the policy SMI handler registered under
// DA1B0D11-D1A7-46C4-9DC9-F3714875C6EB. Failures are not fatal to start-up.
EFI_STATUS PolicyModuleSetup(DriverState& Driver);
// Releases everything PolicyModuleSetup and later registrations took from
// the SMM pool and clears Driver.Policy, so a test can start afresh.
void PolicyModuleTeardown(DriverState& Driver);

// Locks one variable at once (start-up and VAR_CMD_LOCK).
EFI_STATUS LockVariable(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid);

// Ready-to-lock: LockPolicies, then LockChecks.
EFI_STATUS LockPolicies(DriverState& Driver);
EFI_STATUS LockChecks(DriverState& Driver);

// The protocol interfaces installed at start-up (never null once
// PolicyModuleSetup has run; the tables live in the driver's state).
void* VariablePolicyProtocolInterface(DriverState& Driver);
void* VariablePropertyProtocolInterface(DriverState& Driver);

// VAR_CMD_SET_PROPERTY / VAR_CMD_GET_PROPERTY. Property points at a
// 24-byte VariableProperty block (a private copy in SMRAM).
EFI_STATUS SetProperty(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       const void* Property);
EFI_STATUS GetProperty(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       void* Property);

}  // namespace nvar
