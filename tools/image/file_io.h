// Reading input files and replacing output files safely: a file is written
// to a temporary file in the same directory, flushed to disk and renamed
// over the target, so a crash leaves either the old or the new content.
//
// Every read is bounded: a file larger than its limit is refused after
// reading at most one byte past the limit, whatever it is (a pipe, a
// device, a file that grows). Inside a directory (DirectoryHandle) no
// operation follows a symbolic link: names are opened, created, renamed and
// removed relative to the directory's descriptor, and only regular files
// are ever replaced or removed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/image/image_lock.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {

// Reads the file Path names (a link the user named is followed), at most
// Limit bytes: a larger file is refused with the message "PATH: larger than
// What (Limit bytes); refused". Throws a ToolError with Failure as its status.
std::vector<uint8_t> ReadWholeFile(const std::string& Path, ExitStatus Failure, size_t Limit,
                                   const char* What);
// The same for an open file, read from its start. Path only names it in
// messages.
std::vector<uint8_t> ReadWholeOpenFile(int Fd, const std::string& Path, ExitStatus Failure, size_t Limit,
                                       const char* What);

// The bytes of the image file open as Fd, refused (image error) beyond the
// largest flash image the tool reads before more is held.
std::vector<uint8_t> ReadImageBytes(int Fd, const std::string& Path);

struct AtomicWrite {
  // When set, the new file is locked exclusively before it is renamed into
  // place and the lock moves to it: the path never names an unlocked file
  // while the command runs.
  ImageLock* Lock = nullptr;
  // Refuse (usage error) instead of replacing a file that appeared at the
  // path meanwhile.
  bool NeverReplace = false;
  // The image a command works on may be a symbolic link the user made: the
  // file it points to is replaced. Every other output refuses a link.
  bool FollowLink = false;
};
// Throws an I/O ToolError (exit status 4) on failure; the target is then
// unchanged. A replaced file keeps its permission bits, and its owner and
// group where this user may give them. Anything but a regular file at the
// path (a link unless FollowLink, a directory, a device, a FIFO) is refused
// and left alone.
void WriteFileAtomically(const std::string& Path, const std::vector<uint8_t>& Bytes,
                         const AtomicWrite& How = {});
// Refuses (usage error) an output path that names the image file itself,
// through whatever link or spelling: writing it would destroy the image.
void RefuseOutputOverImage(const std::string& Output, const std::string& Image);

// The name of the temporary file beside Name is "." + stem + "." + six
// letters or digits; the stem is Name, shortened where the whole would not
// fit a file name (255 bytes), so a name that fits always has a temporary.
// Its writer holds an exclusive flock on it until it is renamed.
std::string TemporaryStem(const std::string& Name);
// Removes the temporary files a killed writer of the file at Path left
// beside it: regular files of this user, named as TemporaryStem gives, that
// no writer holds locked.
void RemoveStaleTemporaries(const std::string& Path);

// A directory every operation on goes through by descriptor. The directory
// itself is the one the user named (a link to it is followed); nothing
// inside it is reached through a link.
class DirectoryHandle {
 public:
  // Opens Path; with Create, makes it (and its parents) first when missing.
  // Throws an I/O ToolError when it is not a directory that can be opened.
  DirectoryHandle(const std::string& Path, bool Create);
  ~DirectoryHandle();
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  std::string PathOf(const std::string& Name) const;
  // Every name in the directory but "." and "..", in no particular order.
  std::vector<std::string> Names() const;
  // What the name holds, the name itself looked at (a link is a link);
  // nullopt when there is nothing.
  std::optional<struct stat> Look(const std::string& Name) const;
  // The content of the regular file Name (at most Limit bytes, as
  // ReadWholeFile); anything else under the name is refused with Failure.
  std::vector<uint8_t> ReadRegular(const std::string& Name, ExitStatus Failure, size_t Limit,
                                   const char* What) const;
  // Replaces or creates the regular file Name atomically, as
  // WriteFileAtomically does; anything else under the name is refused.
  // How.FollowLink does not apply: no link inside the directory is followed.
  void Replace(const std::string& Name, const std::vector<uint8_t>& Bytes, const AtomicWrite& How = {}) const;
  // Removes Name when it is a regular file; true when it did.
  bool RemoveRegular(const std::string& Name) const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace nvar::tool
