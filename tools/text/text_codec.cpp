#include "tools/text/text_codec.h"

#include <cstdio>

#include "host/guid_text.h"

namespace nvar::tool {
namespace {

bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':'; }

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string ToHex(const Bytes& Data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(Data.size() * 2);
  for (uint8_t b : Data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<Bytes> ParseHex(std::string_view Text) {
  if (Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) Text.remove_prefix(2);
  Bytes out;
  int high = -1;
  for (char c : Text) {
    if (IsSeparator(c)) {
      if (high >= 0) return std::nullopt;  // a separator inside a byte
      continue;
    }
    const int v = host::HexDigitValue(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::optional<std::u16string> Utf8ToUcs2(std::string_view Text) {
  std::u16string out;
  size_t i = 0;
  while (i < Text.size()) {
    const auto b0 = static_cast<uint8_t>(Text[i]);
    uint32_t cp;
    size_t len;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F;
      len = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F;
      len = 3;
    } else {
      return std::nullopt;  // 4-byte forms lie beyond UCS-2; anything else is malformed
    }
    if (i + len > Text.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<uint8_t>(Text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (b & 0x3F);
    }
    // Overlong forms, surrogates and NUL are refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800)) return std::nullopt;
    if (IsSurrogate(cp)) return std::nullopt;
    if (cp == 0) return std::nullopt;
    out.push_back(static_cast<char16_t>(cp));
    i += len;
  }
  return out;
}

std::string Ucs2ToUtf8(std::u16string_view Name) {
  std::string out;
  for (char16_t u : Name) {
    uint32_t cp = u;
    if (IsSurrogate(cp)) cp = 0xFFFD;
    AppendUtf8(out, cp);
  }
  return out;
}

bool HasUtf8Form(std::u16string_view Name) {
  for (char16_t u : Name) {
    if (IsSurrogate(u)) return false;
  }
  return true;
}

std::string NameForMessages(std::u16string_view Name) {
  std::string out;
  for (char16_t u : Name) {
    if (IsSurrogate(u)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(u));
      out += escape;
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::optional<Bytes> Utf8ToUcs2Bytes(std::string_view Text) {
  const auto units = Utf8ToUcs2(Text);
  if (!units) return std::nullopt;
  Bytes out;
  out.reserve(2 * units->size() + 2);
  for (char16_t u : *units) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::string Ucs2BytesToUtf8(const uint8_t* Data, size_t Units) {
  std::u16string s;
  s.reserve(Units);
  for (size_t i = 0; i < Units; ++i) s.push_back(static_cast<char16_t>(Data[2 * i] | Data[2 * i + 1] << 8));
  return Ucs2ToUtf8(s);
}

}  // namespace nvar::tool
