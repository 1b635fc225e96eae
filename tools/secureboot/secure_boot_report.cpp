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

// Every certificate of a database with its fingerprint.
std::vector<const DecodedCertificate*> Certificates(const KeyDatabaseState* D) {
  std::vector<const DecodedCertificate*> out;
  if (D == nullptr || !D->Present) return out;
  for (const DecodedList& list : D->Decoded.Lists) {
    for (const DecodedEntry& e : list.Entries) {
      if (e.Certificate) out.push_back(&*e.Certificate);
    }
  }
  return out;
}

void AddPublicKeyWarnings(SecureBootReport& R, const KnownTestKeys& Keys) {
  for (const KeyDatabaseState& d : R.Databases) {
    for (const DecodedCertificate* c : Certificates(&d)) {
      const auto known = Keys.find(c->Sha256Fingerprint);
      if (known == Keys.end()) continue;
      R.Warnings.push_back(d.Name + " certificate \"" + c->Subject + "\" is " + known->second +
                           ": its private key is public, so anyone can sign " +
                           (d.Name == "PK" || d.Name == "KEK" ? "key changes" : "what boots") +
                           "; replace it with your own key");
    }
  }
  const auto pk = Certificates(Database(R, "PK"));
  for (const DecodedCertificate* c : Certificates(Database(R, "db"))) {
    for (const DecodedCertificate* p : pk) {
      if (p->Sha256Fingerprint == c->Sha256Fingerprint) {
        R.Warnings.push_back("the PK certificate \"" + p->Subject + "\" is also a db entry: "
                             "the key that controls every key change also signs what boots; "
                             "keep a separate db key");
      }
    }
  }
}

void AddMicrosoftWarnings(SecureBootReport& R) {
  for (const MicrosoftCa& ca : MicrosoftCas()) {
    const auto certs = Certificates(Database(R, ca.Database));
    const DecodedCertificate* old = nullptr;
    bool successor = false;
    for (const DecodedCertificate* c : certs) {
      if (c->CommonName == ca.Name2011) old = c;
      if (c->CommonName == ca.Name2023) successor = true;
    }
    if (old != nullptr && old->Expired && !successor) {
      R.Warnings.push_back(std::string(ca.Database) + " certificate \"" + ca.Name2011 +
                           "\" expired on " + old->NotAfter + " and its successor \"" +
                           ca.Name2023 + "\" is not enrolled: Microsoft signs new boot loaders "
                           "and revocation updates with the 2023 CAs; add it (nvar secureboot "
                           "update IMAGE " + ca.Database + " --add FILE)");
    }
  }
}

// What the stored state says against itself.
void AddContradictions(SecureBootReport& R) {
  if (R.ModeValue && *R.ModeValue > 3) {
    R.Warnings.push_back("\"DeploymentModeNv\" holds " + std::to_string(*R.ModeValue) +
                         ", which is no mode (0 User, 1 Setup, 2 Audit, 3 Deployed)");
  }
  if (R.VendorKeys > 1) {
    R.Warnings.push_back("\"VendorKeysNv\" holds " + std::to_string(R.VendorKeys) +
                         ", neither 0 nor 1");
  }
  for (const KeyDatabaseState& d : R.Databases) {
    if (!d.Present) continue;
    if ((d.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) == 0) {
      R.Warnings.push_back(d.Name + " is stored without time-based authentication (AT): " +
                           (d.Name == "PK" ? "the driver does not count it as an enrolled PK"
                                           : "firmware that checks signatures cannot update it"));
    }
  }
  if (const KeyDatabaseState* pk = Database(R, "PK"); pk != nullptr && pk->Present) {
    size_t certificates = 0, others = 0;
    for (const DecodedList& list : pk->Decoded.Lists) {
      for (const DecodedEntry& e : list.Entries) ++(e.Certificate ? certificates : others);
    }
    if (certificates != 1 || others != 0) {
      R.Warnings.push_back("PK holds " + std::to_string(certificates) + " certificate(s) and " +
                           std::to_string(others) + " other entries; a PK is exactly one "
                           "X.509 certificate");
    }
  }
  if (!R.PlatformKeyEnrolled && R.SecureBoot.value_or(0) == 1) {
    R.Warnings.push_back("\"SecureBoot\" is published as 1 although no PK is enrolled");
  }
}

void AddMeaning(SecureBootReport& R, const KnownTestKeys& Keys) {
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
  size_t dbxEntries = 0, dbxUseful = 0, emptyInput = 0;
  if (dbx != nullptr && dbx->Present) {
    for (const DecodedList& list : dbx->Decoded.Lists) {
      for (const DecodedEntry& e : list.Entries) {
        ++dbxEntries;
        if (e.Certificate || !IsPlaceholderHash(e.Hash)) ++dbxUseful;
        if (e.Hash == kSha256OfNothing) ++emptyInput;
      }
    }
  }
  const KeyDatabaseState* db = Database(R, "db");
  const bool keysInUse = R.PlatformKeyEnrolled || (db != nullptr && db->Present);
  if (keysInUse && dbxEntries == 0) {
    R.Warnings.push_back("dbx is empty: nothing known to be bad is refused at boot; enrol the "
                         "current revocation list");
  } else if (keysInUse && dbxUseful == 0) {
    R.Warnings.push_back(
        emptyInput == dbxEntries
            ? "dbx holds only the SHA-256 of empty input, a placeholder, not a revocation list: "
              "nothing known to be bad is refused at boot; enrol the current revocation list"
            : "dbx holds only placeholder entries: nothing known to be bad is refused at boot; "
              "enrol the current revocation list");
  }
  for (const KeyDatabaseState& d : R.Databases) {
    if (!d.Present) continue;
    for (std::string& w : DatabaseWarnings(d.Name, d.Decoded)) R.Warnings.push_back(std::move(w));
  }
  AddPublicKeyWarnings(R, Keys);
  AddMicrosoftWarnings(R);
  AddContradictions(R);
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

std::string VendorKeysText(uint8_t VendorKeys) {
  return std::to_string(VendorKeys) +
         (VendorKeys == 1 ? ": no key has been changed under the key-management override since "
                            "the factory state"
          : VendorKeys == 0 ? ": a key was changed under the key-management override since the "
                              "factory state"
                            : ": not a value the driver writes");
}

SecureBootReport ReadSecureBootReport(DriverSession& S, std::time_t Now, const KnownTestKeys* Keys) {
  SecureBootReport r;
  const auto mode = FirstByte(S, u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID);
  r.ModeStored = mode.has_value();
  r.ModeValue = mode;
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
  AddMeaning(r, Keys != nullptr ? *Keys : BuiltInTestKeys());
  return r;
}

void PrintSecureBootReport(std::ostream& Out, const SecureBootReport& R) {
  Out << "mode:            " << R.Mode << (R.ModeStored ? "" : " (no \"DeploymentModeNv\")")
      << "\n";
  Out << "SetupMode:       " << (R.SetupMode ? std::to_string(*R.SetupMode) : "not published")
      << "\n";
  Out << "Secure Boot:     " << (R.SecureBoot.value_or(0) == 1 ? "on" : "off") << "\n";
  Out << "PK enrolled:     " << (R.PlatformKeyEnrolled ? "yes" : "no") << "\n";
  Out << "VendorKeys:      " << VendorKeysText(R.VendorKeys) << "\n";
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
                      {"vendor_keys_meaning", VendorKeysText(R.VendorKeys)},
                      {"authenticated_writes", R.AuthenticatedWritesOn},
                      {"databases", dbs},
                      {"notes", R.Notes},
                      {"warnings", R.Warnings}};
  return j;
}

}  // namespace nvar::tool
