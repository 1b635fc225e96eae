// Real firmware enforces what nvar enrols: images are exported with
// `nvar export --edk2` and booted under Debian's OVMF (QEMU, TCG) through
// scripts/ovmf_boot.sh, on FAT disks holding efitools' HelloWorld.efi,
// unsigned or signed with sbsign. Keys and certificates are made by openssl
// at set-up, once for the whole program; each scenario is one boot, which
// stops as soon as the serial log shows what the firmware did with every
// disk. Skipped, with the reason, where QEMU, OVMF or the signing tools
// cannot run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

namespace fs = std::filesystem;

const char* kHelloWorld = "/usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi";
const char* kSmallStore = "/usr/share/OVMF/OVMF_VARS.fd";
// Seconds one boot may take before the test gives up on it; a boot takes
// about 5 under TCG.
const char* kBootTimeout = "90";

std::string Text(const RunResult& r) { return "status " + std::to_string(r.Status) + "\n" + r.Out + r.Err; }

using nlohmann::json;

json LoadJson(const std::string& Path) {
  const auto bytes = ReadFile(Path);
  return json::parse(std::string(bytes.begin(), bytes.end()));
}

const json* FindVariable(const json& Doc, const std::string& Name) {
  for (const json& v : Doc["variables"]) {
    if (v["name"] == Name) return &v;
  }
  return nullptr;
}

// Text as the hex of its UCS-2 bytes, as the JSON files spell data.
std::string Ucs2Hex(const std::string& Text) {
  std::string hex;
  char byte[3];
  for (char c : Text) {
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
    hex += std::string(byte) + "00";
  }
  return hex;
}

std::string Lower(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

class OvmfBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_ = WhyCannotRun();
    if (!skip_.empty()) return;
    std::string pattern = (fs::temp_directory_path() / "nvar-ovmf-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      skip_ = "cannot make a temporary directory";
      return;
    }
    dir_ = pattern;
    setup_ = MakeKeysAndBinaries();
  }
  // The directory stays when a test failed: its serial logs and stores
  // show what the firmware did.
  static void TearDownTestSuite() {
    std::error_code ec;
    if (dir_.empty()) return;
    if (failed_) {
      std::printf("kept %s (serial logs VARS.fd.log, stores, keys)\n", dir_.c_str());
    } else {
      fs::remove_all(dir_, ec);
    }
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(setup_.empty()) << "set-up failed: " << setup_;
  }
  void TearDown() override { failed_ = failed_ || HasFailure(); }

  static RunResult Run(const std::vector<std::string>& Argv) { return RunProgram(Argv, dir_); }
  static RunResult Nvar(const std::vector<std::string>& Args) { return RunNvar(Args, dir_); }
  static void Ok(const std::vector<std::string>& Args) {
    const RunResult r = Nvar(Args);
    std::string command;
    for (const std::string& a : Args) command += a + " ";
    ASSERT_EQ(r.Status, 0) << "nvar " << command << "\n" << Text(r);
  }
  static std::string Path(const std::string& Name) { return dir_ + "/" + Name; }

  // Boots Vars with the disks (directories of dir_) and returns what the
  // firmware did with each: "ran", "refused (...)", "failed (...)" or "not
  // tried". A boot without an outcome fails the test with the log's end.
  static std::map<std::string, std::string> Boot(const std::string& Vars, const std::vector<std::string>& Disks,
                                                 const std::string& Banner = "HelloWorld") {
    std::vector<std::string> argv = {NVAR_OVMF_BOOT_SCRIPT, "--timeout", kBootTimeout, "--banner", Banner, Vars};
    argv.insert(argv.end(), Disks.begin(), Disks.end());
    const RunResult r = Run(argv);
    std::map<std::string, std::string> outcome;
    std::istringstream lines(r.Out);
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) outcome[line.substr(0, colon)] = line.substr(colon + 2);
    }
    if (r.Status != 0) {
      const RunResult log = Run({"tail", "-c", "2000", Vars + ".log"});
      ADD_FAILURE() << "boot of " << Vars << ": " << Text(r) << "\nserial log ends:\n" << log.Out;
    }
    return outcome;
  }

  static std::string skip_;
  static std::string setup_;
  static bool failed_;
  static std::string dir_;
  // The store OVMF wrote while booting the enrolled image, and the image.
  static std::string bootedStore_;

 private:
  static std::string WhyCannotRun() {
    const std::string tmp = fs::temp_directory_path().string();
    const RunResult check = RunProgram({NVAR_OVMF_BOOT_SCRIPT, "--check"}, tmp);
    if (check.Status != 0) return check.Out + check.Err;
    const struct {
      const char* Program;
      const char* Package;
    } tools[] = {{"openssl", "openssl"},
                 {"sbsign", "sbsigntool"},
                 {"cert-to-efi-sig-list", "efitools"},
                 {"sign-efi-sig-list", "efitools"},
                 {"hash-to-efi-sig-list", "efitools"}};
    for (const auto& t : tools) {
      if (RunProgram({"sh", "-c", std::string("command -v ") + t.Program}, tmp).Status != 0) {
        return std::string(t.Program) + " not found (Debian package " + t.Package + ")";
      }
    }
    if (!fs::exists(kHelloWorld)) return std::string(kHelloWorld) + " missing (Debian package efitools)";
    return {};
  }

  // Runs one set-up command; the first failure is kept as the reason.
  static bool Step(const std::vector<std::string>& Argv, std::string* Why) {
    const RunResult r = Run(Argv);
    if (r.Status == 0) return true;
    *Why = Argv[0] + ": " + Text(r);
    return false;
  }

  // PK, KEK, db, "other" (in no database) and "added" (appended to db
  // later) key pairs; disks with HelloWorld unsigned, signed by db, by
  // other and by added, and a second build of it (one character of its
  // text changed) signed by db whose hash goes into dbx; the KEK-signed
  // appends of added's certificate to db and of that hash to dbx.
  static std::string MakeKeysAndBinaries() {
    std::string why;
    for (const char* k : {"PK", "KEK", "db", "other", "added"}) {
      const std::string key = std::string(k) + ".key", crt = std::string(k) + ".crt";
      if (!Step({"openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
                 "-subj", std::string("/CN=nvar test ") + k + "/", "-keyout", key, "-out", crt},
                &why)) {
        return why;
      }
    }
    std::vector<uint8_t> variant = ReadFile(kHelloWorld);
    const std::u16string word = u"managed";
    const std::string needle(reinterpret_cast<const char*>(word.data()), word.size() * 2);
    const size_t at = std::string(variant.begin(), variant.end()).find(needle);
    if (at == std::string::npos) return "HelloWorld.efi holds no \"managed\" to change for a second build";
    variant[at] = 'M';
    WriteFile(Path("variant.efi"), std::string(variant.begin(), variant.end()));
    const struct {
      const char* Disk;
      const char* Key;  // nullptr: unsigned
      std::string Binary;
    } disks[] = {{"unsigned", nullptr, kHelloWorld},
                 {"signed-db", "db", kHelloWorld},
                 {"signed-other", "other", kHelloWorld},
                 {"signed-added", "added", kHelloWorld},
                 {"banned", "db", Path("variant.efi")}};
    for (const auto& d : disks) {
      const std::string dir = Path(d.Disk) + "/EFI/BOOT";
      fs::create_directories(dir);
      const std::string out = dir + "/BOOTX64.EFI";
      if (d.Key == nullptr) {
        fs::copy_file(d.Binary, out);
      } else if (!Step({"sbsign", "--key", std::string(d.Key) + ".key", "--cert", std::string(d.Key) + ".crt",
                        "--output", out, d.Binary},
                       &why)) {
        return why;
      }
    }
    const std::string owner = "11111111-2222-3333-4444-555555555555";
    if (!Step({"cert-to-efi-sig-list", "-g", owner, "added.crt", "added.esl"}, &why) ||
        !Step({"sign-efi-sig-list", "-a", "-g", owner, "-k", "KEK.key", "-c", "KEK.crt", "db", "added.esl",
               "added.auth"},
              &why) ||
        !Step({"hash-to-efi-sig-list", "banned/EFI/BOOT/BOOTX64.EFI", "banned.esl"}, &why) ||
        !Step({"sign-efi-sig-list", "-a", "-g", owner, "-k", "KEK.key", "-c", "KEK.crt", "dbx", "banned.esl",
               "banned.auth"},
              &why)) {
      return why;
    }
    return {};
  }
};

std::string OvmfBoot::skip_;
std::string OvmfBoot::setup_;
bool OvmfBoot::failed_ = false;
std::string OvmfBoot::dir_;
std::string OvmfBoot::bootedStore_;

TEST_F(OvmfBoot, FreshImageRunsSignedAndUnsignedBinaries) {
  Ok({"create", "fresh.img"});
  Ok({"export", "fresh.img", "--edk2", "fresh.fd"});
  EXPECT_EQ(Boot("fresh.fd", {"unsigned"})["unsigned"], "ran");
  // The other layout: Debian's 131,072-byte store, booted with the 2 MiB code.
  if (!fs::exists(kSmallStore)) GTEST_SKIP() << kSmallStore << " missing (Debian package ovmf)";
  Ok({"export", "fresh.img", "--edk2", "fresh-small.fd", "--edk2-like", kSmallStore});
  EXPECT_EQ(Boot("fresh-small.fd", {"signed-db"})["signed-db"], "ran");
}

TEST_F(OvmfBoot, EnrolledKeysDecideWhatRuns) {
  Ok({"create", "enrolled.img"});
  Ok({"secureboot", "enroll", "enrolled.img", "--pk", "PK.crt", "--kek", "KEK.crt", "--db", "db.crt"});
  Ok({"export", "enrolled.img", "--edk2", "enrolled.fd"});
  // The firmware tries the disks in this order and stops at the first that runs.
  auto outcome = Boot("enrolled.fd", {"unsigned", "signed-other", "signed-db"});
  EXPECT_EQ(outcome["unsigned"], "refused (Access Denied)");
  EXPECT_EQ(outcome["signed-other"], "refused (Access Denied)");
  EXPECT_EQ(outcome["signed-db"], "ran");
  bootedStore_ = "enrolled.fd";
}

// Microsoft's keys as `enroll --microsoft` takes them from Debian's
// OVMF_VARS_4M.ms.fd: Debian's Microsoft-signed shim starts (and says it
// finds no next-stage loader), an unsigned binary is refused.
TEST_F(OvmfBoot, MicrosoftKeysStartTheSignedShim) {
  const RunResult fetched = Run({NVAR_FETCH_SHIM_SCRIPT, NVAR_SHIM_CACHE});
  if (fetched.Status != 0) GTEST_SKIP() << "no shim: " << fetched.Err;
  const std::string shim = fetched.Out.substr(0, fetched.Out.find('\n'));
  fs::create_directories(Path("shim/EFI/BOOT"));
  fs::copy_file(shim, Path("shim/EFI/BOOT/BOOTX64.EFI"), fs::copy_options::overwrite_existing);
  Ok({"create", "microsoft.img"});
  Ok({"secureboot", "enroll", "microsoft.img", "--pk", "PK.crt", "--kek", "KEK.crt", "--microsoft"});
  Ok({"export", "microsoft.img", "--edk2", "microsoft.fd"});
  auto outcome = Boot("microsoft.fd", {"unsigned", "shim"}, "Failed to open \\EFI\\BOOT\\grubx64.efi");
  EXPECT_EQ(outcome["unsigned"], "refused (Access Denied)");
  EXPECT_EQ(outcome["shim"], "ran");
}

TEST_F(OvmfBoot, KekSignedAppendsToDbAndDbxTakeEffect) {
  Ok({"create", "updated.img"});
  Ok({"secureboot", "enroll", "updated.img", "--pk", "PK.crt", "--kek", "KEK.crt", "--db", "db.crt"});
  Ok({"set", "updated.img", "db", "--guid", "security", "--attrs", "NV,BS,RT,AT", "--append", "--file",
      "added.auth"});
  Ok({"set", "updated.img", "dbx", "--guid", "security", "--attrs", "NV,BS,RT,AT", "--append", "--file",
      "banned.auth"});
  Ok({"export", "updated.img", "--edk2", "updated.fd"});
  // "banned" is signed by the db key, which lets a binary run (above): only
  // its hash in dbx keeps it out.
  auto outcome = Boot("updated.fd", {"banned", "signed-added"});
  EXPECT_EQ(outcome["banned"], "refused (Access Denied)");
  EXPECT_EQ(outcome["signed-added"], "ran");
}

// The firmware's changes come back: the store OVMF wrote while booting the
// enrolled image is provisioned into that image.
TEST_F(OvmfBoot, StoreOvmfWroteImportsBack) {
  if (bootedStore_.empty()) GTEST_SKIP() << "needs the store OVMF wrote in EnrolledKeysDecideWhatRuns";
  Ok({"export", "enrolled.img", "before.json"});
  Ok({"import", "enrolled.img", bootedStore_, "--provision"});
  Ok({"export", "enrolled.img", "after.json"});
  const json before = LoadJson(Path("before.json")), after = LoadJson(Path("after.json"));

  // The keys are unchanged, time stamps included.
  for (const char* key : {"PK", "KEK", "db"}) {
    const json* was = FindVariable(before, key);
    const json* is = FindVariable(after, key);
    ASSERT_TRUE(was && is) << key;
    EXPECT_EQ(*was, *is) << key;
  }
  // What the firmware made: a boot entry for each disk ("UEFI Misc Device",
  // "UEFI Misc Device 2", ...) and the BootOrder holding them.
  EXPECT_FALSE(FindVariable(before, "BootOrder"));
  const json* order = FindVariable(after, "BootOrder");
  ASSERT_TRUE(order);
  const std::string bootOrder = (*order)["data"];
  int disks = 0;
  for (const json& v : after["variables"]) {
    const std::string name = v["name"];
    if (name.size() != 8 || name.rfind("Boot", 0) != 0 || name == "BootNext") continue;
    if (std::string(v["data"]).find(Ucs2Hex("UEFI Misc Device")) == std::string::npos) continue;
    ++disks;
    // BootOrder holds the entry's number, little-endian.
    const std::string number = name.substr(4);
    const std::string le = Lower(number.substr(2, 2) + number.substr(0, 2));
    bool listed = false;
    for (size_t i = 0; i + 4 <= bootOrder.size(); i += 4) listed |= bootOrder.substr(i, 4) == le;
    EXPECT_TRUE(listed) << name << " is not in BootOrder " << bootOrder;
  }
  EXPECT_EQ(disks, 3);
  const RunResult list = Nvar({"list", "enrolled.img"});
  EXPECT_NE(list.Out.find("BootOrder"), std::string::npos) << list.Out;

  const RunResult check = Nvar({"check", "enrolled.img"});
  EXPECT_EQ(check.Status, 0) << Text(check);
  EXPECT_NE(check.Out.find("records broken: 0 "), std::string::npos) << check.Out;
  EXPECT_EQ(check.Out.find("not erased"), std::string::npos) << check.Out;
  // And the image still boots as before: Secure Boot on, the db key's binary runs.
  Ok({"export", "enrolled.img", "--edk2", "again.fd"});
  auto outcome = Boot("again.fd", {"unsigned", "signed-db"});
  EXPECT_EQ(outcome["unsigned"], "refused (Access Denied)");
  EXPECT_EQ(outcome["signed-db"], "ran");
}

}  // namespace
}  // namespace nvar::tool::test
