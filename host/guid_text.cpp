#include "host/guid_text.h"

#include <cctype>
#include <cstdio>

namespace nvar::host {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view text, size_t pos, size_t digits, uint64_t* out) {
  uint64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexValue(text[pos + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

std::string Format(const EFI_GUID& g, const char* pattern) {
  char buf[40];
  std::snprintf(buf, sizeof(buf), pattern, g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

}  // namespace

std::string GuidToString(const EFI_GUID& guid) {
  return Format(guid, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X");
}

std::string GuidToLowerString(const EFI_GUID& guid) {
  return Format(guid, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

std::optional<EFI_GUID> GuidFromString(std::string_view text) {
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
