#include "host/platform/cmos_model.h"

namespace nvar::host {

bool CmosModel::PortWrite(UINT16 port, UINT8 value) {
  if (port == kCmosIndexPort) {
    ++accesses_;
    nmiMasked_ = (value & 0x80) != 0;
    index_ = value & 0x7F;
    return true;
  }
  if (port == kCmosDataPort) {
    ++accesses_;
    bytes_[index_] = value;
    return true;
  }
  return false;
}

bool CmosModel::PortRead(UINT16 port, UINT8* value) {
  if (value == nullptr) return false;
  if (port == kCmosIndexPort) {
    // The index register is write-only on real parts; it reads as 0xFF.
    ++accesses_;
    *value = 0xFF;
    return true;
  }
  if (port == kCmosDataPort) {
    ++accesses_;
    *value = bytes_[index_];
    return true;
  }
  return false;
}

}  // namespace nvar::host
