// The commands that only read: list, get, query, export. None of them
// writes the image file.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "nvar/variable_attributes.h"

#include "tools/text/attribute_text.h"
#include "tools/cli/command_arguments.h"
#include "tools/commands/commands.h"
#include "tools/formats/edk2_export.h"
#include "tools/formats/qcow2_image.h"
#include "tools/formats/efivarfs_export.h"
#include "tools/image/file_io.h"
#include "tools/text/guid_alias.h"
#include "tools/image/image_session.h"
#include "tools/cli/standard_streams.h"
#include "tools/secureboot/secure_boot_report.h"
#include "tools/text/status_names.h"
#include "tools/image/store_view.h"
#include "tools/text/text_codec.h"
#include "tools/formats/variable_json.h"

namespace nvar::tool {
namespace {

std::string HexDump(const std::vector<uint8_t>& data) {
  std::string out;
  char text[32];
  for (size_t row = 0; row < data.size(); row += 16) {
    std::snprintf(text, sizeof text, "%08zx ", row);
    out += text;
    std::string ascii;
    for (size_t i = row; i < row + 16; ++i) {
      if (i < data.size()) {
        std::snprintf(text, sizeof text, " %02x", data[i]);
        out += text;
        ascii += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
      } else {
        out += "   ";
      }
    }
    out += "  |" + ascii + "|\n";
  }
  return out;
}

// What printf's "%-*s" prints: Text up to its first NUL, then spaces up
// to Width bytes.
void AppendLeft(std::string& Out, const char* Text, size_t Width) {
  const size_t n = std::strlen(Text);
  Out.append(Text, n);
  if (n < Width) Out.append(Width - n, ' ');
}

// What printf's "%*zu" prints.
void AppendRight(std::string& Out, size_t Value, size_t Width) {
  char digits[24];
  const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, Value).ptr - digits);
  if (n < Width) Out.append(Width - n, ' ');
  Out.append(digits, n);
}

}  // namespace

int RunList(const ListOptions& O) {
  LoadedImage image = LoadImage(O.Session.Image, false, LockMode::Shared);
  auto session = BootDriverReadOnly(image, O.Session.Lifecycle);
  const VariableListing listing = ReadAllVariables(*session, image);
  const auto& variables = listing.Variables;
  // The listing's view; without one, building it again reports why.
  std::optional<StoreView> own;
  if (listing.View == nullptr) {
    const auto flash = session->FlashContent();
    own.emplace(flash, ScanImage(flash));
  }
  const StoreView& view = listing.View != nullptr ? *listing.View : *own;

  if (O.Json) {
    nlohmann::json list = nlohmann::json::array();
    for (const VariableEntry& v : variables) {
      const std::string store = view.OriginOf(v.Name, v.Guid);
      list.push_back({{"name", JsonNameString(v.Name)},
                      {"guid", GuidText(v.Guid)},
                      {"attr", v.Attributes},
                      {"attributes", FormatAttributes(v.Attributes)},
                      {"size", v.Data.size()},
                      {"store", store.empty() ? "volatile" : store}});
    }
    nlohmann::json unreadable = nlohmann::json::array();
    for (const UnreadableVariable& u : listing.Unreadable) {
      unreadable.push_back({{"name", JsonNameString(u.Variable.Name)},
                            {"guid", GuidText(u.Variable.Guid)},
                            {"status", EfiStatusName(u.Status)}});
    }
    nlohmann::json doc = {{"phase", PhaseName(O.Session.Lifecycle)}, {"variables", list},
                          {"unreadable", unreadable}};
    std::cout << FinishJsonWithNames(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) << "\n";
    return kExitOk;
  }
  // The table is built whole and written at once; each row is what
  // printf("%-36s %-36s %-14s %8zu  %s\n", ...) prints.
  std::string text;
  text.reserve(128 * (variables.size() + listing.Unreadable.size() + 2));
  char line[160];
  std::snprintf(line, sizeof line, "%-36s %-36s %-14s %8s  %s\n", "NAME", "GUID", "ATTRIBUTES", "SIZE", "STORE");
  text += line;
  for (const VariableEntry& v : variables) {
    const std::string store = view.OriginOf(v.Name, v.Guid);
    AppendLeft(text, NameForMessages(v.Name).c_str(), 36);
    text += ' ';
    AppendLeft(text, GuidText(v.Guid).c_str(), 36);
    text += ' ';
    AppendLeft(text, FormatAttributes(v.Attributes).c_str(), 14);
    text += ' ';
    AppendRight(text, v.Data.size(), 8);
    text += "  ";
    text += store.empty() ? "volatile" : store.c_str();
    text += '\n';
  }
  for (const UnreadableVariable& u : listing.Unreadable) {
    AppendLeft(text, NameForMessages(u.Variable.Name).c_str(), 36);
    text += ' ';
    AppendLeft(text, GuidText(u.Variable.Guid).c_str(), 36);
    text += " (GetVariable: ";
    text += EfiStatusName(u.Status).c_str();
    text += ")\n";
  }
  std::snprintf(line, sizeof line, "%zu variables (phase %s)\n", variables.size() + listing.Unreadable.size(),
                PhaseName(O.Session.Lifecycle));
  text += line;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

int RunGet(const GetOptions& O) {
  const ParsedName name = ParseVariableName(O.Variable);
  if (!O.Out.empty() && !IsStandardStream(O.Out)) RefuseOutputOverImage(O.Out, O.Session.Image);
  LoadedImage image = LoadImage(O.Session.Image, false, LockMode::Shared);
  auto session = BootDriverReadOnly(image, O.Session.Lifecycle);
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  const EFI_STATUS s = session->GetVariable(name.Name, name.Guid, &attributes, &data);
  if (EFI_ERROR(s)) throw DriverError("get \"" + name.Display + "\"", s);
  if (!O.Out.empty()) {
    WriteOutput(O.Out, data);
    return kExitOk;
  }
  if (O.Hex) {
    std::cout << ToHex(data) << "\n";
    return kExitOk;
  }
  std::printf("name:       %s\nguid:       %s\nattributes: %s (0x%x)\nsize:       %zu\n",
              name.Display.c_str(), GuidText(name.Guid).c_str(), FormatAttributes(attributes).c_str(),
              attributes, data.size());
  if (O.Decode) {
    if (FindKeyVariable(name.Name, name.Guid) == nullptr) {
      throw UsageError("--decode: \"" + name.Display + "\" is not a signature-list variable "
                       "(PK, KEK, db, dbx, dbt, dbr)");
    }
    std::fflush(stdout);
    PrintDatabase(std::cout, DecodeSignatureLists(data, std::time(nullptr)), "  ");
    return kExitOk;
  }
  std::cout << HexDump(data);
  return kExitOk;
}

int RunQuery(const QueryOptions& O) {
  const uint32_t attributes = ParseAttributesArgument(O.Attributes);
  LoadedImage image = LoadImage(O.Session.Image, false, LockMode::Shared);
  auto session = BootDriverReadOnly(image, O.Session.Lifecycle);
  uint64_t maxStorage = 0, remaining = 0, maxVariable = 0;
  const EFI_STATUS s = session->QueryVariableInfo(attributes, &maxStorage, &remaining, &maxVariable);
  if (EFI_ERROR(s)) throw DriverError("query " + FormatAttributes(attributes), s);
  std::printf("maximum variable storage size:   %llu\n", static_cast<unsigned long long>(maxStorage));
  std::printf("remaining variable storage size: %llu\n", static_cast<unsigned long long>(remaining));
  std::printf("maximum variable size:           %llu\n", static_cast<unsigned long long>(maxVariable));
  if (attributes & EFI_VARIABLE_NON_VOLATILE) {
    // The remaining size is measured on a reclaimed copy: a write that needs
    // more makes the driver's second reclaim pass keep only the preserved
    // variables.
    std::printf("room before a write drops variables: %llu (beyond it the driver keeps only the "
                "preserved variables; nvar check shows what they leave)\n",
                static_cast<unsigned long long>(remaining));
  }
  return kExitOk;
}

int RunExport(const ExportOptions& O) {
  if (O.Json.empty() && O.Efivarfs.empty() && O.Edk2.empty()) {
    throw UsageError("export needs FILE.json, --efivarfs DIR or --edk2 OUT.fd");
  }
  if (!O.Edk2Like.empty() && O.Edk2.empty()) throw UsageError("--edk2-like needs --edk2 OUT.fd");
  if (!O.Edk2.empty() && O.Session.Lifecycle != Phase::Boot) {
    throw UsageError("--edk2 writes the variables as the driver serves them at boot; drop --phase");
  }
  if (!O.Json.empty() && !IsStandardStream(O.Json)) RefuseOutputOverImage(O.Json, O.Session.Image);
  if (!O.Edk2.empty() && !IsStandardStream(O.Edk2)) RefuseOutputOverImage(O.Edk2, O.Session.Image);
  LoadedImage image = LoadImage(O.Session.Image, false, LockMode::Shared);
  auto session = BootDriverReadOnly(image, O.Session.Lifecycle);
  const VariableListing listing = ReadAllVariables(*session, image);
  const auto& variables = listing.Variables;
  // Built before anything is written: a store that cannot be made leaves
  // no output behind.
  std::vector<uint8_t> edk2 = O.Edk2.empty() ? std::vector<uint8_t>{} : Edk2StoreFor(variables, O.Edk2Like);
  const bool qcow2 = !edk2.empty() && NamesQcow2(O.Edk2);
  const size_t edk2Size = edk2.size();
  if (qcow2) edk2 = RawToQcow2(edk2);
  if (!O.Json.empty()) {
    const std::string text = VariablesToJson(variables);
    WriteOutput(O.Json, std::vector<uint8_t>(text.begin(), text.end()));
    // With the JSON on standard output the summary goes to standard error.
    (IsStandardStream(O.Json) ? std::cerr : std::cout) << (IsStandardStream(O.Json) ? "nvar: export" : O.Json)
                                                       << ": " << variables.size() << " variables\n";
  }
  ExitStatus efivarfsStatus = kExitOk;
  if (!O.Efivarfs.empty()) {
    const EfivarfsResult r = ExportEfivarfs(O.Efivarfs, variables);
    std::cout << O.Efivarfs << ": " << r.Written << " variables";
    if (!r.Removed.empty()) std::cout << ", " << r.Removed.size() << " files of variables that are gone removed";
    std::cout << "\n";
    for (const std::string& n : r.Skipped) {
      std::cerr << "nvar: export: \"" << n << "\" holds a '/' and cannot be an efivarfs file; skipped\n";
    }
    for (const std::string& n : r.Unrepresentable) {
      std::cerr << "nvar: export: \"" << n << "\" holds a UTF-16 surrogate, which no UTF-8 file name can "
                << "carry; skipped (a JSON export keeps it)\n";
    }
    for (const std::string& f : r.Failed) std::cerr << "nvar: export: " << f << "\n";
    if (!r.Failed.empty()) {
      efivarfsStatus = kExitIoError;
      std::cerr << "nvar: export: " << r.Failed.size() << " of the variable files could not be written; "
                << "the rest of the directory is up to date\n";
    }
  }
  if (!O.Edk2.empty()) {
    WriteOutput(O.Edk2, edk2);
    (IsStandardStream(O.Edk2) ? std::cerr : std::cout) << (IsStandardStream(O.Edk2) ? "nvar: export" : O.Edk2)
                                                       << ": edk2 store of " << edk2Size << " bytes"
                                                       << (qcow2 ? " in a qcow2 file" : "") << "\n";
  }
  for (const UnreadableVariable& u : listing.Unreadable) {
    std::cerr << "nvar: export: \"" << NameForMessages(u.Variable.Name) << "\" (" << GuidText(u.Variable.Guid)
              << "): " << EfiStatusName(u.Status) << ", not exported\n";
  }
  if (efivarfsStatus != kExitOk) return efivarfsStatus;
  return listing.Unreadable.empty() ? kExitOk : kExitDriverError;
}

}  // namespace nvar::tool
