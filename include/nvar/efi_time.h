// EFI_TIME: the 16-byte calendar time of the UEFI time services and of
// time-based authenticated writes.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 bytes");

}  // namespace nvar
