#include "tools/formats/import_source.h"

#include "tools/formats/edk2_store_reader.h"
#include "tools/cli/standard_streams.h"
#include "tools/image/input_limits.h"
#include "tools/cli/tool_error.h"
#include "tools/formats/variable_json.h"

namespace nvar::tool {

std::vector<VariableEntry> ReadVariableFile(const std::string& Path) {
  const std::vector<uint8_t> bytes = ReadInput(Path, kExitUsage, kMaxVariableFileBytes, kVariableFileLimitText);
  const std::string shown = IsStandardStream(Path) ? "standard input" : Path;
  try {
    if (LooksLikeEdk2Store(bytes)) {
      std::vector<VariableEntry> out;
      for (Edk2Variable& v : ReadEdk2Store(bytes)) out.push_back(std::move(v.Variable));
      return out;
    }
    return VariablesFromJson(std::string(bytes.begin(), bytes.end()));
  } catch (const ToolError& e) {
    throw UsageError(shown + ": " + e.what());
  }
}

}  // namespace nvar::tool
