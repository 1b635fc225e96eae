// The exit statuses of the nvar command and the error that carries one up
// to main. Scripts rely on these numbers; they never change meaning.
#pragma once

#include <stdexcept>
#include <string>

namespace nvar::tool {

enum ExitStatus : int {
  kExitOk = 0,
  // The driver answered a request with an error status.
  kExitDriverError = 1,
  // Bad command line or bad input file (JSON, hex, attribute, GUID).
  kExitUsage = 2,
  // The image holds no usable store, or cannot be read as an image.
  kExitBadImage = 3,
  // A file could not be written (image, export, output data).
  kExitIoError = 4,
  // Another nvar command held the image's lock for longer than the wait
  // allows (NVAR_LOCK_TIMEOUT, 30 seconds by default); nothing was done.
  kExitLocked = 5,
  // `secureboot status --strict`: the audit raised at least one warning.
  kExitWarnings = 6,
  // `nvar shell`: the virtual machine did not power off within the time
  // allowed; the image is unchanged.
  kExitTimeout = 7,
  // `nvar shell`: QEMU could not start or failed, the machine reset or
  // crashed instead of powering off, or the driver did not start in it;
  // the image is unchanged.
  kExitMachine = 8,
  // `nvar shell`: interrupted (SIGINT, SIGTERM, SIGHUP); QEMU was ended
  // and the image is unchanged.
  kExitInterrupted = 9,
};

class ToolError : public std::runtime_error {
 public:
  ToolError(ExitStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus Status() const { return status_; }

 private:
  ExitStatus status_;
};

inline ToolError UsageError(const std::string& message) { return {kExitUsage, message}; }
inline ToolError ImageError(const std::string& message) { return {kExitBadImage, message}; }
inline ToolError IoError(const std::string& message) { return {kExitIoError, message}; }

}  // namespace nvar::tool
