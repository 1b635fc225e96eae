#include "tools/formats/variable_json.h"

#include "tools/formats/json_text.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "host/guid_text.h"
#include "nvar/variable_attributes.h"
#include "tools/formats/efi_time.h"
#include "tools/image/file_io.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

using nlohmann::json;

constexpr int kFormatVersion = 2;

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
  const std::string name = StringField(e, "name", index, "");
  const auto ucs2 = Utf8ToUcs2(name);
  if (!ucs2 || ucs2->empty()) Bad(index, name, "the name is empty or not representable in UCS-2");
  v.Name = *ucs2;

  const auto guid = host::GuidFromString(StringField(e, "guid", index, name));
  if (!guid) Bad(index, name, "\"guid\" is not a GUID in registry form");
  v.Guid = *guid;

  const json& attr = Field(e, "attr", index, name);
  if (!attr.is_number_unsigned() || attr.get<uint64_t>() > 0xFFFFFFFFull) {
    Bad(index, name, "\"attr\" is not a 32-bit unsigned number");
  }
  v.Attributes = attr.get<uint32_t>();
  v.Data = HexField(e, "data", index, name);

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
    j.String(Ucs2ToUtf8(v.Name));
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
  j.Text().push_back('\n');
  return std::move(j.Text());
}

std::vector<VariableEntry> VariablesFromJson(const std::string& Text) {
  json doc;
  try {
    doc = json::parse(Text);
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
  const auto text = ReadWholeFile(Path, kExitUsage);
  try {
    return VariablesFromJson(std::string(text.begin(), text.end()));
  } catch (const ToolError& e) {
    throw UsageError(Path + ": " + e.what());
  }
}

}  // namespace nvar::tool
