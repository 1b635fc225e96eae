#include "smm/private_copy.h"

#include "nvar/smm_module_state.h"
#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {
namespace {

constexpr UINTN kAreaAlign = 16;

// A block of Size bytes from the request area, or null when it has no room.
UINT8* TakeFromArea(DriverState& Driver, UINTN Size) {
  if (Driver.Module == nullptr) return nullptr;
  RequestArea& area = Driver.Module->Requests;
  const UINTN rounded = (Size + kAreaAlign - 1) & ~(kAreaAlign - 1);
  if (rounded < Size || rounded > kRequestAreaSize - area.Used) return nullptr;
  UINT8* block = area.Bytes + area.Used;
  area.Used += rounded;
  area.Blocks++;
  return block;
}

void GiveToArea(DriverState& Driver) {
  RequestArea& area = Driver.Module->Requests;
  if (--area.Blocks == 0) area.Used = 0;
}

}  // namespace

// Request data (a name, a value, a MOR key) never outlives its request in
// SMRAM: the block is cleared before it goes back to the pool.
void PrivateCopy::Release() {
  if (block_ == nullptr) return;
  ZeroMem(block_, size_);
  if (inArea_) {
    GiveToArea(driver_);
  } else {
    SmmFreePool(driver_, block_);
  }
  block_ = nullptr;
  size_ = 0;
  inArea_ = false;
}

PrivateCopy::~PrivateCopy() { Release(); }

EFI_STATUS PrivateCopy::Take(const void* Source, UINTN Size) {
  Release();
  const UINTN blockSize = Size != 0 ? Size : 1;
  void* block = TakeFromArea(driver_, blockSize);
  inArea_ = block != nullptr;
  if (!inArea_ &&
      (EFI_ERROR(SmmAllocatePool(driver_, blockSize, &block)) || block == nullptr)) {
    return EFI_OUT_OF_RESOURCES;
  }
  block_ = static_cast<UINT8*>(block);
  size_ = Size;
  CopyMem(block_, Source, Size);
  return EFI_SUCCESS;
}

}  // namespace nvar
