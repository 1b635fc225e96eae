// Input format of boot_input_fuzzer: everything the driver takes from
// outside when it boots, read front to back (a field cut short reads as
// zeros, a section as empty).
//
//   u8   flags: bit 0 one area only; bit 1 offer a built-in defaults file;
//        bit 2 CommitPeerNv; bit 3 EraseSuperseded; bit 4 the peer's
//        volatile image comes from the input; bit 5 no NVRAM HOB (memory-only
//        store, the peer's non-volatile image from the input); bit 6 write
//        after boot and boot again
//   u8   the NVRAM HOB's Layout word
//   u16 + bytes  the defaults file (the raw section's content)
//   u8   count of HOBs, then each: u8 kind (0 PEI variable HOB, 1 and 2 the
//        two HOB variable stores, 3 any GUID HOB: 16 bytes of name first),
//        u16 + bytes its data
//   u16 + bytes  the peer image (volatile or non-volatile, see flags)
//   ...  the flash part: main area then backup area, 8 KiB each, padded
//        with erased bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/smm/request_fuzz_input.h"

namespace nvar::fuzz {

inline constexpr size_t kBootArea = 0x2000;

struct BootHob {
  uint8_t Kind = 0;
  std::vector<uint8_t> Data;
};

struct BootInput {
  uint8_t Flags = 0;
  uint8_t Layout = 0;
  std::vector<uint8_t> Defaults;
  std::vector<BootHob> Hobs;
  std::vector<uint8_t> Peer;
  std::vector<uint8_t> Flash;
};

inline BootInput DecodeBoot(const uint8_t* Data, size_t Size) {
  InputReader in(Data, Size);
  BootInput b;
  b.Flags = static_cast<uint8_t>(in.Read(1));
  b.Layout = static_cast<uint8_t>(in.Read(1));
  b.Defaults = in.Take(in.Read(2));
  const size_t hobs = in.Read(1) % 8;
  for (size_t i = 0; i < hobs; ++i) {
    BootHob h;
    h.Kind = static_cast<uint8_t>(in.Read(1) % 4);
    h.Data = in.Take(in.Read(2));
    b.Hobs.push_back(std::move(h));
  }
  b.Peer = in.Take(in.Read(2));
  b.Flash = in.Take(2 * kBootArea);
  return b;
}

inline void PutSection(const std::vector<uint8_t>& Bytes, std::vector<uint8_t>* Out) {
  Out->push_back(static_cast<uint8_t>(Bytes.size()));
  Out->push_back(static_cast<uint8_t>(Bytes.size() >> 8));
  Out->insert(Out->end(), Bytes.begin(), Bytes.end());
}

inline std::vector<uint8_t> EncodeBoot(const BootInput& B) {
  std::vector<uint8_t> out{B.Flags, B.Layout};
  PutSection(B.Defaults, &out);
  out.push_back(static_cast<uint8_t>(B.Hobs.size()));
  for (const BootHob& h : B.Hobs) {
    out.push_back(h.Kind);
    PutSection(h.Data, &out);
  }
  PutSection(B.Peer, &out);
  out.insert(out.end(), B.Flash.begin(), B.Flash.end());
  return out;
}

}  // namespace nvar::fuzz
