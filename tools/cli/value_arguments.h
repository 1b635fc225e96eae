// The value of `nvar set` as people type it: hex digits, a file (or "-"
// for standard input), UTF-8 text, a little-endian number of 1, 2, 4 or 8
// bytes, UTF-16 text with its terminator, or a boolean byte. Every failure
// is a usage error that names the option but never repeats the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nvar::tool {

struct ValueOptions {
  std::optional<std::string> Hex;
  std::optional<std::string> File;
  std::optional<std::string> Text;   // UTF-8 bytes, no terminator
  std::optional<std::string> U8, U16, U32, U64;
  std::optional<std::string> Utf16;  // UCS-2 little-endian with terminator
  std::optional<std::string> Bool;   // true/false, yes/no, on/off, 1/0
};

// The bytes of the one given source; a usage error when none or several are.
std::vector<uint8_t> ValueBytes(const ValueOptions& Value);

// A little-endian unsigned number of Width bytes from decimal or 0x hex;
// nullopt when the text is not such a number or does not fit.
std::optional<std::vector<uint8_t>> LittleEndianNumber(const std::string& Text, size_t Width);

}  // namespace nvar::tool
