// Module set-up: the service tables, the SMRAM ranges, the platform
// protocols, the policy subsystem and the exit-boot-services notification.
// The statuses of the platform calls are not fatal: what cannot be had
// stays null.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/uefi_system_table.h"

namespace nvar {

// The SMM services table through EFI_SMM_BASE2_PROTOCOL.GetSmstLocation;
// null when boot services, the protocol or the table cannot be had.
EFI_SMM_SYSTEM_TABLE2* LocateSmst(const EFI_BOOT_SERVICES* BootServices);

// The first SMM configuration table entry under SMM_RUNTIME_TABLE_GUID
// (null when there is none or its table pointer is null).
EFI_RUNTIME_SERVICES* FindSmmRuntimeServices(const EFI_SMM_SYSTEM_TABLE2* Smst);

// Runs module set-up on a driver whose Smst and Module are in place.
void RunModuleSetup(DriverState& Driver, EFI_SYSTEM_TABLE* SystemTable);

// Releases the SMRAM-range array (entry failure).
void ReleaseSmramRanges(DriverState& Driver);

}  // namespace nvar
