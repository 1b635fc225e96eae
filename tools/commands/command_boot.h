// `nvar boot`: the boot entries of an image, listed as `efibootmgr -v`
// shows them and edited as efibootmgr edits them ("Boot####", "BootOrder",
// "BootNext", "Timeout" under the global GUID).
#pragma once

#include <optional>
#include <string>

#include "tools/commands/commands.h"

namespace nvar::tool {

struct BootOptions {
  SessionOptions Session;
  std::string Action = "list";  // list, add, edit, delete, order, next, timeout, active, inactive
  std::string Entry;            // a boot number (hex, as efibootmgr: "0001", "1A")
  std::string Order;            // order: numbers joined by commas
  std::string Value;            // next: a number or "none"; timeout: seconds
  bool Json = false;            // list: every entry decoded, as JSON
  // add
  std::string Label;
  std::string Loader;
  std::string Uri;              // an HTTP-boot entry instead of a loader
  std::string Disk;             // a disk or disk image whose GPT gives the partition
  std::string DiskGuid;
  std::string Partition = "1";
  std::string PartStart;
  std::string PartSize;
  std::string Args;
  bool Inactive = false;
  // edit: what is given changes, the rest of the entry stays
  std::optional<std::string> NewLabel;
  std::optional<std::string> NewLoader;
  std::optional<std::string> NewArgs;  // "" removes the arguments
  bool Active = false;                 // with Inactive: the flag to set
};

int RunBoot(const BootOptions& O);

}  // namespace nvar::tool
