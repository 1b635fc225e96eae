// SMM pool and page access through the platform's SMM services table. Pool
// and pages are always taken as EfiRuntimeServicesData.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

// EFI_OUT_OF_RESOURCES when the driver has no SMM services table.
EFI_STATUS SmmAllocatePool(DriverState& Driver, UINTN Size, void** Buffer);
EFI_STATUS SmmFreePool(DriverState& Driver, void* Buffer);
EFI_STATUS SmmAllocatePages(DriverState& Driver, UINTN Pages, void** Buffer);
EFI_STATUS SmmFreePages(DriverState& Driver, void* Buffer, UINTN Pages);

}  // namespace nvar
