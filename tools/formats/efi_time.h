// EFI_TIME (16 bytes: Year u16, Month, Day, Hour, Minute, Second, Pad1,
// Nanosecond u32, TimeZone i16, Daylight, Pad2) and the store's TimeValue of
// a time-based authenticated variable: seconds since 1970-01-01 00:00:00.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace nvar::tool {

using EfiTimeBytes = std::array<uint8_t, 16>;

// TimeValue 0 (a variable written with an all-zero timestamp) gives sixteen
// zero bytes, so it converts back to 0.
EfiTimeBytes EfiTimeFromSeconds(uint64_t Seconds);
// Sixteen zero bytes give 0. Otherwise the date must be valid, from 1970
// on; Nanosecond, TimeZone and Daylight are not kept by the store and are
// ignored. Nullopt for an invalid date.
std::optional<uint64_t> SecondsFromEfiTime(const EfiTimeBytes& Time);

}  // namespace nvar::tool
