// PrivateCopy: an SMM pool copy of bytes taken from a communication buffer,
// cleared and released when the copy goes out of scope, so every path of a
// handler gives it back and leaves none of the request's bytes in SMRAM.
#pragma once

#include "nvar/driver_state.h"

namespace nvar {

class PrivateCopy {
 public:
  explicit PrivateCopy(DriverState& Driver) : driver_(Driver) {}
  ~PrivateCopy();
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  // Copies Size bytes from Source into a fresh pool block (Size may be 0:
  // a block of one byte is taken). EFI_OUT_OF_RESOURCES when no pool.
  EFI_STATUS Take(const void* Source, UINTN Size);

  UINT8* Bytes() const { return block_; }
  UINTN Size() const { return size_; }

 private:
  void Release();

  DriverState& driver_;
  UINT8* block_ = nullptr;
  UINTN size_ = 0;
};

}  // namespace nvar
