// PageBytes: a byte vector whose storage starts on a 4 KiB page, as memory
// a firmware phase takes in pages does. Images that are copied whole into
// one another (a store image and its mirror) then sit at the same offset
// within their pages, and a copy between them runs at the speed it would
// on the platform instead of hitting the host's 4 KiB aliasing penalty
// (glibc's copy is many times slower when destination minus source is 16
// modulo 4,096, which is where two ordinary large allocations land).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "host/huge_pages.h"

namespace nvar::host {

template <typename T>
struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t kPage = 4096;
  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) {}
  // A buffer worth huge pages starts on one, so that every page of it can
  // be one: an unaligned start leaves up to 2 MiB of its ends in 4 KiB
  // pages, each a page fault of its own.
  static std::align_val_t AlignmentFor(std::size_t bytes) {
    return std::align_val_t{bytes >= kHugePageWorth ? kHugePage : kPage};
  }
  T* allocate(std::size_t n) {
    T* p = static_cast<T*>(::operator new(n * sizeof(T), AlignmentFor(n * sizeof(T))));
    AdviseHugePages(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t n) { ::operator delete(p, AlignmentFor(n * sizeof(T))); }
  template <typename U>
  bool operator==(const PageAllocator<U>&) const { return true; }
};

using PageBytes = std::vector<std::uint8_t, PageAllocator<std::uint8_t>>;

}  // namespace nvar::host
