#include "auth/efi_time_to_seconds.h"

namespace nvar {
namespace {

constexpr UINT64 kSecondsPerDay = 86400;
constexpr UINT32 kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool IsLeapYear(UINT32 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Leap years from 1 to Year (Gregorian rule).
UINT64 LeapYearsThrough(UINT64 Year) { return Year / 4 - Year / 100 + Year / 400; }

}  // namespace

EFI_STATUS EfiTimeToSeconds(const EFI_TIME& Time, UINT64* Seconds) {
  if (Seconds == nullptr) return EFI_INVALID_PARAMETER;
  if (Time.Year < 1970 || Time.Month < 1 || Time.Month > 12 || Time.Day < 1 || Time.Day > 31 ||
      Time.Hour > 23 || Time.Minute > 59 || Time.Second > 60) {
    return EFI_INVALID_PARAMETER;
  }
  // Whole years from 1970 to Year - 1 in closed form: the caller's Year
  // may be as large as 65535, and this runs inside an SMI.
  const UINT64 years = Time.Year - 1970ULL;
  UINT64 days = 365 * years + LeapYearsThrough(Time.Year - 1ULL) - LeapYearsThrough(1969);
  days += kDaysBeforeMonth[Time.Month - 1];
  if (Time.Month > 2 && IsLeapYear(Time.Year)) days += 1;
  days += Time.Day - 1U;
  *Seconds = days * kSecondsPerDay + 3600ULL * Time.Hour + 60ULL * Time.Minute + Time.Second;
  return EFI_SUCCESS;
}

}  // namespace nvar
