// The nvar commands. Each returns the exit status (tool_error.h) and
// throws ToolError for failures; main turns those into messages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/image/driver_session.h"
#include "tools/cli/value_arguments.h"

namespace nvar::tool {

struct CreateOptions {
  std::string Image;
  std::string Size;  // empty: the default
  bool SingleArea = false;
  std::string Defaults;  // JSON file; empty: none
  bool Force = false;
};

struct SessionOptions {
  std::string Image;
  Phase Lifecycle = Phase::Boot;
  bool Format = false;  // writing commands only
  bool Force = false;   // writing commands only: see write_guard.h
};

struct ListOptions {
  SessionOptions Session;
  bool Json = false;
};

struct VariableName {
  std::string Name;
  std::string Guid = "global";
};

struct GetOptions {
  SessionOptions Session;
  VariableName Variable;
  bool Hex = false;
  std::string Out;
  bool Decode = false;  // signature-list variables: decoded as `secureboot status` shows them
};

struct SetOptions {
  SessionOptions Session;
  VariableName Variable;
  std::string Attributes;  // empty: keep the existing variable's attributes
  ValueOptions Value;
  bool Append = false;
};

struct DeleteOptions {
  SessionOptions Session;
  VariableName Variable;
};

struct QueryOptions {
  SessionOptions Session;
  std::string Attributes;
};

struct ExportOptions {
  SessionOptions Session;
  std::string Json;      // file; empty: none
  std::string Efivarfs;  // directory; empty: none
  std::string Edk2;      // edk2 store file; empty: none
  std::string Edk2Like;  // store file whose layout --edk2 takes; empty: Debian's OVMF_VARS_4M.fd
};

struct ImportOptions {
  SessionOptions Session;
  std::string Json;      // file, "-" for standard input; empty: none
  std::string Efivarfs;  // directory; empty: none
  bool Provision = false;
};

int RunCreate(const CreateOptions& O);
int RunList(const ListOptions& O);
int RunGet(const GetOptions& O);
int RunSet(const SetOptions& O);
int RunDelete(const DeleteOptions& O);
int RunQuery(const QueryOptions& O);
struct PowercutOptions {
  std::string Image;
  size_t Ops = 1000;
  uint64_t Seed = 1;
  bool EveryByte = false;
  std::string Replay;
};

struct ShellOptions {
  std::string Image;
  std::string Script;  // empty: the Shell is interactive on the terminal
  unsigned TimeoutSeconds = 0;  // 0: none
  // The machine writes the image file itself instead of a copy (for the
  // power-loss tests: QEMU killed mid-write leaves what the disk got).
  bool InPlace = false;
  std::vector<std::string> EspFiles;  // more files for the ESP (tests)
};

int RunShell(const ShellOptions& O);

struct SalvageOptions {
  std::string Image;
  std::string Out;
  bool Force = false;  // replace an existing OUT
};

int RunCheck(const std::string& Image);
int RunSalvage(const SalvageOptions& O);
int RunPowercut(const PowercutOptions& O);
int RunExport(const ExportOptions& O);
int RunImport(const ImportOptions& O);

}  // namespace nvar::tool
