#include "tools/formats/edk2_export.h"

#include <filesystem>

#include "tools/formats/blank_flash.h"
#include "tools/formats/edk2_store_writer.h"
#include "tools/formats/qcow2_image.h"
#include "tools/image/file_io.h"
#include "tools/formats/ovmf_store_variables.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {

namespace {

// Far above any flash part a variable store sits in (Debian's are 128 KiB
// and 528 KiB); a larger file is not read into memory.
constexpr uintmax_t kMaxStoreFileSize = 64u << 20;

}  // namespace

std::vector<uint8_t> Edk2StoreFor(const std::vector<VariableEntry>& Served, const std::string& LikePath) {
  edk2::StoreLayout layout = edk2::DebianOvmfVars4MLayout();
  if (!LikePath.empty()) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(LikePath, ec);
    if (!ec && size > kMaxStoreFileSize) {
      throw UsageError(LikePath + ": not an edk2 variable store file: " + std::to_string(size) +
                       " bytes, larger than any store");
    }
    std::vector<uint8_t> bytes = ReadWholeFile(LikePath, kExitUsage);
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
