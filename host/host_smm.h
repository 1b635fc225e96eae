// HostSmm: an SMM services table for the host whose pool and page services
// allocate from the process heap and keep account of every block, so tests
// can check that the driver returns what it takes and frees only what it
// got. One HostSmm may exist at a time (the table's functions carry no
// context pointer); a second one fails loudly.
#pragma once

#include <cstddef>
#include <map>

#include "nvar/pi_smm.h"

namespace nvar::host {

class HostSmm {
 public:
  HostSmm();
  ~HostSmm();
  HostSmm(const HostSmm&) = delete;
  HostSmm& operator=(const HostSmm&) = delete;

  const EFI_SMM_SYSTEM_TABLE2* Table() const { return &table_; }

  // Make the n-th pool allocation from now on fail (1 = the next one);
  // 0 turns the injection off.
  void FailPoolAllocation(size_t n) { failAt_ = n; }

  size_t LiveBlocks() const { return blocks_.size(); }
  size_t LiveBytes() const;
  // Frees of blocks this table never handed out (or handed out already freed).
  size_t BadFrees() const { return badFrees_; }

 private:
  static EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  static EFI_STATUS FreePool(void* buffer);
  static EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                  EFI_PHYSICAL_ADDRESS* memory);
  static EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

  EFI_SMM_SYSTEM_TABLE2 table_{};
  std::map<void*, size_t> blocks_;
  std::map<void*, size_t> pages_;
  size_t failAt_ = 0;
  size_t badFrees_ = 0;
};

}  // namespace nvar::host
