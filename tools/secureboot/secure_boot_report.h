// What `nvar secureboot status` reports: the mode the driver holds and what
// it means for a user, whether Secure Boot would be on, the vendor-keys
// state, every key database decoded, and the warnings a user must act on.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/image/driver_session.h"
#include "tools/formats/signature_list_decode.h"
#include "tools/secureboot/known_test_keys.h"

namespace nvar::tool {

struct KeyDatabaseState {
  std::string Name;   // "PK", "KEK", "db", ...
  bool Present = false;
  uint32_t Attributes = 0;
  DecodedDatabase Decoded;
};

struct SecureBootReport {
  std::string Mode;           // "Setup", "User", "Audit", "Deployed", or "unknown (N)"
  bool ModeStored = false;    // "DeploymentModeNv" exists
  std::optional<uint8_t> SetupMode;   // as published
  std::optional<uint8_t> SecureBoot;  // as published
  bool PlatformKeyEnrolled = false;
  bool SecureBootActivation = true;   // byte 0 of "SecureBootSetup" (1 when missing)
  uint8_t VendorKeys = 1;             // "VendorKeysNv" (1 when missing)
  std::optional<uint8_t> ModeValue;   // "DeploymentModeNv" as stored
  bool AuthenticatedWritesOn = false; // "VendorKeysNv" exists
  std::vector<KeyDatabaseState> Databases;
  std::vector<std::string> Notes;     // what the state means
  std::vector<std::string> Warnings;  // what a user must act on
};

// Reads every variable of the report through the driver's services. Keys
// lists the certificates whose private keys are public (null: the built-in
// ones).
SecureBootReport ReadSecureBootReport(DriverSession& Session, std::time_t Now,
                                      const KnownTestKeys* Keys = nullptr);

// What the VendorKeys value means, after the value ("1: no key has been
// changed ...").
std::string VendorKeysText(uint8_t VendorKeys);

void PrintSecureBootReport(std::ostream& Out, const SecureBootReport& R);
nlohmann::json SecureBootReportJson(const SecureBootReport& R);

// The key database variables of the report: name and vendor GUID.
struct KeyVariable {
  const char16_t* Name;
  const char* Display;
  bool Security;  // under EFI_IMAGE_SECURITY_DATABASE_GUID, else global
};
const std::vector<KeyVariable>& KeyVariables();

// A key database variable by its name and vendor, or null.
const KeyVariable* FindKeyVariable(const std::u16string& Name, const EFI_GUID& Guid);

}  // namespace nvar::tool
