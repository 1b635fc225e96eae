/*
 * Forwards pool and page requests to the SMM services table, checking the table and the service
 * pointer before each call. Allocations use EfiRuntimeServicesData and clear the caller's pointer
 * first. A missing service reports EFI_OUT_OF_RESOURCES on allocation but EFI_UNSUPPORTED on
 * release.
 */
#include "support/smm_memory.h"

namespace nvar {

EFI_STATUS SmmAllocatePool(DriverState& Driver, UINTN Size, void** Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  if (Driver.Smst == nullptr || Driver.Smst->SmmAllocatePool == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return Driver.Smst->SmmAllocatePool(EfiRuntimeServicesData, Size, Buffer);
}

EFI_STATUS SmmFreePool(DriverState& Driver, void* Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Driver.Smst == nullptr || Driver.Smst->SmmFreePool == nullptr) return EFI_UNSUPPORTED;
  return Driver.Smst->SmmFreePool(Buffer);
}

EFI_STATUS SmmAllocatePages(DriverState& Driver, UINTN Pages, void** Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Buffer = nullptr;
  if (Driver.Smst == nullptr || Driver.Smst->SmmAllocatePages == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The service returns a physical address, kept in a local so that Buffer stays null if the call
  // fails.
  EFI_PHYSICAL_ADDRESS address = 0;
  const EFI_STATUS status =
      Driver.Smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, Pages, &address);
  if (!EFI_ERROR(status)) *Buffer = reinterpret_cast<void*>(address);
  return status;
}

// Pages is passed on unchecked; the caller must remember the count it allocated.
EFI_STATUS SmmFreePages(DriverState& Driver, void* Buffer, UINTN Pages) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Driver.Smst == nullptr || Driver.Smst->SmmFreePages == nullptr) return EFI_UNSUPPORTED;
  return Driver.Smst->SmmFreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Buffer), Pages);
}

}  // namespace nvar
