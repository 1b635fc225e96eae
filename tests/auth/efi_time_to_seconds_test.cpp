// EfiTimeToSeconds: the calendar rule against the C library's timegm, and
// the fields it refuses.
#include "auth/efi_time_to_seconds.h"

#include <gtest/gtest.h>

#include <ctime>

namespace nvar::test {
namespace {

EFI_TIME Time(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour = 0, UINT8 Minute = 0,
              UINT8 Second = 0) {
  // Zeroes the fields that have no parameter, such as Nanosecond and TimeZone.
  EFI_TIME t{};
  t.Year = Year;
  t.Month = Month;
  t.Day = Day;
  t.Hour = Hour;
  t.Minute = Minute;
  t.Second = Second;
  return t;
}

TEST(EfiTimeToSeconds, AgreesWithTimegm) {
  // 2000 and 2400 are leap years and 2100 is not, which covers the century rule. During 2106 the
  // count outgrows 32 bits, and 65535 is the largest year the field can hold.
  for (UINT16 year : {1970, 1971, 1972, 1999, 2000, 2024, 2038, 2100, 2106, 2400, 9999, 65535}) {
    for (UINT8 month = 1; month <= 12; ++month) {
      // Day 28 exists in every month, so timegm never has to carry a day into the next month.
      for (UINT8 day : {1, 15, 28}) {
        const EFI_TIME t = Time(year, month, day, 23, 59, 58);
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
        UINT64 seconds = 0;
        ASSERT_EQ(EfiTimeToSeconds(t, &seconds), EFI_SUCCESS);
        EXPECT_EQ(seconds, static_cast<UINT64>(timegm(&tm))) << year << "-" << int(month);
      }
    }
  }
}

TEST(EfiTimeToSeconds, FieldLimits) {
  UINT64 s = 0;
  EXPECT_EQ(EfiTimeToSeconds(Time(1970, 1, 1), &s), EFI_SUCCESS);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(EfiTimeToSeconds(Time(2021, 2, 31), &s), EFI_SUCCESS);  // beyond the month: accepted
  EXPECT_EQ(EfiTimeToSeconds(Time(2021, 3, 3), &s), EFI_SUCCESS);
  // Second 60 is the upper limit; 61 is among the refused values below.
  EXPECT_EQ(EfiTimeToSeconds(Time(2020, 12, 31, 23, 59, 60), &s), EFI_SUCCESS);
  EFI_TIME ignored = Time(2020, 1, 1);
  ignored.Nanosecond = 999999999;
  ignored.TimeZone = -60;
  ignored.Daylight = 3;
  EXPECT_EQ(EfiTimeToSeconds(ignored, &s), EFI_SUCCESS);
  // Each entry puts one field just outside its range and keeps the others valid, so a refusal
  // points to that field.
  for (const EFI_TIME& bad : {Time(1969, 12, 31), Time(2020, 0, 1), Time(2020, 13, 1),
                              Time(2020, 1, 0), Time(2020, 1, 32), Time(2020, 1, 1, 24),
                              Time(2020, 1, 1, 0, 60), Time(2020, 1, 1, 0, 0, 61)}) {
    EXPECT_EQ(EfiTimeToSeconds(bad, &s), EFI_INVALID_PARAMETER);
  }
  // The time is valid, so only the null result pointer can cause this refusal.
  EXPECT_EQ(EfiTimeToSeconds(Time(2020, 1, 1), nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace nvar::test
