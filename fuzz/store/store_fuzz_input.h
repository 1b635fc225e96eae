// The input format of store_image_fuzzer, shared with its seed generator.
//
//   byte 0        options (kOpt* below); bits 0-1 give the store count - 1
//   5 bytes each  per store: flags, RecordsOffset (u16 LE), image size (u16 LE)
//   rest          the store images back to back
//
// Per-store flags: bits 0-2 are the NvarStore flags (STORE_*), kStoreScan
// runs NvarStoreScan after NvarStoreOpen. The last store's size field is
// ignored: it takes every byte left. A size beyond what is left is cut to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nvar::fuzz {

inline constexpr uint8_t kOptStoreCountMask = 0x03;
// Open the defaults stores embedded in "StdDefaults" / "MfgDefaults" of each
// image store that holds them, as extra stores of the list.
inline constexpr uint8_t kOptStdDefaults = 0x04;
inline constexpr uint8_t kOptMfgDefaults = 0x08;
// Embedded stores go in front of the image stores (a defaults-first
// layout); otherwise behind them.
inline constexpr uint8_t kOptDefaultsFirst = 0x10;
// Embedded stores are read in place inside their host image, as the driver
// does; otherwise their bytes are copied into an allocation of their own so
// that a read past the embedded image is caught too.
inline constexpr uint8_t kOptEmbeddedInPlace = 0x20;
// The driver runs with AtRuntime set (runtime-only enumeration and reads).
inline constexpr uint8_t kOptAtRuntime = 0x40;
// Enumerate with a name buffer that starts at 2 bytes and grows on
// EFI_BUFFER_TOO_SMALL, besides the enumeration with a large buffer.
inline constexpr uint8_t kOptSmallNameBuffers = 0x80;

inline constexpr uint8_t kStoreFlagsMask = 0x07;
inline constexpr uint8_t kStoreScan = 0x08;

inline constexpr size_t kMaxImageStores = 4;
inline constexpr size_t kStoreHeaderSize = 5;

struct FuzzStore {
  uint8_t Flags = 0;  // STORE_* bits, plus kStoreScan
  uint16_t RecordsOffset = 0;
  std::vector<uint8_t> Image;
};

// Encodes Options (store count bits are replaced) and 1 to 4 stores.
inline std::vector<uint8_t> EncodeFuzzInput(uint8_t Options, const std::vector<FuzzStore>& Stores) {
  std::vector<uint8_t> out;
  const size_t count = Stores.empty() ? 1 : (Stores.size() > kMaxImageStores ? kMaxImageStores
                                                                             : Stores.size());
  out.push_back(static_cast<uint8_t>((Options & ~kOptStoreCountMask) | (count - 1)));
  for (size_t i = 0; i < count; ++i) {
    const FuzzStore empty;
    const FuzzStore& s = i < Stores.size() ? Stores[i] : empty;
    const size_t size = s.Image.size() > 0xFFFF ? 0xFFFF : s.Image.size();
    out.push_back(s.Flags);
    out.push_back(static_cast<uint8_t>(s.RecordsOffset & 0xFF));
    out.push_back(static_cast<uint8_t>(s.RecordsOffset >> 8));
    out.push_back(static_cast<uint8_t>(size & 0xFF));
    out.push_back(static_cast<uint8_t>(size >> 8));
  }
  for (size_t i = 0; i < count && i < Stores.size(); ++i) {
    const std::vector<uint8_t>& image = Stores[i].Image;
    const size_t size = i + 1 < count && image.size() > 0xFFFF ? 0xFFFF : image.size();
    out.insert(out.end(), image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
  }
  return out;
}

}  // namespace nvar::fuzz
