// The `nvar secureboot` commands: status, enroll, sign, update, reset and
// export-certs.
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
  SessionOptions Session;           // Session.Image unused: see Images
  std::vector<std::string> Images;  // image files, or directories of them
  bool Json = false;
  bool Strict = false;              // exit status 1 when any warning is raised
  std::string KnownTestKeys;        // file of SHA-256 fingerprints with public private keys
};

struct SecureBootEnrollOptions {
  SessionOptions Session;
  std::string Pk;                    // certificate (PEM/DER) or .auth file
  std::vector<std::string> Kek;      // certificates, or one .auth file
  std::vector<std::string> Db;
  std::vector<std::string> Dbx;      // certificates, or one .auth file
  std::vector<std::string> DbxHash;  // SHA-256 hashes, hex
  std::string Owner;                 // SignatureOwner GUID; empty: a new random one
  bool Microsoft = false;            // add Microsoft's KEK and db certificates
  std::string MicrosoftFrom;         // the edk2 store they are read from
};

// A signed write of a key database (or any time-based variable) made
// offline: an .auth file as sign-efi-sig-list writes it.
struct SecureBootSignOptions {
  std::string Key;    // private key (PEM or DER)
  std::string Cert;   // its certificate
  std::string Variable;
  std::string Guid;   // empty: the key database's own, else required
  bool Append = false;
  std::string Time;   // "YYYY-MM-DD HH:MM:SS" UTC; empty: now
  std::string Owner;  // SignatureOwner of entries made here
  std::vector<std::string> Hashes;  // SHA-256 entries (64 hex digits each)
  std::string Input;  // certificate, .esl or empty file; may be absent with Hashes
  std::string Out;
};

// Adding and removing entries of PK, KEK, db or dbx on an image, through a
// write signed with the given key that the driver verifies.
struct SecureBootUpdateOptions {
  SessionOptions Session;
  std::string Variable;
  std::string Key;
  std::string Cert;
  std::vector<std::string> Add;      // certificates or .esl files
  std::vector<std::string> AddHash;  // SHA-256 entries
  std::vector<std::string> Remove;   // certificate files, SHA-256 or owner GUIDs
  std::string Owner;
};

// Back to Setup mode: with the PK's key through signed deletes, without it
// by rewriting the store.
struct SecureBootResetOptions {
  SessionOptions Session;
  std::string Key;
  std::string Cert;
  bool All = false;  // also KEK, db and dbx
};

struct SecureBootExportCertsOptions {
  SessionOptions Session;
  std::string Directory;
};

int RunSecureBootStatus(const SecureBootStatusOptions& O);
int RunSecureBootEnroll(const SecureBootEnrollOptions& O);
int RunSecureBootSign(const SecureBootSignOptions& O);
int RunSecureBootUpdate(const SecureBootUpdateOptions& O);
int RunSecureBootReset(const SecureBootResetOptions& O);
int RunSecureBootExportCerts(const SecureBootExportCertsOptions& O);

// What the command line fills in; owned by the caller for one parse.
struct SecureBootCli {
  SecureBootStatusOptions Status;
  SecureBootEnrollOptions Enroll;
  SecureBootSignOptions Sign;
  SecureBootUpdateOptions Update;
  SecureBootResetOptions Reset;
  SecureBootExportCertsOptions ExportCerts;
  std::string StatusPhase = "boot";
  std::string EnrollPhase = "boot";
};

// Adds the `secureboot` subcommands to App; the chosen one is stored into
// Run.
void AddSecureBootCommands(CLI::App& App, std::function<int()>& Run, SecureBootCli& Cli);

// Why the driver refused this write of an authenticated or Secure Boot
// variable, in a user's words (empty when the status says it all).
std::string ExplainRefusedWrite(DriverSession& Session, const std::u16string& Name,
                                const EFI_GUID& Guid, uint32_t Attributes,
                                const std::vector<uint8_t>& Data, EFI_STATUS Status);

}  // namespace nvar::tool
