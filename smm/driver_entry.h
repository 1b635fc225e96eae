// The driver's entry point: module set-up, then driver start-up, whose
// status is the entry's result.
#pragma once

#include "nvar/pi_smm.h"
#include "nvar/uefi_system_table.h"

namespace nvar {

// Allocates the driver instance (DriverState, SmmModuleState and the
// StoreList in one SMM pool block) and makes it the active driver.
// EFI_INVALID_PARAMETER without a system table or boot services;
// EFI_UNSUPPORTED when the SMM services table cannot be located;
// EFI_OUT_OF_RESOURCES when the instance cannot be allocated. On a start-up
// error the SMRAM-range array is released; the instance stays active, since
// handlers registered until then keep serving it.
EFI_STATUS NvarDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

}  // namespace nvar
