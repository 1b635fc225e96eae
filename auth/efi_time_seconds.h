// EfiTimeToSeconds: the 16-byte EFI_TIME of an authentication descriptor as
// seconds since 1970-01-01 00:00:00.
#pragma once

#include "nvar/efi_status.h"
#include "nvar/efi_types.h"

namespace nvar {

inline constexpr UINTN kEfiTimeSize = 16;

// EFI_INVALID_PARAMETER unless Year >= 1970, Month 1..12, Day 1..31, Hour
// <= 23, Minute <= 59 and Second <= 60. Nanosecond, TimeZone and Daylight
// are ignored; a day beyond its month's length counts on into the next.
EFI_STATUS EfiTimeToSeconds(const UINT8* Time, UINT64* Seconds);

}  // namespace nvar
