// ByteReader: a bounded view of untrusted bytes (a pointer and the bytes
// that remain). Every getter checks that enough bytes remain and advances
// only on success; nested structures are read through a child view, so inner
// code cannot read past its parent.
#pragma once

#include "nvar/efi_types.h"
#include "support/little_endian.h"

namespace nvar {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const void* data, UINTN length)
      : data_(static_cast<const UINT8*>(data)), length_(data ? length : 0) {}

  const UINT8* Data() const { return data_; }
  UINTN Remaining() const { return length_; }
  bool Empty() const { return length_ == 0; }

  bool Skip(UINTN n) {
    if (n > length_) return false;
    data_ += n;
    length_ -= n;
    return true;
  }
  bool GetU8(UINT8* out) { return Get(out, 1, [](const UINT8* p) { return p[0]; }); }
  bool GetU16(UINT16* out) { return Get(out, 2, LoadLe16); }
  bool GetU24(UINT32* out) { return Get(out, 3, LoadLe24); }
  bool GetU32(UINT32* out) { return Get(out, 4, LoadLe32); }
  bool GetU64(UINT64* out) { return Get(out, 8, LoadLe64); }
  // Hands out a pointer to the next n bytes and moves past them.
  bool GetBytes(UINTN n, const UINT8** out) {
    if (n > length_) return false;
    *out = data_;
    data_ += n;
    length_ -= n;
    return true;
  }
  // Splits the next n bytes off as a child view.
  bool GetChild(UINTN n, ByteReader* child) {
    const UINT8* p;
    if (!GetBytes(n, &p)) return false;
    *child = ByteReader(p, n);
    return true;
  }

 private:
  template <typename T, typename F>
  bool Get(T* out, UINTN n, F load) {
    if (n > length_) return false;
    *out = static_cast<T>(load(data_));
    data_ += n;
    length_ -= n;
    return true;
  }

  const UINT8* data_ = nullptr;
  UINTN length_ = 0;
};

}  // namespace nvar
