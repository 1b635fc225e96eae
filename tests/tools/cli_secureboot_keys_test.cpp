// Secure Boot key management through the nvar command as users run it:
// `secureboot sign` against efitools' sign-efi-sig-list byte for byte,
// `update` (add, remove by certificate, fingerprint or owner, PK rotation)
// and `reset` (signed, and offline) with the driver verifying every signed
// write, `enroll --microsoft`, the audit of test keys and Microsoft's 2011
// CAs, many images at once, export-certs, and keys moved by JSON.
#include <nlohmann/json.hpp>

#include <filesystem>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

// Key puts this owner GUID into each .esl it makes. A command that starts from a .crt or .der has
// to be given the same GUID through --owner to end up with an identical list, because a bare
// certificate carries no owner.
constexpr const char* kOwner = "11111111-2222-3333-4444-555555555555";
constexpr const char* kMicrosoftStore = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";
constexpr const char* kSnakeoilStore = "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd";

class CliSecureBootKeys : public CliTest {
 protected:
  // The base SetUp runs first because the tool probes below already run in dir_. GTEST_SKIP
  // returns from SetUp and the test body is then not run, so a machine without these tools reports
  // skips instead of failures.
  void SetUp() override {
    CliTest::SetUp();
    for (const char* tool : {"openssl", "sign-efi-sig-list", "cert-to-efi-sig-list"}) {
      // `command` is a shell builtin, not a program on PATH, so the probe has to go through sh.
      if (RunProgram({"sh", "-c", std::string("command -v ") + tool}, dir_).Status != 0) {
        GTEST_SKIP() << tool << " is not installed";
      }
    }
  }
  // ASSERT_EQ needs a void function and returns from Sh alone: the calling test is marked failed
  // but carries on. The appended redirection binds to the last command of an && chain, so output
  // of earlier ones still reaches the RunResult.
  void Sh(const std::string& Command) {
    const RunResult r = RunProgram({"sh", "-c", Command + " >/dev/null 2>&1"}, dir_);
    ASSERT_EQ(r.Status, 0) << Command << "\n" << r.Err;
  }
  // Leaves Name.key, Name.crt (PEM), Name.der and Name.esl in the test directory, and a second
  // call with the same Name replaces them. Without a Subject, Key("db") yields "CN=Owner db",
  // which tests look for later. -nodes leaves the key unencrypted so that no passphrase prompt can
  // block the run. Name goes into the shell unquoted and must be one plain word.
  void Key(const std::string& Name, const std::string& Subject = "") {
    Sh("openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj '" +
       (Subject.empty() ? "/CN=Owner " + Name + "/" : Subject) + "' -keyout " + Name +
       ".key -out " + Name + ".crt && openssl x509 -in " + Name + ".crt -outform DER -out " +
       Name + ".der && cert-to-efi-sig-list -g " + kOwner + " " + Name + ".crt " + Name + ".esl");
  }
  // openssl prints a label, "=", and colon-separated upper-case pairs. The pipeline keeps what
  // follows "=", drops colons, spaces and the newline, and lowers the case, so "AB:CD" becomes
  // "abcd". With no trailing newline, the result can be passed straight on as an argument or
  // joined into a line.
  std::string Fingerprint(const std::string& Name) {
    const RunResult r = RunProgram(
        {"sh", "-c", "openssl x509 -in " + Name + ".crt -noout -fingerprint -sha256 | cut -d= -f2 | tr -d ': \\n' | tr A-F a-f"},
        dir_);
    return r.Out;
  }
  // Going through Ok also checks that a status with warnings still exits 0 when --strict is not
  // given. Output that is not valid JSON makes parse throw, which fails the test.
  nlohmann::json Status(const std::string& Image = "image.img") {
    return nlohmann::json::parse(Ok({"secureboot", "status", Image, "--json"}).Out);
  }
  // Each warning ends in a newline, so a search for one sentence cannot match across the join of
  // two neighbouring warnings.
  static std::string Joined(const nlohmann::json& Lines) {
    std::string out;
    for (const auto& l : Lines) out += l.get<std::string>() + "\n";
    return out;
  }
  // Runs nvar expecting failure with Status; the image is unchanged and
  // the message holds Sentence.
  void ExpectRefused(const std::vector<std::string>& Args, int Status, const std::string& Sentence) {
    // The snapshot is of image.img whatever Args name, so commands passed here must work on that
    // image. Args also needs at least two elements, as Args[1] labels the last check.
    const auto before = ReadFile(Path("image.img"));
    const RunResult r = Nvar(Args);
    EXPECT_EQ(r.Status, Status) << r.Out << r.Err;
    EXPECT_NE(r.Err.find(Sentence), std::string::npos) << r.Err;
    // "PRIVATE KEY" is part of the PEM header of a key file; finding it would mean the error
    // message had quoted the file's content.
    EXPECT_EQ(r.Err.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(ReadFile(Path("image.img")), before) << Args[1];
  }
  // Leaves the image in User mode with one certificate each in PK, KEK and db and no dbx; the
  // entry counts in the tests below start from there. The enrolment needs no signature because a
  // fresh image has no PK yet.
  void Enrol() {
    CreateImage();
    for (const char* k : {"PK", "KEK", "db"}) Key(k);
    Ok({"secureboot", "enroll", "image.img", "--pk", "PK.crt", "--kek", "KEK.crt", "--db", "db.crt",
        "--owner", kOwner});
  }
  // A database that is not stored appears as null in the status and counts as 0. S is const, so
  // operator[] cannot insert a missing key: Db must be a name the status lists. Entries are summed
  // over the lists because one database can hold several signature lists.
  size_t Entries(const nlohmann::json& S, const std::string& Db) {
    size_t n = 0;
    if (S["databases"][Db].is_null()) return 0;
    for (const auto& l : S["databases"][Db]["lists"]) n += l["entries"].size();
    return n;
  }
};

// Both tools sign the same list with the same key, certificate, variable name and time, so the two
// files can be compared whole. Each row of the table feeds nvar another form of input that has to
// lead to the list sign-efi-sig-list gets ready-made.
TEST_F(CliSecureBootKeys, SignWritesWhatSignEfiSigListWritesByteForByte) {
  Key("PK");
  Key("KEK");
  // The zero-length file stands for an empty payload, which in a signed write deletes the
  // variable. hello.esl is a list with the SHA-256 of one EFI program.
  Sh(": > empty && hash-to-efi-sig-list /usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi hello.esl");
  // With one SHA-256 entry the list is 28 bytes of header, 16 of owner and 32 of hash, 76 in all.
  // The loop therefore starts at 76 - 32 = 44 and turns the hash into the 64 hex digits that
  // --hash takes.
  const std::string hash = [&] {
    const auto esl = ReadFile(Path("hello.esl"));
    std::string hex;
    for (size_t i = esl.size() - 32; i < esl.size(); ++i) {
      static const char* digits = "0123456789abcdef";
      // High nibble first: a byte 0xA7 becomes "a" and then "7".
      hex += digits[esl[i] >> 4];
      hex += digits[esl[i] & 15];
    }
    return hex;
  }();
  // The owner is taken from the reference list, not from kOwner, because hash-to-efi-sig-list was
  // given none and the dbx row can match only if nvar writes the same one.
  const std::string owner = [&] {
    // hash-to-efi-sig-list's owner, as the list holds it.
    const auto esl = ReadFile(Path("hello.esl"));
    char text[40];
    // The GUID fills bytes 28 to 43. Its first three fields are little-endian, so bytes 44 33 22
    // 11 print as "11223344", while the last eight bytes print in stored order. The cast to
    // unsigned keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    // The text takes 36 characters and a terminator, which fits in 40.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  esl[28] | esl[29] << 8 | esl[30] << 16 | unsigned(esl[31]) << 24,
                  esl[32] | esl[33] << 8, esl[34] | esl[35] << 8, esl[36], esl[37], esl[38],
                  esl[39], esl[40], esl[41], esl[42], esl[43]);
    return std::string(text);
  }();
  // The time stamp is part of what is signed, so both tools must get the same fixed one; taking
  // the clock would make the files differ.
  const std::string time = "2030-01-01 00:00:01";
  // Input and Esl describe the same content for the two tools. An empty Input means no file is
  // passed, as in the dbx row, where the content comes from --hash in Extra.
  struct Case {
    const char* Var;
    std::string Input;    // for nvar
    std::string Esl;      // for sign-efi-sig-list
    bool Append;
    std::vector<std::string> Extra;
  } cases[] = {
      {"KEK", "KEK.esl", "KEK.esl", false, {}},
      {"KEK", "KEK.crt", "KEK.esl", false, {"--owner", kOwner}},
      {"db", "KEK.der", "KEK.esl", true, {"--owner", kOwner}},
      {"PK", "empty", "empty", false, {}},
      {"dbx", "", "hello.esl", true, {"--hash", hash, "--owner", owner}},
  };
  for (const Case& c : cases) {
    // -a here and --append below have to go together: the signature covers the variable's
    // attributes, and the append bit is one of them.
    Sh(std::string("sign-efi-sig-list ") + (c.Append ? "-a " : "") + "-t '" + time +
       "' -k PK.key -c PK.crt " + c.Var + " " + c.Esl + " ref.auth");
    std::vector<std::string> args = {"secureboot", "sign", "--key", "PK.key", "--cert", "PK.crt",
                                     "--var", c.Var, "--time", time, "-o", "mine.auth"};
    if (!c.Input.empty()) args.push_back(c.Input);
    if (c.Append) args.push_back("--append");
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    Ok(args);
    EXPECT_EQ(ReadFile(Path("mine.auth")), ReadFile(Path("ref.auth"))) << c.Var << " " << c.Input;
  }

  // Refusals write nothing and quote no key.
  WriteFile(Path("junk"), "not a key");
  const std::vector<std::string> base = {"secureboot", "sign", "--var", "KEK", "KEK.esl", "-o", "out.auth"};
  // Copies base for each case, so the options of one refusal do not leak into the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // Each row breaks one thing: a key of another pair, a file of the wrong kind, a day that does
  // not exist (30 February), or a variable whose GUID the tool cannot know. The last row spells
  // the output "./PK.key" while the key is given as "PK.key", so the tool has to recognise one
  // file under two spellings or it would overwrite the key.
  struct Refusal {
    std::vector<std::string> Args;
    const char* Sentence;
  } refusals[] = {
      {with({"--key", "KEK.key", "--cert", "PK.crt"}), "does not belong to the certificate"},
      {with({"--key", "junk", "--cert", "PK.crt"}), "not a private key"},
      {with({"--key", "PK.key", "--cert", "PK.key"}), "not a certificate"},
      {with({"--key", "PK.key", "--cert", "PK.crt", "--time", "2030-02-30 00:00:00"}), "--time"},
      {{"secureboot", "sign", "--var", "Foo", "--key", "PK.key", "--cert", "PK.crt", "KEK.esl", "-o", "out.auth"},
       "--guid is needed"},
      {{"secureboot", "sign", "--var", "db", "--key", "PK.key", "--cert", "PK.crt", "junk", "-o", "out.auth"},
       "neither a certificate"},
      {{"secureboot", "sign", "--var", "db", "--key", "PK.key", "--cert", "PK.crt", "KEK.esl", "-o", "./PK.key"},
       "that is an input file"},
  };
  for (const Refusal& r : refusals) {
    const RunResult run = Nvar(r.Args);
    EXPECT_EQ(run.Status, 2) << r.Sentence;
    EXPECT_NE(run.Err.find(r.Sentence), std::string::npos) << run.Err;
    // The search is case-sensitive, so the expected sentence "not a private key" does not trip it,
    // while a quoted PEM header would.
    EXPECT_EQ(run.Err.find("PRIVATE"), std::string::npos) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.auth"))) << r.Sentence;
  }
}

// The files are signed first and then stored in the order of the key hierarchy: PK signed by
// itself, KEK by the PK, db by the KEK. Each write needs its signer to be enrolled already, so the
// three set commands cannot be reordered.
TEST_F(CliSecureBootKeys, SignedFilesGoInThroughSetAndTheDriverChecksThem) {
  CreateImage();
  Key("PK");
  Key("KEK");
  Key("db");
  const std::vector<std::string> sign = {"secureboot", "sign", "--owner", kOwner};
  auto signing = [&](const std::string& signer, std::vector<std::string> rest) {
    std::vector<std::string> a = sign;
    a.insert(a.end(), {"--key", signer + ".key", "--cert", signer + ".crt"});
    a.insert(a.end(), rest.begin(), rest.end());
    Ok(a);
  };
  signing("PK", {"--var", "PK", "PK.crt", "-o", "PK.auth"});
  signing("PK", {"--var", "KEK", "KEK.crt", "-o", "KEK.auth"});
  signing("KEK", {"--var", "db", "--append", "db.crt", "-o", "db.auth"});
  // Well formed, but signed with the db key, which may not authorise changes to db. The write has
  // to fail on who signed it, not on its format.
  signing("db", {"--var", "db", "--append", "KEK.crt", "-o", "bad.auth"});
  Ok({"set", "image.img", "PK", "--attrs", "NV,BS,RT,AT", "--file", "PK.auth"});
  Ok({"set", "image.img", "KEK", "--attrs", "NV,BS,RT,AT", "--file", "KEK.auth"});
  Ok({"set", "image.img", "db", "--guid", "security", "--attrs", "NV,BS,RT,AT", "--append", "--file", "db.auth"});
  ExpectRefused({"set", "image.img", "db", "--guid", "security", "--attrs", "NV,BS,RT,AT", "--append",
                 "--file", "bad.auth"},
                1, "the signature does not verify against the enrolled KEK or PK");
  // These get status 2, not the 1 of bad.auth: a file with no signed descriptor is turned down as
  // wrong input, whereas a bad signature is a refused write. The variable's trailing underscore
  // avoids the keyword.
  for (const char* unsigned_ : {"db.crt", "db.esl"}) {
    ExpectRefused({"set", "image.img", "db", "--guid", "security", "--attrs", "NV,BS,RT,AT", "--append",
                   "--file", unsigned_},
                  2, "without a signed time-based descriptor; sign it with `nvar secureboot sign`");
  }
  const nlohmann::json s = Status();
  EXPECT_EQ(s["mode"], "User");
  // One entry means that the signed append arrived and that none of the three refused writes left
  // anything behind.
  EXPECT_EQ(Entries(s, "db"), 1u);
}

// The db count is followed through a chain of signed updates, so every step depends on the one
// before: 1 after Enrol, 3 after two additions, 2, 1, 2 again, and 1 at the end.
TEST_F(CliSecureBootKeys, UpdateAddsRemovesAndRotatesThroughSignedWrites) {
  Enrol();
  Key("db2");
  Key("db3");
  Key("PK2");
  const std::vector<std::string> kek = {"--key", "KEK.key", "--cert", "KEK.crt"};
  auto update = [&](const std::string& var, std::vector<std::string> signer, std::vector<std::string> rest) {
    std::vector<std::string> a = {"secureboot", "update", "image.img", var};
    a.insert(a.end(), signer.begin(), signer.end());
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
  };
  // db3.esl already carries kOwner from Key, while db2.crt has no owner of its own and takes the
  // one given here.
  Ok(update("db", kek, {"--add", "db2.crt", "--add", "db3.esl", "--owner", "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"}));
  EXPECT_EQ(Entries(Status(), "db"), 3u);
  // By fingerprint, by certificate file, and by owner GUID.
  Ok(update("db", kek, {"--remove", Fingerprint("db2")}));
  EXPECT_EQ(Entries(Status(), "db"), 2u);
  Ok(update("db", kek, {"--remove", "db3.crt"}));
  Ok(update("db", kek, {"--add", "db2.der", "--owner", "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"}));
  // At this point db holds the original certificate under kOwner and db2 under this owner, so
  // removing by owner must take db2 and leave the other.
  Ok(update("db", kek, {"--remove", "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"}));
  nlohmann::json s = Status();
  // An ASSERT, because the next line indexes the first entry and must not run on an empty list.
  ASSERT_EQ(Entries(s, "db"), 1u);
  EXPECT_EQ(s["databases"]["db"]["lists"][0]["entries"][0]["certificate"]["subject"], "CN=Owner db");
  Ok(update("dbx", kek, {"--add-hash", std::string(64, 'b')}));
  EXPECT_EQ(Entries(Status(), "dbx"), 1u);

  ExpectRefused(update("db", {"--key", "db.key", "--cert", "db.crt"}, {"--add", "db2.crt"}), 1,
                "the signature does not verify against the enrolled KEK or PK");
  // db2 was removed above, so the certificate matches nothing. A removal without a match is an
  // error, not a silent success.
  ExpectRefused(update("db", kek, {"--remove", "db2.crt"}), 2, "names no entry");
  // The KEK may sign changes to db and dbx, but a change to KEK itself needs the PK.
  ExpectRefused(update("KEK", kek, {"--add", "db2.crt"}), 1, "does not verify against the enrolled PK");
  ExpectRefused(update("PK", {"--key", "PK.key", "--cert", "PK.crt"}, {"--add", "db2.crt", "--add", "db3.crt"}),
                2, "PK holds one certificate");

  // PK rotation: the new PK signs from then on, the old one no longer.
  Ok(update("PK", {"--key", "PK.key", "--cert", "PK.crt"}, {"--add", "PK2.crt"}));
  s = Status();
  EXPECT_EQ(s["databases"]["PK"]["lists"][0]["entries"][0]["certificate"]["subject"], "CN=Owner PK2");
  // The same key pair signed the rotation a moment ago; it is refused now because PK2 has replaced
  // it.
  ExpectRefused(update("KEK", {"--key", "PK.key", "--cert", "PK.crt"}, {"--add", "db3.crt"}), 1,
                "does not verify against the enrolled PK");
  Ok(update("KEK", {"--key", "PK2.key", "--cert", "PK2.crt"}, {"--add", "db3.crt"}));
  EXPECT_EQ(Entries(Status(), "KEK"), 2u);
}

TEST_F(CliSecureBootKeys, ResetWithThePkKeyOrOfflineReturnsToSetupMode) {
  Enrol();
  // Saved before any reset so that both offline passes below can start again from the enrolled
  // state.
  const auto enrolled = ReadFile(Path("image.img"));
  Key("other");
  ExpectRefused({"secureboot", "reset", "image.img", "--key", "other.key", "--cert", "other.crt"}, 1,
                "does not verify against the enrolled PK");
  ExpectRefused({"secureboot", "reset", "image.img", "--key", "PK.key"}, 2, "--key and --cert go together");
  // The PK comes last in the list: it signs all the deletions, and once it is gone no enrolled key
  // is left to verify a signed write against.
  RunResult r = Ok({"secureboot", "reset", "image.img", "--key", "PK.key", "--cert", "PK.crt", "--all"});
  EXPECT_NE(r.Out.find("deleted db, KEK, PK with writes signed by the PK"), std::string::npos) << r.Out;
  nlohmann::json s = Status();
  EXPECT_EQ(s["mode"], "Setup");
  EXPECT_EQ(s["platform_key_enrolled"], false);
  EXPECT_TRUE(s["databases"]["KEK"].is_null());
  ExpectRefused({"secureboot", "reset", "image.img", "--key", "PK.key", "--cert", "PK.crt"}, 2,
                "no PK is enrolled");

  // Offline: PK only, or with --all every key database; the rest stays.
  for (const bool all : {false, true}) {
    WriteFile(Path("image.img"), std::string(enrolled.begin(), enrolled.end()));
    // An unrelated variable, read back after the reset to show that rebuilding the image keeps
    // what is not a key.
    Ok({"set", "image.img", "Keep", "--guid", kOwner, "--attrs", "NV,BS", "--hex", "6d65"});
    std::vector<std::string> args = {"secureboot", "reset", "image.img"};
    if (all) args.push_back("--all");
    r = Ok(args);
    EXPECT_NE(r.Out.find("offline rebuild of the image file, which only its owner can do"), std::string::npos);
    s = Status();
    EXPECT_EQ(s["mode"], "Setup");
    EXPECT_TRUE(s["databases"]["PK"].is_null());
    // In the first pass `all` is false, so KEK and db must still be there without a PK; in the
    // second they must be gone.
    EXPECT_EQ(s["databases"]["KEK"].is_null(), all);
    EXPECT_EQ(s["databases"]["db"].is_null(), all);
    EXPECT_NE(Ok({"get", "image.img", "Keep", "--guid", kOwner, "--hex"}).Out.find("6d65"), std::string::npos);
    Ok({"check", "image.img"});
    // Setup mode indeed: a new PK goes in without a signature.
    Key(all ? "PKb" : "PKa");
    Ok({"secureboot", "enroll", "image.img", "--pk", all ? "PKb.crt" : "PKa.crt"});
  }
}

TEST_F(CliSecureBootKeys, EnrolWithMicrosoftKeysTakesThemFromTheStore) {
  if (!std::filesystem::exists(kMicrosoftStore)) GTEST_SKIP() << kMicrosoftStore << " is missing";
  CreateImage();
  Key("PK");
  const auto before = ReadFile(Path("image.img"));
  WriteFile(Path("notastore.fd"), std::string(4096, 'x'));
  ExpectRefused({"secureboot", "enroll", "image.img", "--pk", "PK.crt", "--microsoft",
                 "--microsoft-from", "notastore.fd"},
                2, "--microsoft: notastore.fd");
  const RunResult r = Ok({"secureboot", "enroll", "image.img", "--pk", "PK.crt", "--microsoft"});
  EXPECT_NE(r.Out.find("Microsoft: db: Microsoft Corporation UEFI CA 2011"), std::string::npos) << r.Out;
  const nlohmann::json s = Status();
  ASSERT_EQ(Entries(s, "KEK"), 1u);
  ASSERT_EQ(Entries(s, "db"), 2u);
  std::set<std::string> subjects;
  for (const char* db : {"KEK", "db"}) {
    for (const auto& l : s["databases"][db]["lists"]) {
      for (const auto& e : l["entries"]) {
        EXPECT_EQ(e["owner"], "77fa9abd-0359-4d32-bd60-28f4e78f784b");
        // The subject text begins with the common name for these certificates, so 40 characters
        // are enough to tell them apart: "CN=Microsoft Corporation UEFI CA 2011" has 37. The set
        // drops repeats, so a size of 3 means one KEK and two db entries that all differ.
        subjects.insert(e["certificate"]["subject"].get<std::string>().substr(0, 40));
      }
    }
  }
  EXPECT_EQ(subjects.size(), 3u);
  // 2026 and later: the 2011 CAs have expired, and no 2023 CA is enrolled.
  const std::string warnings = Joined(s["warnings"]);
  EXPECT_NE(warnings.find("\"Microsoft Corporation UEFI CA 2011\" expired on"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("its successor \"Microsoft Corporation KEK 2K CA 2023\" is not enrolled"),
            std::string::npos);
  // A successor given as a file silences its CA's warning only.
  Key("ca2023", "/CN=Microsoft UEFI CA 2023/O=Microsoft Corporation/");
  // Signed with the PK because the one enrolled KEK is Microsoft's, whose private key the test
  // does not have; a PK signature is accepted for db as well.
  Ok({"secureboot", "update", "image.img", "db", "--key", "PK.key", "--cert", "PK.crt", "--add", "ca2023.crt"});
  const std::string after = Joined(Status()["warnings"]);
  EXPECT_EQ(after.find("\"Microsoft Corporation UEFI CA 2011\" expired"), std::string::npos) << after;
  EXPECT_NE(after.find("\"Microsoft Windows Production PCA 2011\" expired"), std::string::npos) << after;
  EXPECT_NE(ReadFile(Path("image.img")), before);
}

TEST_F(CliSecureBootKeys, AuditFlagsPublicAndTestKeysAndStrictFails) {
  if (!std::filesystem::exists(kSnakeoilStore)) GTEST_SKIP() << kSnakeoilStore << " is missing";
  CreateImage();
  Ok({"import", "image.img", kSnakeoilStore, "--provision"});
  nlohmann::json s = Status();
  std::string warnings = Joined(s["warnings"]);
  for (const char* expected :
       {"PK certificate \"O=SnakeOil,L=Fort Collins,ST=Colorado,C=US\" is Debian's OVMF snakeoil key",
        "its private key is public", "the PK certificate \"O=SnakeOil,L=Fort Collins,ST=Colorado,C=US\" is also a db entry",
        "dbx holds only the SHA-256 of empty input, a placeholder, not a revocation list"}) {
    EXPECT_NE(warnings.find(expected), std::string::npos) << expected << "\n" << warnings;
  }
  EXPECT_EQ(s["vendor_keys_meaning"],
            "1: no key has been changed under the key-management override since the factory state");
  // Warnings turn into exit status 6 only with --strict; the plain status below has to exit 0 on
  // the same image.
  EXPECT_EQ(Nvar({"secureboot", "status", "image.img", "--strict"}).Status, 6);
  EXPECT_NE(Ok({"secureboot", "status", "image.img"}).Out.find(
                "VendorKeys:      1: no key has been changed under the key-management override"),
            std::string::npos);

  // Own keys: a test mark in the issuer's organisation, a fingerprint from
  // the user's list, an empty dbx; a clean image passes --strict.
  CreateImage({"--force"});
  Key("PK", "/CN=Platform Key/O=DO NOT SHIP/");
  Key("KEK");
  Key("db");
  Ok({"secureboot", "enroll", "image.img", "--pk", "PK.crt", "--kek", "KEK.crt", "--db", "db.crt"});
  // A line of the list is a fingerprint, a space and a label. The label reappears in the warning,
  // here as "is our lab key".
  WriteFile(Path("known.txt"), Fingerprint("KEK") + " our lab key\n");
  s = nlohmann::json::parse(
      Ok({"secureboot", "status", "image.img", "--json", "--known-test-keys", "known.txt"}).Out);
  warnings = Joined(s["warnings"]);
  // The subject is printed in reverse order of its parts: "/CN=Platform Key/O=DO NOT SHIP/" shows
  // as "O=DO NOT SHIP,CN=Platform Key".
  for (const char* expected : {"PK certificate \"O=DO NOT SHIP,CN=Platform Key\" is a test or placeholder key (its subject or issuer says \"DO NOT SHIP\")",
                               "KEK certificate \"CN=Owner KEK\" is our lab key: its private key is public",
                               "dbx is empty"}) {
    EXPECT_NE(warnings.find(expected), std::string::npos) << expected << "\n" << warnings;
  }
  CreateImage({"--force"});
  // Replaces the marked PK with one under the default subject. KEK keeps its files, so its
  // fingerprint still matches known.txt: the same image passes --strict without the list and fails
  // with it. The dbx hash in the enrolment removes the warning about an empty dbx.
  Key("PK");
  Ok({"secureboot", "enroll", "image.img", "--pk", "PK.crt", "--kek", "KEK.crt", "--db", "db.crt",
      "--dbx-hash", "80b4d96931bf0d02fd91a61e19d14f1da452e66db2408ca8604d411f92659f0a"});
  EXPECT_EQ(Nvar({"secureboot", "status", "image.img", "--strict"}).Status, 0);
  EXPECT_EQ(Nvar({"secureboot", "status", "image.img", "--strict", "--known-test-keys", "known.txt"}).Status, 6);
}

// A store that says two things at once: a PK without time-based
// authentication (the driver does not count it), and a mode no driver
// writes.
TEST_F(CliSecureBootKeys, AuditNamesAStoredStateThatContradictsItself) {
  CreateImage();
  Key("PK");
  const auto esl = ReadFile(Path("PK.esl"));
  std::string hex;
  for (uint8_t b : esl) {
    static const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  // Attributes 7 are NV, BS and RT (1 + 2 + 4); time-based authentication would add 0x20. The PK
  // data is a proper list, so the missing attribute alone keeps it from counting as enrolled.
  WriteFile(Path("odd.json"), std::string(R"({"version": 2, "variables": [
    {"name": "PK", "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c", "attr": 7, "data": ")") + hex + R"("},
    {"name": "DeploymentModeNv", "guid": "97e8965f-c761-4f48-b6e4-9ffa9cb2a2d6", "attr": 7, "data": "05"},
    {"name": "VendorKeysNv", "guid": "550e42e1-b6fa-4e99-bbd9-1a901f001d7a", "attr": 3, "data": "01"}]})");
  Ok({"import", "image.img", "odd.json", "--provision"});
  const nlohmann::json s = Status();
  EXPECT_EQ(s["platform_key_enrolled"], false);
  const std::string warnings = Joined(s["warnings"]);
  for (const char* expected : {"PK is stored without time-based authentication (AT): the driver does not count it",
                               "\"DeploymentModeNv\" holds 5, which is no mode"}) {
    EXPECT_NE(warnings.find(expected), std::string::npos) << expected << "\n" << warnings;
  }
}

TEST_F(CliSecureBootKeys, StatusOfManyImagesGivesALineEachAndATable) {
  Enrol();
  // Three kinds of image in one directory: a.img has keys, b.img is no image at all, and c.img,
  // created next, is readable but holds no keys.
  Sh("mkdir fleet && cp image.img fleet/a.img && nvar_unused=1 && printf junk > fleet/b.img");
  Ok({"create", "fleet/c.img"});
  RunResult r = Nvar({"secureboot", "status", "fleet", "--json"});
  EXPECT_EQ(r.Status, 3) << r.Err;  // one image could not be read
  std::vector<nlohmann::json> lines;
  // Splits the output into one JSON object per line. Text after the last newline would be ignored,
  // so each object has to end with one.
  for (size_t at = 0, end; (end = r.Out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(nlohmann::json::parse(r.Out.substr(at, end - at)));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["image"], "fleet/a.img");
  EXPECT_EQ(lines[0]["mode"], "User");
  EXPECT_EQ(lines[1]["image"], "fleet/b.img");
  EXPECT_NE(lines[1]["error"].get<std::string>().find("no store volume"), std::string::npos);
  EXPECT_EQ(lines[2]["mode"], "Setup");
  // a.img is the one with warnings, as it has no dbx, and c.img is the clean one. With --json the
  // summary goes to stderr, which keeps stdout parseable line by line; in the table form below it
  // is on stdout.
  EXPECT_NE(r.Err.find("3 images: 1 clean, 1 with warnings, 1 unreadable"), std::string::npos) << r.Err;
  r = Nvar({"secureboot", "status", "fleet/a.img", "fleet/c.img", "--strict"});
  EXPECT_EQ(r.Status, 6);
  EXPECT_NE(r.Out.find("fleet/a.img"), std::string::npos);
  EXPECT_NE(r.Out.find("2 images: 1 clean, 1 with warnings, 0 unreadable"), std::string::npos) << r.Out;
}

TEST_F(CliSecureBootKeys, ExportCertsWritesPemThatOpensslReads) {
  Enrol();
  // Gives dbx both a hash and a certificate, so the export has to split one database: the
  // certificate becomes dbx-1.pem and the hash a line in dbx-hashes.txt.
  Ok({"secureboot", "update", "image.img", "dbx", "--key", "KEK.key", "--cert", "KEK.crt", "--add-hash",
      std::string(64, 'c'), "--add", "KEK.esl", "--owner", kOwner});
  const RunResult r = Ok({"secureboot", "export-certs", "image.img", "certs"});
  for (const char* file : {"PK-1.pem", "KEK-1.pem", "db-1.pem", "dbx-1.pem"}) {
    const RunResult x = RunProgram({"openssl", "x509", "-in", Path(std::string("certs/") + file), "-noout", "-subject"}, dir_);
    EXPECT_EQ(x.Status, 0) << file << x.Err;
  }
  // Compares fingerprints instead of files, so differences in the PEM text around the certificate
  // do not matter.
  EXPECT_EQ(RunProgram({"openssl", "x509", "-in", Path("certs/db-1.pem"), "-noout", "-fingerprint", "-sha256"}, dir_).Out,
            RunProgram({"openssl", "x509", "-in", Path("db.crt"), "-noout", "-fingerprint", "-sha256"}, dir_).Out);
  const auto hashes = ReadFile(Path("certs/dbx-hashes.txt"));
  EXPECT_EQ(std::string(hashes.begin(), hashes.end()), "SHA256 " + std::string(64, 'c') + " owner " + kOwner + "\n");
}

TEST_F(CliSecureBootKeys, KeysTravelByJsonWithTheirTimeStamps) {
  Enrol();
  Ok({"secureboot", "update", "image.img", "dbx", "--key", "KEK.key", "--cert", "KEK.crt", "--add-hash",
      std::string(64, 'd')});
  const RunResult exported = Ok({"export", "image.img", "-"});
  WriteFile(Path("keys.json"), exported.Out);
  Ok({"create", "new.img"});
  // Run through a shell because the nvar helpers have no way to feed standard input, which "-"
  // reads from.
  const RunResult imported = RunProgram({"sh", "-c", std::string(NVAR_TOOL_BINARY) + " import new.img - --provision < keys.json"}, dir_);
  ASSERT_EQ(imported.Status, 0) << imported.Err;
  // The export also contains volatile variables such as SetupMode. The import has to name them as
  // skipped and still succeed.
  EXPECT_NE(imported.Err.find("\"SetupMode\" (8be4df61-93ca-11d2-aa0d-00e098032b8c): skipped: not non-volatile (NV)"),
            std::string::npos) << imported.Err;
  EXPECT_EQ(Ok({"secureboot", "status", "new.img"}).Out, Ok({"secureboot", "status", "image.img"}).Out);
  // The time stamps came along: a signed write must still be newer.
  Sh("sign-efi-sig-list -a -t '1999-01-01 00:00:00' -k KEK.key -c KEK.crt db KEK.esl old.auth");
  // The file is stamped 1999, earlier than the stamp db received at enrolment. If the import had
  // dropped the stamps, there would be nothing for this write to be older than.
  const RunResult old = Nvar({"set", "new.img", "db", "--guid", "security", "--attrs", "NV,BS,RT,AT",
                              "--file", "old.auth"});
  EXPECT_EQ(old.Status, 1);
  EXPECT_NE(old.Err.find("not newer"), std::string::npos) << old.Err;
}

}  // namespace
}  // namespace nvar::tool::test
