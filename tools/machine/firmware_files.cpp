/*
 * Settles which driver, firmware and QEMU a machine boots with. An environment variable wins over
 * the built-in choice; the driver is otherwise searched for around the running binary. The driver
 * and the firmware files must exist by the time LocateMachineFiles returns, else it throws.
 */
#include "tools/machine/firmware_files.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

namespace fs = std::filesystem;

// A variable set to an empty string counts as unset.
std::string Env(const char* Name, const std::string& Fallback) {
  const char* value = std::getenv(Name);
  return value != nullptr && *value != 0 ? value : Fallback;
}

std::string FindDriver() {
  if (const char* set = std::getenv("NVAR_DXE"); set != nullptr && *set != 0) {
    if (!fs::is_regular_file(set)) {
      throw ToolError(kExitMachine, std::string("NVAR_DXE names no file: ") + set);
    }
    return set;
  }
  std::error_code error;
  const fs::path bin = fs::read_symlink("/proc/self/exe", error).parent_path();
  const std::vector<fs::path> places = {bin.parent_path() / "NvarDxe.efi", bin / "NvarDxe.efi",
                                        bin.parent_path() / "share" / "nvar" / "NvarDxe.efi"};
  // The first match wins, and the error code keeps a place that cannot be examined from ending the
  // search by an exception.
  for (const fs::path& p : places) {
    if (fs::is_regular_file(p, error)) return p.string();
  }
  throw ToolError(kExitMachine, "NvarDxe.efi not found beside " + bin.string() +
                                    " nor in its share/nvar; build it (it needs clang and lld) "
                                    "or name it with NVAR_DXE");
}

}  // namespace

MachineFiles LocateMachineFiles() {
  MachineFiles files;
  files.Driver = FindDriver();
  const fs::path ovmf = Env("NVAR_OVMF_DIR", "/usr/share/OVMF");
  files.OvmfCode = (ovmf / "OVMF_CODE_4M.fd").string();
  files.OvmfVars = (ovmf / "OVMF_VARS_4M.fd").string();
  for (const std::string& f : {files.OvmfCode, files.OvmfVars}) {
    if (!fs::is_regular_file(f)) {
      throw ToolError(kExitMachine, f + " not found: install Debian's ovmf package");
    }
  }
  // Not checked for existence, since it may be a bare name to look up on PATH.
  files.Qemu = Env("NVAR_QEMU", "qemu-system-x86_64");
  return files;
}

}  // namespace nvar::tool
