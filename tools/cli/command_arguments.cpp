#include "tools/cli/command_arguments.h"

#include <cctype>

#include "tools/text/attribute_text.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {

ParsedName ParseVariableName(const VariableName& V) {
  ParsedName p;
  const auto name = Utf8ToUcs2(V.Name);
  if (!name || name->empty()) {
    throw UsageError("NAME must be a non-empty name of characters from U+0001 to U+FFFF");
  }
  p.Name = *name;
  const auto guid = ParseGuidArgument(V.Guid);
  if (!guid) {
    throw UsageError("--guid: \"" + V.Guid +
                     "\" is neither a GUID in registry form nor a known alias (see --help)");
  }
  p.Guid = *guid;
  p.Display = V.Name;
  return p;
}

uint32_t ParseAttributesArgument(const std::string& Text) {
  const auto attrs = ParseAttributes(Text);
  if (!attrs) {
    throw UsageError("--attrs: \"" + Text + "\" is neither a number nor names from NV,BS,RT,HR,AW,AT,AP");
  }
  return *attrs;
}

size_t ParseSizeArgument(const std::string& Text) {
  std::string t = Text;
  size_t scale = 1;
  if (!t.empty() && (t.back() == 'K' || t.back() == 'k')) {
    scale = 1024;
    t.pop_back();
  } else if (!t.empty() && (t.back() == 'M' || t.back() == 'm')) {
    scale = 1024 * 1024;
    t.pop_back();
  }
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t = t.substr(2);
  }
  if (t.empty() || t.size() > 12) throw UsageError("--size: \"" + Text + "\" is not a byte count");
  size_t v = 0;
  for (char c : t) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
                      ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                      : -1;
    if (d < 0) throw UsageError("--size: \"" + Text + "\" is not a byte count");
    v = v * base + d;
  }
  return v * scale;
}

}  // namespace nvar::tool
