#include "tools/edk2_export.h"

#include "tools/edk2_store_writer.h"
#include "tools/file_io.h"
#include "tools/ovmf_store_variables.h"
#include "tools/tool_error.h"

namespace nvar::tool {

std::vector<uint8_t> Edk2StoreFor(const std::vector<VariableEntry>& Served, const std::string& LikePath) {
  edk2::StoreLayout layout = edk2::DebianOvmfVars4MLayout();
  if (!LikePath.empty()) {
    std::string why;
    const std::optional<edk2::StoreLayout> like = edk2::ParseStoreLayout(ReadWholeFile(LikePath, kExitUsage), &why);
    if (!like) throw UsageError(LikePath + ": not an edk2 variable store file: " + why);
    layout = *like;
  }
  return edk2::BuildStoreFile(layout, OvmfStoreVariables(Served));
}

}  // namespace nvar::tool
