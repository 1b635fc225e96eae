#include "smm/private_copy.h"

#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {

PrivateCopy::~PrivateCopy() {
  if (block_ != nullptr) SmmFreePool(driver_, block_);
}

EFI_STATUS PrivateCopy::Take(const void* Source, UINTN Size) {
  if (block_ != nullptr) {
    SmmFreePool(driver_, block_);
    block_ = nullptr;
    size_ = 0;
  }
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
