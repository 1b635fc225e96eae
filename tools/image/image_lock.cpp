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
#include <thread>

#include "tools/cli/tool_error.h"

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
        return ImageLock(fd);
      }
      // Replaced while this command waited: lock the new file instead.
      close(fd);
      continue;
    }
    const int err = errno;
    close(fd);
    if (err != EWOULDBLOCK && err != EINTR) {
      throw ImageError(Path + ": cannot be locked: " + std::strerror(err));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      char waited[32];
      std::snprintf(waited, sizeof waited, "%.1f", static_cast<double>(timeout.count()) / 1000.0);
      throw ToolError(kExitLocked, Path + ": in use by another nvar command; waited " + waited +
                                       " s " + Describe(Mode) + " (" + kLockTimeoutVariable +
                                       " sets the wait in seconds)");
    }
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
}

}  // namespace nvar::tool
