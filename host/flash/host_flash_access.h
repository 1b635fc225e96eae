// HostFlashAccess: a FlashAccess table and a FlashAccessProvider over one
// NorFlash part, for the driver running on the host.
//
// The table's functions take no context pointer, so each instance occupies
// one of kMaxInstances slots; every slot has its own set of functions bound
// to the slot's part. The slot is taken by the constructor and given back by
// the destructor, so consecutive tests each start with fresh bindings and
// nothing outlives its owner. Constructing more than kMaxInstances live
// instances throws std::length_error. Not thread-safe.
#pragma once

#include <cstddef>

#include "host/flash/nor_flash.h"
#include "write/flash_access.h"

namespace nvar::host {

class HostFlashAccess {
 public:
  static constexpr size_t kMaxInstances = 8;

  explicit HostFlashAccess(NorFlash& flash);
  ~HostFlashAccess();
  HostFlashAccess(const HostFlashAccess&) = delete;
  HostFlashAccess& operator=(const HostFlashAccess&) = delete;

  // The table the provider hands out. It is writable so a test can replace
  // one member (for example with a failing Read) for a single case.
  FlashAccess* Table() { return &table_; }
  // The protocol interface; GetFlashAccess returns Table().
  FlashAccessProvider* Provider() { return &provider_; }
  NorFlash& Flash() { return flash_; }

 private:
  NorFlash& flash_;
  size_t slot_;
  FlashAccess table_;
  FlashAccessProvider provider_;
};

}  // namespace nvar::host
