// The RTC/CMOS RAM's I/O ports: writing the index port selects a byte (bit
// 7 is the NMI mask and does not select), the data port then reads or
// writes it.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

inline constexpr UINT16 kCmosIndexPort = 0x70;
inline constexpr UINT16 kCmosDataPort = 0x71;

}  // namespace nvar
