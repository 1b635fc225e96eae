/*
 * Converts between qcow2 and raw bytes by running qemu-img on files in a scratch directory. Both
 * directions go through Convert, which writes the input, waits for the child process and reads its
 * output back under a size limit. Qcow2ToRaw first checks the header itself, because qemu-img
 * would follow file names found there. Failures surface as usage errors, and the scratch directory
 * goes away on those paths too.
 */
#include "tools/formats/qcow2_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/cli/tool_error.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"

extern char** environ;

namespace nvar::tool {
namespace {

// A private directory under TMPDIR, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the six X in place, so pattern holds the
    // real directory name afterwards.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nvar-qcow2.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw UsageError("qcow2: no temporary directory: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters while the destructor
    // runs during another exception.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same directory a second time, possibly while the other object still
  // uses it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::string File(const char* Name) const { return path_ + "/" + Name; }

 private:
  std::string path_;
};

void Write(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // A failed open or write leaves the stream in a failed state, so this one test after the flush
  // covers all three steps.
  if (!out.flush()) throw UsageError("qcow2: cannot write a temporary file");
}

// The converted bytes, as much as the largest variable file (the caller
// names its input in the message).
std::vector<uint8_t> Read(const std::string& Path) {
  try {
    return ReadWholeFile(Path, kExitUsage, kMaxVariableFileBytes, kVariableFileLimitText);
  } catch (const ToolError&) {
    throw UsageError(std::string("qcow2: the raw content is larger than ") + kVariableFileLimitText + " (" +
                     std::to_string(kMaxVariableFileBytes) + " bytes) or cannot be read; refused");
  }
}

uint64_t BigEndian(const std::vector<uint8_t>& Bytes, size_t At, size_t Width) {
  uint64_t v = 0;
  // The caller must have checked that At + Width lies within Bytes. The bytes 00 00 01 02 give
  // 0x102 = 258.
  for (size_t i = 0; i < Width; ++i) v = v << 8 | Bytes[At + i];
  return v;
}

// A qcow2 file read as a store stands alone: a backing file or an external
// data file would make qemu-img read another path the file names (any file
// of the user's), and its disk must be no larger than a store file.
void RefuseOutsideReferences(const std::vector<uint8_t>& Qcow2) {
  constexpr size_t kVersion = 4, kBackingFileOffset = 8, kDiskSize = 24, kIncompatible = 72;
  constexpr uint64_t kExternalDataFile = 1u << 2;
  // The disk size is the last field needed from every header: 24 + 8 = 32 bytes, which also covers
  // the version and the backing-file offset.
  if (Qcow2.size() < kDiskSize + 8) throw UsageError("qcow2: the header is truncated");
  if (BigEndian(Qcow2, kBackingFileOffset, 8) != 0) {
    throw UsageError("qcow2: the file names a backing file; only a stand-alone qcow2 file is read");
  }
  // The incompatible-feature bits exist from version 3 on; in a version 2 file offset 72 is
  // already past the header, so its bytes mean something else.
  if (BigEndian(Qcow2, kVersion, 4) >= 3 && Qcow2.size() >= kIncompatible + 8 &&
      (BigEndian(Qcow2, kIncompatible, 8) & kExternalDataFile) != 0) {
    throw UsageError("qcow2: the file names an external data file; only a stand-alone qcow2 file is read");
  }
  const uint64_t size = BigEndian(Qcow2, kDiskSize, 8);
  if (size > kMaxVariableFileBytes) {
    throw UsageError("qcow2: a disk of " + std::to_string(size) + " bytes, larger than " + kVariableFileLimitText +
                     "; refused");
  }
}

// qemu-img convert, its arguments passed as they are (no shell).
std::vector<uint8_t> Convert(const std::vector<uint8_t>& In, const char* From, const char* To) {
  // Declared first, so the directory outlives every use of the two paths and is removed on return
  // as well as on a throw.
  ScratchDirectory dir;
  const std::string in = dir.File("in"), out = dir.File("out");
  Write(in, In);
  std::vector<std::string> args = {"qemu-img", "convert", "-q", "-f", From, "-O", To, in, out};
  // argv points into the strings of args, so args must not change or go away before the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets an empty standard input and cannot consume what is meant for the tool.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // The error number is the return value, not errno; the program is looked up in PATH.
  const int e = posix_spawnp(&pid, "qemu-img", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) {
    throw UsageError("qcow2 files are read and written with qemu-img (Debian package qemu-utils): " +
                     std::string(std::strerror(e)));
  }
  int status = 0;
  // A signal may interrupt the wait; without the retry, status would still be 0, which reads as
  // success, while the child is running.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw UsageError(std::string("qemu-img could not convert the ") + From + " file to " + To);
  }
  return Read(out);
}

}  // namespace

bool IsQcow2(const std::vector<uint8_t>& Bytes) {
  return Bytes.size() >= 4 && Bytes[0] == 'Q' && Bytes[1] == 'F' && Bytes[2] == 'I' && Bytes[3] == 0xFB;
}

std::vector<uint8_t> Qcow2ToRaw(const std::vector<uint8_t>& Qcow2) {
  RefuseOutsideReferences(Qcow2);
  return Convert(Qcow2, "qcow2", "raw");
}

std::vector<uint8_t> RawToQcow2(const std::vector<uint8_t>& Raw) { return Convert(Raw, "raw", "qcow2"); }

bool NamesQcow2(const std::string& Path) {
  constexpr std::string_view kSuffix = ".qcow2";
  // The comparison is strict, so a path that is just ".qcow2" does not count; case matters too.
  return Path.size() > kSuffix.size() && Path.compare(Path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace nvar::tool
