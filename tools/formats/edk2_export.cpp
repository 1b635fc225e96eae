#include "tools/formats/edk2_export.h"

#include <filesystem>

#include "tools/formats/edk2_store_writer.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/formats/ovmf_store_variables.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {

std::vector<uint8_t> Edk2StoreFor(const std::vector<VariableEntry>& Served, const std::string& LikePath) {
  edk2::StoreLayout layout = edk2::DebianOvmfVars4MLayout();
  if (!LikePath.empty()) {
    std::string why;
    const std::optional<edk2::StoreLayout> like = edk2::ParseStoreLayout(
        ReadWholeFile(LikePath, kExitUsage, kMaxVariableFileBytes, kVariableFileLimitText), &why);
    if (!like) throw UsageError(LikePath + ": not an edk2 variable store file: " + why);
    layout = *like;
  }
  return edk2::BuildStoreFile(layout, OvmfStoreVariables(Served));
}

}  // namespace nvar::tool
