// The driver in real firmware: NvarDxe.efi loaded into Debian's OVMF under
// QEMU (TCG) by `nvar shell`, serving unchanged UEFI clients (the Shell's
// dmpstore, setvar, bcfg, set -v, and the firmware itself) from an NVAR
// flash image; the image is then read on the host with the nvar tool.
// Each scenario group is one boot. Skipped, with the reason, where QEMU or
// OVMF cannot run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/firmware/shell_console.h"
#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* kGuid = "12345678-1234-1234-1234-123456789abc";
const char* kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
const char* kShellGuid = "158def5a-f656-419c-b027-7a3192c079d2";

// Variables the firmware and the Shell write through the driver once it
// serves them (docs/firmware.md lists them).
const std::set<std::pair<std::string, std::string>> kFirmwareMade = {
    {kGlobal, "ConInDev"},       {kGlobal, "ConOutDev"}, {kGlobal, "ErrOutDev"},
    {kShellGuid, "lasterror"},   {kShellGuid, "debuglasterror"}};

std::string SkipReason() {
  if (!fs::is_regular_file(NVAR_DXE_FILE)) return "NvarDxe.efi was not built";
  for (const char* f : {"/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"}) {
    if (!fs::is_regular_file(f)) return std::string(f) + " is missing (package ovmf)";
  }
  const std::string tmp = fs::temp_directory_path().string();
  if (RunProgram({"qemu-system-x86_64", "--version"}, tmp).Status != 0) {
    return "qemu-system-x86_64 cannot run here";
  }
  if (RunProgram({"mcopy", "--version"}, tmp).Status != 0) return "mcopy is missing (package mtools)";
  return "";
}

std::string Hex(const std::vector<uint8_t>& Bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : Bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class FirmwareShell : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    const std::string reason = SkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }

  // Runs Script in the machine on Image; the console without colours.
  std::string Shell(const std::string& Image, const std::string& Script, int Expected = 0) {
    WriteFile(Path("script.nsh"), Script);
    const RunResult r = Nvar({"shell", Image, "--script", "script.nsh", "--timeout", "200"});
    EXPECT_EQ(r.Status, Expected) << r.Err << PlainConsole(r.Out).substr(0, 20000);
    return PlainConsole(r.Out);
  }

  // (guid, name) → {attr, hex data} of every variable the tool reads.
  std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> Export(
      const std::string& Image, const std::string& Phase = "boot") {
    Ok({"export", Image, "export.json", "--phase", Phase});
    std::ifstream in(Path("export.json"));
    const json doc = json::parse(in);
    std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> out;
    for (const json& v : doc["variables"]) {
      out[{v["guid"], v["name"]}] = {v["attr"].get<int>(), v["data"].get<std::string>()};
    }
    return out;
  }

  std::string GetHex(const std::string& Image, const std::string& Name, const std::string& Guid) {
    const RunResult r = Nvar({"get", Image, Name, "--guid", Guid, "--hex"});
    if (r.Status != 0) return "missing";
    std::string hex = r.Out;
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
    return hex;
  }
};

// One boot: dmpstore -all, setvar creates/updates/deletes, set -v, bcfg,
// and the writes the driver refuses.
TEST_F(FirmwareShell, ServesTheShellWhatTheImageHoldsAndKeepsItsEdits) {
  CreateImage();
  Ok({"set", "image.img", "Keep", "--guid", kGuid, "--attrs", "NV,BS,RT", "--hex", "0102"});
  Ok({"set", "image.img", "Gone", "--guid", kGuid, "--attrs", "NV,BS", "--hex", "07"});
  const auto before = Export("image.img", "locked");
  const std::string g = kGuid;
  const std::string console = Shell("image.img",
      "dmpstore -all\n"
      "setvar NvNew -guid " + g + " -nv -bs =11223344\n"
      "setvar VolNew -guid " + g + " -bs =55\n"
      "setvar Keep -guid " + g + " =0304\n"
      "dmpstore -guid " + g + "\n"
      "dmpstore -d -guid " + g + " Gone\n"
      "set -v NvarShellVar hello\n"
      "set NvarShellNv hello\n"
      "dmpstore -guid " + std::string(kShellGuid) + " NvarShellVar\n"
      "bcfg boot add 0 fs0:\\NvarDxe.efi \"nvar entry\"\n"
      "bcfg boot add 1 fs0:\\startup.nsh \"second\"\n"
      "bcfg boot add 2 fs0:\\script.nsh \"third\"\n"
      "bcfg boot mv 2 0\n"
      "bcfg boot rm 1\n"
      "bcfg boot dump\n"
      "setvar SecureBoot -guid " + std::string(kGlobal) + " -bs -rt =01\n"
      "echo refused SecureBoot %lasterror%\n"
      "setvar Timeout -guid " + std::string(kGlobal) + " -nv -bs -rt =010203\n"
      "echo refused Timeout %lasterror%\n");

  // dmpstore -all: exactly the image's variables as the driver serves them
  // after ready-to-lock, plus those the firmware writes once it is served.
  const DumpedVariables all = ParseDmpstore(CommandOutput(console, "dmpstore -all"));
  std::set<std::pair<std::string, std::string>> expected(kFirmwareMade);
  for (const auto& [key, value] : before) {
    expected.insert(key);
    const auto it = all.find(key);
    ASSERT_NE(it, all.end()) << key.second << " missing from dmpstore -all";
    EXPECT_EQ(Hex(it->second.Data), value.second) << key.second;
  }
  std::set<std::pair<std::string, std::string>> listed;
  for (const auto& [key, value] : all) listed.insert(key);
  EXPECT_EQ(listed, expected);

  // The volatile variable existed while the machine ran, the update kept
  // the attributes, the deletion and the creations reached the image.
  const DumpedVariables mine = ParseDmpstore(CommandOutput(console, "dmpstore -guid " + g));
  ASSERT_TRUE(mine.count({g, "VolNew"}));
  EXPECT_EQ(mine.at({g, "VolNew"}).Attributes, "BS");
  const auto after = Export("image.img");
  EXPECT_EQ(after.at({g, "NvNew"}), std::make_pair(3, std::string("11223344")));
  EXPECT_EQ(after.at({g, "Keep"}), std::make_pair(7, std::string("0304")));
  EXPECT_FALSE(after.count({g, "Gone"}));
  EXPECT_FALSE(after.count({g, "VolNew"}));
  // set -v keeps a Shell variable in a volatile variable, plain set in a
  // non-volatile one.
  const DumpedVariables shellVar = ParseDmpstore(
      CommandOutput(console, "dmpstore -guid " + std::string(kShellGuid) + " NvarShellVar"));
  ASSERT_TRUE(shellVar.count({kShellGuid, "NvarShellVar"})) << console;
  EXPECT_EQ(shellVar.at({kShellGuid, "NvarShellVar"}).Attributes, "BS");
  EXPECT_FALSE(after.count({kShellGuid, "NvarShellVar"}));
  ASSERT_TRUE(after.count({kShellGuid, "NvarShellNv"}));
  EXPECT_EQ(after.at({kShellGuid, "NvarShellNv"}).first, 3);

  // bcfg's entries are the ones nvar boot lists, in the same order.
  const auto dumped = ParseBcfgDump(CommandOutput(console, "bcfg boot dump"));
  ASSERT_EQ(dumped.size(), 2u);
  EXPECT_EQ(dumped[0].Variable, "Boot0002");
  EXPECT_EQ(dumped[0].Description, "third");
  EXPECT_EQ(dumped[1].Variable, "Boot0001");
  EXPECT_EQ(dumped[1].Description, "second");
  const RunResult boot = Ok({"boot", "image.img"});
  EXPECT_NE(boot.Out.find("BootOrder: 0002,0001"), std::string::npos) << boot.Out;
  EXPECT_NE(boot.Out.find("Boot0002* third"), std::string::npos) << boot.Out;
  EXPECT_NE(boot.Out.find("Boot0001* second"), std::string::npos) << boot.Out;
  EXPECT_EQ(boot.Out.find("Boot0000"), std::string::npos) << boot.Out;

  // Refused writes: the Shell reports the error, nothing changes.
  EXPECT_NE(console.find("Unable to set - 8BE4DF61-93CA-11D2-AA0D-00E098032B8C - SecureBoot"),
            std::string::npos);
  EXPECT_NE(console.find("Unable to set - 8BE4DF61-93CA-11D2-AA0D-00E098032B8C - Timeout"),
            std::string::npos);
  EXPECT_EQ(console.find("refused SecureBoot 0x0\n"), std::string::npos);
  EXPECT_EQ(console.find("refused Timeout 0x0\n"), std::string::npos);
  EXPECT_FALSE(after.count({kGlobal, "Timeout"}));
  Ok({"check", "image.img"});
}

// 500 writes of 200-byte values into a 64 KiB store force reclaims; the
// same sequence through host nvar commands gives the same variables.
TEST_F(FirmwareShell, ReclaimsUnderFiveHundredWritesAsTheHostDoes) {
  CreateImage({"--size", "64K"});
  fs::copy_file(Path("image.img"), Path("host.img"));
  std::string script;
  std::vector<std::vector<std::string>> host;
  std::map<std::string, std::string> last;
  for (int i = 0; i < 500; ++i) {
    const std::string name = "R" + std::to_string(i % 20);
    char head[8];
    std::snprintf(head, sizeof head, "%04x", i);
    std::string value = head;
    while (value.size() < 400) value += "5a";
    if (i % 97 == 96) {
      script += "dmpstore -d -guid " + std::string(kGuid) + " " + name + "\n";
      host.push_back({"delete", "host.img", name, "--guid", kGuid, "--phase", "locked"});
      last.erase(name);
      continue;
    }
    script += "setvar " + name + " -guid " + kGuid + " -nv -bs =" + value + "\n";
    host.push_back({"set", "host.img", name, "--guid", kGuid, "--attrs", "NV,BS", "--hex", value,
                    "--phase", "locked"});
    last[name] = value;
  }
  Shell("image.img", script);
  for (const auto& args : host) Ok(args);

  for (int n = 0; n < 20; ++n) {
    const std::string name = "R" + std::to_string(n);
    const auto it = last.find(name);
    EXPECT_EQ(GetHex("image.img", name, kGuid), it == last.end() ? "missing" : it->second) << name;
  }
  // Variable by variable, the machine's image and the host's agree on
  // every non-volatile variable.
  auto nonVolatile = [](auto all) {
    std::erase_if(all, [](const auto& e) { return (e.second.first & 1) == 0; });
    return all;
  };
  EXPECT_EQ(nonVolatile(Export("image.img")), nonVolatile(Export("host.img")));
  Ok({"check", "image.img"});
}

// QEMU killed by its pid at random moments while the Shell writes: every
// boot of the image finds a clean store whose variables hold a value that
// was written whole.
TEST_F(FirmwareShell, PowerLossMidWriteLeavesOldOrNewValues) {
  int runs = 3;
  if (const char* set = std::getenv("NVAR_FIRMWARE_POWER_CUTS")) runs = std::atoi(set);
  CreateImage({"--size", "64K"});
  std::string body;
  for (int v = 0; v < 4; ++v) {
    body += "  setvar P" + std::to_string(v) + " -guid " + kGuid + " -nv -bs =";
    for (int k = 0; k < 64; ++k) body += "%a";
    body += "\n";
  }
  WriteFile(Path("loop.nsh"), "for %a run (10 99)\n" + body + "endfor\n");
  std::mt19937 random(27);
  for (int run = 0; run < runs; ++run) {
    const Spawned child = SpawnNvar({"shell", "image.img", "--script", "loop.nsh", "--in-place",
                                     "--timeout", "200"},
                                    dir_, "cut" + std::to_string(run));
    // Wait for the driver, then cut power somewhere in the write loop.
    for (int waited = 0; waited < 1200; ++waited) {
      const auto out = ReadFile(child.OutPath);
      if (std::string(out.begin(), out.end()).find("NvarDxe: serving") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 2500));
    kill(child.Pid, SIGTERM);
    const RunResult r = WaitFor(child);
    ASSERT_TRUE(r.Status == 9 || r.Status == 0) << r.Status << r.Err;

    const RunResult check = Nvar({"check", "image.img"});
    ASSERT_EQ(check.Status, 0) << "run " << run << "\n" << check.Out << check.Err;
    for (int v = 0; v < 4; ++v) {
      const std::string hex = GetHex("image.img", "P" + std::to_string(v), kGuid);
      if (hex == "missing") continue;
      ASSERT_EQ(hex.size(), 128u) << "run " << run << " P" << v;
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(hex[0])) &&
                  std::isdigit(static_cast<unsigned char>(hex[1])))
          << hex;
      std::string whole;
      for (int k = 0; k < 64; ++k) whole += hex.substr(0, 2);
      EXPECT_EQ(hex, whole) << "run " << run << " P" << v << " holds a torn value";
    }
  }
}

// An operating system loader ends boot services: the driver signals it to
// the core and gives the firmware its own variable services back, so that
// nothing calls into boot-services memory afterwards.
TEST_F(FirmwareShell, ExitBootServicesGivesTheFirmwareItsServicesBack) {
  CreateImage();
  WriteFile(Path("exit.nsh"), "setvar NvarExitProbe -guid " + std::string(kGuid) +
                                  " -nv -bs -rt =01\nfs0:\\NvarExitCheck.efi\n");
  const RunResult r = Nvar({"shell", "image.img", "--script", "exit.nsh", "--timeout", "200",
                            "--esp-file", NVAR_EXIT_CHECK_FILE});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Found through the driver before, not found through the firmware's own
  // store after: the table leads back to the firmware.
  EXPECT_NE(PlainConsole(r.Out).find("NvarExitCheck: before 0x0 after 0x800000000000000e exit 0x0"),
            std::string::npos)
      << PlainConsole(r.Out);
  EXPECT_EQ(GetHex("image.img", "NvarExitProbe", kGuid), "01");
  Ok({"check", "image.img"});
}

// What goes wrong leaves the image as it was, with its own exit status.
TEST_F(FirmwareShell, FailuresLeaveTheImageUnchanged) {
  CreateImage();
  const auto original = ReadFile(Path("image.img"));
  WriteFile(Path("forever.nsh"), ":again\necho looping\ngoto again\n");
  EXPECT_EQ(Nvar({"shell", "image.img", "--script", "forever.nsh", "--timeout", "6"}).Status, 7);
  EXPECT_EQ(ReadFile(Path("image.img")), original);

  const RunResult qemu = RunProgram({NVAR_TOOL_BINARY, "shell", "image.img", "--script", "forever.nsh"},
                                    dir_, {{"NVAR_QEMU", "/nonexistent/qemu"}});
  EXPECT_EQ(qemu.Status, 8) << qemu.Err;
  EXPECT_EQ(ReadFile(Path("image.img")), original);

  WriteFile(Path("zero.img"), std::string(65536, '\0'));
  EXPECT_EQ(Nvar({"shell", "zero.img", "--script", "forever.nsh"}).Status, 3);
  const auto bytes = ReadFile(Path("image.img"));
  WriteFile(Path("odd.img"), std::string(bytes.begin(), bytes.begin() + 1000));
  EXPECT_EQ(Nvar({"shell", "odd.img", "--script", "forever.nsh"}).Status, 3);
  EXPECT_EQ(Nvar({"shell", "image.img", "--script", "missing.nsh"}).Status, 2);
  EXPECT_EQ(ReadFile(Path("image.img")), original);
}

}  // namespace
}  // namespace nvar::tool::test
