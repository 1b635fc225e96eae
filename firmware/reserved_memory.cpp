#include "firmware/reserved_memory.h"

#include "smm/smm_pages.h"
#include "support/memory.h"

namespace nvar::firmware {
namespace {

constexpr UINT64 kPoolHeadMagic = 0x4C4F4F505241564EULL;  // "NVARPOOL"
constexpr UINTN kPoolHeadSize = 16;

struct PoolHead {
  UINT64 Magic;
  UINT64 Pages;
};
static_assert(sizeof(PoolHead) == kPoolHeadSize);

bool RunFree(const ReservedMemory& Memory, UINTN First, UINTN Pages) {
  for (UINTN i = 0; i < Pages; ++i) {
    if (Memory.Map[First + i] != 0) return false;
  }
  return true;
}

// Page index of an address inside the reserved pages, or Pages.
UINTN PageIndex(const ReservedMemory& Memory, EFI_PHYSICAL_ADDRESS Address) {
  const UINTN base = reinterpret_cast<UINTN>(Memory.Base);
  if (Address < base || (Address - base) % kEfiPageSize != 0) return Memory.Pages;
  const UINTN index = (Address - base) / kEfiPageSize;
  return index < Memory.Pages ? index : Memory.Pages;
}

void MarkRun(ReservedMemory& Memory, UINTN First, UINTN Pages, UINT8 Value) {
  for (UINTN i = 0; i < Pages; ++i) Memory.Map[First + i] = Value;
}

}  // namespace

EFI_STATUS ReservedMemoryInit(ReservedMemory& Memory, const EFI_BOOT_SERVICES* Bs, UINTN Bytes) {
  ZeroMem(&Memory, sizeof(Memory));
  const UINTN pages = PagesFor(Bytes);
  EFI_PHYSICAL_ADDRESS base = 0;
  EFI_STATUS status = Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, &base);
  if (EFI_ERROR(status)) return status;
  void* map = nullptr;
  status = Bs->AllocatePool(EfiBootServicesData, pages, &map);
  if (EFI_ERROR(status)) {
    Bs->FreePages(base, pages);
    return status;
  }
  ZeroMem(map, pages);
  Memory.Base = reinterpret_cast<UINT8*>(base);
  Memory.Pages = pages;
  Memory.Map = static_cast<UINT8*>(map);
  return EFI_SUCCESS;
}

EFI_STATUS ReservedAllocatePages(ReservedMemory& Memory, UINTN Pages, EFI_PHYSICAL_ADDRESS* Out) {
  if (Out == nullptr || Pages == 0) return EFI_INVALID_PARAMETER;
  if (Pages > Memory.Pages) return EFI_OUT_OF_RESOURCES;
  for (UINTN first = Memory.FirstFree; first + Pages <= Memory.Pages; ++first) {
    if (Memory.Map[first] != 0) continue;
    if (!RunFree(Memory, first, Pages)) continue;
    MarkRun(Memory, first, Pages, 1);
    if (first == Memory.FirstFree) Memory.FirstFree = first + Pages;
    *Out = reinterpret_cast<UINTN>(Memory.Base) + first * kEfiPageSize;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS ReservedFreePages(ReservedMemory& Memory, EFI_PHYSICAL_ADDRESS Address, UINTN Pages) {
  const UINTN first = PageIndex(Memory, Address);
  if (first == Memory.Pages || Pages == 0 || Pages > Memory.Pages - first) return EFI_NOT_FOUND;
  for (UINTN i = 0; i < Pages; ++i) {
    if (Memory.Map[first + i] == 0) return EFI_NOT_FOUND;
  }
  MarkRun(Memory, first, Pages, 0);
  if (first < Memory.FirstFree) Memory.FirstFree = first;
  return EFI_SUCCESS;
}

EFI_STATUS ReservedAllocatePool(ReservedMemory& Memory, UINTN Size, void** Out) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  if (Size > Memory.Pages * kEfiPageSize) return EFI_OUT_OF_RESOURCES;
  const UINTN pages = PagesFor(Size + kPoolHeadSize);
  EFI_PHYSICAL_ADDRESS address = 0;
  const EFI_STATUS status = ReservedAllocatePages(Memory, pages, &address);
  if (EFI_ERROR(status)) return status;
  auto* head = reinterpret_cast<PoolHead*>(address);
  head->Magic = kPoolHeadMagic;
  head->Pages = pages;
  *Out = reinterpret_cast<UINT8*>(address) + kPoolHeadSize;
  return EFI_SUCCESS;
}

EFI_STATUS ReservedFreePool(ReservedMemory& Memory, void* Block) {
  if (Block == nullptr || !ReservedOverlaps(Memory, Block, 1)) return EFI_INVALID_PARAMETER;
  const UINTN address = reinterpret_cast<UINTN>(Block) - kPoolHeadSize;
  if (address % kEfiPageSize != 0) return EFI_INVALID_PARAMETER;
  auto* head = reinterpret_cast<PoolHead*>(address);
  if (head->Magic != kPoolHeadMagic) return EFI_INVALID_PARAMETER;
  const UINTN pages = head->Pages;
  head->Magic = 0;
  return ReservedFreePages(Memory, address, pages);
}

bool ReservedOverlaps(const ReservedMemory& Memory, const void* Address, UINTN Size) {
  const UINTN start = reinterpret_cast<UINTN>(Address);
  const UINTN base = reinterpret_cast<UINTN>(Memory.Base);
  const UINTN end = base + Memory.Pages * kEfiPageSize;
  if (Size == 0) return false;
  const UINTN last = start + Size - 1;
  if (last < start) return true;  // wraps: refuse
  return start < end && last >= base;
}

}  // namespace nvar::firmware
