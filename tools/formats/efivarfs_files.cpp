/*
 * Reads a directory of variable files back into entries, and removes the ones no longer wanted.
 * Both jobs decide by the same file-name parser what counts as a variable file, but treat misfits
 * differently: the import stops with a usage error on a bad one, while the removal leaves it in
 * place.
 */
#include "tools/formats/efivarfs_files.h"

#include <algorithm>

#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

constexpr size_t kGuidTextLength = 36;

}  // namespace

std::optional<EfivarfsName> ParseEfivarfsFileName(const std::string& FileName) {
  // The shortest form is one byte of name, a dash and the GUID, 38 bytes; the check also keeps the
  // subtraction below from wrapping around.
  if (FileName.size() < kGuidTextLength + 2) return std::nullopt;
  // Counted from the end, since the name may hold dashes itself: "Boot0000-" plus 36 characters is
  // 45 bytes, so the dash is at 8.
  const size_t dash = FileName.size() - kGuidTextLength - 1;
  if (FileName[dash] != '-') return std::nullopt;
  const auto guid = ParseGuidArgument(FileName.substr(dash + 1));
  if (!guid) return std::nullopt;
  const auto name = Utf8ToUcs2(FileName.substr(0, dash));
  if (!name || name->empty()) return std::nullopt;
  return EfivarfsName{*name, *guid};
}

EfivarfsImport ReadEfivarfsDirectory(const std::string& Directory) {
  // Optional so that the handle outlives the try block that turns its errors into usage errors.
  std::optional<DirectoryHandle> opened;
  try {
    opened.emplace(Directory, false);
  } catch (const ToolError& e) {
    throw UsageError(e.what());
  }
  const DirectoryHandle& dir = *opened;
  std::vector<std::string> files;
  try {
    files = dir.Names();
  } catch (const ToolError& e) {
    throw UsageError(e.what());
  }
  std::sort(files.begin(), files.end());
  EfivarfsImport out;
  for (const std::string& file : files) {
    const auto name = ParseEfivarfsFileName(file);
    if (!name) {
      out.Ignored.push_back(file);
      continue;
    }
    const std::string path = dir.PathOf(file);
    // A link, device, FIFO or directory under a variable's name refuses the
    // import: nothing is read through it.
    const std::vector<uint8_t> bytes =
        dir.ReadRegular(file, kExitUsage, kMaxEfivarfsFileBytes, kEfivarfsFileLimitText);
    if (bytes.size() < kEfivarfsAttributeBytes) {
      throw UsageError(path + ": a variable file starts with 4 bytes of attributes; it holds " +
                       std::to_string(bytes.size()));
    }
    VariableEntry v;
    v.Name = name->Name;
    v.Guid = name->Guid;
    // Widened to 32 bits first: a byte of 0x80 or more shifted by 24 would not fit an int.
    for (size_t i = 0; i < kEfivarfsAttributeBytes; ++i) v.Attributes |= uint32_t{bytes[i]} << (8 * i);
    v.Data.assign(bytes.begin() + kEfivarfsAttributeBytes, bytes.end());
    out.Variables.push_back(std::move(v));
  }
  return out;
}

std::vector<std::string> RemoveStaleEfivarfsFiles(const DirectoryHandle& Directory,
                                                  const std::set<std::string>& Keep) {
  std::vector<std::string> removed;
  for (const std::string& file : Directory.Names()) {
    // Keep is matched by exact spelling, so a file naming a kept variable with an upper-case GUID
    // is stale too.
    if (Keep.count(file) || !ParseEfivarfsFileName(file)) continue;
    const auto st = Directory.Look(file);
    if (!st || !S_ISREG(st->st_mode) || static_cast<size_t>(st->st_size) < kEfivarfsAttributeBytes) continue;
    if (Directory.RemoveRegular(file)) removed.push_back(file);
  }
  return removed;
}

}  // namespace nvar::tool
