#include "tools/formats/edk2_export.h"

#include "tools/formats/blank_flash.h"
#include "tools/formats/edk2_store_writer.h"
#include "tools/formats/qcow2_image.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/formats/ovmf_store_variables.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {

std::vector<uint8_t> Edk2StoreFor(const std::vector<VariableEntry>& Served, const std::string& LikePath) {
  edk2::StoreLayout layout = edk2::DebianOvmfVars4MLayout();
  if (!LikePath.empty()) {
    std::vector<uint8_t> bytes = ReadWholeFile(LikePath, kExitUsage, kMaxVariableFileBytes, kVariableFileLimitText);
    try {
      if (IsQcow2(bytes)) bytes = Qcow2ToRaw(bytes);
    } catch (const ToolError& e) {
      throw UsageError(LikePath + ": " + e.what());
    }
    if (const auto blank = BlankFlashByte(bytes)) {
      throw UsageError(LikePath + ": " + BlankFlashText(bytes.size(), *blank) +
                       "; it has no store layout to copy: give a store firmware has formatted (such as "
                       "AAVMF_VARS.ms.fd beside it)");
    }
    std::string why;
    const std::optional<edk2::StoreLayout> like = edk2::ParseStoreLayout(bytes, &why);
    if (!like) throw UsageError(LikePath + ": not an edk2 variable store file: " + why);
    layout = *like;
  }
  return edk2::BuildStoreFile(layout, OvmfStoreVariables(Served));
}

}  // namespace nvar::tool
