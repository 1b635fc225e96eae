/*
 * Reads a whole input into memory and tries the known formats in a fixed order: unpack qcow2, then
 * blank flash, then edk2 store, then JSON. The content decides, not the file's name. A ToolError
 * while decoding is rethrown as a usage error with the source's name in front.
 */
#include "tools/formats/import_source.h"

#include <iostream>

#include "tools/cli/standard_streams.h"
#include "tools/image/input_limits.h"
#include "tools/cli/tool_error.h"
#include "tools/formats/blank_flash.h"
#include "tools/formats/edk2_store_reader.h"
#include "tools/formats/qcow2_image.h"
#include "tools/formats/variable_json.h"

namespace nvar::tool {
namespace {

// JSON variable files are objects: their first byte beyond white space.
bool LooksLikeJson(const std::vector<uint8_t>& Bytes) {
  for (uint8_t b : Bytes) {
    if (b == '{') return true;
    if (b != ' ' && b != '\t' && b != '\n' && b != '\r') return false;
  }
  // Reached for empty input or white space alone, which then does not count as JSON.
  return false;
}

}  // namespace

std::vector<VariableEntry> ReadVariableFile(const std::string& Path, bool AllowBlank) {
  std::vector<uint8_t> bytes = ReadInput(Path, kExitUsage, kMaxVariableFileBytes, kVariableFileLimitText);
  const std::string shown = IsStandardStream(Path) ? "standard input" : Path;
  try {
    // Unpacked first, because the checks after it look at the raw flash content.
    if (IsQcow2(bytes)) bytes = Qcow2ToRaw(bytes);
    if (const auto blank = BlankFlashByte(bytes)) {
      if (!AllowBlank) throw UsageError(BlankFlashText(bytes.size(), *blank) + "; nothing to provision from");
      std::cerr << "nvar: import: " << shown << ": " << BlankFlashText(bytes.size(), *blank) << "\n";
      return {};
    }
    if (LooksLikeEdk2Store(bytes)) {
      std::vector<VariableEntry> out;
      for (Edk2Variable& v : ReadEdk2Store(bytes)) out.push_back(std::move(v.Variable));
      return out;
    }
    // Checking up front gives foreign content this message rather than one from the JSON reader.
    if (!LooksLikeJson(bytes)) {
      throw UsageError(bytes.empty() ? "an empty file"
                                     : "neither a JSON variable file nor an edk2 variable store (OVMF_VARS*.fd, "
                                       "AAVMF_VARS*.fd), raw or qcow2");
    }
    return VariablesFromJson(std::string(bytes.begin(), bytes.end()));
  } catch (const ToolError& e) {
    throw UsageError(shown + ": " + e.what());
  }
}

}  // namespace nvar::tool
