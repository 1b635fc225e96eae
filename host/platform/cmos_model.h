// CmosModel: the RTC/CMOS RAM behind I/O ports 0x70 (index) and 0x71
// (data), nvar/cmos_ports.h. Writing the index port selects a byte (bit 7
// is the NMI mask and does not select); the data port then reads or writes
// it. 128 bytes.
#pragma once

#include <array>
#include <cstddef>

#include "nvar/cmos_ports.h"
#include "nvar/efi_types.h"

namespace nvar::host {

class CmosModel {
 public:
  static constexpr size_t kSize = 128;

  CmosModel() { bytes_.fill(0); }

  // Port access; false for a port the model does not decode.
  bool PortWrite(UINT16 port, UINT8 value);
  bool PortRead(UINT16 port, UINT8* value);

  // Direct access for tests.
  UINT8 Get(UINT8 index) const { return bytes_[index & 0x7F]; }
  void Set(UINT8 index, UINT8 value) { bytes_[index & 0x7F] = value; }
  UINT8 SelectedIndex() const { return index_; }
  bool NmiMasked() const { return nmiMasked_; }
  size_t Accesses() const { return accesses_; }

 private:
  std::array<UINT8, kSize> bytes_;
  UINT8 index_ = 0;
  bool nmiMasked_ = false;
  size_t accesses_ = 0;
};

}  // namespace nvar::host
