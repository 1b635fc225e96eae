// Seeds of edk2_store_fuzzer: small store files (a 4 KiB volume of 512-byte
// blocks) with no, one and several variables, in authenticated and plain
// stores.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/formats/edk2_store_layout.h"

using namespace nvar::tool::edk2;

namespace {

// Header and variable store fill everything below 0x800; the FTW working area starts there, its
// header and queue together taking one 512-byte block.
StoreLayout Small(bool Authenticated) {
  StoreLayout l;
  l.FvLength = 0x1000;
  l.FvAttributes = 0x0004FEFF;
  l.FvRevision = 2;
  // Room for two block map entries: the single run of 8 blocks of 0x200 bytes (0x1000, equal to
  // FvLength) and the terminator.
  l.FvHeaderLength = kFvFixedHeaderSize + 2 * kBlockMapEntrySize;
  l.Blocks = {{8, 0x200}};
  l.Authenticated = Authenticated;
  l.StoreSize = 0x800 - l.FvHeaderLength;
  l.FtwOffset = 0x800;
  l.FtwWriteQueueSize = 0x200 - kFtwHeaderSize;
  return l;
}

// Count must stay small enough for the last record to end below 0x800, since nothing here bounds
// the offset.
std::vector<uint8_t> WithVariables(bool Authenticated, int Count) {
  const StoreLayout l = Small(Authenticated);
  std::vector<uint8_t> f = EmptyStoreFile(l);
  uint64_t at = l.VariablesBegin();
  for (int i = 0; i < Count; ++i) {
    VariableHeader h;
    h.Attributes = 0x7;
    h.NameSize = 4;  // "A" + terminator
    // Four variables get 1, 6, 11 and 16 data bytes, which covers every remainder modulo 4.
    h.DataSize = static_cast<uint32_t>(1 + i * 5);
    EncodeVariableHeader(h, Authenticated, f.data() + at);
    uint8_t* p = f.data() + at + l.VariableHeader().Size;
    // UCS-2 little-endian name: the letter's high byte and the two-byte terminator are zero.
    p[0] = static_cast<uint8_t>('A' + i);
    p[1] = p[2] = p[3] = 0;
    for (uint32_t d = 0; d < h.DataSize; ++d) p[4 + d] = static_cast<uint8_t>(d);
    at = NextVariableOffset(at, h, Authenticated);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_edk2_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (int auth = 0; auth < 2; ++auth) {
    for (int n : {0, 1, 4}) {
      const std::string name = "small-" + std::to_string(auth) + "-" + std::to_string(n);
      // WriteSeed stands left of &&, so a failed write does not keep later seeds from being tried.
      ok = nvar::fuzz::WriteSeed(dir, name, WithVariables(auth, n)) && ok;
    }
  }
  if (!ok) std::fprintf(stderr, "make_edk2_seeds: cannot write the seeds into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
