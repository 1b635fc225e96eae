#include "host/host_smm.h"

#include <cstdlib>
#include <stdexcept>

#include "host/huge_pages.h"

namespace nvar::host {
namespace {
HostSmm* g_active = nullptr;
}  // namespace

HostSmm::HostSmm() {
  if (g_active != nullptr) throw std::logic_error("only one HostSmm may exist at a time");
  g_active = this;
  table_.SmmAllocatePool = &AllocatePool;
  table_.SmmFreePool = &FreePool;
  table_.SmmAllocatePages = &AllocatePages;
  table_.SmmFreePages = &FreePages;
  table_.NumberOfCpus = 1;
}

HostSmm::~HostSmm() {
  for (auto& [p, size] : blocks_) std::free(p);
  for (auto& [p, pages] : pages_) std::free(p);
  g_active = nullptr;
}

size_t HostSmm::LiveBytes() const {
  size_t total = 0;
  for (const auto& [p, size] : blocks_) total += size;
  return total;
}

EFI_STATUS HostSmm::AllocatePool(EFI_MEMORY_TYPE, UINTN size, void** buffer) {
  HostSmm* self = g_active;
  if (self == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (self->failAt_ != 0 && --self->failAt_ == 0) return EFI_OUT_OF_RESOURCES;
  // A block worth huge pages (a ScratchPool of store-sized slices) starts
  // on one and is offered them: its pages are touched as the copies fill
  // them, and 4 KiB pages would make each a page fault of its own.
  const bool huge = size >= kHugePageWorth;
  void* p = huge ? std::aligned_alloc(kHugePage, (size + kHugePage - 1) & ~(kHugePage - 1))
                 : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  if (huge) AdviseHugePages(p, size);
  self->blocks_[p] = size;
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS HostSmm::FreePool(void* buffer) {
  HostSmm* self = g_active;
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  auto it = self->blocks_.find(buffer);
  if (it == self->blocks_.end()) {
    ++self->badFrees_;
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  self->blocks_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS HostSmm::AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN pages,
                                  EFI_PHYSICAL_ADDRESS* memory) {
  HostSmm* self = g_active;
  if (self == nullptr || memory == nullptr || pages == 0) return EFI_INVALID_PARAMETER;
  void* p = std::aligned_alloc(kEfiPageSize, pages * kEfiPageSize);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  self->pages_[p] = pages;
  *memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(p);
  return EFI_SUCCESS;
}

EFI_STATUS HostSmm::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  HostSmm* self = g_active;
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  void* p = reinterpret_cast<void*>(memory);
  auto it = self->pages_.find(p);
  // The page count must match the allocation; a partial free is refused and leaves the block live.
  if (it == self->pages_.end() || it->second != pages) {
    ++self->badFrees_;
    return EFI_INVALID_PARAMETER;
  }
  std::free(p);
  self->pages_.erase(it);
  return EFI_SUCCESS;
}

}  // namespace nvar::host
