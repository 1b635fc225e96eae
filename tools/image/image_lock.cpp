#include "tools/image/image_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "tools/cli/tool_error.h"
#include "tools/image/file_io.h"

namespace nvar::tool {
namespace {

// True when Path still names the file open as Fd (no command replaced it
// while this one waited for the lock).
bool StillNamed(const std::string& Path, int Fd) {
  struct stat open {};
  struct stat named {};
  if (fstat(Fd, &open) != 0 || stat(Path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string Describe(LockMode Mode) {
  return Mode == LockMode::Shared ? "to read it" : "to write it";
}

// A waiting command speaks up once it has waited this long: short waits
// between commands of one script stay quiet.
constexpr auto kQuietWait = std::chrono::milliseconds(250);

void RecordHolderOn(int Fd) {
  struct flock record {};
  record.l_type = F_RDLCK;
  record.l_whence = SEEK_SET;
  (void)fcntl(Fd, F_SETLK, &record);
}

// "nvar mount" for a process started as "/usr/bin/nvar mount IMAGE DIR":
// the program's file name and the first argument that is not an option.
std::string CommandOf(pid_t Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/cmdline", std::ios::binary);
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  std::vector<std::string> argv;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\0', at), text.size());
    argv.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (argv.empty()) return {};
  std::string out = argv[0].substr(argv[0].rfind('/') == std::string::npos ? 0 : argv[0].rfind('/') + 1);
  for (size_t i = 1; i < argv.size(); ++i) {
    if (!argv[i].empty() && argv[i][0] != '-') return out + " " + argv[i];
  }
  return out;
}

// Who holds a lock on the file open as Fd, as the holder recorded it.
std::string HolderOf(int Fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(Fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0) {
    return "another nvar command";
  }
  const std::string command = CommandOf(probe.l_pid);
  return (command.empty() ? std::string("a process") : command) + ", pid " + std::to_string(probe.l_pid);
}

}  // namespace

std::chrono::milliseconds ImageLock::Timeout() {
  const char* text = std::getenv(kLockTimeoutVariable);
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text, &end);
    if (errno == 0 && end != nullptr && *end == '\0' && seconds >= 0 && seconds <= 86400) {
      return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
  }
  return kDefaultLockTimeout;
}

ImageLock ImageLock::Acquire(const std::string& Path, LockMode Mode) {
  bool exists = false;
  ImageLock lock = AcquireIfExists(Path, Mode, &exists);
  if (!exists) throw ImageError(Path + ": cannot be read: " + std::strerror(ENOENT));
  return lock;
}

ImageLock ImageLock::AcquireIfExists(const std::string& Path, LockMode Mode, bool* Exists) {
  const auto timeout = Timeout();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int operation = (Mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  auto pause = std::chrono::milliseconds(1);
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        *Exists = false;
        return ImageLock(-1);
      }
      throw ImageError(Path + ": cannot be read: " + std::strerror(errno));
    }
    if (flock(fd, operation) == 0) {
      if (StillNamed(Path, fd)) {
        *Exists = true;
        RecordHolderOn(fd);
        RemoveStaleTemporaries(Path);
        return ImageLock(fd);
      }
      // Replaced while this command waited: lock the new file instead.
      close(fd);
      continue;
    }
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      close(fd);
      throw ImageError(Path + ": cannot be locked: " + std::strerror(err));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      const std::string holder = HolderOf(fd);
      close(fd);
      char waited[32];
      std::snprintf(waited, sizeof waited, "%.1f", static_cast<double>(timeout.count()) / 1000.0);
      throw ToolError(kExitLocked, Path + ": in use by another nvar command (" + holder + "); waited " + waited +
                                       " s " + Describe(Mode) + " (" + kLockTimeoutVariable +
                                       " sets the wait in seconds)");
    }
    if (!told && now - start >= kQuietWait) {
      std::cerr << "nvar: waiting for the lock on " << Path << ", held by " << HolderOf(fd) << "\n";
      told = true;
    }
    close(fd);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

ImageLock::ImageLock(ImageLock&& Other) noexcept : fd_(Other.fd_) { Other.fd_ = -1; }

ImageLock& ImageLock::operator=(ImageLock&& Other) noexcept {
  if (this != &Other) {
    if (fd_ >= 0) close(fd_);
    fd_ = Other.fd_;
    Other.fd_ = -1;
  }
  return *this;
}

ImageLock::~ImageLock() {
  if (fd_ >= 0) close(fd_);
}

void ImageLock::Adopt(int Fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = Fd;
  RecordHolderOn(fd_);
}

void ImageLock::RecordHolder() const {
  if (fd_ >= 0) RecordHolderOn(fd_);
}

}  // namespace nvar::tool
