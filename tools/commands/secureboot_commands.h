// The `nvar secureboot` commands: status and enroll.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/commands/commands.h"

namespace CLI {
class App;
}

namespace nvar::tool {

struct SecureBootStatusOptions {
  SessionOptions Session;
  bool Json = false;
};

struct SecureBootEnrollOptions {
  SessionOptions Session;
  std::string Pk;                    // certificate (PEM/DER) or .auth file
  std::vector<std::string> Kek;      // certificates, or one .auth file
  std::vector<std::string> Db;
  std::vector<std::string> Dbx;      // certificates, or one .auth file
  std::vector<std::string> DbxHash;  // SHA-256 hashes, hex
  std::string Owner;                 // SignatureOwner GUID; empty: a new random one
};

int RunSecureBootStatus(const SecureBootStatusOptions& O);
int RunSecureBootEnroll(const SecureBootEnrollOptions& O);

// What the command line fills in; owned by the caller for one parse.
struct SecureBootCli {
  SecureBootStatusOptions Status;
  SecureBootEnrollOptions Enroll;
  std::string StatusPhase = "boot";
  std::string EnrollPhase = "boot";
};

// Adds `secureboot status` and `secureboot enroll` to App; the chosen one
// is stored into Run.
void AddSecureBootCommands(CLI::App& App, std::function<int()>& Run, SecureBootCli& Cli);

// Why the driver refused this write of an authenticated or Secure Boot
// variable, in a user's words (empty when the status says it all).
std::string ExplainRefusedWrite(DriverSession& Session, const std::u16string& Name,
                                const EFI_GUID& Guid, uint32_t Attributes,
                                const std::vector<uint8_t>& Data, EFI_STATUS Status);

}  // namespace nvar::tool
