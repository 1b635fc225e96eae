#include "tools/formats/efivarfs_files.h"

#include <algorithm>
#include <filesystem>

#include "tools/cli/tool_error.h"
#include "tools/image/file_io.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

constexpr size_t kGuidTextLength = 36;
// An efivarfs file holds at most one variable; a larger file is not one.
constexpr uintmax_t kMaxVariableFile = 1u << 20;

}  // namespace

std::optional<EfivarfsName> ParseEfivarfsFileName(const std::string& FileName) {
  if (FileName.size() < kGuidTextLength + 2) return std::nullopt;
  const size_t dash = FileName.size() - kGuidTextLength - 1;
  if (FileName[dash] != '-') return std::nullopt;
  const auto guid = ParseGuidArgument(FileName.substr(dash + 1));
  if (!guid) return std::nullopt;
  const auto name = Utf8ToUcs2(FileName.substr(0, dash));
  if (!name || name->empty()) return std::nullopt;
  return EfivarfsName{*name, *guid};
}

EfivarfsImport ReadEfivarfsDirectory(const std::string& Directory) {
  std::error_code ec;
  if (!std::filesystem::is_directory(Directory, ec)) throw UsageError(Directory + ": is not a directory");
  std::vector<std::filesystem::directory_entry> entries;
  for (const auto& e : std::filesystem::directory_iterator(Directory, ec)) entries.push_back(e);
  if (ec) throw UsageError(Directory + ": cannot be read: " + ec.message());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  EfivarfsImport out;
  for (const auto& e : entries) {
    const std::string file = e.path().filename().string();
    const auto name = ParseEfivarfsFileName(file);
    if (!name) {
      out.Ignored.push_back(file);
      continue;
    }
    const std::string path = e.path().string();
    if (!e.is_regular_file(ec)) throw UsageError(path + ": is named like a variable but is not a regular file");
    if (e.file_size(ec) > kMaxVariableFile) throw UsageError(path + ": too large for a variable file");
    const std::vector<uint8_t> bytes = ReadWholeFile(path, kExitUsage);
    if (bytes.size() < kEfivarfsAttributeBytes) {
      throw UsageError(path + ": a variable file starts with 4 bytes of attributes; it holds " +
                       std::to_string(bytes.size()));
    }
    VariableEntry v;
    v.Name = name->Name;
    v.Guid = name->Guid;
    for (size_t i = 0; i < kEfivarfsAttributeBytes; ++i) v.Attributes |= uint32_t{bytes[i]} << (8 * i);
    v.Data.assign(bytes.begin() + kEfivarfsAttributeBytes, bytes.end());
    out.Variables.push_back(std::move(v));
  }
  return out;
}

std::vector<std::string> RemoveStaleEfivarfsFiles(const std::string& Directory,
                                                  const std::set<std::string>& Keep) {
  std::vector<std::string> removed;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Directory, ec)) {
    const std::string file = e.path().filename().string();
    if (Keep.count(file) || !ParseEfivarfsFileName(file)) continue;
    std::error_code fileEc;
    if (e.is_symlink(fileEc) || !e.is_regular_file(fileEc) || e.file_size(fileEc) < kEfivarfsAttributeBytes) continue;
    if (std::filesystem::remove(e.path(), fileEc)) removed.push_back(file);
  }
  return removed;
}

}  // namespace nvar::tool
