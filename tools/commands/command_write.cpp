// The commands that change variables: delete, import (set has its own
// file). Each writes the
// image file back only after the driver accepted at least one change.
// Variable data is never echoed: it may be a secret (a lock key, a password).
#include <iostream>
#include <set>
#include <optional>

#include "nvar/variable_attributes.h"
#include "tools/cli/command_arguments.h"
#include "tools/image/dropped_variables.h"
#include "tools/formats/efivarfs_files.h"
#include "tools/commands/commands.h"
#include "tools/image/file_io.h"
#include "tools/text/guid_alias.h"
#include "tools/image/image_session.h"
#include "tools/formats/import_source.h"
#include "tools/text/refusal_text.h"
#include "tools/commands/secureboot_commands.h"
#include "tools/secureboot/factory_state.h"
#include "tools/text/status_names.h"
#include "tools/cli/standard_streams.h"
#include "tools/image/store_rebuild.h"
#include "tools/text/text_codec.h"
#include "tools/formats/variable_json.h"

namespace nvar::tool {
namespace {

std::string Describe(const VariableEntry& v) {
  return "\"" + NameForMessages(v.Name) + "\" (" + GuidText(v.Guid) + ")";
}

// For each entry, whether a later entry of the same name and GUID replaces
// it (a later one that appends does not): the earlier is then not imported.
std::vector<bool> Superseded(const std::vector<VariableEntry>& Variables) {
  std::vector<bool> out(Variables.size(), false);
  std::set<std::pair<std::u16string, std::string>> replacedLater;
  for (size_t i = Variables.size(); i-- > 0;) {
    const VariableEntry& v = Variables[i];
    auto key = std::make_pair(v.Name, GuidText(v.Guid));
    out[i] = replacedLater.count(key) != 0;
    if ((v.Attributes & EFI_VARIABLE_APPEND_WRITE) == 0) replacedLater.insert(std::move(key));
  }
  return out;
}

// The variables of the one source given: a JSON file (or standard input)
// or an efivarfs directory.
std::vector<VariableEntry> ImportSource(const ImportOptions& O) {
  if (O.Json.empty() == O.Efivarfs.empty()) throw UsageError("import needs FILE.json or --efivarfs DIR (one of them)");
  if (!O.Efivarfs.empty()) {
    EfivarfsImport read = ReadEfivarfsDirectory(O.Efivarfs);
    for (const std::string& f : read.Ignored) {
      std::cerr << "nvar: import: " << f << ": not named Name-GUID; ignored\n";
    }
    return std::move(read.Variables);
  }
  // A blank flash imports nothing; as the source of a provision it would
  // empty the store.
  return ReadVariableFile(O.Json, !O.Provision);
}

// A variable the driver or the platform publishes at every boot (volatile:
// "SetupMode", "SecureBoot", ...) as the fresh target also holds it. An
// export carries them; a store image has no place for them.
bool PublishedAtBoot(DriverSession& Session, const VariableEntry& V) {
  uint32_t attributes = 0;
  return (V.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0 &&
         !EFI_ERROR(Session.GetVariable(V.Name, V.Guid, &attributes, nullptr)) &&
         (attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
}

int Provision(const ImportOptions& O, const std::vector<VariableEntry>& variables) {
  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive, O.Session.Force);
  auto session = BootDriver(image, O.Session.Lifecycle);
  std::vector<VariableEntry> stored;
  for (const VariableEntry& v : variables) {
    if (PublishedAtBoot(*session, v)) {
      std::cerr << "nvar: provision: " << Describe(v)
                << ": skipped: not non-volatile (NV); the platform publishes it at every boot\n";
    } else {
      stored.push_back(v);
    }
  }
  const size_t brought = stored.size();
  AddProvisionedSecureBootMode(stored);
  RebuildStore(image, *session, stored, "provision");
  SaveImage(image, *session);
  std::cout << "provisioned " << brought << " variables\n";
  return kExitOk;
}

// The variable holds exactly this already (a state variable the platform
// publishes at every boot and keeps read-only, for instance).
bool AlreadyHolds(DriverSession& Session, const VariableEntry& V) {
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  return !EFI_ERROR(Session.GetVariable(V.Name, V.Guid, &attributes, &data)) &&
         attributes == V.Attributes && data == V.Data;
}

}  // namespace

int RunDelete(const DeleteOptions& O) {
  const ParsedName name = ParseVariableName(O.Variable);
  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive, O.Session.Force);
  auto session = BootDriver(image, O.Session.Lifecycle);
  const EFI_STATUS s = session->SetVariable(name.Name, name.Guid, 0, {});
  if (EFI_ERROR(s)) {
    std::string why = ExplainRefusedWrite(*session, name.Name, name.Guid, 0, {}, s);
    if (why.empty()) why = WhyPasswordVariableRefused(name.Name, name.Guid, s, O.Session.Lifecycle);
    throw DriverError("delete \"" + name.Display + "\"" + (why.empty() ? "" : ": " + why), s);
  }
  SaveImage(image, *session);
  return kExitOk;
}

int RunImport(const ImportOptions& O) {
  const std::vector<VariableEntry> variables = ImportSource(O);
  if (O.Provision) return Provision(O, variables);

  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive, O.Session.Force);
  auto session = BootDriver(image, O.Session.Lifecycle);
  WatchedWriter writer(*session, std::cerr);
  size_t accepted = 0;
  const std::vector<bool> superseded = Superseded(variables);
  for (size_t i = 0; i < variables.size(); ++i) {
    const VariableEntry& v = variables[i];
    if (superseded[i]) {
      std::cerr << "nvar: import: " << Describe(v) << ": given again later in the source; this one is not "
                << "imported\n";
      continue;
    }
    const EFI_STATUS s = writer.Set(v.Name, v.Guid, v.Attributes, v.Data);
    if (EFI_ERROR(s) && !AlreadyHolds(*session, v)) {
      std::string why = ExplainRefusedWrite(*session, v.Name, v.Guid, v.Attributes, v.Data, s);
      if (why.empty()) why = WhyPasswordVariableRefused(v.Name, v.Guid, s, O.Session.Lifecycle);
      if (why.empty()) {
        // The refusal changed nothing: the current attributes explain it.
        std::optional<uint32_t> existing;
        uint32_t current = 0;
        if (!EFI_ERROR(session->GetVariable(v.Name, v.Guid, &current, nullptr))) existing = current;
        why = WhySetRefused(s, existing, v.Attributes);
      }
      std::cerr << "nvar: import: " << Describe(v) << ": " << EfiStatusName(s) << (why.empty() ? "" : ": " + why)
                << "\n";
    } else {
      ++accepted;
    }
  }
  if (accepted > 0) SaveImage(image, *session);
  std::cout << "imported " << accepted << " of " << variables.size() << " variables\n";
  return accepted == variables.size() ? kExitOk : kExitDriverError;
}

}  // namespace nvar::tool
