// The steps every command that boots the driver shares: read and scan the
// image file, refuse an image without a usable store, boot the driver,
// enumerate its variables, and write the flash back safely.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nvar/efi_status.h"
#include "tools/image/store_view.h"
#include "tools/image/driver_session.h"
#include "tools/image/image_lock.h"
#include "tools/image/image_scan.h"
#include "tools/cli/tool_error.h"
#include "tools/formats/variable_entry.h"

namespace nvar::tool {

struct LoadedImage {
  std::string Path;
  std::vector<uint8_t> Bytes;
  ImageLayout Layout;
  // Held until the image is released: the bytes above are what the file
  // holds for as long as it is.
  std::shared_ptr<ImageLock> Lock;
  // Bytes holds a store volume length recovered from the other area's
  // header instead of the damaged one the file holds; a write saves it.
  bool Repaired = false;
};

// Locks the image (Mode: shared for commands that only read it, exclusive
// for commands that write it back) and reads it. Throws an image ToolError
// when the file cannot be read, holds no store volume, or (unless
// AllowFormat) no area holds a copy the driver would load: booting would
// format it and lose whatever the areas hold. Throws a kExitLocked
// ToolError when another command holds the lock past the wait. With an
// exclusive lock it also refuses a write that would erase what is readable
// (write_guard.h): a damaged volume header unless AllowFormat, a store walk
// that hides records behind a break unless Force. A reading command is
// warned about a damaged header instead.
LoadedImage LoadImage(const std::string& Path, bool AllowFormat, LockMode Mode, bool Force = false);

// Reads Image's file again through the lock it holds and scans it, as
// LoadImage did: what a session that has to forget its changes boots from.
void RereadImage(LoadedImage& Image);

// A ToolError with exit status 1 whose message ends in the status name.
ToolError DriverError(const std::string& What, EFI_STATUS Status);

// Boots the driver on a copy of the image's bytes (they stay, for
// SaveImage's comparison); a failed start-up throws DriverError.
std::unique_ptr<DriverSession> BootDriver(const LoadedImage& Image, Phase P);
// The same for a command that never writes the image back: the flash part
// takes the bytes over instead of copying them, and Image.Bytes is left
// empty (the session's FlashView shows them).
std::unique_ptr<DriverSession> BootDriverReadOnly(LoadedImage& Image, Phase P);

struct UnreadableVariable {
  VariableEntry Variable;  // name and GUID only
  EFI_STATUS Status;       // what GetVariable answered
};

struct VariableListing {
  std::vector<VariableEntry> Variables;
  // Enumerated, but GetVariable refused them (a hook may keep a variable's
  // value to itself); they are reported, not dropped silently.
  std::vector<UnreadableVariable> Unreadable;
  // The view of the flash the variables were read from (null when it holds
  // no readable store), for the questions the services do not answer. It
  // reads the session's flash in place: use it while the session lives and
  // before it serves a write.
  std::shared_ptr<const StoreView> View;
};

// Every variable the driver enumerates, with its data and attributes; for
// time-based authenticated variables also TimeValue and KeyDigest, read
// from the non-volatile store as the session left it.
VariableListing ReadAllVariables(DriverSession& Session, const LoadedImage& Image);

// Writes the session's flash back to the image file (temporary file and
// rename); the image's exclusive lock moves to the new file.
void SaveImage(const LoadedImage& Image, const DriverSession& Session);

}  // namespace nvar::tool
