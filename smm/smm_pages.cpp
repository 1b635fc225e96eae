/*
 * Converts byte counts to whole SMM pages and takes or releases them; the page count handed out
 * must come back with the block on release.
 */
#include "smm/smm_pages.h"

#include "support/smm_memory.h"

namespace nvar {

UINTN PagesFor(UINTN Bytes) {
  // Without the second test the rounding sum would wrap; 0 makes AllocateBytePages refuse.
  if (Bytes == 0 || Bytes > ~static_cast<UINTN>(0) - (kEfiPageSize - 1)) return 0;
  return (Bytes + kEfiPageSize - 1) / kEfiPageSize;
}

EFI_STATUS AllocateBytePages(DriverState& Driver, UINTN Bytes, UINT8** Block, UINTN* Pages) {
  *Block = nullptr;
  *Pages = 0;
  const UINTN pages = PagesFor(Bytes);
  if (pages == 0) return EFI_OUT_OF_RESOURCES;
  void* block = nullptr;
  if (EFI_ERROR(SmmAllocatePages(Driver, pages, &block)) || block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Block = static_cast<UINT8*>(block);
  *Pages = pages;
  return EFI_SUCCESS;
}

void FreeBytePages(DriverState& Driver, UINT8* Block, UINTN Pages) {
  if (Block != nullptr && Pages != 0) SmmFreePages(Driver, Block, Pages);
}

}  // namespace nvar
