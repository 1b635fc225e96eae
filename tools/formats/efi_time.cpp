/*
 * Converts between seconds since 1970 and the 16-byte EFI_TIME by splitting the count into whole
 * days and a rest within the day. The day part goes through a pair of calendar functions that are
 * each other's inverse; the rest is plain division by 3600 and 60. Zero seconds and sixteen zero
 * bytes stand for each other and bypass the calendar in both directions.
 */
#include "tools/formats/efi_time.h"

namespace nvar::tool {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so the leap day falls at its end: 1970-01-01 becomes year
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The last term matters on the final day of a 400-year era: for doe 146096 the sum is 145999 and
  // yoe 399; without it yoe would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

EfiTimeBytes EfiTimeFromSeconds(uint64_t Seconds) {
  EfiTimeBytes t{};
  if (Seconds == 0) return t;
  // Years beyond 65535 cannot be written; clamp to the last representable day.
  const uint64_t kMax = static_cast<uint64_t>(DaysFromCivil(65535, 12, 31)) * 86400 + 86399;
  if (Seconds > kMax) Seconds = kMax;
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(Seconds / 86400), &y, &m, &d);
  const uint64_t rest = Seconds % 86400;
  t[0] = static_cast<uint8_t>(y & 0xFF);
  t[1] = static_cast<uint8_t>((y >> 8) & 0xFF);
  t[2] = static_cast<uint8_t>(m);
  t[3] = static_cast<uint8_t>(d);
  t[4] = static_cast<uint8_t>(rest / 3600);
  t[5] = static_cast<uint8_t>(rest / 60 % 60);
  t[6] = static_cast<uint8_t>(rest % 60);
  return t;
}

std::optional<uint64_t> SecondsFromEfiTime(const EfiTimeBytes& Time) {
  bool zero = true;
  for (uint8_t b : Time) zero = zero && b == 0;
  if (zero) return 0;
  const unsigned year = Time[0] | Time[1] << 8;
  const unsigned month = Time[2], day = Time[3], hour = Time[4], minute = Time[5], second = Time[6];
  // The month is checked before DaysInMonth runs, which indexes a table with m - 1.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const int64_t days = DaysFromCivil(year, month, day);
  return static_cast<uint64_t>(days) * 86400 + hour * 3600u + minute * 60u + second;
}

}  // namespace nvar::tool
