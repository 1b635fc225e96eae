// Reading efivarfs-format directories: the file names "Name-guid" (the
// UTF-8 name, a dash, the vendor GUID in registry form) and contents (the
// 4-byte little-endian attributes, then the data) that Linux efivarfs and
// `nvar export --efivarfs` use.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nvar/efi_guid.h"
#include "tools/formats/variable_entry.h"
#include "tools/image/file_io.h"

namespace nvar::tool {

// The little-endian attributes in front of a variable file's data.
inline constexpr size_t kEfivarfsAttributeBytes = 4;

struct EfivarfsName {
  std::u16string Name;
  EFI_GUID Guid{};
};

// Nullopt when FileName is not "Name-guid" with a non-empty name that is
// valid UCS-2 and a GUID of 36 characters in registry form (either case).
std::optional<EfivarfsName> ParseEfivarfsFileName(const std::string& FileName);

// Every variable file of Directory, in file-name order. A file named like a
// variable whose content is shorter than the 4 attribute bytes or longer
// than a variable can be, or that is not a regular file (a link is never
// followed), is bad input (usage error naming it); other files are listed
// in Ignored and left out.
struct EfivarfsImport {
  std::vector<VariableEntry> Variables;
  std::vector<std::string> Ignored;
};
EfivarfsImport ReadEfivarfsDirectory(const std::string& Directory);

// Removes the variable files of Directory (regular files named like a
// variable, at least 4 bytes long) whose names are not in Keep; anything
// else (a link, a directory, any other file) stays. Returns the names
// removed.
std::vector<std::string> RemoveStaleEfivarfsFiles(const DirectoryHandle& Directory,
                                                  const std::set<std::string>& Keep);

}  // namespace nvar::tool
