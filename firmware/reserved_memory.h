// ReservedMemory: the driver's stand-in for SMRAM. One run of pages taken
// from boot services at load holds every SMM pool block and SMM page the
// core allocates; the core is told it is its only SMRAM range, so its
// pool-return rule and the buffer check treat it as SMRAM. Pages are kept
// in a one-byte-per-page map (0 free, else in use); a pool block is a run
// of pages behind a 16-byte head that records its page count.
#pragma once

#include "nvar/efi_status.h"
#include "nvar/uefi_boot_services.h"

namespace nvar::firmware {

struct ReservedMemory {
  UINT8* Base;
  UINTN Pages;
  UINT8* Map;       // Pages bytes
  UINTN FirstFree;  // no free page below this one
};

EFI_STATUS ReservedMemoryInit(ReservedMemory& Memory, const EFI_BOOT_SERVICES* Bs, UINTN Bytes);

EFI_STATUS ReservedAllocatePages(ReservedMemory& Memory, UINTN Pages, EFI_PHYSICAL_ADDRESS* Out);
EFI_STATUS ReservedFreePages(ReservedMemory& Memory, EFI_PHYSICAL_ADDRESS Address, UINTN Pages);
EFI_STATUS ReservedAllocatePool(ReservedMemory& Memory, UINTN Size, void** Out);
EFI_STATUS ReservedFreePool(ReservedMemory& Memory, void* Block);

// Does [Address, Address + Size) touch the reserved pages?
bool ReservedOverlaps(const ReservedMemory& Memory, const void* Address, UINTN Size);

}  // namespace nvar::firmware
