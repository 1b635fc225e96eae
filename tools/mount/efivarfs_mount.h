// `nvar mount IMAGE DIR`: the image's variables as a read-write filesystem
// that behaves as Linux efivarfs does, served over libfuse3 by one driver
// session for the life of the mount (see mounted_store.h for the file
// semantics).
#pragma once

#include <string>

#include "tools/cli/lifecycle_phase.h"

namespace nvar::tool {

struct MountOptions {
  std::string Image;
  std::string Directory;
  std::string Phase = "runtime";
  bool Foreground = false;  // stay attached to the terminal until unmounted
  bool Format = false;
  bool Force = false;
};

// Boots the driver, mounts, and (unless Foreground) returns to the caller
// once the mount is in place while a background process serves it until
// `fusermount3 -u DIR` or a signal. Returns the exit status.
int RunMount(const MountOptions& O);

}  // namespace nvar::tool
