#include "tools/formats/variable_json.h"

#include "tools/formats/json_text.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <optional>

#include "host/guid_text.h"
#include "nvar/variable_attributes.h"
#include "tools/formats/efi_time.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

using nlohmann::json;

constexpr int kFormatVersion = 2;

// Names are UCS-2 and may hold surrogate units that UTF-8 cannot carry,
// while nlohmann-json reads and writes only UTF-8: it refuses a lone
// surrogate escape ("\ud800") on input and turns one into U+FFFD on
// output. JSON's \uXXXX escapes carry any unit, so names travel as them:
// inside the parsed document (and before dumping) a unit that needs an
// escape is held as U+0000 followed by its four hex digits, which no name
// can otherwise hold (U+0000 would end it).
constexpr char kUnitMark = '\0';

bool IsHex4(const std::string& Text, size_t At) {
  if (At + 4 > Text.size()) return false;
  for (size_t i = At; i < At + 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(Text[i]))) return false;
  }
  return true;
}

// Rewrites the \uXXXX escapes inside the strings of a JSON text: Rewrite
// gets the four digits (and for "\u0000" the four characters after it)
// and returns the replacement of the escape, or nothing to keep it.
template <typename F>
std::string RewriteEscapes(const std::string& Text, F&& Rewrite) {
  std::string out;
  out.reserve(Text.size());
  bool inString = false;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (!inString) {
      inString = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') inString = false;
    if (c != '\\' || i + 1 >= Text.size()) {
      out.push_back(c);
      continue;
    }
    if (Text[i + 1] == 'u' && IsHex4(Text, i + 2)) {
      if (const std::optional<std::pair<std::string, size_t>> r = Rewrite(Text, i + 2)) {
        out += r->first;
        i += 1 + r->second;
        continue;
      }
    }
    out.push_back(c);
    out.push_back(Text[++i]);
  }
  return out;
}

// Before parsing: "\uD800".."\uDFFF" and "\u0000" become the held form.
std::string HoldUnitEscapes(const std::string& Text) {
  // A text without a backslash before a u holds no escape to rewrite.
  if (Text.find("\\u") == std::string::npos) return Text;
  return RewriteEscapes(Text, [](const std::string& T, size_t Digits) -> std::optional<std::pair<std::string, size_t>> {
    const unsigned long unit = std::stoul(T.substr(Digits, 4), nullptr, 16);
    if (unit != 0 && (unit < 0xD800 || unit > 0xDFFF)) return std::nullopt;
    return std::pair<std::string, size_t>("\\u0000" + T.substr(Digits, 4), 4);
  });
}

// After dumping: the held form (dumped as "\u0000XXXX") becomes "\uXXXX".
std::string ReleaseUnitEscapes(const std::string& Text) {
  // A text without the held form's escape of U+0000 has nothing to release.
  if (Text.find("\\u0000") == std::string::npos) return Text;
  return RewriteEscapes(Text, [](const std::string& T, size_t Digits) -> std::optional<std::pair<std::string, size_t>> {
    if (T.compare(Digits, 4, "0000") != 0 || !IsHex4(T, Digits + 4)) return std::nullopt;
    return std::pair<std::string, size_t>("\\u" + T.substr(Digits + 4, 4), 8);
  });
}

// A name as the document holds it: UTF-8, surrogate units held.
std::string HeldName(const std::u16string& Name) {
  std::string out;
  for (char16_t u : Name) {
    if (u >= 0xD800 && u <= 0xDFFF) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(u));
      out += kUnitMark;
      out += digits;
    } else {
      out += Ucs2ToUtf8(std::u16string_view(&u, 1));
    }
  }
  return out;
}

// The UCS-2 name of a parsed string; nullopt for a name that is not UCS-2
// or holds U+0000.
std::optional<std::u16string> NameOfHeld(const std::string& Held) {
  std::u16string out;
  size_t i = 0;
  while (i < Held.size()) {
    const size_t mark = Held.find(kUnitMark, i);
    const auto plain = Utf8ToUcs2(std::string_view(Held).substr(i, mark == std::string::npos ? std::string::npos : mark - i));
    if (!plain) return std::nullopt;
    out += *plain;
    if (mark == std::string::npos) break;
    if (!IsHex4(Held, mark + 1)) return std::nullopt;
    const auto unit = static_cast<char16_t>(std::stoul(Held.substr(mark + 1, 4), nullptr, 16));
    if (unit == 0) return std::nullopt;
    out.push_back(unit);
    i = mark + 5;
  }
  return out;
}

// A held name for messages: the marks shown as the escapes they were.
std::string ShownName(std::string Held) {
  for (size_t at = Held.find(kUnitMark); at != std::string::npos; at = Held.find(kUnitMark, at)) {
    Held.replace(at, 1, "\\u");
  }
  return Held;
}

[[noreturn]] void Bad(size_t index, const std::string& name, const std::string& what) {
  std::string where = "variable #" + std::to_string(index);
  if (!name.empty()) where += " (\"" + name + "\")";
  throw UsageError("JSON: " + where + ": " + what);
}

const json& Field(const json& entry, const char* key, size_t index, const std::string& name) {
  const auto it = entry.find(key);
  if (it == entry.end()) Bad(index, name, std::string("missing \"") + key + "\"");
  return *it;
}

std::string StringField(const json& entry, const char* key, size_t index,
                        const std::string& name) {
  const json& v = Field(entry, key, index, name);
  if (!v.is_string()) Bad(index, name, std::string("\"") + key + "\" is not a string");
  return v.get<std::string>();
}

Bytes HexField(const json& entry, const char* key, size_t index, const std::string& name) {
  const auto bytes = ParseHex(StringField(entry, key, index, name));
  if (!bytes) Bad(index, name, std::string("\"") + key + "\" is not a hex string");
  return *bytes;
}

VariableEntry EntryFromJson(const json& e, size_t index) {
  if (!e.is_object()) Bad(index, "", "not an object");
  VariableEntry v;
  const std::string held = StringField(e, "name", index, "");
  const auto ucs2 = NameOfHeld(held);
  if (!ucs2 || ucs2->empty()) Bad(index, ShownName(held), "the name is empty or not representable in UCS-2");
  v.Name = *ucs2;
  const std::string name = NameForMessages(v.Name);

  const auto guid = host::GuidFromString(StringField(e, "guid", index, name));
  if (!guid) Bad(index, name, "\"guid\" is not a GUID in registry form");
  v.Guid = *guid;

  const json& attr = Field(e, "attr", index, name);
  if (!attr.is_number_unsigned() || attr.get<uint64_t>() > 0xFFFFFFFFull) {
    Bad(index, name, "\"attr\" is not a 32-bit unsigned number");
  }
  v.Attributes = attr.get<uint32_t>();
  v.Data = HexField(e, "data", index, name);
  if (v.Data.size() > kMaxValueBytes) {
    Bad(index, name, "\"data\" is " + std::to_string(v.Data.size()) + " bytes, more than the " +
                         std::to_string(kMaxValueBytes) + " a variable can hold");
  }

  // "time" (QEMU, virt-firmware) or "timestamp" (python-uefivars): the same
  // EFI_TIME as hex. Both given must agree.
  std::optional<uint64_t> seconds;
  for (const char* key : {"time", "timestamp"}) {
    if (!e.contains(key)) continue;
    const Bytes t = HexField(e, key, index, name);
    if (t.size() != 16) Bad(index, name, std::string("\"") + key + "\" is not 16 bytes (an EFI_TIME)");
    EfiTimeBytes time{};
    std::copy(t.begin(), t.end(), time.begin());
    const auto s = SecondsFromEfiTime(time);
    if (!s) Bad(index, name, std::string("\"") + key + "\" is not a valid EFI_TIME from 1970 on");
    if (seconds && *seconds != *s) Bad(index, name, "\"time\" and \"timestamp\" differ");
    seconds = s;
  }
  v.TimeValue = seconds;
  if (e.contains("digest")) {
    const Bytes d = HexField(e, "digest", index, name);
    if (d.size() != 32) Bad(index, name, "\"digest\" is not 32 bytes");
    std::array<uint8_t, 32> digest{};
    std::copy(d.begin(), d.end(), digest.begin());
    v.Digest = digest;
  }
  return v;
}

}  // namespace

std::string JsonNameString(const std::u16string& Name) { return HeldName(Name); }

std::string FinishJsonWithNames(const std::string& Dumped) { return ReleaseUnitEscapes(Dumped); }

std::string VariablesToJson(const std::vector<VariableEntry>& Variables) {
  // Written as the document's dump lays it out (keys in sorted order),
  // without building the document first.
  JsonText j;
  size_t bytes = 64;
  for (const VariableEntry& v : Variables) bytes += 2 * v.Data.size() + 200;
  j.Text().reserve(bytes);
  j.BeginObject();
  j.Key("variables");
  j.BeginArray();
  for (const VariableEntry& v : Variables) {
    const bool timed = (v.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
    j.BeginObject();
    j.Key("attr");
    j.Number(uint64_t{v.Attributes});
    j.Key("data");
    j.String(ToHex(v.Data));
    if (timed) {
      const auto d = v.Digest.value_or(std::array<uint8_t, 32>{});
      j.Key("digest");
      j.String(ToHex(Bytes(d.begin(), d.end())));
    }
    j.Key("guid");
    j.String(GuidText(v.Guid));
    j.Key("name");
    j.String(JsonNameString(v.Name));
    if (timed) {
      const EfiTimeBytes t = EfiTimeFromSeconds(v.TimeValue.value_or(0));
      j.Key("time");
      j.String(ToHex(Bytes(t.begin(), t.end())));
    }
    j.EndObject();
  }
  j.EndArray();
  j.Key("version");
  j.Number(int64_t{kFormatVersion});
  j.EndObject();
  return FinishJsonWithNames(j.Text()) + "\n";
}

std::vector<VariableEntry> VariablesFromJson(const std::string& Text) {
  json doc;
  try {
    doc = json::parse(HoldUnitEscapes(Text));
  } catch (const json::parse_error& e) {
    // The parser ends its message with the text it stopped in, which may be
    // a variable's data (a key, a password): only the position is reported.
    std::string message = e.what();
    message = message.substr(0, message.find("; last read:"));
    throw UsageError("JSON: not a valid JSON document: " + message);
  } catch (const json::exception&) {
    // A number too large for any type (out_of_range): its message quotes
    // the number, which may be a value from the file.
    throw UsageError("JSON: not a valid JSON document: a number is out of range");
  }
  if (!doc.is_object()) throw UsageError("JSON: the document is not an object");
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != kFormatVersion) {
    throw UsageError("JSON: \"version\" must be 2");
  }
  const auto vars = doc.find("variables");
  if (vars == doc.end() || !vars->is_array()) throw UsageError("JSON: \"variables\" must be an array");
  std::vector<VariableEntry> out;
  for (size_t i = 0; i < vars->size(); ++i) out.push_back(EntryFromJson((*vars)[i], i));
  return out;
}

std::vector<VariableEntry> VariablesFromJsonFile(const std::string& Path) {
  const auto text = ReadWholeFile(Path, kExitUsage, kMaxVariableFileBytes, kVariableFileLimitText);
  try {
    return VariablesFromJson(std::string(text.begin(), text.end()));
  } catch (const ToolError& e) {
    throw UsageError(Path + ": " + e.what());
  }
}

}  // namespace nvar::tool
