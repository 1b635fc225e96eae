// ShellMachine: one boot of Debian's OVMF (no Secure Boot) under
// qemu-system-x86_64 with TCG, into the UEFI Shell, with two virtio disks:
// the ESP (NvarDxe.efi, a startup.nsh that loads it and, when there is a
// script, runs it and powers off with `reset -s`) and the flash image. The
// Shell's console is copied to standard output as it comes. With a script
// the tool skips the Shell's 5-second countdown by sending a key; without
// one the terminal is the console.
//
// The outcome is told apart by QEMU's own trace of the shutdown request: a
// guest power-off is reason 6 (guest shutdown); a reset or a crash under
// -no-reboot is another reason. QEMU is ended by its process id on a
// timeout and when the tool is interrupted.
#pragma once

#include <string>
#include <vector>

namespace nvar::tool {

struct ShellMachineOptions {
  std::string Disk;      // the flash image QEMU writes
  std::string Script;    // the user's script file; empty: interactive
  unsigned TimeoutSeconds = 0;  // 0: none
  std::string WorkDir;   // for the ESP, the firmware's variables and the trace
  // Whether the driver's FlushBlocks reach the host disk (fdatasync). A
  // copy of the image needs none: it replaces the image only after the
  // machine has powered off, and then with a synchronised write. A disk
  // written in place does.
  bool FlushToHost = false;
  // More files for the ESP's root (the tests' EFI applications).
  std::vector<std::string> EspFiles;
};

enum class MachineOutcome { PoweredOff, Timeout, Failed, Interrupted };

struct MachineResult {
  MachineOutcome Outcome = MachineOutcome::Failed;
  std::string Reason;          // for Failed
  bool DriverStarted = false;  // the driver said it serves the store
};

// Throws a ToolError (kExitMachine) when the machine cannot be set up.
MachineResult RunShellMachine(const ShellMachineOptions& Options);

// The line the driver prints once it serves the store.
inline constexpr const char* kDriverStartedLine = "NvarDxe: serving variables";

}  // namespace nvar::tool
