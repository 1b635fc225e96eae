// The commands that change variables: set, delete, import. Each writes the
// image file back only after the driver accepted at least one change.
// Variable data is never echoed: it may be a secret (a lock key, a password).
#include <iostream>

#include "nvar/variable_attributes.h"
#include "tools/command_arguments.h"
#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/guid_alias.h"
#include "tools/image_session.h"
#include "tools/secureboot_commands.h"
#include "tools/status_names.h"
#include "tools/store_image_builder.h"
#include "tools/text_codec.h"
#include "tools/variable_json.h"
#include "write/firmware_volume_layout.h"

namespace nvar::tool {
namespace {

// Counts which options are present and not what they hold, so an empty --string is a valid source
// and gives zero bytes.
std::vector<uint8_t> DataOf(const SetOptions& O) {
  const int sources = O.Hex.has_value() + O.File.has_value() + O.Text.has_value();
  if (sources != 1) throw UsageError("set needs exactly one of --hex, --file and --string");
  if (O.Hex) {
    const auto bytes = ParseHex(*O.Hex);
    if (!bytes) throw UsageError("--hex: not a string of hex digits (two a byte)");
    return *bytes;
  }
  if (O.File) return ReadWholeFile(*O.File, kExitUsage);
  // The characters are taken byte by byte, with no terminating NUL and no widening to UCS-2: "AB"
  // becomes 41 42.
  return std::vector<uint8_t>(O.Text->begin(), O.Text->end());
}

// Names a variable in messages by name and GUID; the data is left out on purpose.
std::string Describe(const VariableEntry& v) {
  return "\"" + Ucs2ToUtf8(v.Name) + "\" (" + GuidText(v.Guid) + ")";
}

// Replaces the whole set of variables and does not merge: what is in the store but not in the list
// is gone afterwards. The new store is built in a local copy and handed to the driver in one step,
// so any failure before SaveImage leaves the file as it was.
int Provision(const ImportOptions& O, const std::vector<VariableEntry>& variables) {
  // The list is checked as a whole before the image is locked, so all its problems are reported
  // together.
  const std::string problems = StoreImageProblems(variables);
  if (!problems.empty()) throw UsageError("provision: refused, nothing was written:" + problems);
  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive);
  auto session = BootDriver(image, O.Session.Lifecycle);
  // The new store image keeps the current area's volume and file headers,
  // so its records start where the store's do.
  const auto flash = session->FlashContent();
  const ImageLayout layout = ScanImage(flash);
  const StoreAreaInfo& current = layout.Areas[layout.CurrentArea()];
  std::vector<uint8_t> store(flash.begin() + static_cast<std::ptrdiff_t>(current.Offset),
                             flash.begin() + static_cast<std::ptrdiff_t>(current.Offset + current.Size));
  // Zero stands for failure here. It could not be a real offset, since the volume header comes
  // first.
  const UINT32 recordsOffset = StoreRecordsOffset(store.data(), store.size());
  if (recordsOffset == 0) throw ImageError(image.Path + ": the current store area has no usable volume header");
  // 0xFF is the erased state of flash. The old records vanish, while the headers in front of
  // recordsOffset stay as they are.
  std::fill(store.begin() + recordsOffset, store.end(), 0xFF);
  const AppendFailure f = AppendVariables(store, recordsOffset, variables);
  if (EFI_ERROR(f.Status)) {
    throw DriverError("provision: \"" + f.Name + "\" does not fit into the store (nothing was written)", f.Status);
  }
  const EFI_STATUS s = session->ApplyStoreImage(store);
  if (EFI_ERROR(s)) throw DriverError("provision: ApplyStoreImage (nothing was written)", s);
  SaveImage(image, *session);
  std::cout << "provisioned " << variables.size() << " variables\n";
  return kExitOk;
}

// The variable holds exactly this already (a state variable the platform
// publishes at every boot and keeps read-only, for instance).
bool AlreadyHolds(DriverSession& Session, const VariableEntry& V) {
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  // Attributes and data must both match: the same bytes under other attributes still count as a
  // refused import.
  return !EFI_ERROR(Session.GetVariable(V.Name, V.Guid, &attributes, &data)) &&
         attributes == V.Attributes && data == V.Data;
}

}  // namespace

int RunSet(const SetOptions& O) {
  const ParsedName name = ParseVariableName(O.Variable);
  uint32_t attributes = ParseAttributesArgument(O.Attributes);
  // The append bit describes this request and is not an attribute that the variable keeps.
  if (O.Append) attributes |= EFI_VARIABLE_APPEND_WRITE;
  // The value is read before the image is locked, so a missing file or bad hex ends the command
  // early.
  const std::vector<uint8_t> data = DataOf(O);
  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive);
  auto session = BootDriver(image, O.Session.Lifecycle);
  const EFI_STATUS s = session->SetVariable(name.Name, name.Guid, attributes, data);
  if (EFI_ERROR(s)) {
    const std::string why = ExplainRefusedWrite(*session, name.Name, name.Guid, attributes, data, s);
    throw DriverError("set \"" + name.Display + "\"" + (why.empty() ? "" : ": " + why), s);
  }
  SaveImage(image, *session);
  return kExitOk;
}

int RunDelete(const DeleteOptions& O) {
  const ParsedName name = ParseVariableName(O.Variable);
  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive);
  auto session = BootDriver(image, O.Session.Lifecycle);
  // In UEFI, a write with no attributes and no data deletes the variable. A name that does not
  // exist comes back as an error and not as success.
  const EFI_STATUS s = session->SetVariable(name.Name, name.Guid, 0, {});
  if (EFI_ERROR(s)) {
    const std::string why = ExplainRefusedWrite(*session, name.Name, name.Guid, 0, {}, s);
    throw DriverError("delete \"" + name.Display + "\"" + (why.empty() ? "" : ": " + why), s);
  }
  SaveImage(image, *session);
  return kExitOk;
}

int RunImport(const ImportOptions& O) {
  // The JSON is read in full before the image is opened, so a malformed file cannot lead to half
  // an import.
  const std::vector<VariableEntry> variables = VariablesFromJsonFile(O.Json);
  if (O.Provision) return Provision(O, variables);

  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive);
  auto session = BootDriver(image, O.Session.Lifecycle);
  size_t accepted = 0;
  for (const VariableEntry& v : variables) {
    const EFI_STATUS s = session->SetVariable(v.Name, v.Guid, v.Attributes, v.Data);
    // The test runs only after a refusal. A write-protected variable that already has the wanted
    // content counts as accepted, so importing an export of the same image need not fail on it.
    if (EFI_ERROR(s) && !AlreadyHolds(*session, v)) {
      std::cerr << "nvar: import: " << Describe(v) << ": " << EfiStatusName(s) << "\n";
    } else {
      ++accepted;
    }
  }
  // Unlike provisioning, an import may be partial: with 9 of 10 accepted the 9 are saved and the
  // exit code still reports an error. With none accepted the file is not rewritten, and an empty
  // list succeeds without saving.
  if (accepted > 0) SaveImage(image, *session);
  std::cout << "imported " << accepted << " of " << variables.size() << " variables\n";
  return accepted == variables.size() ? kExitOk : kExitDriverError;
}

}  // namespace nvar::tool
