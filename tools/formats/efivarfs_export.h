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
  // Names holding a UTF-16 surrogate unit, which UTF-8 cannot carry (as
  // NameForMessages shows them); not written, so that no two names share
  // a file.
  std::vector<std::string> Unrepresentable;
  // One message per file that could not be written (its old content, if
  // any, stays); the other files are written all the same.
  std::vector<std::string> Failed;
  // Variable files of an earlier export whose variables are gone.
  std::vector<std::string> Removed;
};

// Creates Directory when missing; each file is replaced atomically, through
// the directory's descriptor and never through a link. Under a variable's
// file name only a regular file is replaced: a link, directory, device or
// FIFO there is left alone and reported in Failed. Regular variable files
// (named and sized as such) of variables not written are removed; every
// other entry stays.
EfivarfsResult ExportEfivarfs(const std::string& Directory, const std::vector<VariableEntry>& Variables);

}  // namespace nvar::tool
