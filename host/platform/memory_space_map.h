// MemorySpaceMap: the GCD memory space map behind the DXE services'
// GetMemorySpaceDescriptor: a few non-overlapping regions, typically the
// flash part as memory-mapped I/O.
#pragma once

#include <vector>

#include "nvar/dxe_services.h"
#include "nvar/efi_status.h"

namespace nvar::host {

// The GCD memory types, as the host's code names them.
using nvar::EfiGcdMemoryTypeMemoryMappedIo;
using nvar::EfiGcdMemoryTypeNonExistent;
using nvar::EfiGcdMemoryTypeReserved;
using nvar::EfiGcdMemoryTypeSystemMemory;

class MemorySpaceMap {
 public:
  // Throws std::invalid_argument for an empty region, one that wraps or one
  // that overlaps an existing region.
  void Add(UINT64 base, UINT64 length, UINT32 type);
  void Clear() { regions_.clear(); }
  // The region holding address; EFI_NOT_FOUND when none does,
  // EFI_INVALID_PARAMETER for a null descriptor, or the failure set by
  // FailLookups.
  EFI_STATUS Describe(UINT64 address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* out);
  void FailLookups(EFI_STATUS status) { failure_ = status; }
  size_t Lookups() const { return lookups_; }

 private:
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> regions_;
  EFI_STATUS failure_ = EFI_SUCCESS;
  size_t lookups_ = 0;
};

}  // namespace nvar::host
