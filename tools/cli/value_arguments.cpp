#include "tools/cli/value_arguments.h"

#include <algorithm>
#include <cctype>

#include "tools/cli/standard_streams.h"
#include "tools/image/input_limits.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::vector<uint8_t> Number(const std::string& Text, size_t Width, const char* Option) {
  const auto bytes = LittleEndianNumber(Text, Width);
  if (!bytes) {
    throw UsageError(std::string(Option) + ": not an unsigned number that fits " + std::to_string(Width) +
                     (Width == 1 ? " byte" : " bytes") + " (decimal or 0x hex)");
  }
  return *bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> LittleEndianNumber(const std::string& Text, size_t Width) {
  std::string t = Text;
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t = t.substr(2);
  }
  if (t.empty()) return std::nullopt;
  const unsigned __int128 limit = Width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * Width)) - 1;
  unsigned __int128 v = 0;
  for (char c : t) {
    const unsigned char u = static_cast<unsigned char>(c);
    int d = -1;
    if (std::isdigit(u)) d = c - '0';
    else if (base == 16 && std::isxdigit(u)) d = std::tolower(u) - 'a' + 10;
    if (d < 0) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
    if (v > limit) return std::nullopt;
  }
  std::vector<uint8_t> out(Width);
  for (size_t i = 0; i < Width; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

std::vector<uint8_t> ValueBytes(const ValueOptions& V) {
  const int sources = V.Hex.has_value() + V.File.has_value() + V.Text.has_value() + V.U8.has_value() +
                      V.U16.has_value() + V.U32.has_value() + V.U64.has_value() + V.Utf16.has_value() +
                      V.Bool.has_value();
  if (sources != 1) {
    throw UsageError("set needs exactly one value: --hex, --file, --string, --u8, --u16, --u32, --u64, "
                     "--utf16 or --bool");
  }
  if (V.Hex) {
    const auto bytes = ParseHex(*V.Hex);
    if (!bytes) throw UsageError("--hex: not a string of hex digits (two a byte)");
    return *bytes;
  }
  if (V.File) return ReadInput(*V.File, kExitUsage, kMaxValueBytes, kValueLimitText);
  if (V.Text) return std::vector<uint8_t>(V.Text->begin(), V.Text->end());
  if (V.U8) return Number(*V.U8, 1, "--u8");
  if (V.U16) return Number(*V.U16, 2, "--u16");
  if (V.U32) return Number(*V.U32, 4, "--u32");
  if (V.U64) return Number(*V.U64, 8, "--u64");
  if (V.Utf16) {
    const auto bytes = Utf8ToUcs2Bytes(*V.Utf16);
    if (!bytes) throw UsageError("--utf16: the text must be UTF-8 of characters from U+0001 to U+FFFF");
    return *bytes;
  }
  const std::string b = Lower(*V.Bool);
  if (b == "1" || b == "true" || b == "yes" || b == "on") return {1};
  if (b == "0" || b == "false" || b == "no" || b == "off") return {0};
  throw UsageError("--bool: give true or false (also yes/no, on/off, 1/0)");
}

}  // namespace nvar::tool
