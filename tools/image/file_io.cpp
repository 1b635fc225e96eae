#include "tools/image/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "tools/image/input_limits.h"

namespace nvar::tool {
namespace {

constexpr size_t kTemporarySuffix = 6;
constexpr char kTemporaryLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string TooLarge(const std::string& Path, size_t Limit, const char* What) {
  return Path + ": larger than " + What + " (" + std::to_string(Limit) + " bytes); refused";
}

// What a non-regular file is, for the message that refuses it.
std::string KindOf(mode_t Mode) {
  if (S_ISLNK(Mode)) return "a symbolic link";
  if (S_ISDIR(Mode)) return "a directory";
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) return "a device";
  if (S_ISSOCK(Mode)) return "a socket";
  return "not a regular file";
}

std::string NotRegular(const std::string& Path, mode_t Mode) {
  return Path + ": is " + KindOf(Mode) + ", not a regular file; it was left as it is";
}

class Descriptor {
 public:
  explicit Descriptor(int Fd) : fd_(Fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// Creates a temporary file beside Name in the directory (never through a
// link: O_EXCL refuses whatever is there) and names it in *Temporary. The
// writer holds an exclusive flock on it until it is renamed into place: a
// temporary nobody holds is a killed writer's (RemoveStaleTemporaries). A
// temporary removed as stale before this writer locked it is made anew.
int CreateTemporary(int DirFd, const std::string& Name, std::string* Temporary) {
  const std::string prefix = "." + TemporaryStem(Name) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[kTemporarySuffix];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    std::string name = prefix;
    for (uint8_t r : random) name.push_back(kTemporaryLetters[r % (sizeof kTemporaryLetters - 1)]);
    const int fd = openat(DirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    struct stat open {};
    struct stat named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &open) == 0 &&
        fstatat(DirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(open, named)) {
      *Temporary = name;
      return fd;
    }
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

bool IsTemporaryOf(const std::string& File, const std::string& Prefix) {
  if (File.size() != Prefix.size() + kTemporarySuffix || File.compare(0, Prefix.size(), Prefix) != 0) return false;
  for (size_t i = Prefix.size(); i < File.size(); ++i) {
    if (std::strchr(kTemporaryLetters, File[i]) == nullptr) return false;
  }
  return true;
}

// The new file takes the old one's owner and group where this user may
// give them (root any; others their own uid and a group they belong to),
// then its permission bits (after the owner: a change of owner clears the
// set-id bits).
void TakeOwnerAndMode(int Fd, const std::optional<struct stat>& Old) {
  if (!Old) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(Fd, 0666 & ~mask);
    return;
  }
  if (fchown(Fd, Old->st_uid, Old->st_gid) != 0) (void)fchown(Fd, static_cast<uid_t>(-1), Old->st_gid);
  fchmod(Fd, Old->st_mode & 07777);
}

std::optional<struct stat> LookAt(int DirFd, const std::string& Name) {
  struct stat st {};
  if (fstatat(DirFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

// The one replacement every writer goes through: Name in the directory
// DirFd (Shown names it in messages).
void ReplaceAt(int DirFd, const std::string& Name, const std::string& Shown, const std::vector<uint8_t>& Bytes,
               const AtomicWrite& How) {
  const std::optional<struct stat> old = LookAt(DirFd, Name);
  if (old && !S_ISREG(old->st_mode)) throw IoError(NotRegular(Shown, old->st_mode));
  std::string temporary;
  Descriptor fd(CreateTemporary(DirFd, Name, &temporary));
  if (fd.Get() < 0) throw IoError(Shown + ": cannot create a temporary file: " + std::strerror(errno));
  auto fail = [&](const char* what) {
    const int err = errno;
    unlinkat(DirFd, temporary.c_str(), 0);
    return IoError(Shown + ": " + what + ": " + std::strerror(err));
  };
  TakeOwnerAndMode(fd.Get(), old);
  size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = write(fd.Get(), Bytes.data() + done, Bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail("write failed");
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd.Get()) != 0) throw fail("flush failed");
  // The temporary's flock stays held through the rename: with How.Lock it
  // becomes the image's lock.
  const int renamed = renameat2(DirFd, temporary.c_str(), DirFd, Name.c_str(),
                                How.NeverReplace ? RENAME_NOREPLACE : 0);
  if (renamed != 0) {
    const int err = errno;
    unlinkat(DirFd, temporary.c_str(), 0);
    if (How.NeverReplace && err == EEXIST) throw UsageError(Shown + ": exists already; it was left as it is");
    throw IoError(Shown + ": cannot replace: " + std::strerror(err));
  }
  if (How.Lock != nullptr) How.Lock->Adopt(fd.Release());
  // Make the rename itself durable. (The content is flushed already; the
  // temporary's descriptor closes on return.)
  fsync(DirFd);
}

// The directory a path's file lies in and its name there; with FollowLink a
// link at the path is resolved first, as the image's writer does.
std::pair<std::filesystem::path, std::string> Place(const std::string& Path, bool FollowLink) {
  std::filesystem::path target(Path);
  std::error_code ec;
  if (FollowLink && std::filesystem::is_symlink(target, ec)) {
    target = std::filesystem::weakly_canonical(target, ec);
    if (ec) throw IoError(Path + ": cannot resolve the symbolic link");
  }
  return {target.has_parent_path() ? target.parent_path() : std::filesystem::path("."),
          target.filename().string()};
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& Path, ExitStatus Failure, size_t Limit, const char* What) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer; reads block as usual.
  Descriptor fd(open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) throw ToolError(Failure, Path + ": cannot be read: " + std::strerror(errno));
  const int flags = fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return ReadWholeOpenFile(fd.Get(), Path, Failure, Limit, What);
}

std::vector<uint8_t> ReadWholeOpenFile(int Fd, const std::string& Path, ExitStatus Failure, size_t Limit,
                                       const char* What) {
  struct stat st {};
  if (fstat(Fd, &st) != 0) throw ToolError(Failure, Path + ": cannot be read: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw ToolError(Failure, Path + ": is a directory");
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<uintmax_t>(st.st_size) > Limit) throw ToolError(Failure, TooLarge(Path, Limit, What));
  // A regular file is read at its offsets, so a descriptor that was read
  // before is still read from its start; anything else as a stream.
  auto readAt = [&](uint8_t* into, size_t length, size_t at) -> size_t {
    for (;;) {
      const ssize_t n = regular ? pread(Fd, into, length, static_cast<off_t>(at)) : read(Fd, into, length);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) throw ToolError(Failure, Path + ": read error: " + std::strerror(errno));
    }
  };
  // The size fstat gave is read straight into place; then on, in chunks, up
  // to one byte past the limit, so a file that grew meanwhile is still read
  // whole or refused, and nothing larger than the limit is ever held.
  std::vector<uint8_t> bytes(regular ? static_cast<size_t>(st.st_size) : 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t n = readAt(bytes.data() + done, bytes.size() - done, done);
    if (n == 0) {
      bytes.resize(done);
      return bytes;
    }
    done += n;
  }
  uint8_t chunk[65536];
  for (;;) {
    const size_t room = Limit - done + 1;
    const size_t n = readAt(chunk, std::min(sizeof chunk, room), done);
    if (n == 0) return bytes;
    if (n == room) throw ToolError(Failure, TooLarge(Path, Limit, What));
    bytes.insert(bytes.end(), chunk, chunk + n);
    done += n;
  }
}

std::vector<uint8_t> ReadImageBytes(int Fd, const std::string& Path) {
  return ReadWholeOpenFile(Fd, Path, kExitBadImage, kMaxImageBytes, kImageLimitText);
}

void WriteFileAtomically(const std::string& Path, const std::vector<uint8_t>& Bytes, const AtomicWrite& How) {
  const auto [dir, name] = Place(Path, How.FollowLink);
  Descriptor dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() < 0) throw IoError(Path + ": cannot open its directory: " + std::strerror(errno));
  ReplaceAt(dirFd.Get(), name, Path, Bytes, How);
}

void RefuseOutputOverImage(const std::string& Output, const std::string& Image) {
  struct stat out {};
  struct stat image {};
  if (::stat(Output.c_str(), &out) != 0 || ::stat(Image.c_str(), &image) != 0) return;
  if (out.st_dev == image.st_dev && out.st_ino == image.st_ino) {
    throw UsageError(Output + ": is the image itself; choose another output file");
  }
}

std::string TemporaryStem(const std::string& Name) {
  // "." + stem + "." + suffix must fit NAME_MAX.
  const size_t room = NAME_MAX - 2 - kTemporarySuffix;
  if (Name.size() <= room) return Name;
  size_t cut = room;
  // Cut between characters, not inside one.
  while (cut > 0 && (static_cast<uint8_t>(Name[cut]) & 0xC0) == 0x80) --cut;
  return Name.substr(0, cut);
}

void RemoveStaleTemporaries(const std::string& Path) {
  try {
    const auto [dir, name] = Place(Path, true);
    const DirectoryHandle directory(dir.string(), false);
    const std::string prefix = "." + TemporaryStem(name) + ".";
    for (const std::string& file : directory.Names()) {
      if (!IsTemporaryOf(file, prefix)) continue;
      const auto st = directory.Look(file);
      if (!st || !S_ISREG(st->st_mode) || st->st_uid != geteuid()) continue;
      // A writer at work holds its temporary's flock.
      Descriptor fd(openat(directory.Fd(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat open {};
      if (fd.Get() < 0 || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || fstat(fd.Get(), &open) != 0 ||
          !SameFile(open, *st)) {
        continue;
      }
      directory.RemoveRegular(file);
    }
  } catch (const ToolError&) {
    // A directory this user cannot read: the leftovers stay, nothing else changes.
  }
}

DirectoryHandle::DirectoryHandle(const std::string& Path, bool Create) : path_(Path) {
  if (Create) {
    std::error_code ec;
    std::filesystem::create_directories(Path, ec);
  }
  fd_ = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    throw IoError(Path + (errno == ENOTDIR ? std::string(": is not a directory")
                                           : ": cannot be opened as a directory: " + std::string(std::strerror(errno))));
  }
}

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) close(fd_);
}

std::string DirectoryHandle::PathOf(const std::string& Name) const {
  return (std::filesystem::path(path_) / Name).string();
}

std::vector<std::string> DirectoryHandle::Names() const {
  std::vector<std::string> out;
  const int fd = dup(fd_);
  if (fd < 0) throw IoError(path_ + ": cannot be read: " + std::strerror(errno));
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    throw IoError(path_ + ": cannot be read: " + std::strerror(errno));
  }
  rewinddir(d);
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
  }
  closedir(d);
  return out;
}

std::optional<struct stat> DirectoryHandle::Look(const std::string& Name) const { return LookAt(fd_, Name); }

std::vector<uint8_t> DirectoryHandle::ReadRegular(const std::string& Name, ExitStatus Failure, size_t Limit,
                                                  const char* What) const {
  // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a FIFO from blocking the open.
  Descriptor fd(openat(fd_, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.Get() < 0) {
    const auto at = Look(Name);
    if (at && !S_ISREG(at->st_mode)) throw ToolError(Failure, NotRegular(PathOf(Name), at->st_mode));
    throw ToolError(Failure, PathOf(Name) + ": cannot be read: " + std::strerror(errno));
  }
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) throw ToolError(Failure, NotRegular(PathOf(Name), st.st_mode));
  return ReadWholeOpenFile(fd.Get(), PathOf(Name), Failure, Limit, What);
}

void DirectoryHandle::Replace(const std::string& Name, const std::vector<uint8_t>& Bytes,
                              const AtomicWrite& How) const {
  ReplaceAt(fd_, Name, PathOf(Name), Bytes, How);
}

bool DirectoryHandle::RemoveRegular(const std::string& Name) const {
  const auto st = Look(Name);
  if (!st || !S_ISREG(st->st_mode)) return false;
  return unlinkat(fd_, Name.c_str(), 0) == 0;
}

}  // namespace nvar::tool
