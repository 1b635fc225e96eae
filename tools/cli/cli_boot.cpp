#include "tools/cli/cli_boot.h"

#include "tools/cli/phase_check.h"
#include "tools/cli/write_choice_flags.h"

namespace nvar::tool {
namespace {

void Common(CLI::App* cmd, BootOptions& b, std::string& phase, bool writes) {
  cmd->add_option("IMAGE", b.Session.Image, "flash image file")->required();
  cmd->add_option("--phase", phase, "lifecycle before the command: boot (default), locked, runtime")
      ->check(PhaseCheck());
  if (writes) AddWriteChoiceFlags(cmd, b.Session.Format, b.Session.Force);
}

}  // namespace

void AddBootCommand(CLI::App& App, BootOptions& b, std::string& phase, std::function<int()>& run) {
  auto* boot = App.add_subcommand("boot", "list the boot entries as efibootmgr -v does, or edit them");
  boot->add_option("IMAGE", b.Session.Image, "flash image file (list the entries)");
  boot->add_option("--phase", phase, "lifecycle before the command: boot (default), locked, runtime")
      ->check(PhaseCheck());
  boot->add_flag("--json", b.Json, "every entry decoded, as JSON (for scripts)");
  boot->require_subcommand(0, 1);
  boot->callback([&, boot] {
    if (boot->get_subcommands().empty()) {
      if (b.Session.Image.empty()) throw CLI::RequiredError("IMAGE");
      b.Action = "list";
    }
    run = [&] { return RunBoot(b); };
  });

  auto* list = boot->add_subcommand("list", "list the boot entries (the default)");
  Common(list, b, phase, false);
  list->add_flag("--json", b.Json, "every entry decoded, as JSON (for scripts)");
  list->callback([&] { b.Action = "list"; });

  auto* add = boot->add_subcommand("add", "add an entry (first in BootOrder, as efibootmgr -c)");
  Common(add, b, phase, true);
  add->add_option("--label", b.Label, "the entry's description (any Unicode up to U+FFFF)")->required();
  auto* loader = add->add_option("--loader", b.Loader,
                                 "the loader's path on its partition, such as \\EFI\\debian\\shimx64.efi");
  auto* uri = add->add_option("--uri", b.Uri, "HTTP boot: the loader's address (http://... or https://...)");
  auto* disk = add->add_option("--disk", b.Disk,
                               "disk or disk image (DEVICE_OR_IMAGE) whose GPT gives the partition's GUID and extent");
  auto* guid = add->add_option("--disk-guid", b.DiskGuid, "unique GUID of the GPT partition holding the loader");
  add->add_option("--partition,--part", b.Partition, "partition number (default 1)");
  auto* start = add->add_option("--part-start", b.PartStart, "first LBA of the partition (with --disk-guid)");
  auto* size = add->add_option("--part-size", b.PartSize, "size of the partition in LBAs (with --disk-guid)");
  add->add_option("--args", b.Args, "arguments for the loader (stored as UCS-2 text)");
  add->add_flag("--inactive", b.Inactive, "add the entry inactive");
  uri->excludes(loader)->excludes(disk)->excludes(guid);
  disk->excludes(guid)->excludes(start)->excludes(size);
  add->callback([&] { b.Action = "add"; });

  auto* edit = boot->add_subcommand("edit", "change an entry's label, loader, arguments or active flag in place");
  Common(edit, b, phase, true);
  edit->add_option("NUMBER", b.Entry, "boot number in hex (0001)")->required();
  edit->add_option("--label", b.NewLabel, "the new description");
  edit->add_option("--loader", b.NewLoader, "the new loader path on the same partition");
  edit->add_option("--args", b.NewArgs, "the new arguments ('' removes them)");
  auto* on = edit->add_flag("--active", b.Active, "mark the entry active");
  auto* off = edit->add_flag("--inactive", b.Inactive, "mark the entry inactive");
  on->excludes(off);
  edit->callback([&] { b.Action = "edit"; });

  auto* del = boot->add_subcommand("delete", "delete an entry and take it out of BootOrder and BootNext");
  Common(del, b, phase, true);
  del->add_option("NUMBER", b.Entry, "boot number in hex (0001)")->required();
  del->callback([&] { b.Action = "delete"; });

  auto* order = boot->add_subcommand("order", "set BootOrder");
  Common(order, b, phase, true);
  order->add_option("NUMBERS", b.Order, "boot numbers in hex joined by commas (0001,0000)")->required();
  order->callback([&] { b.Action = "order"; });

  auto* next = boot->add_subcommand("next", "set BootNext (none deletes it)");
  Common(next, b, phase, true);
  next->add_option("NUMBER", b.Value, "boot number in hex, or none")->required();
  next->callback([&] { b.Action = "next"; });

  auto* timeout = boot->add_subcommand("timeout", "set Timeout");
  Common(timeout, b, phase, true);
  timeout->add_option("SECONDS", b.Value, "seconds the boot menu waits")->required();
  timeout->callback([&] { b.Action = "timeout"; });

  for (const char* action : {"active", "inactive"}) {
    auto* a = boot->add_subcommand(action, std::string("mark an entry ") + action);
    Common(a, b, phase, true);
    a->add_option("NUMBER", b.Entry, "boot number in hex (0001)")->required();
    a->callback([&b, action] { b.Action = action; });
  }
}

}  // namespace nvar::tool
