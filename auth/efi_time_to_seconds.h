// Calendar time to seconds since 1970-01-01 00:00:00, as the authenticated
// variables and the certificate parser count time.
#pragma once

#include "nvar/efi_status.h"
#include "nvar/efi_time.h"

namespace nvar {

// EFI_INVALID_PARAMETER unless Year >= 1970, Month 1-12, Day 1-31,
// Hour <= 23, Minute <= 59 and Second <= 60. A day beyond the length of its
// month is accepted; Nanosecond, TimeZone and Daylight are ignored.
EFI_STATUS EfiTimeToSeconds(const EFI_TIME& Time, UINT64* Seconds);

}  // namespace nvar
