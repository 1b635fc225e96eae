// Secure Boot through the nvar command as users do it: keys from openssl,
// signature lists and signed updates from efitools (direct and detached),
// `secureboot enroll` from PEM and DER certificates, `secureboot status`
// with its warnings, `get --decode`, the refusals in words, and what
// mokutil reads from a runtime efivarfs export.
#include <nlohmann/json.hpp>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

// Drives the command line tool as a child process against image.img in a test directory, with
// certificates, signature lists and signed updates made by openssl and efitools. The steps share
// their state through files in that directory: Key leaves the files of one key pair, Sign reads
// them to make an update, and the tool then takes that update or refuses it. Status reads the
// image back after a change, and ExpectRefusal checks the exit code together with the wording. A
// key pair has to exist before Sign names it, and tests that compare image bytes take their copy
// just before the refused command.
class CliSecureBoot : public CliTest {
 protected:
  // Runs a shell command line in the test directory; it must succeed.
  void Sh(const std::string& Command) {
    // The redirection binds to the last command of an && chain, so what earlier commands in the
    // chain print can still reach r.Err.
    const RunResult r = RunProgram({"sh", "-c", Command + " >/dev/null 2>&1"}, dir_);
    // A fatal assertion leaves just this function, not the test that called it, and GoogleTest
    // allows it only where the function returns void.
    ASSERT_EQ(r.Status, 0) << Command << "\n" << r.Err;
  }
  // Leaves Name.key, Name.crt (PEM), Name.der and Name.esl, the last being a signature list that
  // holds this certificate. The subject sits in single quotes on the shell line, so it must not
  // contain one itself. Extra lands on the openssl req command, not on the two that follow.
  void Key(const std::string& Name, const std::string& Subject, const std::string& Extra = "") {
    Sh("openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj '" + Subject +
       "' -keyout " + Name + ".key -out " + Name + ".crt " + Extra +
       " && openssl x509 -in " + Name + ".crt -outform DER -out " + Name + ".der" +
       " && cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 " + Name + ".crt " +
       Name + ".esl");
  }
  // Signer is a name given to Key earlier. The signature covers the variable name, attributes,
  // time and data, so Var must be the name the update is later written to, and "-a" in Flags has
  // to go with --append there.
  void Sign(const std::string& Var, const std::string& Signer, const std::string& Esl,
            const std::string& Out, const std::string& Time, const std::string& Flags = "") {
    Sh("sign-efi-sig-list " + Flags + " -t '" + Time + "' -k " + Signer + ".key -c " + Signer +
       ".crt " + Var + " " + Esl + " " + Out);
  }
  // Runs the tool again on each call, so the result is the image as it is now and not a cached
  // view.
  nlohmann::json Status() {
    return nlohmann::json::parse(Ok({"secureboot", "status", "image.img", "--json"}).Out);
  }
  // Refusals exit with 1, while usage errors exit with 2. The status name and the sentence are
  // looked for separately, so the text between them is free to change.
  void ExpectRefusal(const std::vector<std::string>& Args, const std::string& StatusName,
                     const std::string& Sentence) {
    const RunResult r = Nvar(Args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Err.find(StatusName), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(Sentence), std::string::npos) << r.Err;
  }
};

// Follows one image from Setup mode through enrolment to User mode, then tries updates that each
// fail for a different reason.
TEST_F(CliSecureBoot, EnrolsEfitoolsFilesAndRefusesBadUpdatesInWords) {
  CreateImage();
  // The pair "other" is not enrolled at first; its list serves as the payload of the append
  // further down.
  for (const char* k : {"PK", "KEK", "db", "other"}) Key(k, std::string("/CN=Owner ") + k + "/");
  // The PK update is signed with the PK's own key, and db is signed with that key as well, before
  // the image knows any of them.
  Sign("PK", "PK", "PK.esl", "PK.auth", "2030-01-01 00:00:01");
  Sign("db", "PK", "db.esl", "db.auth", "2030-01-01 00:00:01");
  // KEK through the detached route: the bundle is signed by openssl.
  Sh("sign-efi-sig-list -t '2030-01-01 00:00:01' -o KEK KEK.esl KEK.bundle && "
     "openssl smime -sign -binary -in KEK.bundle -signer PK.crt -inkey PK.key -outform DER "
     "-md sha256 -out KEK.p7 && "
     "sign-efi-sig-list -t '2030-01-01 00:00:01' -i KEK.p7 KEK KEK.esl KEK.auth");
  // db and KEK go in while no PK is enrolled yet. PK comes last, and the status read after it
  // reports User mode.
  Ok({"set", "image.img", "db", "--guid", "security", "--attrs", "NV,BS,RT,AT", "--file", "db.auth"});
  Ok({"set", "image.img", "KEK", "--attrs", "NV,BS,RT,AT", "--file", "KEK.auth"});
  Ok({"set", "image.img", "PK", "--attrs", "NV,BS,RT,AT", "--file", "PK.auth"});
  nlohmann::json s = Status();
  EXPECT_EQ(s["mode"], "User");
  EXPECT_EQ(s["secure_boot"], true);
  EXPECT_EQ(s["databases"]["KEK"]["lists"][0]["entries"][0]["certificate"]["subject"], "CN=Owner KEK");

  // A verified append in User mode.
  Sign("db", "KEK", "other.esl", "other.auth", "2030-01-01 00:00:02", "-a");
  Ok({"set", "image.img", "db", "--guid", "security", "--attrs", "NV,BS,RT,AT", "--append",
      "--file", "other.auth"});
  // Each .esl file holds one list, and the append puts the list of "other" behind the first one: 1
  // + 1 = 2.
  EXPECT_EQ(Status()["databases"]["db"]["lists"].size(), 2u);

  // The arguments end with the --file flag, so the helper below has just the file name to add.
  const std::vector<std::string> setDb = {"set", "image.img", "db", "--guid", "security",
                                          "--attrs", "NV,BS,RT,AT", "--file"};
  auto with = [&](const std::string& file) {
    std::vector<std::string> a = setDb;
    a.push_back(file);
    return a;
  };
  // db.auth carries 00:00:01, the time db was first written with. The same bytes were accepted
  // before, so it is the time that stops them now.
  ExpectRefusal(with("db.auth"), "EFI_SECURITY_VIOLATION", "the timestamp is not newer than the stored one");
  // The time 00:00:03 is newer than that of both earlier db updates, which leaves the signer as
  // the reason. The key of db is enrolled in db itself, but that gives it no right to change db.
  Sign("db", "db", "db.esl", "selfsigned.auth", "2030-01-01 00:00:03");
  ExpectRefusal(with("selfsigned.auth"), "EFI_SECURITY_VIOLATION",
                "the signature does not verify against the enrolled KEK or PK");
  // 64 bytes of 'x' cannot be read as the time-based authentication header that has to come before
  // the payload.
  WriteFile(Path("junk.auth"), std::string(64, 'x'));
  ExpectRefusal(with("junk.auth"), "EFI_SECURITY_VIOLATION", "does not begin with a time-based");
  ExpectRefusal({"set", "image.img", "SetupMode", "--attrs", "BS,RT", "--hex", "01"},
                "EFI_WRITE_PROTECTED", "cannot be written");
  // Signed by the enrolled PK, flagged as an append and newer than the stored time, so nothing but
  // the append itself is left to refuse.
  Sign("PK", "PK", "PK.esl", "PKa.auth", "2030-01-01 00:00:04", "-a");
  ExpectRefusal({"set", "image.img", "PK", "--attrs", "NV,BS,RT,AT", "--append", "--file", "PKa.auth"},
                "EFI_INVALID_PARAMETER", "PK cannot be appended to");
  // No message quotes the data.
  const RunResult r = Nvar(with("selfsigned.auth"));
  // The payload holds a certificate whose subject contains "Owner", so a message that printed part
  // of it would show the word.
  EXPECT_EQ(r.Err.find("Owner"), std::string::npos);

  // The operating system's view: mokutil reads a runtime export.
  Ok({"export", "image.img", "--efivarfs", "vars", "--phase", "runtime"});
  // The efivar library behind mokutil takes the directory from EFIVARFS_PATH and puts the file
  // name straight after it, hence the slash at the end.
  const RunResult mok = RunProgram({"mokutil", "--sb-state"}, dir_, {{"EFIVARFS_PATH", Path("vars") + "/"}});
  EXPECT_NE(mok.Out.find("SecureBoot enabled"), std::string::npos) << mok.Out << mok.Err;
}

TEST_F(CliSecureBoot, EnrolCommandBuildsTheListsFromPemAndDer) {
  CreateImage();
  {
    // An image without a PK has to look like Setup mode to the operating system too, so this
    // export is made before any key goes in.
    Ok({"export", "image.img", "--efivarfs", "fresh", "--phase", "runtime"});
    const RunResult mok =
        RunProgram({"mokutil", "--sb-state"}, dir_, {{"EFIVARFS_PATH", Path("fresh") + "/"}});
    EXPECT_NE(mok.Out.find("Setup Mode"), std::string::npos) << mok.Out << mok.Err;
  }
  for (const char* k : {"PK", "KEK", "db", "db2"}) Key(k, std::string("/CN=Owner ") + k + "/");
  // 64 hex digits are the 32 bytes of a SHA-256 hash.
  const std::string hash(64, 'a');
  // PEM and DER files are mixed on purpose, also within the repeated --db, so both encodings go
  // through the same option.
  const RunResult enrol = Ok({"secureboot", "enroll", "image.img", "--pk", "PK.crt", "--kek", "KEK.der",
                              "--db", "db.crt", "--db", "db2.der", "--dbx-hash", hash});
  EXPECT_NE(enrol.Out.find("mode: User, Secure Boot on"), std::string::npos) << enrol.Out;
  const nlohmann::json s = Status();
  EXPECT_EQ(s["platform_key_enrolled"], true);
  // Each --db certificate gets a list of its own, so two options make two lists.
  EXPECT_EQ(s["databases"]["db"]["lists"].size(), 2u);
  EXPECT_EQ(s["databases"]["dbx"]["lists"][0]["entries"][0]["hash"], hash);
  EXPECT_EQ(s["databases"]["dbx"]["lists"][0]["type"], "SHA256");
  const RunResult decoded = Ok({"get", "image.img", "db", "--guid", "security", "--decode"});
  // db2 was given second and as DER, so finding it shows that decoding goes past the first list.
  EXPECT_NE(decoded.Out.find("subject:     CN=Owner db2"), std::string::npos) << decoded.Out;
  EXPECT_NE(decoded.Out.find("key:         RSA 2048 bits"), std::string::npos) << decoded.Out;
  // Outside Setup mode it refuses and writes nothing.
  const auto before = ReadFile(Path("image.img"));
  // db.crt is a valid certificate, so the refusal can come only from the PK that is already there.
  ExpectRefusal({"secureboot", "enroll", "image.img", "--pk", "db.crt"}, "EFI_SECURITY_VIOLATION",
                "with a PK enrolled");
  EXPECT_EQ(ReadFile(Path("image.img")), before);
  // Not a certificate: a usage error.
  WriteFile(Path("notacert.pem"), "hello");
  // A PK is still enrolled here, yet the exit code is 2 and not 1: the unreadable certificate is
  // reported ahead of the mode.
  EXPECT_EQ(Nvar({"secureboot", "enroll", "image.img", "--pk", "notacert.pem"}).Status, 2);
}

TEST_F(CliSecureBoot, StatusWarnsAboutKeysAUserMustReplace) {
  CreateImage();
  // The key itself is strong; the warning has to come from the words in the subject.
  Key("PK", "/CN=DO NOT TRUST - AMI Test PK/");
  // Key always makes 2048-bit keys signed with SHA-256, so this certificate is made by hand. It
  // gives cause for two warnings at once, the key length and the SHA-1 signature.
  Sh("openssl req -x509 -newkey rsa:1024 -nodes -sha1 -days 3650 -subj '/CN=Weak KEK/' "
     "-keyout KEK.key -out KEK.crt");
  // A validity of -1 days puts the end date one day before the signing, so the certificate has
  // expired as soon as it exists.
  Sh("openssl req -new -newkey rsa:2048 -nodes -subj '/CN=Old db/' -keyout old.key -out old.csr && "
     "openssl x509 -req -in old.csr -signkey old.key -days -1 -out old.crt");
  // Enrolment succeeds with all three certificates: status warns about such keys, but they are not
  // refused. No --dbx-hash is given, which leaves dbx empty for its own warning.
  Ok({"secureboot", "enroll", "image.img", "--pk", "PK.crt", "--kek", "KEK.crt", "--db", "old.crt"});
  // Secure Boot activation switched off in "SecureBootSetup", with the
  // platform's grant in the same session.
  WriteFile(Path("setup.json"), R"({"version": 2, "variables": [
    {"name": "KovSecureBootAccess", "guid": "40312829-7891-4abd-b200-0c541b061939", "attr": 2, "data": "01"},
    {"name": "SecureBootSetup", "guid": "7b59104a-c00d-4158-87ff-f04d6396a915", "attr": 3, "data": "00000101040404"}]})");
  // The first entry has attr 2, boot service access without the non-volatile bit, so it would not
  // survive until another command. The second has attr 3 and is stored.
  Ok({"import", "image.img", "setup.json"});
  const nlohmann::json s = Status();
  // Joined into one text, so the checks depend neither on the order of the warnings nor on their
  // number.
  std::string warnings;
  for (const auto& w : s["warnings"]) warnings += w.get<std::string>() + "\n";
  for (const char* expected : {"is a test or placeholder key", "RSA key of 1024 bits",
                               "signed with SHA-1", "expired on", "dbx is empty",
                               "Secure Boot is off although a PK is enrolled"}) {
    EXPECT_NE(warnings.find(expected), std::string::npos) << expected << "\n" << warnings;
  }
  const RunResult text = Ok({"secureboot", "status", "image.img"});
  EXPECT_NE(text.Out.find("Secure Boot:     off"), std::string::npos) << text.Out;
}

TEST_F(CliSecureBoot, StoresWithoutTheFactoryStateSayWhatThatMeans) {
  // An image as older tools wrote it: the store holds no record at all.
  CreateImage({"--single-area"});
  std::vector<uint8_t> image = ReadFile(Path("image.img"));
  // The first 96 bytes are kept and the rest up to byte 4095 is set to 0xFF, the value of erased
  // flash. The image must be at least 4096 bytes long for this range to be valid.
  std::fill(image.begin() + 96, image.begin() + 4096, 0xFF);
  WriteFile(Path("image.img"), std::string(image.begin(), image.end()));
  const nlohmann::json s = Status();
  EXPECT_EQ(s["authenticated_writes"], false);
  // The mode reads User although no PK is enrolled, which is why the note checked below has to
  // explain the situation.
  EXPECT_EQ(s["mode"], "User");
  std::string notes;
  for (const auto& n : s["notes"]) notes += n.get<std::string>() + "\n";
  EXPECT_NE(notes.find("no PK enrolled: keys can be enrolled without signatures"), std::string::npos)
      << notes;
  Key("PK", "/CN=Owner PK/");
  Sign("PK", "PK", "PK.esl", "PK.auth", "2030-01-01 00:00:01");
  // A correctly signed PK is refused as well: the cause lies in the store and not in the update,
  // hence EFI_UNSUPPORTED and not a security violation.
  ExpectRefusal({"set", "image.img", "PK", "--attrs", "NV,BS,RT,AT", "--file", "PK.auth"},
                "EFI_UNSUPPORTED", "the store has no \"VendorKeysNv\"");
  ExpectRefusal({"secureboot", "enroll", "image.img", "--pk", "PK.crt"}, "EFI_UNSUPPORTED",
                "authenticated writes are off");
}

// What a boot loader can send after ready-to-boot (--phase locked): the
// platform's grant, a request for the key override, a db signed by a key
// nobody enrolled, the factory's path. All refused, each in words, and
// nothing changes; the factory's path still works before ready-to-boot.
TEST_F(CliSecureBoot, LockedPhaseGivesNoKeyOverrideAndNoFactoryPath) {
  CreateImage();
  for (const char* k : {"PK", "KEK", "db", "other"}) Key(k, std::string("/CN=Owner ") + k + "/");
  Ok({"secureboot", "enroll", "image.img", "--pk", "PK.crt", "--kek", "KEK.crt", "--db", "db.crt"});
  Sign("db", "other", "other.esl", "other.auth", "2030-01-01 00:00:05");
  const auto auth = ReadFile(Path("other.auth"));
  std::string hex;
  // The import format takes data as hex text, high digit first: 0x3c becomes '3' (0x3c >> 4 = 3)
  // and 'c' (0x3c & 15 = 12).
  for (uint8_t b : auth) {
    static const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  // The db entry has attr 39, which is 0x27: non-volatile, boot service, runtime and time-based
  // authentication. The other two have attr 2, boot service access alone.
  WriteFile(Path("attack.json"), R"({"version": 2, "variables": [
    {"name": "SystemAccess", "guid": "e770bb69-bcb4-4d04-9e97-23ff9456feac", "attr": 2, "data": "00"},
    {"name": "SecureBootSetup", "guid": "7b59104a-c00d-4158-87ff-f04d6396a915", "attr": 2, "data": "01010101040404"},
    {"name": "db", "guid": "d719b2cb-3d3a-4596-a3bc-dad00e67656f", "attr": 39, "data": ")" + hex + R"("}]})");
  const auto before = ReadFile(Path("image.img"));
  // Import does not stop at the first refusal, so one run yields a message for each of the three
  // entries.
  const RunResult r = Nvar({"import", "image.img", "attack.json", "--phase", "locked"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  for (const char* expected :
       {"EFI_WRITE_PROTECTED: SystemAccess is the platform's grant",
        "EFI_WRITE_PROTECTED: SecureBootSetup can be changed only",
        "EFI_SECURITY_VIOLATION: the signature does not verify against the enrolled KEK or PK"}) {
    EXPECT_NE(r.Err.find(expected), std::string::npos) << expected << "\n" << r.Err;
  }
  EXPECT_NE(r.Out.find("imported 0 of 3 variables"), std::string::npos) << r.Out;
  // Compares the whole file, so even a record that was written and then deleted would show.
  EXPECT_EQ(ReadFile(Path("image.img")), before);
  EXPECT_EQ(Status()["vendor_keys"], 1);

  const std::vector<std::string> factory = {"set", "image.img", "DremFtmSecureBootSetup", "--guid",
                                            "7B59104A-C00D-4158-87FF-F04D6396A915", "--attrs",
                                            "NV,BS", "--hex", "01000101040404"};
  // The refused run uses the same arguments and comes first; the value read at the end can then
  // have come only from the run without the phase.
  std::vector<std::string> locked = factory;
  locked.insert(locked.end(), {"--phase", "locked"});
  ExpectRefusal(locked, "EFI_WRITE_PROTECTED", "works only before ready-to-boot");
  Ok(factory);
  // The value was written under DremFtmSecureBootSetup and is read back as SecureBootSetup.
  EXPECT_EQ(Ok({"get", "image.img", "SecureBootSetup", "--guid",
                "7B59104A-C00D-4158-87FF-F04D6396A915", "--hex"}).Out,
            "01000101040404\n");
}

// Refusals that name the real reason: a PK that is no single certificate,
// a first signature list that runs past its payload.
TEST_F(CliSecureBoot, MalformedKeysAreRefusedForWhatTheyAre) {
  CreateImage();
  for (const char* k : {"PK", "KEK"}) Key(k, std::string("/CN=Owner ") + k + "/");
  // A SHA-256 hash list as PK, in Setup mode.
  Sh("printf 'x' > blob && hash-to-efi-sig-list blob hash.esl");
  // The signature is made properly with the PK key, so only the content, a hash in place of a
  // certificate, is wrong.
  Sign("PK", "PK", "hash.esl", "hash.auth", "2030-01-01 00:00:01");
  ExpectRefusal({"set", "image.img", "PK", "--attrs", "NV,BS,RT,AT", "--file", "hash.auth"},
                "EFI_INVALID_PARAMETER", "PK must be exactly one X.509 certificate");
  // Still Setup, so the refused list was not stored as a PK.
  EXPECT_EQ(Status()["mode"], "Setup");
  // A KEK list whose SignatureListSize claims 4 bytes more than it has.
  auto esl = ReadFile(Path("KEK.esl"));
  // A signature list starts with a 16-byte type GUID, followed by its size in little-endian order,
  // so byte 16 is the lowest byte of that size. A size of 0x0310 would become 0x0314 with no bytes
  // added.
  esl[16] = static_cast<uint8_t>(esl[16] + 4);
  WriteFile(Path("long.esl"), std::string(esl.begin(), esl.end()));
  // Signed after the change, so the signature covers the altered list and the size is what is at
  // fault.
  Sign("KEK", "PK", "long.esl", "long.auth", "2030-01-01 00:00:02");
  ExpectRefusal({"set", "image.img", "KEK", "--attrs", "NV,BS,RT,AT", "--file", "long.auth"},
                "EFI_SECURITY_VIOLATION", "the first signature list runs past the end of the payload");
}

}  // namespace
}  // namespace nvar::tool::test
