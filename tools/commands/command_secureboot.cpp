// nvar secureboot status | enroll, and the explanation of refused writes of
// authenticated variables that `set` and `enroll` print.
#include <CLI/CLI.hpp>

#include <ctime>
#include <iostream>
#include <random>

#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"
#include "tools/secureboot/auth_refusal.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/text/guid_alias.h"
#include "tools/image/image_session.h"
#include "tools/image/write_guard.h"
#include "tools/secureboot/secure_boot_enroll.h"
#include "tools/secureboot/secure_boot_report.h"
#include "tools/commands/secureboot_commands.h"
#include "tools/image/store_view.h"
#include "tools/text/text_codec.h"
#include "support/little_endian.h"

namespace nvar::tool {
namespace {

constexpr uint32_t kKeyAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                    EFI_VARIABLE_RUNTIME_ACCESS |
                                    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

EFI_GUID RandomOwner() {
  std::random_device random;
  EFI_GUID g{};
  auto* bytes = reinterpret_cast<uint8_t*>(&g);
  for (size_t i = 0; i < sizeof(g); ++i) bytes[i] = static_cast<uint8_t>(random());
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant
  return g;
}

// One variable to enrol: its signed file, or the lists to wrap.
struct Enrolment {
  const char16_t* Name;
  const char* Display;
  const EFI_GUID* Guid;
  std::vector<uint8_t> Payload;  // signature lists, when not Signed
  std::vector<uint8_t> Signed;   // a whole .auth file
  size_t Entries = 0;
};

void AddFiles(Enrolment& E, const std::vector<std::string>& Files, const EFI_GUID& Owner,
              const std::string& Option) {
  for (const std::string& file : Files) {
    const std::vector<uint8_t> bytes = ReadWholeFile(file, kExitUsage, kMaxValueBytes, kValueLimitText);
    if (const auto der = CertificateDer(bytes)) {
      const auto list = CertificateList(*der, Owner);
      E.Payload.insert(E.Payload.end(), list.begin(), list.end());
      ++E.Entries;
    } else if (IsTimeBasedAuthFile(bytes)) {
      if (Files.size() != 1) {
        throw UsageError(Option + ": a signed .auth file is the whole variable; give it alone");
      }
      E.Signed = bytes;
    } else {
      throw UsageError(Option + " " + file +
                       ": neither a certificate (PEM or DER) nor a signed .auth file");
    }
  }
}

std::vector<std::vector<uint8_t>> ParseHashes(const std::vector<std::string>& Hex) {
  std::vector<std::vector<uint8_t>> out;
  for (const std::string& h : Hex) {
    const auto bytes = ParseHex(h);
    if (!bytes || bytes->size() != 32) {
      throw UsageError("--dbx-hash: a SHA-256 hash is 64 hex digits");
    }
    out.push_back(*bytes);
  }
  return out;
}

// The time a new write of a stored variable needs: now, or one second after
// the stored time when the clock is behind it.
uint64_t WriteTime(const StoreView& View, const std::u16string& Name, const EFI_GUID& Guid) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  if (const auto auth = View.AuthOf(Name, Guid)) {
    const uint64_t stored = LoadLe64(auth->TimeValue);
    if (stored >= now) return stored + 1;
  }
  return now;
}

}  // namespace

std::string ExplainRefusedWrite(DriverSession& Session, const std::u16string& Name,
                                const EFI_GUID& Guid, uint32_t Attributes,
                                const std::vector<uint8_t>& Data, EFI_STATUS Status) {
  RefusedWrite w;
  w.Name = Name;
  w.Guid = Guid;
  w.Attributes = Attributes;
  w.Data = &Data;
  std::vector<uint8_t> current;
  w.Exists = !EFI_ERROR(Session.GetVariable(Name, Guid, &w.StoredAttributes, &current));
  const std::span<const uint8_t> flash = Session.FlashView();
  try {
    const StoreView view(flash, ScanImage(flash));
    if (const auto auth = view.AuthOf(Name, Guid)) w.StoredTime = LoadLe64(auth->TimeValue);
  } catch (const ToolError&) {
  }
  std::vector<uint8_t> vendorKeys;
  w.AuthenticatedWritesOn =
      !EFI_ERROR(Session.GetVariable(u"VendorKeysNv", VENDOR_KEYS_NV_GUID, nullptr, &vendorKeys));
  return RefusalReason(w, Status);
}

int RunSecureBootStatus(const SecureBootStatusOptions& O) {
  LoadedImage image = LoadImage(O.Session.Image, false, LockMode::Shared);
  auto session = BootDriverReadOnly(image, O.Session.Lifecycle);
  const SecureBootReport report = ReadSecureBootReport(*session, std::time(nullptr));
  if (O.Json) {
    std::cout << SecureBootReportJson(report).dump(2) << "\n";
  } else {
    PrintSecureBootReport(std::cout, report);
  }
  return kExitOk;
}

int RunSecureBootEnroll(const SecureBootEnrollOptions& O) {
  if (O.Pk.empty()) throw UsageError("enroll needs --pk: the platform key is what ends Setup mode");
  EFI_GUID owner{};
  if (O.Owner.empty()) {
    owner = RandomOwner();
  } else if (const auto g = ParseGuidArgument(O.Owner)) {
    owner = *g;
  } else {
    throw UsageError("--owner: not a GUID");
  }
  Enrolment db{u"db", "db", &EFI_IMAGE_SECURITY_DATABASE_GUID, {}, {}, 0};
  Enrolment dbx{u"dbx", "dbx", &EFI_IMAGE_SECURITY_DATABASE_GUID, {}, {}, 0};
  Enrolment kek{u"KEK", "KEK", &EFI_GLOBAL_VARIABLE, {}, {}, 0};
  Enrolment pk{u"PK", "PK", &EFI_GLOBAL_VARIABLE, {}, {}, 0};
  AddFiles(db, O.Db, owner, "--db");
  AddFiles(dbx, O.Dbx, owner, "--dbx");
  if (!O.DbxHash.empty()) {
    if (!dbx.Signed.empty()) throw UsageError("--dbx-hash: cannot be added to a signed .auth file");
    const auto hashes = ParseHashes(O.DbxHash);
    const auto list = HashList(hashes, owner);
    dbx.Payload.insert(dbx.Payload.end(), list.begin(), list.end());
    dbx.Entries += hashes.size();
  }
  AddFiles(kek, O.Kek, owner, "--kek");
  AddFiles(pk, {O.Pk}, owner, "--pk");

  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive, O.Session.Force);
  auto session = BootDriver(image, O.Session.Lifecycle);
  const SecureBootReport state = ReadSecureBootReport(*session, std::time(nullptr));
  if (state.PlatformKeyEnrolled) {
    throw DriverError("secureboot enroll: refused, nothing was written: the platform is in " +
                          state.Mode +
                          " mode with a PK enrolled, so every key must be signed by the PK or a "
                          "KEK; write signed .auth files with nvar set, or delete the PK with a "
                          "signed empty update first",
                      EFI_SECURITY_VIOLATION);
  }
  if (!state.AuthenticatedWritesOn) {
    throw DriverError("secureboot enroll: refused, nothing was written: authenticated writes are "
                      "off: the store has no \"VendorKeysNv\", so the driver does not start its "
                      "signature service",
                      EFI_UNSUPPORTED);
  }
  const auto flash = session->FlashContent();
  const StoreView view(flash, ScanImage(flash));
  std::vector<std::string> done;
  for (Enrolment* e : {&db, &dbx, &kek, &pk}) {
    if (e->Payload.empty() && e->Signed.empty()) continue;
    const std::vector<uint8_t> data =
        e->Signed.empty() ? UnsignedTimeBasedWrite(WriteTime(view, e->Name, *e->Guid), e->Payload)
                          : e->Signed;
    const EFI_STATUS s = session->SetVariable(e->Name, *e->Guid, kKeyAttributes, data);
    if (EFI_ERROR(s)) {
      const std::string why = ExplainRefusedWrite(*session, e->Name, *e->Guid, kKeyAttributes, data, s);
      throw DriverError("secureboot enroll: " + std::string(e->Display) +
                            " refused, nothing was written" + (why.empty() ? "" : ": " + why),
                        s);
    }
    done.push_back(std::string(e->Display) +
                   (e->Signed.empty() ? " (" + std::to_string(e->Entries) +
                                            (e->Entries == 1 ? " entry)" : " entries)")
                                      : " (signed file)"));
  }
  // The driver has moved the mode and "SecureBoot" with the write of PK.
  const SecureBootReport now = ReadSecureBootReport(*session, std::time(nullptr));
  SaveImage(image, *session);
  std::cout << "enrolled";
  for (size_t i = 0; i < done.size(); ++i) std::cout << (i ? ", " : " ") << done[i];
  std::cout << "\n";
  std::cout << "mode: " << now.Mode << ", Secure Boot " << (now.SecureBoot.value_or(0) ? "on" : "off")
            << "\n";
  return kExitOk;
}

void AddSecureBootCommands(CLI::App& App, std::function<int()>& Run, SecureBootCli& Cli) {
  SecureBootStatusOptions& status = Cli.Status;
  SecureBootEnrollOptions& enroll = Cli.Enroll;
  std::string& statusPhase = Cli.StatusPhase;
  std::string& enrollPhase = Cli.EnrollPhase;
  auto* sb = App.add_subcommand("secureboot", "Secure Boot: the mode and the key databases");
  sb->require_subcommand(1);
  const auto phaseCheck = CLI::IsMember({"boot", "locked", "runtime"});

  auto* st = sb->add_subcommand("status", "the mode, whether Secure Boot is on, and every key "
                                          "database decoded, with warnings");
  st->add_option("IMAGE", status.Session.Image, "flash image file")->required();
  st->add_option("--phase", statusPhase, "lifecycle before the command (default boot)")
      ->check(phaseCheck);
  st->add_flag("--json", status.Json, "JSON output");
  st->callback([&Run, &status, &statusPhase] {
    status.Session.Lifecycle = ParsePhase(statusPhase).value_or(Phase::Boot);
    Run = [&status] { return RunSecureBootStatus(status); };
  });

  auto* en = sb->add_subcommand(
      "enroll", "in Setup mode: enrol db, dbx, KEK and then PK from certificates (PEM or DER) "
                "or signed .auth files; the image ends in User mode");
  en->add_option("IMAGE", enroll.Session.Image, "flash image file")->required();
  en->add_option("--pk", enroll.Pk, "platform key certificate, or PK.auth")->required();
  en->add_option("--kek", enroll.Kek, "key exchange key certificates, or KEK.auth");
  en->add_option("--db", enroll.Db, "allowed-signature certificates, or db.auth");
  en->add_option("--dbx", enroll.Dbx, "forbidden certificates, or dbx.auth");
  en->add_option("--dbx-hash", enroll.DbxHash, "forbidden SHA-256 hashes (64 hex digits each)");
  en->add_option("--owner", enroll.Owner, "SignatureOwner GUID of the entries (default: a new one)");
  en->add_option("--phase", enrollPhase, "lifecycle before the command (default boot)")
      ->check(phaseCheck);
  en->add_flag("--format", enroll.Session.Format,
               kFormatWriteHelp);
  en->add_flag("--force", enroll.Session.Force, kForceWriteHelp);
  en->callback([&Run, &enroll, &enrollPhase] {
    enroll.Session.Lifecycle = ParsePhase(enrollPhase).value_or(Phase::Boot);
    Run = [&enroll] { return RunSecureBootEnroll(enroll); };
  });
}

}  // namespace nvar::tool
