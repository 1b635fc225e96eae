#include "tools/formats/efivarfs_export.h"

#include <cstring>
#include <filesystem>
#include <set>

#include "tools/formats/efivarfs_files.h"
#include "tools/image/file_io.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {

std::string EfivarfsFileName(const VariableEntry& Variable) {
  return Ucs2ToUtf8(Variable.Name) + "-" + GuidText(Variable.Guid);
}

std::vector<uint8_t> EfivarfsFileContent(const VariableEntry& Variable) {
  std::vector<uint8_t> out(kEfivarfsAttributeBytes + Variable.Data.size());
  for (size_t i = 0; i < kEfivarfsAttributeBytes; ++i) {
    out[i] = static_cast<uint8_t>(Variable.Attributes >> (8 * i));
  }
  if (!Variable.Data.empty()) {
    std::memcpy(out.data() + kEfivarfsAttributeBytes, Variable.Data.data(), Variable.Data.size());
  }
  return out;
}

EfivarfsResult ExportEfivarfs(const std::string& Directory, const std::vector<VariableEntry>& Variables) {
  std::error_code ec;
  std::filesystem::create_directories(Directory, ec);
  if (!std::filesystem::is_directory(Directory, ec)) {
    throw IoError(Directory + ": cannot create the directory");
  }
  EfivarfsResult result;
  std::set<std::string> written;
  for (const VariableEntry& v : Variables) {
    const std::string name = Ucs2ToUtf8(v.Name);
    if (name.find('/') != std::string::npos) {
      result.Skipped.push_back(name);
      continue;
    }
    WriteFileAtomically((std::filesystem::path(Directory) / EfivarfsFileName(v)).string(),
                        EfivarfsFileContent(v));
    written.insert(EfivarfsFileName(v));
    ++result.Written;
  }
  result.Removed = RemoveStaleEfivarfsFiles(Directory, written);
  return result;
}

}  // namespace nvar::tool
