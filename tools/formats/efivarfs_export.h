// Writing variables as Linux efivarfs shows them: one file per variable in
// one directory, named "Name-guid" (the UTF-8 name, a dash, the vendor GUID
// in lower-case registry form), holding the 4-byte little-endian attributes
// followed by the data. efivar and efibootmgr read such a directory with
// EFIVARFS_PATH=DIR/.
#pragma once

#include <string>
#include <vector>

#include "tools/formats/variable_entry.h"

namespace nvar::tool {

std::string EfivarfsFileName(const VariableEntry& Variable);
std::vector<uint8_t> EfivarfsFileContent(const VariableEntry& Variable);

struct EfivarfsResult {
  size_t Written = 0;
  // Names holding a "/", which no file name can; not written.
  std::vector<std::string> Skipped;
  // Variable files of an earlier export whose variables are gone.
  std::vector<std::string> Removed;
};

// Creates Directory when missing; each file is replaced atomically. Variable
// files (named and sized as such) of variables not written are removed;
// every other file stays.
EfivarfsResult ExportEfivarfs(const std::string& Directory, const std::vector<VariableEntry>& Variables);

}  // namespace nvar::tool
