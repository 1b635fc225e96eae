// nvar secureboot sign | update | reset: signed writes of the key
// databases made with the user's own keys, and the way back to Setup mode.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "nvar/secure_boot_guids.h"
#include "tools/commands/secureboot_commands.h"
#include "tools/formats/efi_time.h"
#include "tools/image/file_io.h"
#include "tools/image/image_session.h"
#include "tools/image/store_rebuild.h"
#include "tools/secureboot/auth_signing.h"
#include "tools/secureboot/factory_state.h"
#include "tools/secureboot/key_input.h"
#include "tools/secureboot/key_writes.h"
#include "tools/secureboot/secure_boot_enroll.h"
#include "tools/secureboot/signature_list_edit.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

std::string EntriesText(size_t N) { return std::to_string(N) + (N == 1 ? " entry" : " entries"); }

std::string TimeText(const EfiTimeBytes& T) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u",
                unsigned(T[0] | (T[1] << 8)), T[2], T[3], T[4], T[5], T[6]);
  return text;
}

const KeyVariable& KeyDatabaseArgument(const std::string& Name) {
  const KeyVariable* k = KeyVariableNamed(Name);
  if (k == nullptr) throw UsageError("\"" + Name + "\": not one of PK, KEK, db, dbx, dbt, dbr");
  return *k;
}

}  // namespace

int RunSecureBootSign(const SecureBootSignOptions& O) {
  const auto ucs2 = Utf8ToUcs2(O.Variable);
  if (!ucs2 || ucs2->empty()) throw UsageError("--var: not a variable name");
  const std::u16string name = *ucs2;
  EFI_GUID guid{};
  if (!O.Guid.empty()) {
    const auto g = ParseGuidArgument(O.Guid);
    if (!g) throw UsageError("--guid: not a GUID");
    guid = *g;
  } else if (const KeyVariable* k = KeyVariableNamed(O.Variable)) {
    guid = KeyVariableGuid(*k);
  } else {
    throw UsageError("sign \"" + O.Variable + "\": not a key database, so --guid is needed");
  }
  if (O.Input.empty() && O.Hashes.empty()) {
    throw UsageError("sign needs INPUT (a certificate, an .esl, or an empty file for a delete) or --hash");
  }
  const EFI_GUID owner = OwnerGuid(O.Owner, "--owner");
  std::vector<uint8_t> payload;
  size_t entries = 0;
  if (!O.Input.empty()) {
    const KeyInput in = ReadKeyInput(O.Input, owner);
    if (in.Kind == KeyInputKind::SignedAuth) {
      throw UsageError("sign " + O.Input + ": already a signed .auth file");
    }
    payload = in.Bytes;
    entries = in.Entries;
  }
  if (!O.Hashes.empty()) {
    const auto hashes = ParseSha256Hashes(O.Hashes, "--hash");
    const auto list = HashList(hashes, owner);
    payload.insert(payload.end(), list.begin(), list.end());
    entries += hashes.size();
  }
  EfiTimeBytes time{};
  if (O.Time.empty()) {
    time = EfiTimeFromSeconds(static_cast<uint64_t>(std::time(nullptr)));
  } else if (const auto t = ParseEfiTimeText(O.Time)) {
    time = *t;
  } else {
    throw UsageError("--time: \"YYYY-MM-DD HH:MM:SS\" (UTC), a real date from 1970 on");
  }
  for (const std::string* in : {&O.Key, &O.Cert, &O.Input}) {
    std::error_code error;
    if (!in->empty() && std::filesystem::equivalent(O.Out, *in, error)) {
      throw UsageError("sign -o " + O.Out + ": that is an input file; it would be overwritten");
    }
  }
  const AuthSigner signer(O.Key, O.Cert);
  const uint32_t attributes = kKeyAttributes | (O.Append ? EFI_VARIABLE_APPEND_WRITE : 0u);
  WriteFileAtomically(O.Out, signer.Sign(name, guid, attributes, time, payload));
  std::cout << O.Out << ": " << (O.Append ? "append to " : "") << O.Variable << ", "
            << (payload.empty() ? std::string(O.Append ? "nothing added" : "a delete")
                                : EntriesText(entries))
            << ", time " << TimeText(time) << " UTC\n";
  return kExitOk;
}

int RunSecureBootUpdate(const SecureBootUpdateOptions& O) {
  const KeyVariable& k = KeyDatabaseArgument(O.Variable);
  const bool pk = O.Variable == "PK";
  if (O.Add.empty() && O.AddHash.empty() && O.Remove.empty()) {
    throw UsageError("update needs --add, --add-hash or --remove");
  }
  if (pk && (!O.Remove.empty() || !O.AddHash.empty() || O.Add.size() != 1)) {
    throw UsageError("update PK: PK holds one certificate: give the new one as the only --add "
                     "(use secureboot reset to remove the PK)");
  }
  const EFI_GUID owner = OwnerGuid(O.Owner, "--owner");
  std::vector<uint8_t> added;
  size_t addedEntries = 0;
  for (const std::string& file : O.Add) {
    const KeyInput in = ReadKeyInput(file, owner);
    if (in.Kind != KeyInputKind::Certificate && in.Kind != KeyInputKind::SignatureLists) {
      throw UsageError("--add " + file + ": a certificate (PEM or DER) or an .esl is needed");
    }
    added.insert(added.end(), in.Bytes.begin(), in.Bytes.end());
    addedEntries += in.Entries;
  }
  if (!O.AddHash.empty()) {
    const auto hashes = ParseSha256Hashes(O.AddHash, "--add-hash");
    const auto list = HashList(hashes, owner);
    added.insert(added.end(), list.begin(), list.end());
    addedEntries += hashes.size();
  }
  if (pk && addedEntries != 1) throw UsageError("update PK: the new PK must be one certificate");
  std::vector<SignatureMatch> matches;
  for (const std::string& m : O.Remove) matches.push_back(ParseSignatureMatch(m));
  const AuthSigner signer(O.Key, O.Cert);

  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive, O.Session.Force);
  auto session = BootDriver(image, O.Session.Lifecycle);
  const EFI_GUID& guid = KeyVariableGuid(k);
  std::vector<uint8_t> current;
  const bool exists = !EFI_ERROR(session->GetVariable(k.Name, guid, nullptr, &current));
  std::vector<uint8_t> payload;
  uint32_t attributes = kKeyAttributes;
  size_t removed = 0;
  if (matches.empty() && !pk) {
    // Additions alone are an append: the driver drops what it holds already.
    attributes |= EFI_VARIABLE_APPEND_WRITE;
    payload = added;
  } else {
    if (!matches.empty()) {
      if (!exists) throw UsageError("update " + O.Variable + ": not set, nothing to remove");
      if (!CountSignatures(current)) {
        throw UsageError("update " + O.Variable + ": refused, nothing was written: the stored "
                         "value is not whole signature lists, so removing entries could lose "
                         "bytes; write it anew with secureboot sign and set");
      }
      const ListEdit edit = RemoveSignatures(current, matches);
      if (!edit.Unmatched.empty()) {
        std::string list;
        for (const std::string& u : edit.Unmatched) list += (list.empty() ? "" : ", ") + u;
        throw UsageError("update " + O.Variable + ": refused, nothing was written: --remove " +
                         list + " names no entry");
      }
      payload = edit.Lists;
      removed = edit.Removed;
    }
    payload.insert(payload.end(), added.begin(), added.end());
  }
  const auto flash = session->FlashContent();
  const StoreView view(flash, ScanImage(flash));
  const EfiTimeBytes time = EfiTimeFromSeconds(NextWriteTime(view, k.Name, guid));
  const std::vector<uint8_t> data = signer.Sign(k.Name, guid, attributes, time, payload);
  WriteKeyVariable(*session, "secureboot update", k, attributes, data);
  SaveImage(image, *session);
  std::cout << O.Variable << ": ";
  if (pk) {
    std::cout << "replaced by the new certificate";
  } else {
    if (addedEntries > 0) std::cout << "added " << EntriesText(addedEntries);
    if (!matches.empty()) std::cout << (addedEntries > 0 ? ", " : "") << "removed " << EntriesText(removed);
    if (payload.empty()) std::cout << " (now empty: deleted)";
  }
  std::cout << "\n";
  return kExitOk;
}

namespace {

// With the PK's key: dbx, db, KEK and then PK deleted by writes the PK
// signs, each verified by the driver.
void SignedReset(const SecureBootResetOptions& O, const AuthSigner& Signer) {
  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive, O.Session.Force);
  auto session = BootDriver(image, O.Session.Lifecycle);
  std::vector<std::string> deleted;
  std::vector<const KeyVariable*> order;
  if (O.All) order = {KeyVariableNamed("dbx"), KeyVariableNamed("db"), KeyVariableNamed("KEK")};
  order.push_back(KeyVariableNamed("PK"));
  for (const KeyVariable* k : order) {
    const EFI_GUID& guid = KeyVariableGuid(*k);
    if (EFI_ERROR(session->GetVariable(k->Name, guid, nullptr, nullptr))) continue;
    const auto flash = session->FlashContent();
    const StoreView view(flash, ScanImage(flash));
    const EfiTimeBytes time = EfiTimeFromSeconds(NextWriteTime(view, k->Name, guid));
    WriteKeyVariable(*session, "secureboot reset", *k, kKeyAttributes,
                     Signer.Sign(k->Name, guid, kKeyAttributes, time, {}));
    deleted.push_back(k->Display);
  }
  if (deleted.empty() || deleted.back() != "PK") {
    throw UsageError("secureboot reset: no PK is enrolled, nothing was written");
  }
  SaveImage(image, *session);
  std::cout << "deleted";
  for (size_t i = 0; i < deleted.size(); ++i) std::cout << (i ? ", " : " ") << deleted[i];
  std::cout << " with writes signed by the PK\n";
}

bool Dropped(const VariableEntry& V, bool All) {
  for (const char* name : {"PK", "KEK", "db", "dbx"}) {
    const KeyVariable* k = KeyVariableNamed(name);
    if (V.Name == k->Name && GuidEqual(&V.Guid, &KeyVariableGuid(*k))) {
      return std::string(name) == "PK" || All;
    }
  }
  return false;
}

// Without the key: the store rewritten without the keys and with Setup mode
// stored, as only the holder of the image file can do.
void OfflineReset(const SecureBootResetOptions& O) {
  const LoadedImage image = LoadImage(O.Session.Image, O.Session.Format, LockMode::Exclusive, O.Session.Force);
  std::vector<VariableEntry> kept;
  std::vector<std::string> dropped;
  {
    auto session = BootDriver(image, O.Session.Lifecycle);
    VariableListing listing = ReadAllVariables(*session, image);
    if (!listing.Unreadable.empty()) {
      throw DriverError("secureboot reset: refused, nothing was written: the driver does not read "
                        "out \"" + Ucs2ToUtf8(listing.Unreadable.front().Variable.Name) +
                            "\", so a rewritten store would lose it",
                        listing.Unreadable.front().Status);
    }
    for (VariableEntry& v : listing.Variables) {
      if ((v.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;  // published at boot
      if (Dropped(v, O.All)) {
        dropped.push_back(Ucs2ToUtf8(v.Name));
        continue;
      }
      if (v.Name == u"DeploymentModeNv" && GuidEqual(&v.Guid, &DEPLOYMENT_MODE_NV_GUID)) {
        v.Data = {1};  // Setup
      }
      kept.push_back(std::move(v));
    }
  }
  if (std::find(dropped.begin(), dropped.end(), "PK") == dropped.end()) {
    throw UsageError("secureboot reset: no PK is enrolled, nothing was written");
  }
  // A store without "DeploymentModeNv" would run in User mode without a PK:
  // it gets Setup mode stored, as a provisioned store without PK does.
  AddProvisionedSecureBootMode(kept);
  LoadedImage rewritten = image;
  rewritten.Bytes = RewrittenImage(image, kept, "secureboot reset");
  rewritten.Layout = ScanImage(rewritten.Bytes);
  {
    // The driver must load the new store and find no PK in it.
    auto check = BootDriver(rewritten, O.Session.Lifecycle);
    if (!EFI_ERROR(check->GetVariable(u"PK", EFI_GLOBAL_VARIABLE, nullptr, nullptr))) {
      throw ImageError("secureboot reset: the rewritten store still holds a PK; nothing was written");
    }
  }
  AtomicWrite how;
  how.Lock = image.Lock.get();
  WriteFileAtomically(image.Path, rewritten.Bytes, how);
  std::cout << "rewrote the store without";
  for (size_t i = 0; i < dropped.size(); ++i) std::cout << (i ? ", " : " ") << dropped[i];
  std::cout << "; mode: Setup\n"
            << "note: without the PK's key this is an offline rebuild of the image file, which "
               "only its owner can do; firmware would refuse an unsigned delete of the PK\n";
}

}  // namespace

int RunSecureBootReset(const SecureBootResetOptions& O) {
  if (O.Key.empty() != O.Cert.empty()) throw UsageError("reset: --key and --cert go together");
  if (O.Key.empty()) {
    OfflineReset(O);
  } else {
    const AuthSigner signer(O.Key, O.Cert);
    SignedReset(O, signer);
  }
  return kExitOk;
}

}  // namespace nvar::tool
