/*
 * Turns variables into files whose content is the attributes followed by the data, then clears out
 * files left from earlier exports. Each name is screened first, and only names that pass enter the
 * set of kept files, which the removal at the end consults. A ToolError from one write is
 * collected and the loop goes on.
 */
#include "tools/formats/efivarfs_export.h"

#include <cstring>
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
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!Variable.Data.empty()) {
    std::memcpy(out.data() + kEfivarfsAttributeBytes, Variable.Data.data(), Variable.Data.size());
  }
  return out;
}

EfivarfsResult ExportEfivarfs(const std::string& Directory, const std::vector<VariableEntry>& Variables) {
  const DirectoryHandle dir(Directory, true);
  EfivarfsResult result;
  // The files of every variable exported or tried: a file that could not
  // be written keeps its old content rather than being removed as stale.
  std::set<std::string> kept;
  for (const VariableEntry& v : Variables) {
    if (!HasUtf8Form(v.Name)) {
      result.Unrepresentable.push_back(NameForMessages(v.Name));
      continue;
    }
    const std::string name = Ucs2ToUtf8(v.Name);
    if (name.find('/') != std::string::npos) {
      result.Skipped.push_back(name);
      continue;
    }
    const std::string file = EfivarfsFileName(v);
    kept.insert(file);
    try {
      dir.Replace(file, EfivarfsFileContent(v));
      ++result.Written;
    } catch (const ToolError& e) {
      result.Failed.push_back(e.what());
    }
  }
  // Runs after the loop, when kept is complete; earlier, it would remove files still to be
  // replaced.
  result.Removed = RemoveStaleEfivarfsFiles(dir, kept);
  return result;
}

}  // namespace nvar::tool
