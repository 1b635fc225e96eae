#include "smm/private_copy.h"

#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {

// Request data (a name, a value, a MOR key) never outlives its request in
// SMRAM: the block is cleared before it goes back to the pool.
void PrivateCopy::Release() {
  if (block_ == nullptr) return;
  ZeroMem(block_, size_);
  SmmFreePool(driver_, block_);
  block_ = nullptr;
  size_ = 0;
}

PrivateCopy::~PrivateCopy() { Release(); }

EFI_STATUS PrivateCopy::Take(const void* Source, UINTN Size) {
  Release();
  void* block = nullptr;
  if (EFI_ERROR(SmmAllocatePool(driver_, Size != 0 ? Size : 1, &block)) || block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  block_ = static_cast<UINT8*>(block);
  size_ = Size;
  CopyMem(block_, Source, Size);
  return EFI_SUCCESS;
}

}  // namespace nvar
