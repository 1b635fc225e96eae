#include "tools/secureboot/secure_boot_report.h"

#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"
#include "tools/image/store_view.h"
#include "tools/cli/tool_error.h"

namespace nvar::tool {
namespace {

std::optional<std::vector<uint8_t>> Read(DriverSession& S, const std::u16string& Name,
                                         const EFI_GUID& Guid, uint32_t* Attributes = nullptr) {
  std::vector<uint8_t> data;
  uint32_t attributes = 0;
  if (EFI_ERROR(S.GetVariable(Name, Guid, &attributes, &data))) return std::nullopt;
  if (Attributes) *Attributes = attributes;
  return data;
}

std::optional<uint8_t> FirstByte(DriverSession& S, const std::u16string& Name,
                                 const EFI_GUID& Guid) {
  const auto data = Read(S, Name, Guid);
  if (!data || data->empty()) return std::nullopt;
  return (*data)[0];
}

// The store holds the variable even where the services hide it (a
// boot-service variable at runtime).
bool StoreHolds(DriverSession& S, const std::u16string& Name, const EFI_GUID& Guid) {
  const auto flash = S.FlashContent();
  try {
    const StoreView view(flash, ScanImage(flash));
    return !view.OriginOf(Name, Guid).empty();
  } catch (const ToolError&) {
    return false;
  }
}

std::string ModeName(uint8_t Mode) {
  switch (Mode) {
    case 0: return "User";
    case 1: return "Setup";
    case 2: return "Audit";
    case 3: return "Deployed";
    default: return "unknown (" + std::to_string(Mode) + ")";
  }
}

const KeyDatabaseState* Database(const SecureBootReport& R, const std::string& Name) {
  for (const KeyDatabaseState& d : R.Databases) {
    if (d.Name == Name) return &d;
  }
  return nullptr;
}

void AddMeaning(SecureBootReport& R) {
  if (!R.AuthenticatedWritesOn) {
    R.Warnings.push_back(
        "authenticated writes are off: the store has no \"VendorKeysNv\", so the driver does not "
        "start its signature service and refuses every write of PK, KEK, db and dbx "
        "(EFI_UNSUPPORTED); images made by nvar create have it");
  }
  if (!R.ModeStored) {
    R.Notes.push_back("the store has no \"DeploymentModeNv\": the driver runs in User mode");
  }
  if (!R.PlatformKeyEnrolled) {
    R.Notes.push_back("no PK enrolled: keys can be enrolled without signatures; Secure Boot is "
                      "off until a PK is enrolled");
  } else if (R.Mode == "User") {
    R.Notes.push_back("PK enrolled: every change of PK, KEK, db and dbx must be signed (KEK and "
                      "PK by the PK, db and dbx by a KEK or the PK)");
  }
  if (R.Mode == "Audit" || R.Mode == "Deployed") {
    R.Notes.push_back(R.Mode + " mode comes from the stored \"DeploymentModeNv\"; the driver "
                      "never moves into or out of it by itself");
  }
  // Setup and Audit mode hold no PK, User and Deployed mode hold one: a
  // stored mode that says otherwise contradicts the keys beside it.
  const bool modeWithoutPk = R.Mode == "Setup" || R.Mode == "Audit";
  if (R.ModeStored && (R.Mode == "User" || R.Mode == "Deployed" || modeWithoutPk) &&
      R.PlatformKeyEnrolled == modeWithoutPk) {
    R.Warnings.push_back(
        "the stored mode contradicts the keys: \"DeploymentModeNv\" says " + R.Mode + " mode, "
        "which has " + (modeWithoutPk ? "no PK, but a PK is enrolled" : "a PK, but none is enrolled") +
        "; the firmware that wrote this store ran in " + (modeWithoutPk ? "User" : "Setup") +
        " mode (import --provision from an edk2 store sets the mode from its PK)");
  }
  if (R.PlatformKeyEnrolled && R.SecureBoot.value_or(0) == 0) {
    R.Warnings.push_back(
        R.SecureBootActivation
            ? "Secure Boot is off although a PK is enrolled"
            : "Secure Boot is off although a PK is enrolled: byte 0 of \"SecureBootSetup\" "
              "switches its activation off");
  }
  const KeyDatabaseState* dbx = Database(R, "dbx");
  bool dbxUseful = false;
  if (dbx != nullptr && dbx->Present) {
    for (const DecodedList& list : dbx->Decoded.Lists) {
      for (const DecodedEntry& e : list.Entries) {
        if (e.Certificate || !IsPlaceholderHash(e.Hash)) dbxUseful = true;
      }
    }
  }
  const KeyDatabaseState* db = Database(R, "db");
  const bool keysInUse = R.PlatformKeyEnrolled || (db != nullptr && db->Present);
  if (keysInUse && !dbxUseful) {
    R.Warnings.push_back("dbx is empty or holds only placeholder entries: nothing known to be "
                         "bad is refused at boot; enrol the current revocation list");
  }
  for (const KeyDatabaseState& d : R.Databases) {
    if (!d.Present) continue;
    for (std::string& w : DatabaseWarnings(d.Name, d.Decoded)) R.Warnings.push_back(std::move(w));
  }
}

}  // namespace

const std::vector<KeyVariable>& KeyVariables() {
  static const std::vector<KeyVariable> kList = {
      {u"PK", "PK", false},  {u"KEK", "KEK", false}, {u"db", "db", true},
      {u"dbx", "dbx", true}, {u"dbt", "dbt", true},  {u"dbr", "dbr", true},
  };
  return kList;
}

const KeyVariable* FindKeyVariable(const std::u16string& Name, const EFI_GUID& Guid) {
  for (const KeyVariable& k : KeyVariables()) {
    const EFI_GUID& g = k.Security ? EFI_IMAGE_SECURITY_DATABASE_GUID : EFI_GLOBAL_VARIABLE;
    if (Name == k.Name && GuidEqual(&Guid, &g)) return &k;
  }
  if (GuidEqual(&Guid, &EFI_IMAGE_SECURITY_DATABASE_GUID)) return &KeyVariables()[2];
  return nullptr;
}

SecureBootReport ReadSecureBootReport(DriverSession& S, std::time_t Now) {
  SecureBootReport r;
  const auto mode = FirstByte(S, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID);
  r.ModeStored = mode.has_value();
  r.Mode = ModeName(mode.value_or(0));
  r.SetupMode = FirstByte(S, u"SetupMode", EFI_GLOBAL_VARIABLE);
  r.SecureBoot = FirstByte(S, u"SecureBoot", EFI_GLOBAL_VARIABLE);
  const auto vendorKeys = FirstByte(S, u"VendorKeysNv", VENDOR_KEYS_NV_GUID);
  r.AuthenticatedWritesOn = vendorKeys.has_value() || StoreHolds(S, u"VendorKeysNv", VENDOR_KEYS_NV_GUID);
  r.VendorKeys = vendorKeys.value_or(1);
  r.SecureBootActivation = FirstByte(S, u"SecureBootSetup", SECURE_BOOT_SETUP_GUID).value_or(1) == 1;
  for (const KeyVariable& k : KeyVariables()) {
    KeyDatabaseState d;
    d.Name = k.Display;
    const auto data =
        Read(S, k.Name, k.Security ? EFI_IMAGE_SECURITY_DATABASE_GUID : EFI_GLOBAL_VARIABLE,
             &d.Attributes);
    d.Present = data.has_value();
    if (data) d.Decoded = DecodeSignatureLists(*data, Now);
    if (d.Name == "PK") {
      r.PlatformKeyEnrolled =
          d.Present && (d.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
    }
    r.Databases.push_back(std::move(d));
  }
  AddMeaning(r);
  return r;
}

void PrintSecureBootReport(std::ostream& Out, const SecureBootReport& R) {
  Out << "mode:            " << R.Mode << (R.ModeStored ? "" : " (no \"DeploymentModeNv\")")
      << "\n";
  Out << "SetupMode:       " << (R.SetupMode ? std::to_string(*R.SetupMode) : "not published")
      << "\n";
  Out << "Secure Boot:     " << (R.SecureBoot.value_or(0) == 1 ? "on" : "off") << "\n";
  Out << "PK enrolled:     " << (R.PlatformKeyEnrolled ? "yes" : "no") << "\n";
  Out << "VendorKeys:      " << int(R.VendorKeys)
      << (R.VendorKeys ? " (the keys are the vendor's)" : " (keys were changed by the owner)")
      << "\n";
  Out << "authenticated writes: " << (R.AuthenticatedWritesOn ? "on" : "off") << "\n";
  for (const KeyDatabaseState& d : R.Databases) {
    Out << d.Name << ":";
    if (!d.Present) {
      Out << " not set\n";
      continue;
    }
    Out << "\n";
    PrintDatabase(Out, d.Decoded, "  ");
  }
  for (const std::string& n : R.Notes) Out << "note: " << n << "\n";
  for (const std::string& w : R.Warnings) Out << "warning: " << w << "\n";
}

nlohmann::json SecureBootReportJson(const SecureBootReport& R) {
  nlohmann::json dbs = nlohmann::json::object();
  for (const KeyDatabaseState& d : R.Databases) {
    dbs[d.Name] = d.Present ? DatabaseJson(d.Decoded) : nlohmann::json(nullptr);
  }
  nlohmann::json j = {{"mode", R.Mode},
                      {"mode_stored", R.ModeStored},
                      {"setup_mode", R.SetupMode ? nlohmann::json(*R.SetupMode) : nullptr},
                      {"secure_boot", R.SecureBoot.value_or(0) == 1},
                      {"platform_key_enrolled", R.PlatformKeyEnrolled},
                      {"vendor_keys", R.VendorKeys},
                      {"authenticated_writes", R.AuthenticatedWritesOn},
                      {"databases", dbs},
                      {"notes", R.Notes},
                      {"warnings", R.Warnings}};
  return j;
}

}  // namespace nvar::tool
