// Reading input files and replacing output files safely: a file is written
// to a temporary file in the same directory, flushed to disk and renamed
// over the target, so a crash leaves either the old or the new content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/image_lock.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {

// Throws a ToolError with Failure as its status when the file cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& Path, ExitStatus Failure);
// Reads the whole of an open file from its start, in one call where the
// system allows. Path only names it in messages.
std::vector<uint8_t> ReadWholeOpenFile(int Fd, const std::string& Path, ExitStatus Failure);

struct AtomicWrite {
  // When set, the new file is locked exclusively before it is renamed into
  // place and the lock moves to it: the path never names an unlocked file
  // while the command runs.
  ImageLock* Lock = nullptr;
  // Refuse (usage error) instead of replacing a file that appeared at the
  // path meanwhile.
  bool NeverReplace = false;
  // Flush the file before it is renamed into place and its directory
  // after. A command that writes many files as a copy clears it and makes
  // them all durable at once with SyncFileSystemOf.
  bool Flush = true;
};
// Throws an I/O ToolError (exit status 4) on failure; the target is then
// unchanged. A replaced file keeps its permission bits.
void WriteFileAtomically(const std::string& Path, const std::vector<uint8_t>& Bytes,
                         const AtomicWrite& How = {});
// Flushes every file and directory entry of the file system that holds
// Directory (syncfs); an I/O ToolError when that fails.
void SyncFileSystemOf(const std::string& Directory);
// Refuses (usage error) an output path that names the image file itself,
// through whatever link or spelling: writing it would destroy the image.
void RefuseOutputOverImage(const std::string& Output, const std::string& Image);

}  // namespace nvar::tool
