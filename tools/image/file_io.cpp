#include "tools/image/file_io.h"

#include "host/huge_pages.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace nvar::tool {

std::vector<uint8_t> ReadWholeFile(const std::string& Path, ExitStatus Failure) {
  std::error_code ec;
  if (std::filesystem::is_directory(Path, ec)) throw ToolError(Failure, Path + ": is a directory");
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw ToolError(Failure, Path + ": cannot be read: " + std::strerror(errno));
  // A regular file in one read, sized by seeking to its end; a pipe or a
  // device that cannot seek is read to its end as a stream.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    in.clear();
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ToolError(Failure, Path + ": read error");
    return bytes;
  }
  in.seekg(0, std::ios::beg);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    throw ToolError(Failure, Path + ": read error");
  }
  return bytes;
}

std::vector<uint8_t> ReadWholeOpenFile(int Fd, const std::string& Path, ExitStatus Failure) {
  struct stat st {};
  if (fstat(Fd, &st) != 0) throw ToolError(Failure, Path + ": cannot be read: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw ToolError(Failure, Path + ": is a directory");
  std::vector<uint8_t> bytes;
  const size_t size = S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  bytes.reserve(size);
  host::AdviseHugePages(bytes.data(), size);
  bytes.resize(size);
  auto readAt = [&](uint8_t* into, size_t length, size_t at) -> size_t {
    for (;;) {
      const ssize_t n = pread(Fd, into, length, static_cast<off_t>(at));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) throw ToolError(Failure, Path + ": read error: " + std::strerror(errno));
    }
  };
  size_t done = 0;
  // The size fstat gave is read straight into place; the file is then read
  // on into a small buffer until its end, so a file that grew meanwhile is
  // still read whole, while the common case copies nothing twice.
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
    const size_t n = readAt(chunk, sizeof chunk, done);
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + n);
    done += n;
  }
}

void WriteFileAtomically(const std::string& Path, const std::vector<uint8_t>& Bytes,
                         const AtomicWrite& How) {
  // A symbolic link stays a link: the file it points to is replaced.
  std::error_code linkError;
  std::filesystem::path target(Path);
  if (std::filesystem::is_symlink(target, linkError)) {
    target = std::filesystem::weakly_canonical(target, linkError);
    if (linkError) throw IoError(Path + ": cannot resolve the symbolic link");
  }
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw IoError(Path + ": cannot create a temporary file: " + std::strerror(errno));
  auto fail = [&](const char* what) {
    const int err = errno;
    close(fd);
    unlink(pattern.c_str());
    return IoError(Path + ": " + what + ": " + std::strerror(err));
  };
  struct stat st{};
  if (stat(target.c_str(), &st) == 0) {
    fchmod(fd, st.st_mode & 07777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = write(fd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail("write failed");
    }
    done += static_cast<size_t>(n);
  }
  if (How.Flush && fsync(fd) != 0) throw fail("flush failed");
  if (How.Lock != nullptr && flock(fd, LOCK_EX | LOCK_NB) != 0) throw fail("cannot lock the new file");
  if (How.Lock == nullptr && close(fd) != 0) {
    unlink(pattern.c_str());
    throw IoError(Path + ": close failed");
  }
  const int renamed = How.NeverReplace
                          ? renameat2(AT_FDCWD, pattern.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                          : rename(pattern.c_str(), target.c_str());
  if (renamed != 0) {
    const int err = errno;
    if (How.Lock != nullptr) close(fd);
    unlink(pattern.c_str());
    if (How.NeverReplace && err == EEXIST) throw UsageError(Path + ": exists already; it was left as it is");
    throw IoError(Path + ": cannot replace: " + std::strerror(err));
  }
  if (How.Lock != nullptr) How.Lock->Adopt(fd);
  if (!How.Flush) return;
  // Make the rename itself durable.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
}

void SyncFileSystemOf(const std::string& Directory) {
  const int fd = open(Directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) throw IoError(Directory + ": cannot open the directory: " + std::strerror(errno));
  const int synced = syncfs(fd);
  const int err = errno;
  close(fd);
  if (synced != 0) throw IoError(Directory + ": flush failed: " + std::strerror(err));
}

void RefuseOutputOverImage(const std::string& Output, const std::string& Image) {
  struct stat out {};
  struct stat image {};
  if (::stat(Output.c_str(), &out) != 0 || ::stat(Image.c_str(), &image) != 0) return;
  if (out.st_dev == image.st_dev && out.st_ino == image.st_ino) {
    throw UsageError(Output + ": is the image itself; choose another output file");
  }
}

}  // namespace nvar::tool
