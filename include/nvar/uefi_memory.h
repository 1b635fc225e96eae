// UEFI memory types and the allocation service signatures used by the core.
#pragma once

#include "nvar/efi_status.h"
#include "nvar/efi_types.h"

namespace nvar {

// Values count up from 0, so EfiRuntimeServicesData is 6. Boot-services types become free memory
// for the operating system after boot; runtime types stay reserved.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
};

// Decides how the Memory argument is read on entry: ignored, as an upper limit, or as the exact
// address wanted.
enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress,
  AllocateAddress,
};

using EFI_PHYSICAL_ADDRESS = UINT64;
// Page services count pages, so byte sizes round up: 4097 bytes need 2.
inline constexpr UINTN kEfiPageSize = 4096;

using EFI_ALLOCATE_POOL = EFI_STATUS (*)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
using EFI_FREE_POOL = EFI_STATUS (*)(void* Buffer);
using EFI_ALLOCATE_PAGES = EFI_STATUS (*)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                          UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
using EFI_FREE_PAGES = EFI_STATUS (*)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

}  // namespace nvar
