// Large buffers the tool and the host platform fill at once (an image read
// from its file, SMRAM, the non-SMM half's images) are offered to the
// kernel for transparent huge pages: a process that touches tens of MiB
// then takes a few dozen page faults instead of thousands. Only buffers of
// at least kHugePageWorth bytes are advised, so small images keep the
// memory they touch to the 4 KiB pages they use. Advice only: where the
// kernel has no huge pages the call changes nothing.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace nvar::host {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kHugePageWorth = std::size_t{4} << 20;

// Advises the huge pages that lie wholly inside [Begin, Begin + Size).
inline void AdviseHugePages(void* Begin, std::size_t Size) {
  if (Begin == nullptr || Size < kHugePageWorth) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(Begin);
  const std::uintptr_t low = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t high = (begin + Size) & ~(kHugePage - 1);
  if (low < high) madvise(reinterpret_cast<void*>(low), high - low, MADV_HUGEPAGE);
}

}  // namespace nvar::host
