// nvar shell: the image served by NvarDxe.efi inside Debian's OVMF under
// QEMU, to the UEFI Shell. The machine boots a copy of the image; when it
// powers off, the copy replaces the image atomically under the image's
// exclusive lock, held for the whole run. On a timeout, a crash, a QEMU
// error, a driver that did not start or an interruption the image is left
// as it was.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "tools/commands/commands.h"
#include "tools/image/file_io.h"
#include "tools/image/image_scan.h"
#include "tools/image/input_limits.h"
#include "tools/machine/shell_machine.h"

namespace nvar::tool {
namespace {

namespace fs = std::filesystem;

// A private folder for one run, removed with everything in it.
class WorkDir {
 public:
  WorkDir() {
    const fs::path base = fs::temp_directory_path() / "nvar-shell-XXXXXX";
    std::string name = base.string();
    if (mkdtemp(name.data()) == nullptr) throw IoError("cannot make a folder in " + base.parent_path().string());
    path_ = name;
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// QEMU's disks are whole 512-byte sectors.
constexpr size_t kSectorSize = 512;

void CheckImage(const std::vector<uint8_t>& Bytes, const std::string& Image) {
  if (Bytes.size() % kSectorSize != 0) {
    throw ImageError(Image + ": " + std::to_string(Bytes.size()) +
                     " bytes is not a whole number of 512-byte sectors, as a disk in the machine "
                     "must be");
  }
  try {
    ScanImage(Bytes);
  } catch (const ToolError& e) {
    throw ImageError(Image + ": " + e.what());
  }
}

}  // namespace

int RunShell(const ShellOptions& O) {
  if (!O.Script.empty() && !fs::is_regular_file(O.Script)) {
    throw UsageError("no script file " + O.Script);
  }
  ImageLock lock = ImageLock::Acquire(O.Image, LockMode::Exclusive);
  const auto bytes = ReadWholeOpenFile(lock.Fd(), O.Image, kExitBadImage, kMaxImageBytes, kImageLimitText);
  CheckImage(bytes, O.Image);

  WorkDir work;
  ShellMachineOptions machine;
  machine.Script = O.Script;
  machine.TimeoutSeconds = O.TimeoutSeconds;
  machine.WorkDir = work.Path().string();
  for (const std::string& f : O.EspFiles) {
    if (!fs::is_regular_file(f)) throw UsageError("no file " + f);
    machine.EspFiles.push_back(f);
  }
  if (O.InPlace) {
    machine.Disk = fs::absolute(O.Image).string();
    machine.FlushToHost = true;
  } else {
    machine.Disk = (work.Path() / "flash.img").string();
    WriteFileAtomically(machine.Disk, bytes);
  }
  const MachineResult result = RunShellMachine(machine);
  switch (result.Outcome) {
    case MachineOutcome::Timeout:
      std::cerr << "nvar: the machine did not power off within " << O.TimeoutSeconds
                << " seconds; QEMU was ended and " << O.Image << " is unchanged\n";
      return kExitTimeout;
    case MachineOutcome::Interrupted:
      std::cerr << "nvar: interrupted; QEMU was ended and " << O.Image << " is unchanged\n";
      return kExitInterrupted;
    case MachineOutcome::Failed:
      std::cerr << "nvar: " << result.Reason << "; " << O.Image << " is unchanged\n";
      return kExitMachine;
    case MachineOutcome::PoweredOff:
      break;
  }
  if (!result.DriverStarted) {
    std::cerr << "nvar: NvarDxe.efi did not start in the machine; " << O.Image << " is unchanged\n";
    return kExitMachine;
  }
  if (!O.InPlace) {
    const auto after = ReadWholeFile(machine.Disk, kExitIoError, kMaxImageBytes, kImageLimitText);
    WriteFileAtomically(O.Image, after, AtomicWrite{&lock});
  }
  return kExitOk;
}

}  // namespace nvar::tool
