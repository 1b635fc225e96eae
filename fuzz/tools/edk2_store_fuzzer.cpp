// edk2 store files as `nvar export --edk2-like` reads them: any bytes. The
// layout parser must refuse or accept without reading out of bounds, and an
// accepted layout must rebuild into an empty store file that parses to the
// same layout.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/formats/edk2_store_layout.h"

using namespace nvar::tool::edk2;

namespace {

bool SameLayout(const StoreLayout& a, const StoreLayout& b) {
  if (a.Blocks.size() != b.Blocks.size()) return false;
  for (size_t i = 0; i < a.Blocks.size(); ++i) {
    if (a.Blocks[i].NumBlocks != b.Blocks[i].NumBlocks || a.Blocks[i].Length != b.Blocks[i].Length) return false;
  }
  return a.FvLength == b.FvLength && a.FvAttributes == b.FvAttributes && a.FvRevision == b.FvRevision &&
         a.FvHeaderLength == b.FvHeaderLength && a.Authenticated == b.Authenticated &&
         a.StoreSize == b.StoreSize && a.FtwOffset == b.FtwOffset && a.FtwWriteQueueSize == b.FtwWriteQueueSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<uint8_t> file(Data, Data + Size);
  std::string why;
  const auto layout = ParseStoreLayout(file, &why);
  if (!layout) return 0;
  const auto again = ParseStoreLayout(EmptyStoreFile(*layout), &why);
  if (!again || !SameLayout(*layout, *again)) __builtin_trap();
  return 0;
}
