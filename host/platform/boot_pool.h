// BootPool: the boot-services pool and pages, in ordinary process memory
// (never inside SMRAM). Blocks are tracked so tests can see leaks and
// frees of blocks the pool never handed out.
#pragma once

#include <cstddef>
#include <map>

#include "nvar/efi_status.h"
#include "nvar/uefi_memory.h"

namespace nvar::host {

class BootPool {
 public:
  BootPool() = default;
  ~BootPool();
  BootPool(const BootPool&) = delete;
  BootPool& operator=(const BootPool&) = delete;

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  // EFI_INVALID_PARAMETER (and a counted bad free) for an unknown block.
  EFI_STATUS FreePool(void* buffer);
  EFI_STATUS AllocatePages(UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

  bool Owns(const void* p) const { return pool_.count(const_cast<void*>(p)) != 0; }
  // The n-th allocation from now fails (1 = the next); 0 disarms.
  void FailAllocation(size_t n) { failAt_ = n; }

  size_t LiveBlocks() const { return pool_.size(); }
  size_t LivePages() const { return pages_.size(); }
  size_t BadFrees() const { return badFrees_; }
  size_t Allocations() const { return allocations_; }
  EFI_MEMORY_TYPE TypeOf(const void* p) const;

 private:
  struct Block {
    size_t Size;
    EFI_MEMORY_TYPE Type;
  };
  std::map<void*, Block> pool_;
  std::map<void*, UINTN> pages_;
  size_t failAt_ = 0;
  size_t badFrees_ = 0;
  size_t allocations_ = 0;
};

}  // namespace nvar::host
