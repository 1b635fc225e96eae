// Where `nvar shell` finds what it boots:
// - NvarDxe.efi: $NVAR_DXE when set; else beside the build tree of the
//   running binary (BIN/../NvarDxe.efi, which is build/NvarDxe.efi for
//   build/tools/nvar), in the binary's own folder, or in the install path
//   PREFIX/share/nvar/NvarDxe.efi for PREFIX/bin/nvar;
// - OVMF: OVMF_CODE_4M.fd and OVMF_VARS_4M.fd (no Secure Boot) in
//   $NVAR_OVMF_DIR, default /usr/share/OVMF (Debian's ovmf package);
// - QEMU: $NVAR_QEMU, default qemu-system-x86_64 on PATH.
#pragma once

#include <string>

namespace nvar::tool {

struct MachineFiles {
  std::string Driver;
  std::string OvmfCode;
  std::string OvmfVars;
  std::string Qemu;
};

// Throws a ToolError (kExitMachine) naming what is missing.
MachineFiles LocateMachineFiles();

}  // namespace nvar::tool
