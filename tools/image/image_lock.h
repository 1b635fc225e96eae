// ImageLock: keeps concurrent nvar commands on one image from losing each
// other's updates. Commands that only read take a shared lock, commands that
// write take an exclusive one, held from reading the file to the rename of
// the new content over it.
//
// The lock is an advisory flock(2) on the image file itself. Every write
// replaces the file by a rename, so the holder of an exclusive lock locks
// the replacement before renaming it into place and keeps holding the lock
// on the file the path names. A command that got its lock on a file that
// has since been replaced lets it go and locks the new one.
//
// Only nvar commands take this lock: another program that writes the file
// (dd, an editor, a flasher) is not kept out.
//
// The holder also records itself: it takes a POSIX read lock (fcntl) on the
// whole file, which the kernel reports with the holder's pid, so that a
// command that has to wait says once on standard error whom it waits for
// ("waiting for the lock on IMAGE, held by nvar mount, pid N"). The record
// only names; the flock alone decides who may go on.
//
// Taking the lock also removes the temporary files a killed writer of the
// image left beside it (file_io.h, RemoveStaleTemporaries).
#pragma once

#include <chrono>
#include <string>

namespace nvar::tool {

enum class LockMode { Shared, Exclusive };

// How long a command waits for another command's lock by default, and the
// environment variable that sets it in seconds (0: fail at once).
inline constexpr std::chrono::seconds kDefaultLockTimeout{30};
inline constexpr const char* kLockTimeoutVariable = "NVAR_LOCK_TIMEOUT";

class ImageLock {
 public:
  // Opens and locks the file Path names. Throws a ToolError with exit
  // status kExitLocked when the wait times out, and kExitBadImage when the
  // file cannot be opened.
  static ImageLock Acquire(const std::string& Path, LockMode Mode);
  // As Acquire, but a missing file is not an error: *Exists tells whether
  // there was a file to lock.
  static ImageLock AcquireIfExists(const std::string& Path, LockMode Mode, bool* Exists);

  ImageLock(ImageLock&& Other) noexcept;
  ImageLock& operator=(ImageLock&& Other) noexcept;
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;
  ~ImageLock();

  // The open file the lock is held on (-1 when no file existed).
  int Fd() const { return fd_; }
  // Takes over Fd, already locked exclusively, as the file the path now
  // names, and releases the old one.
  void Adopt(int Fd);
  // Records this process as the holder again: a process that forked (the
  // mount going to the background) has no record of its parent's.
  void RecordHolder() const;

  // The timeout in force: NVAR_LOCK_TIMEOUT when set to a number of
  // seconds, else kDefaultLockTimeout.
  static std::chrono::milliseconds Timeout();

 private:
  explicit ImageLock(int Fd) : fd_(Fd) {}
  int fd_ = -1;
};

}  // namespace nvar::tool
