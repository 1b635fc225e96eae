// The JSON variable-store format shared by QEMU's host-side UEFI variable
// store, virt-firmware and python-uefivars:
//
//   {"version": 2,
//    "variables": [
//      {"name": "BootOrder", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c",
//       "attr": 7, "data": "0000"},
//      {"name": "db", "guid": "d719b2cb-...", "attr": 39, "data": "...",
//       "time": "<EFI_TIME, 16 bytes hex>", "digest": "<32 bytes hex>"}]}
//
// "time" and "digest" appear only for time-based authenticated variables.
#pragma once

#include <string>
#include <vector>

#include "tools/formats/variable_entry.h"

namespace nvar::tool {

std::string VariablesToJson(const std::vector<VariableEntry>& Variables);
// For other JSON documents that carry names (list --json): the string to
// put into the document for Name, and the dumped document made final, so
// that a name's surrogate units appear as \uXXXX escapes as in the file.
std::string JsonNameString(const std::u16string& Name);
std::string FinishJsonWithNames(const std::string& Dumped);
// Throws a usage ToolError that names the entry (by index and, when known,
// by name) for any malformed content: wrong version, missing or mistyped
// fields, bad hex, bad GUID, a name that is not UCS-2, a bad time.
std::vector<VariableEntry> VariablesFromJson(const std::string& Text);
// The same for a file; errors (the file unreadable too) name the file.
std::vector<VariableEntry> VariablesFromJsonFile(const std::string& Path);

}  // namespace nvar::tool
