/*
 * Turns the raw little-endian bytes of an EFI_TIME into seconds since 1970 by adding up whole
 * years, whole months and days.
 */
#include "auth/efi_time_seconds.h"

#include "support/little_endian.h"

namespace nvar {
namespace {

constexpr UINT64 kSecondsPerDay = 86400;
constexpr UINT16 kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool IsLeapYear(UINT32 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

}  // namespace

EFI_STATUS EfiTimeToSeconds(const UINT8* Time, UINT64* Seconds) {
  const UINT16 year = LoadLe16(Time);
  const UINT8 month = Time[2], day = Time[3], hour = Time[4], minute = Time[5], second = Time[6];
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 days = 0;
  for (UINT32 y = 1970; y < year; ++y) days += IsLeapYear(y) ? 366 : 365;
  days += kDaysBeforeMonth[month - 1];
  // The month table describes a common year, so from March on a leap year needs one day more: 1
  // March 2000 adds 59 + 1 days to its years.
  if (month > 2 && IsLeapYear(year)) days += 1;
  days += day - 1u;
  *Seconds = days * kSecondsPerDay + 3600ull * hour + 60ull * minute + second;
  return EFI_SUCCESS;
}

}  // namespace nvar
