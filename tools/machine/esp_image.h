// The EFI system partition `nvar shell` boots from: a FAT image made with
// mkfs.fat, the files put in with mcopy (packages dosfstools and mtools).
#pragma once

#include <string>
#include <vector>

namespace nvar::tool {

// A FAT image of 8 MiB at Path holding Files (by their base names) in its
// root. Throws a ToolError (kExitMachine) with the tool's output when
// mkfs.fat or mcopy fails or is missing.
void BuildEsp(const std::string& Path, const std::vector<std::string>& Files);

// Shell script text with every line ended by CR LF, as the UEFI Shell
// reads startup.nsh.
std::string ShellScriptLines(const std::string& Text);

}  // namespace nvar::tool
