/*
 * Serves pool and page requests from the C heap, with one map per kind of allocation. Each free
 * looks its address up in the matching map, so a pointer of the other kind is a bad free. Both
 * allocators share the failure countdown and the allocation counter, and the destructor releases
 * whatever the maps still hold.
 */
#include "host/platform/boot_pool.h"

#include <cstdlib>

namespace nvar::host {

BootPool::~BootPool() {
  for (auto& [p, block] : pool_) std::free(p);
  for (auto& [p, pages] : pages_) std::free(p);
}

EFI_STATUS BootPool::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Counted before the injected failure, so Allocations() includes failed attempts.
  ++allocations_;
  if (failAt_ != 0 && --failAt_ == 0) return EFI_OUT_OF_RESOURCES;
  // 8-byte alignment at least, as the UEFI pool guarantees.
  void* p = std::aligned_alloc(16, ((size == 0 ? 1 : size) + 15) / 16 * 16);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  // Keeps the size asked for, not the rounded one: a request for 17 bytes takes 32 but is recorded
  // as 17.
  pool_[p] = Block{size, type};
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS BootPool::FreePool(void* buffer) {
  auto it = pool_.find(buffer);
  if (it == pool_.end()) {
    ++badFrees_;
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  pool_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS BootPool::AllocatePages(UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || pages == 0) return EFI_INVALID_PARAMETER;
  ++allocations_;
  if (failAt_ != 0 && --failAt_ == 0) return EFI_OUT_OF_RESOURCES;
  void* p = std::aligned_alloc(kEfiPageSize, pages * kEfiPageSize);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  pages_[p] = pages;
  *memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(p);
  return EFI_SUCCESS;
}

EFI_STATUS BootPool::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  void* p = reinterpret_cast<void*>(memory);
  auto it = pages_.find(p);
  if (it == pages_.end() || it->second != pages) {
    ++badFrees_;
    return EFI_NOT_FOUND;
  }
  std::free(p);
  pages_.erase(it);
  return EFI_SUCCESS;
}

EFI_MEMORY_TYPE BootPool::TypeOf(const void* p) const {
  auto it = pool_.find(const_cast<void*>(p));
  // Only a block's start address is found; any other pointer gives EfiReservedMemoryType.
  return it == pool_.end() ? EfiReservedMemoryType : it->second.Type;
}

}  // namespace nvar::host
