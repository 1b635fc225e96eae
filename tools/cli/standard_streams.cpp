#include "tools/cli/standard_streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/image/file_io.h"

namespace nvar::tool {

std::vector<uint8_t> ReadInput(const std::string& Path, ExitStatus Failure, size_t Limit, const char* What) {
  if (!IsStandardStream(Path)) return ReadWholeFile(Path, Failure, Limit, What);
  return ReadWholeOpenFile(STDIN_FILENO, "standard input", Failure, Limit, What);
}

void WriteOutput(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  if (!IsStandardStream(Path)) {
    WriteFileAtomically(Path, Bytes);
    return;
  }
  size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, Bytes.data() + done, Bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(std::string("standard output cannot be written: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace nvar::tool
