#include "tools/cli/cli.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>

#include "tools/cli/cli_boot.h"
#include "tools/commands/commands.h"
#include "tools/mount/efivarfs_mount.h"
#include "tools/text/guid_alias.h"
#include "tools/commands/secureboot_commands.h"
#include "tools/cli/tool_error.h"
#include "tools/cli/phase_check.h"
#include "tools/cli/write_choice_flags.h"

namespace nvar::tool {
namespace {

const char* kFooter =
    "Exit status: 0 success; 1 the driver answered an error (its EFI status name is\n"
    "printed on standard error); 2 bad usage or bad input file; 3 the image holds no\n"
    "usable store; 4 a file could not be written; 5 another nvar command held the\n"
    "image's lock longer than NVAR_LOCK_TIMEOUT seconds (default 30); 6 `secureboot\n"
    "status --strict` raised a warning; shell: 7 the machine did not power off in\n"
    "time, 8 QEMU failed, the machine crashed or the driver did not start, 9\n"
    "interrupted (the image is then unchanged).\n"
    "Attributes: a number (0x7) or names joined by commas: NV,BS,RT,HR,AW,AT,AP.\n"
    "GUIDs: registry form or an alias: global (default), security, defaults, mor,\n"
    "morlock, hwerr, smm.";

void AddPhase(CLI::App* cmd, SessionOptions& s, std::string& phase) {
  cmd->add_option("IMAGE", s.Image, "flash image file")->required();
  cmd->add_option("--phase", phase,
                  "lifecycle before the command: boot (start-up only, default), locked "
                  "(ready-to-lock and ready-to-boot), runtime (as the operating system sees it)")
      ->check(PhaseCheck());
}

void AddFormat(CLI::App* cmd, SessionOptions& s) { AddWriteChoiceFlags(cmd, s.Format, s.Force); }

void AddValueOptions(CLI::App* cmd, ValueOptions& v) {
  std::vector<CLI::Option*> sources = {
      cmd->add_option("--hex", v.Hex, "data as hex digits"),
      cmd->add_option("--file", v.File, "data from FILE (e.g. a signed .auth file); - for standard input"),
      cmd->add_option("--string", v.Text, "data: the UTF-8 bytes of TEXT, no terminator"),
      cmd->add_option("--u8", v.U8, "data: one byte, N (decimal or 0x hex)"),
      cmd->add_option("--u16", v.U16, "data: N as 2 bytes, little-endian"),
      cmd->add_option("--u32", v.U32, "data: N as 4 bytes, little-endian"),
      cmd->add_option("--u64", v.U64, "data: N as 8 bytes, little-endian"),
      cmd->add_option("--utf16", v.Utf16, "data: TEXT as UCS-2 little-endian with its terminator"),
      cmd->add_option("--bool", v.Bool, "data: one byte, 1 for true/yes/on/1, 0 for false/no/off/0")};
  for (size_t i = 0; i < sources.size(); ++i) {
    for (size_t j = i + 1; j < sources.size(); ++j) sources[i]->excludes(sources[j]);
  }
}

void AddName(CLI::App* cmd, VariableName& v) {
  cmd->add_option("NAME", v.Name, "variable name")->required();
  cmd->add_option("--guid", v.Guid, "vendor GUID or alias (default: global)");
}

// Defines every command and option; with Inspect set, hands the definitions
// to it instead of parsing Argv and running the command.
int CommandLine(int argc, char** argv, const std::function<void(const CLI::App&)>* Inspect) {
  CLI::App app{"nvar: serve, inspect and edit the UEFI variable store of a flash image through the "
               "real driver",
               "nvar"};
  app.set_version_flag("--version", std::string("nvar ") + NVAR_VERSION);
  app.require_subcommand(1);
  app.footer(kFooter);
  std::function<int()> run;
  std::string phase = "boot";

  CreateOptions create;
  auto* c = app.add_subcommand("create", "write a new flash image with an empty store");
  c->add_option("IMAGE", create.Image, "flash image file to write")->required();
  c->add_option("--size", create.Size, "store size of each area in bytes (multiple of 4096; default 0x10000; K/M suffixes)");
  c->add_flag("--single-area", create.SingleArea, "no backup area");
  c->add_option("--defaults", create.Defaults, "JSON file whose variables become the built-in defaults");
  c->add_flag("--force", create.Force, "replace an existing file");
  c->callback([&] { run = [&] { return RunCreate(create); }; });

  ListOptions list;
  auto* l = app.add_subcommand("list", "list every variable");
  AddPhase(l, list.Session, phase);
  l->add_flag("--json", list.Json, "JSON output");
  l->callback([&] { run = [&] { return RunList(list); }; });

  GetOptions get;
  auto* g = app.add_subcommand("get", "show one variable");
  AddPhase(g, get.Session, phase);
  AddName(g, get.Variable);
  auto* hex = g->add_flag("--hex", get.Hex, "print the data as one hex string");
  auto* out = g->add_option("--out", get.Out, "write the raw data to FILE (- for standard output)")->excludes(hex);
  g->add_flag("--decode", get.Decode, "decode the signature lists of PK, KEK, db, dbx, dbt, dbr")
      ->excludes(hex, out);
  g->callback([&] { run = [&] { return RunGet(get); }; });

  SetOptions set;
  auto* s = app.add_subcommand("set", "write one variable through SetVariable");
  AddPhase(s, set.Session, phase);
  AddFormat(s, set.Session);
  AddName(s, set.Variable);
  s->add_option("--attrs", set.Attributes,
                 "attributes: a number or names (NV,BS,RT,HR,AW,AT,AP); default: those of the existing variable");
  AddValueOptions(s, set.Value);
  s->add_flag("--append", set.Append, "append write (adds AP)");
  s->callback([&] { run = [&] { return RunSet(set); }; });

  DeleteOptions del;
  auto* d = app.add_subcommand("delete", "delete one variable");
  AddPhase(d, del.Session, phase);
  AddFormat(d, del.Session);
  AddName(d, del.Variable);
  d->callback([&] { run = [&] { return RunDelete(del); }; });

  QueryOptions query;
  auto* q = app.add_subcommand("query", "QueryVariableInfo for the given attributes");
  AddPhase(q, query.Session, phase);
  q->add_option("--attrs", query.Attributes, "attributes: a number or names (NV,BS,RT,HR,AW,AT,AP)")->required();
  q->callback([&] { run = [&] { return RunQuery(query); }; });

  std::string checkImage;
  auto* k = app.add_subcommand("check", "analyse the store areas (never writes)");
  k->add_option("IMAGE", checkImage, "flash image file")->required();
  k->callback([&] { run = [&] { return RunCheck(checkImage); }; });

  ShellOptions shell;
  auto* sh = app.add_subcommand(
      "shell", "serve the image from NvarDxe.efi inside OVMF under QEMU to the UEFI Shell; the "
               "image takes the machine's changes when it powers off");
  sh->add_option("IMAGE", shell.Image, "flash image file")->required();
  sh->add_option("--script", shell.Script,
                 "Shell script (.nsh) to run after the driver is loaded; `reset -s` is appended "
                 "(default: the Shell is interactive on the terminal)");
  sh->add_option("--timeout", shell.TimeoutSeconds,
                 "end the machine after SECONDS (default 300 with --script, none without)");
  sh->add_flag("--in-place", shell.InPlace,
               "let the machine write the image file itself (for power-loss tests: an unfinished "
               "run keeps what the disk received)")->group("");
  sh->add_option("--esp-file", shell.EspFiles, "put FILE in the ESP's root too (for tests)")
      ->group("");
  sh->callback([&] {
    if (sh->count("--timeout") == 0 && !shell.Script.empty()) shell.TimeoutSeconds = 300;
    run = [&] { return RunShell(shell); };
  });

  SalvageOptions salvage;
  auto* sv = app.add_subcommand(
      "salvage", "write a fresh image holding every variable the records of IMAGE still hold, found by "
                 "their signature, including those behind a damaged record (IMAGE is only read)");
  sv->add_option("IMAGE", salvage.Image, "flash image file to read")->required();
  sv->add_option("OUT", salvage.Out, "new flash image file to write")->required();
  sv->add_flag("--force", salvage.Force, "replace an existing OUT");
  sv->footer("OUT keeps IMAGE's areas and built-in defaults. Its current area holds one record per\n"
             "recovered variable, the newest valid value of each name and GUID; its backup area is\n"
             "empty. Records that hold nothing recoverable are listed.");
  sv->callback([&] { run = [&] { return RunSalvage(salvage); }; });

  PowercutOptions cut;
  auto* pc = app.add_subcommand(
      "powercut", "cut power at random programmed bytes during random requests on a copy of the "
                  "image and check every boot (never writes the image)");
  pc->add_option("IMAGE", cut.Image, "flash image file")->required();
  pc->add_option("--ops", cut.Ops, "requests to run (default 1000; with --every-byte 20)");
  pc->add_option("--seed", cut.Seed, "first seed (default 1)");
  pc->add_flag("--every-byte", cut.EveryByte,
               "cut each request after each byte it programs instead of at random points");
  pc->add_option("--replay", cut.Replay, "rerun one failure by the replay id it printed");
  pc->callback([&] {
    if (cut.EveryByte && pc->count("--ops") == 0) cut.Ops = 20;
    run = [&] { return RunPowercut(cut); };
  });

  ExportOptions exp;
  auto* e = app.add_subcommand("export", "write every variable to a JSON file, an efivarfs directory or an edk2 store");
  AddPhase(e, exp.Session, phase);
  e->add_option("FILE.json", exp.Json, "JSON file to write (- for standard output)");
  e->add_option("--efivarfs", exp.Efivarfs,
                "directory to fill as efivarfs shows variables, one Name-GUID file each. It writes only "
                "regular files named Name-GUID (through a temporary .Name-GUID.XXXXXX beside each) and "
                "removes only regular files named Name-GUID, at least 4 bytes long, whose variable is gone; "
                "a link, directory, device or FIFO is never followed, replaced or removed");
  e->add_option("--edk2", exp.Edk2, "edk2 variable store file (OVMF_VARS) to write, as OVMF boots from it");
  e->add_option("--edk2-like", exp.Edk2Like,
                "store file whose layout --edk2 takes (default: Debian's OVMF_VARS_4M.fd, 540672 bytes)");
  e->callback([&] { run = [&] { return RunExport(exp); }; });

  ImportOptions imp;
  auto* i = app.add_subcommand("import", "set the variables of a JSON file, an edk2 variable store or an efivarfs directory");
  AddPhase(i, imp.Session, phase);
  AddFormat(i, imp.Session);
  auto* ij = i->add_option("FILE", imp.Json,
                           "JSON variable file or edk2 variable store (OVMF_VARS*.fd) to read; - for standard input");
  i->add_option("--efivarfs", imp.Efivarfs,
                "directory of Name-GUID files, as efivarfs and export --efivarfs have them (only regular "
                "files are read; a link under a variable's name refuses the import)")
      ->excludes(ij);
  i->add_flag("--provision", imp.Provision,
              "build a store image from the file and apply it through the store-update protocol, "
              "as a firmware update would (replaces the store's variables)");
  i->callback([&] { run = [&] { return RunImport(imp); }; });

  BootOptions boot;
  AddBootCommand(app, boot, phase, run);

  MountOptions mount;
  auto* m = app.add_subcommand("mount", "serve the image's variables as an efivarfs filesystem at DIR (FUSE)");
  m->add_option("IMAGE", mount.Image, "flash image file")->required();
  m->add_option("DIR", mount.Directory, "directory to mount on")->required();
  m->add_option("--phase", mount.Phase, "lifecycle before serving: boot, locked, runtime (default)")
      ->check(PhaseCheck());
  m->add_flag("--foreground", mount.Foreground, "stay in the foreground until unmounted");
  AddWriteChoiceFlags(m, mount.Format, mount.Force);
  m->footer("Every write to a file is one SetVariable (4 bytes of attributes, then the data), on the image\n"
            "before the write returns; a refusal gives the errno efivarfs gives. Unmount with\n"
            "fusermount3 -u DIR. libefivar tools: EFIVARFS_PATH=DIR/ (trailing slash).");
  m->callback([&] { run = [&] { return RunMount(mount); }; });

  SecureBootCli secureBoot;
  AddSecureBootCommands(app, run, secureBoot);
  if (Inspect) {
    (*Inspect)(app);
    return kExitOk;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& ex) {
    return app.exit(ex);
  } catch (const CLI::CallForAllHelp& ex) {
    return app.exit(ex);
  } catch (const CLI::CallForVersion& ex) {
    return app.exit(ex);
  } catch (const CLI::ExtrasError&) {
    // The extra words are not repeated: they may be the rest of a value
    // typed with a space, such as a key given to --hex.
    std::cerr << "nvar: unexpected extra arguments\n"
              << "Run 'nvar --help' or 'nvar COMMAND --help' for usage.\n";
    return kExitUsage;
  } catch (const CLI::ParseError& ex) {
    std::cerr << "nvar: " << ex.what() << "\n"
              << "Run 'nvar --help' or 'nvar COMMAND --help' for usage.\n";
    return kExitUsage;
  }

  const Phase p = ParsePhase(phase).value_or(Phase::Boot);
  for (SessionOptions* so : {&list.Session, &get.Session, &set.Session, &del.Session, &query.Session,
                             &exp.Session, &imp.Session, &boot.Session}) {
    so->Lifecycle = p;
  }
  try {
    return run ? run() : kExitUsage;
  } catch (const ToolError& ex) {
    std::cerr << "nvar: " << ex.what() << "\n";
    if (ex.Status() == kExitUsage) std::cerr << "Run 'nvar COMMAND --help' for usage.\n";
    return ex.Status();
  } catch (const std::exception& ex) {
    std::cerr << "nvar: internal error: " << ex.what() << "\n";
    return kExitDriverError;
  }
}

}  // namespace

int RunCli(int argc, char** argv) { return CommandLine(argc, argv, nullptr); }

void InspectCommandLine(const std::function<void(const CLI::App&)>& Inspect) { CommandLine(0, nullptr, &Inspect); }

}  // namespace nvar::tool
