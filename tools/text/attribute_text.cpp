#include "tools/text/attribute_text.h"

#include <cctype>
#include <cstdio>

namespace nvar::tool {
namespace {

struct AttributeName {
  const char* Name;
  uint32_t Bit;
};
constexpr AttributeName kNames[] = {
    {"NV", 0x01}, {"BS", 0x02}, {"RT", 0x04}, {"HR", 0x08},
    {"AW", 0x10}, {"AT", 0x20}, {"AP", 0x40},
};

std::optional<uint32_t> ParseNumber(std::string_view t) {
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  } else if (t.size() > 1 && t[0] == '0') {
    base = 8;
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> ParseName(std::string_view t) {
  for (const AttributeName& n : kNames) {
    if (t.size() != 2) break;
    if (std::toupper(static_cast<unsigned char>(t[0])) == n.Name[0] &&
        std::toupper(static_cast<unsigned char>(t[1])) == n.Name[1]) {
      return n.Bit;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> ParseAttributes(std::string_view Text) {
  if (Text.empty()) return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(Text[0]))) return ParseNumber(Text);
  uint32_t bits = 0;
  while (true) {
    const size_t comma = Text.find(',');
    std::string_view part = Text.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    const auto bit = ParseName(part);
    if (!bit) return std::nullopt;
    bits |= *bit;
    if (comma == std::string_view::npos) break;
    Text.remove_prefix(comma + 1);
  }
  return bits;
}

std::string FormatAttributes(uint32_t Attributes) {
  if (Attributes == 0) return "0";
  std::string out;
  for (const AttributeName& n : kNames) {
    if (Attributes & n.Bit) {
      if (!out.empty()) out += ',';
      out += n.Name;
      Attributes &= ~n.Bit;
    }
  }
  if (Attributes != 0) {
    char extra[16];
    std::snprintf(extra, sizeof extra, "0x%X", Attributes);
    if (!out.empty()) out += ',';
    out += extra;
  }
  return out;
}

}  // namespace nvar::tool
