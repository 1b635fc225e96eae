// PrivateCopy: an SMRAM copy of bytes taken from a communication buffer,
// cleared and released when the copy goes out of scope, so every path of a
// handler gives it back and leaves none of the request's bytes in SMRAM.
// The copy comes from the module's request area when it fits there, from
// the SMM pool otherwise.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

class PrivateCopy {
 public:
  explicit PrivateCopy(DriverState& Driver) : driver_(Driver) {}
  ~PrivateCopy();
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  // Copies Size bytes from Source into a fresh block (Size may be 0: a
  // block of one byte is taken). EFI_OUT_OF_RESOURCES when neither the
  // request area nor the pool has room.
  EFI_STATUS Take(const void* Source, UINTN Size);

  UINT8* Bytes() const { return block_; }
  UINTN Size() const { return size_; }

 private:
  void Release();

  DriverState& driver_;
  UINT8* block_ = nullptr;
  UINTN size_ = 0;
  bool inArea_ = false;
};

}  // namespace nvar
