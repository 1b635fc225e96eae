// The store area a benchmark over Count variables uses: 256 KiB up to
// 1,000 variables, 1 MiB up to 5,000, and beyond that the largest area the
// tool creates. One definition, so that the benchmarks of one count
// measure stores of one size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/image/flash_volume_format.h"

namespace nvar::bench {

inline size_t StoreAreaFor(int64_t Count) {
  return Count > 5000 ? tool::kMaxAreaSize : Count > 1000 ? size_t{1} << 20 : size_t{256} << 10;
}

}  // namespace nvar::bench
