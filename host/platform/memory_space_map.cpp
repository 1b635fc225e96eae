/*
 * Keeps a list of address regions and answers which one holds a given address, scanning them in
 * the order added; the overlap check in Add means at most one can match.
 */
#include "host/platform/memory_space_map.h"

#include <stdexcept>

namespace nvar::host {

void MemorySpaceMap::Add(UINT64 base, UINT64 length, UINT32 type) {
  // A region ending exactly at 2^64 also counts as wrapping, because its end computes to 0.
  if (length == 0 || base + length < base) throw std::invalid_argument("bad memory region");
  for (const auto& r : regions_) {
    if (base < r.BaseAddress + r.Length && r.BaseAddress < base + length) {
      throw std::invalid_argument("memory regions overlap");
    }
  }
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  d.BaseAddress = base;
  d.Length = length;
  d.GcdMemoryType = type;
  regions_.push_back(d);
}

EFI_STATUS MemorySpaceMap::Describe(UINT64 address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* out) {
  ++lookups_;
  if (out == nullptr) return EFI_INVALID_PARAMETER;
  if (failure_ != EFI_SUCCESS) return failure_;
  for (const auto& r : regions_) {
    // Subtracting the base first keeps the comparison free of overflow.
    if (address >= r.BaseAddress && address - r.BaseAddress < r.Length) {
      *out = r;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace nvar::host
