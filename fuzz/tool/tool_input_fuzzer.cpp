// libFuzzer target: every input the nvar tool reads from a user: JSON
// variable files, image files as `check` reads them (no driver booted),
// hex data, UTF-8 names, attribute, GUID and size arguments.
//
// Input: u8 selector, then the text or bytes. A parser may refuse with a
// ToolError (the tool's usage or image error); any other exception, a
// sanitizer report, or a value that does not survive its own round trip
// (parse, print, parse again) traps.
#include <cstddef>
#include <cstdint>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/text/attribute_text.h"
#include "tools/cli/command_arguments.h"
#include "tools/text/guid_alias.h"
#include "tools/image/image_scan.h"
#include "tools/image/store_check.h"
#include "tools/image/store_view.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"
#include "tools/formats/variable_json.h"

namespace nvar::fuzz {
namespace {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameEntries(const std::vector<tool::VariableEntry>& A,
                 const std::vector<tool::VariableEntry>& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i].Name != B[i].Name || std::memcmp(&A[i].Guid, &B[i].Guid, sizeof(EFI_GUID)) != 0 ||
        A[i].Attributes != B[i].Attributes || A[i].Data != B[i].Data) {
      return false;
    }
    // "time" and "digest" belong to time-based authenticated variables
    // only; the file may carry them on others, the export leaves them out.
    if ((A[i].Attributes & 0x20) != 0 &&
        (A[i].TimeValue.value_or(0) != B[i].TimeValue.value_or(0) ||
         A[i].Digest.value_or(std::array<uint8_t, 32>{}) !=
             B[i].Digest.value_or(std::array<uint8_t, 32>{}))) {
      return false;
    }
  }
  return true;
}

void Json(const std::string& Text) {
  const auto entries = tool::VariablesFromJson(Text);
  Check(SameEntries(tool::VariablesFromJson(tool::VariablesToJson(entries)), entries));
}

void Image(const std::vector<uint8_t>& Bytes) {
  const tool::ImageLayout layout = tool::ScanImage(Bytes);
  if (!layout.HasUsableCopy()) return;
  tool::StoreView view(Bytes, layout);
  const tool::StoreReport report = tool::AnalyzeStore(view, layout);
  (void)tool::RenderReport(report);
}

void Hex(std::string_view Text) {
  const auto bytes = tool::ParseHex(Text);
  if (bytes) Check(tool::ParseHex(tool::ToHex(*bytes)) == bytes);
}

void Name(std::string_view Text) {
  const auto name = tool::Utf8ToUcs2(Text);
  if (name) Check(tool::Ucs2ToUtf8(*name) == Text);
}

// Names print back as names; bits without a name print as a number behind
// them, a display form that --attrs does not take, so only named bits make
// the round trip.
void Attributes(std::string_view Text) {
  const auto attributes = tool::ParseAttributes(Text);
  if (attributes && *attributes <= 0x7F) {
    Check(tool::ParseAttributes(tool::FormatAttributes(*attributes)) == attributes);
  }
}

void Guid(std::string_view Text) {
  const auto guid = tool::ParseGuidArgument(Text);
  if (!guid) return;
  const auto again = tool::ParseGuidArgument(tool::GuidText(*guid));
  Check(again && std::memcmp(&*again, &*guid, sizeof(EFI_GUID)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  try {
    switch (Data[0] % 7) {
      case 0: Json(text); break;
      case 1: Image(std::vector<uint8_t>(Data + 1, Data + Size)); break;
      case 2: Hex(text); break;
      case 3: Name(text); break;
      case 4: Attributes(text); break;
      case 5: Guid(text); break;
      default: (void)tool::ParseSizeArgument(text); break;
    }
  } catch (const tool::ToolError&) {
    // A refusal with the tool's own error: what a user sees as a message.
  }
  return 0;
}

}  // namespace nvar::fuzz
