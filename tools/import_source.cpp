#include "tools/import_source.h"

#include "tools/standard_streams.h"
#include "tools/tool_error.h"
#include "tools/variable_json.h"

namespace nvar::tool {

std::vector<VariableEntry> ReadVariableFile(const std::string& Path) {
  const std::vector<uint8_t> bytes = ReadInput(Path, kExitUsage);
  const std::string shown = IsStandardStream(Path) ? "standard input" : Path;
  try {
    return VariablesFromJson(std::string(bytes.begin(), bytes.end()));
  } catch (const ToolError& e) {
    throw UsageError(shown + ": " + e.what());
  }
}

}  // namespace nvar::tool
