// nvar secureboot enroll and the command line of every secureboot
// subcommand, and the explanation of refused writes of
// authenticated variables that `set` and `enroll` print.
#include <CLI/CLI.hpp>

#include <ctime>
#include <iostream>

#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"
#include "tools/secureboot/auth_refusal.h"
#include "tools/image/file_io.h"
#include "tools/image/input_limits.h"
#include "tools/text/guid_alias.h"
#include "tools/image/image_session.h"
#include "tools/cli/phase_check.h"
#include "tools/cli/write_choice_flags.h"
#include "tools/secureboot/key_input.h"
#include "tools/secureboot/key_writes.h"
#include "tools/secureboot/microsoft_keys.h"
#include "tools/secureboot/secure_boot_enroll.h"
#include "tools/secureboot/secure_boot_report.h"
#include "tools/commands/secureboot_commands.h"
#include "tools/image/store_view.h"
#include "tools/text/text_codec.h"
#include "support/little_endian.h"

namespace nvar::tool {
namespace {

// One variable to enrol: its signed file, or the lists to wrap.
struct Enrolment {
  const KeyVariable* Key;
  std::vector<uint8_t> Payload;  // signature lists, when not Signed
  std::vector<uint8_t> Signed;   // a whole .auth file
  size_t Entries = 0;
};

void AddLists(Enrolment& E, const std::vector<uint8_t>& Lists, size_t Entries) {
  E.Payload.insert(E.Payload.end(), Lists.begin(), Lists.end());
  E.Entries += Entries;
}

void AddFiles(Enrolment& E, const std::vector<std::string>& Files, const EFI_GUID& Owner,
              const std::string& Option) {
  for (const std::string& file : Files) {
    const KeyInput in = ReadKeyInput(file, Owner);
    switch (in.Kind) {
      case KeyInputKind::SignedAuth:
        if (Files.size() != 1 || !E.Payload.empty()) {
          throw UsageError(Option + ": a signed .auth file is the whole variable; give it alone");
        }
        E.Signed = in.Bytes;
        break;
      case KeyInputKind::Certificate:
      case KeyInputKind::SignatureLists:
        AddLists(E, in.Bytes, in.Entries);
        break;
      case KeyInputKind::Empty:
        throw UsageError(Option + " " + file + ": the file is empty");
    }
  }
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

int RunSecureBootEnroll(const SecureBootEnrollOptions& O) {
  if (O.Pk.empty()) throw UsageError("enroll needs --pk: the platform key is what ends Setup mode");
  if (!O.MicrosoftFrom.empty() && !O.Microsoft) {
    throw UsageError("--microsoft-from: goes with --microsoft");
  }
  const EFI_GUID owner = OwnerGuid(O.Owner, "--owner");
  Enrolment db{KeyVariableNamed("db"), {}, {}, 0};
  Enrolment dbx{KeyVariableNamed("dbx"), {}, {}, 0};
  Enrolment kek{KeyVariableNamed("KEK"), {}, {}, 0};
  Enrolment pk{KeyVariableNamed("PK"), {}, {}, 0};
  std::vector<std::string> microsoft;
  if (O.Microsoft) {
    const MicrosoftKeys ms = ReadMicrosoftKeys(O.MicrosoftFrom.empty() ? kDebianMicrosoftStore
                                                                       : O.MicrosoftFrom);
    AddLists(kek, ms.Kek, ms.KekEntries);
    AddLists(db, ms.Db, ms.DbEntries);
    microsoft = ms.Subjects;
  }
  AddFiles(db, O.Db, owner, "--db");
  AddFiles(dbx, O.Dbx, owner, "--dbx");
  if (!O.DbxHash.empty()) {
    if (!dbx.Signed.empty()) throw UsageError("--dbx-hash: cannot be added to a signed .auth file");
    const auto hashes = ParseSha256Hashes(O.DbxHash, "--dbx-hash");
    AddLists(dbx, HashList(hashes, owner), hashes.size());
  }
  AddFiles(kek, O.Kek, owner, "--kek");
  AddFiles(pk, {O.Pk}, owner, "--pk");
  for (const Enrolment* e : {&db, &kek}) {
    if (!e->Signed.empty() && O.Microsoft) {
      throw UsageError("--microsoft: cannot be added to a signed .auth file of " +
                       std::string(e->Key->Display));
    }
  }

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
        e->Signed.empty()
            ? UnsignedTimeBasedWrite(NextWriteTime(view, e->Key->Name, KeyVariableGuid(*e->Key)),
                                     e->Payload)
            : e->Signed;
    WriteKeyVariable(*session, "secureboot enroll", *e->Key, kKeyAttributes, data);
    done.push_back(std::string(e->Key->Display) +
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
  for (const std::string& m : microsoft) std::cout << "  Microsoft: " << m << "\n";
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
  const auto phaseCheck = PhaseCheck();

  auto* st = sb->add_subcommand(
      "status", "the mode, whether Secure Boot is on, and every key database decoded, with "
                "warnings; of many images (or directories of them) at once, one line each");
  st->add_option("IMAGE", status.Images, "flash image files or directories of them")->required();
  st->add_option("--phase", statusPhase, "lifecycle before the command (default boot)")
      ->check(phaseCheck);
  st->add_flag("--json", status.Json, "JSON output (one line per image for several)");
  st->add_flag("--strict", status.Strict, "exit status 1 when any warning is raised");
  st->add_option("--known-test-keys", status.KnownTestKeys,
                 "file of SHA-256 certificate fingerprints whose private keys are public");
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
  en->add_flag("--microsoft", enroll.Microsoft,
               "also Microsoft's KEK CA and db CAs, as Debian's OVMF_VARS_4M.ms.fd carries them");
  en->add_option("--microsoft-from", enroll.MicrosoftFrom,
                 "the edk2 store to take Microsoft's certificates from");
  en->add_option("--phase", enrollPhase, "lifecycle before the command (default boot)")
      ->check(phaseCheck);
  AddWriteChoiceFlags(en, enroll.Session.Format, enroll.Session.Force);
  en->callback([&Run, &enroll, &enrollPhase] {
    enroll.Session.Lifecycle = ParsePhase(enrollPhase).value_or(Phase::Boot);
    Run = [&enroll] { return RunSecureBootEnroll(enroll); };
  });

  SecureBootSignOptions& sign = Cli.Sign;
  auto* sg = sb->add_subcommand(
      "sign", "write a signed .auth file (as sign-efi-sig-list does) from a certificate, an "
              ".esl, an empty file (a delete) or --hash entries");
  sg->add_option("INPUT", sign.Input, "certificate (PEM or DER), .esl, or an empty file");
  sg->add_option("--key", sign.Key, "the signer's private key")->required();
  sg->add_option("--cert", sign.Cert, "the signer's certificate")->required();
  sg->add_option("--var", sign.Variable, "variable name (PK, KEK, db, dbx, ...)")->required();
  sg->add_option("--guid", sign.Guid, "vendor GUID (default: the key database's own)");
  sg->add_flag("--append", sign.Append, "an append write");
  sg->add_option("--time", sign.Time, "time stamp \"YYYY-MM-DD HH:MM:SS\" UTC (default now)");
  sg->add_option("--owner", sign.Owner, "SignatureOwner of the entries made (default: a new one)");
  sg->add_option("--hash", sign.Hashes, "SHA-256 entries (64 hex digits each), for dbx");
  sg->add_option("-o,--output", sign.Out, "the .auth file to write")->required();
  sg->callback([&Run, &sign] { Run = [&sign] { return RunSecureBootSign(sign); }; });

  SecureBootUpdateOptions& update = Cli.Update;
  auto* up = sb->add_subcommand(
      "update", "add or remove entries of PK, KEK, db or dbx (or replace PK) through a write "
                "signed with --key that the driver verifies");
  up->add_option("IMAGE", update.Session.Image, "flash image file")->required();
  up->add_option("VAR", update.Variable, "PK, KEK, db, dbx, dbt or dbr")->required();
  up->add_option("--key", update.Key, "private key of the signer (PK for PK and KEK; KEK or PK for the databases)")
      ->required();
  up->add_option("--cert", update.Cert, "the signer's certificate")->required();
  up->add_option("--add", update.Add, "certificates (PEM or DER) or .esl files to add; for PK the new PK");
  up->add_option("--add-hash", update.AddHash, "SHA-256 entries to add (64 hex digits)");
  up->add_option("--remove", update.Remove,
                 "entries to remove: a certificate file, a SHA-256 fingerprint or hash, or an owner GUID");
  up->add_option("--owner", update.Owner, "SignatureOwner of added entries (default: a new one)");
  AddWriteChoiceFlags(up, update.Session.Format, update.Session.Force);
  up->callback([&Run, &update] { Run = [&update] { return RunSecureBootUpdate(update); }; });

  SecureBootResetOptions& reset = Cli.Reset;
  auto* rs = sb->add_subcommand(
      "reset", "back to Setup mode: delete the PK with a write it signs, or without its key "
               "rewrite the image's store without it");
  rs->add_option("IMAGE", reset.Session.Image, "flash image file")->required();
  rs->add_option("--key", reset.Key, "the PK's private key");
  rs->add_option("--cert", reset.Cert, "the PK's certificate");
  rs->add_flag("--all", reset.All, "also delete KEK, db and dbx");
  AddWriteChoiceFlags(rs, reset.Session.Format, reset.Session.Force);
  rs->callback([&Run, &reset] { Run = [&reset] { return RunSecureBootReset(reset); }; });

  SecureBootExportCertsOptions& exportCerts = Cli.ExportCerts;
  auto* ec = sb->add_subcommand(
      "export-certs", "write every certificate of PK, KEK, db and dbx as PEM (LIST-INDEX.pem) "
                      "and the hashes as LIST-hashes.txt");
  ec->add_option("IMAGE", exportCerts.Session.Image, "flash image file")->required();
  ec->add_option("DIR", exportCerts.Directory, "directory to write into (made when missing)")
      ->required();
  ec->callback([&Run, &exportCerts] {
    Run = [&exportCerts] { return RunSecureBootExportCerts(exportCerts); };
  });
}

}  // namespace nvar::tool
