#include "host/guid_text.h"

#include <cctype>

namespace nvar::host {
namespace {

bool ParseHex(std::string_view text, size_t pos, size_t digits, uint64_t* out) {
  uint64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigitValue(text[pos + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// The registry form, digits from Digits ("0123456789abcdef" or upper
// case): Data1, Data2 and Data3 as numbers, then Data4's bytes in order.
std::string Format(const EFI_GUID& g, const char* Digits) {
  // Starting from 36 dashes, put writes only digits and each ++at steps over a dash: Data1 fills 0
  // to 7, index 8 stays, Data2 starts at 9.
  std::string out(36, '-');
  size_t at = 0;
  auto put = [&](uint64_t value, int nibbles) {
    for (int i = nibbles - 1; i >= 0; --i) out[at++] = Digits[(value >> (4 * i)) & 0xF];
  };
  put(g.Data1, 8);
  ++at;
  put(g.Data2, 4);
  ++at;
  put(g.Data3, 4);
  ++at;
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  ++at;
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  return out;
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string GuidToString(const EFI_GUID& guid) { return Format(guid, "0123456789ABCDEF"); }

std::string GuidToLowerString(const EFI_GUID& guid) { return Format(guid, "0123456789abcdef"); }

std::optional<EFI_GUID> GuidFromString(std::string_view text) {
  // A lone brace makes 37 characters and fails the length test below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  for (size_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != '-') return std::nullopt;
  }
  EFI_GUID g{};
  uint64_t v = 0;
  if (!ParseHex(text, 0, 8, &v)) return std::nullopt;
  g.Data1 = static_cast<uint32_t>(v);
  if (!ParseHex(text, 9, 4, &v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ParseHex(text, 14, 4, &v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  static constexpr size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    if (!ParseHex(text, kBytePos[i], 2, &v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

}  // namespace nvar::host
