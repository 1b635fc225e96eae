// Input format of variable_request_fuzzer, read front to back; a field cut
// short by the end of the input reads as zeros. The input is one byte whose
// bit 0 picks the driver's phase (0: right after start-up, 1: after
// ready-to-lock), then a sequence of requests, each:
//
//   u8   code: 0..8 picks VAR_CMD_GET + code; any other value is followed by
//        the 8-byte request code to send (any 64-bit value)
//   u8   misalign: the buffer starts (misalign % 8) bytes past a boundary
//   u8   aim: bit 0 aims NameSize, bit 1 DataSize, bit 2 the buffer size at
//        the SMRAM block
//   u16  delta: offset into the SMRAM block that aimed fields point at
//   u16  length: bytes of the request body (behind the request word)
//   ...  the body
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nvar::fuzz {

struct RequestInput {
  uint8_t Code = 0;
  uint64_t RawCode = 0;
  uint8_t Misalign = 0;
  uint8_t Aim = 0;
  uint16_t Delta = 0;
  std::vector<uint8_t> Body;
};

// Appends one request in the input format.
inline void EncodeRequest(const RequestInput& In, std::vector<uint8_t>* Out) {
  Out->push_back(In.Code);
  if (In.Code > 8) {
    for (int i = 0; i < 8; ++i) Out->push_back(static_cast<uint8_t>(In.RawCode >> (8 * i)));
  }
  Out->push_back(In.Misalign);
  Out->push_back(In.Aim);
  Out->push_back(static_cast<uint8_t>(In.Delta));
  Out->push_back(static_cast<uint8_t>(In.Delta >> 8));
  const size_t length = In.Body.size();
  Out->push_back(static_cast<uint8_t>(length));
  Out->push_back(static_cast<uint8_t>(length >> 8));
  Out->insert(Out->end(), In.Body.begin(), In.Body.end());
}

// Reads fields front to back.
class InputReader {
 public:
  InputReader(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}
  bool Empty() const { return at_ >= size_; }
  uint64_t Read(size_t Bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < Bytes; ++i) {
      if (at_ < size_) v |= static_cast<uint64_t>(data_[at_++]) << (8 * i);
    }
    return v;
  }
  std::vector<uint8_t> Take(size_t Bytes) {
    const size_t n = Bytes < size_ - at_ ? Bytes : size_ - at_;
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline RequestInput DecodeRequest(InputReader* In) {
  RequestInput r;
  r.Code = static_cast<uint8_t>(In->Read(1));
  if (r.Code > 8) r.RawCode = In->Read(8);
  r.Misalign = static_cast<uint8_t>(In->Read(1));
  r.Aim = static_cast<uint8_t>(In->Read(1));
  r.Delta = static_cast<uint16_t>(In->Read(2));
  r.Body = In->Take(static_cast<size_t>(In->Read(2)));
  return r;
}

}  // namespace nvar::fuzz
