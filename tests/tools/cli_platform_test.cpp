// The platform protections through the binary: password commands answer
// with their status names, board variables are served as the driver
// substitutes them.
#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

const char* kPasswordGuid = "5855CE1B-FB8E-47E4-BC1A-39ECAA0C96CF";
const char* kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
const char* kKovbrxGuid = "C811FA38-42C8-4579-A9BB-60E94EDDFB34";
// "KOVBRXSetup" with the user password "secret" scrambled with the default
// factor 0x5A3C, no administrator password.
const char* kKovbrx =
    "4f5a1db4d70e826849c31c1da477e0d11c2c588694e0d03a0c9548ef8449c0a3fcfd385874b2b00c"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000";
const char* kSecret = "730065006300720065007400";       // "secret" in UCS-2
const char* kWrong = "770072006f006e0067002100";        // "wrong!"

class CliPlatform : public CliTest {
 protected:
  void InstallSetupEngine() {
    CreateImage();
    std::string setup(3460, '\0');
    setup[3285] = 1;
    WriteFile(Path("setup.bin"), setup);
    Ok({"set", "image.img", "Setup", "--guid", kSetupGuid, "--attrs", "NV,BS,RT", "--file",
        "setup.bin"});
    Ok({"set", "image.img", "KOVBRXSetup", "--guid", kKovbrxGuid, "--attrs", "NV,BS,RT", "--hex",
        kKovbrx});
  }
};

TEST_F(CliPlatform, PasswordCommandsAnswerWithTheirStatusNames) {
  InstallSetupEngine();
  const RunResult right = Nvar(
      {"set", "image.img", "$SETUPPASSWD", "--guid", kPasswordGuid, "--attrs", "BS", "--hex", kSecret});
  EXPECT_EQ(right.Status, 1);
  EXPECT_NE(right.Err.find("PASSWORD_COMMAND_TAKEN (0x800000000000005F)"), std::string::npos)
      << right.Err;
  const RunResult wrong = Nvar(
      {"set", "image.img", "$SETUPPASSWD", "--guid", kPasswordGuid, "--attrs", "BS", "--hex", kWrong});
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_NE(wrong.Err.find("EFI_SECURITY_VIOLATION"), std::string::npos) << wrong.Err;
  EXPECT_EQ(wrong.Err.find("signed payload"), std::string::npos) << "a wrong password is not about signatures: " << wrong.Err;
  // Candidates never show in what the tool prints.
  for (const RunResult* r : {&right, &wrong}) {
    EXPECT_EQ((r->Out + r->Err).find("7300650063"), std::string::npos);
    EXPECT_EQ((r->Out + r->Err).find("7700720"), std::string::npos);
  }
  // Nothing was stored under the command names.
  EXPECT_EQ(Nvar({"get", "image.img", "$SETUPPASSWD", "--guid", kPasswordGuid}).Status, 1);
  // After the end of boot services the scrambled passwords are not served.
  const RunResult runtime =
      Nvar({"get", "image.img", "KOVBRXSetup", "--guid", kKovbrxGuid, "--phase", "runtime"});
  EXPECT_EQ(runtime.Status, 1);
  EXPECT_NE(runtime.Err.find("EFI_ACCESS_DENIED"), std::string::npos) << runtime.Err;
  EXPECT_EQ(Ok({"get", "image.img", "KOVBRXSetup", "--guid", kKovbrxGuid, "--hex"}).Out,
            std::string(kKovbrx) + "\n");
}

TEST_F(CliPlatform, SubstitutedAndDroppedBoardVariables) {
  CreateImage();
  const char* itemGuid = "0024FD50-3BC1-436C-BDDD-2C92515C1285";
  const char* flagGuid = "4229A693-587D-45D7-BDC6-41ABBF4956F5";
  const char* bootFlowGuid = "EF152FB4-7B2F-427D-BDB4-7E0A05826E64";
  // Stored item control 1, 0, ...: BootFlow 6 is dropped, 5 is stored.
  const std::string control = "0100" + std::string(58, '0');
  Ok({"set", "image.img", "SIBoardItemControl", "--guid", itemGuid, "--attrs", "NV,BS,RT",
      "--hex", control});
  Ok({"set", "image.img", "BootFlow", "--guid", bootFlowGuid, "--attrs", "NV,BS,RT", "--hex",
      "06000000"});
  EXPECT_EQ(Nvar({"get", "image.img", "BootFlow", "--guid", bootFlowGuid}).Status, 1);
  Ok({"set", "image.img", "BootFlow", "--guid", bootFlowGuid, "--attrs", "NV,BS,RT", "--hex",
      "05000000"});
  EXPECT_EQ(Ok({"get", "image.img", "BootFlow", "--guid", bootFlowGuid, "--hex"}).Out,
            "05000000\n");
  // With byte 1 of the flag table set, the item control is served from it.
  std::string table = "aa01";
  for (int i = 0; i < 31; ++i) table += "5a";
  Ok({"set", "image.img", "SIBoardFlagTable", "--guid", flagGuid, "--attrs", "NV,BS,RT", "--hex",
      table});
  EXPECT_EQ(Ok({"get", "image.img", "SIBoardItemControl", "--guid", itemGuid, "--hex"}).Out,
            table.substr(4) + "\n");
  // The read-only board variables refuse writes.
  const RunResult refused = Nvar({"set", "image.img", "DremPerspectiveViewXml", "--guid",
                                  "53DBA676-2835-4F72-8CDA-46A7900B67B7", "--attrs", "NV,BS",
                                  "--hex", "00"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("EFI_ACCESS_DENIED"), std::string::npos) << refused.Err;
}

// As the operating system sees the driver (--phase runtime): the setup
// engine's commands are refused whatever their attributes, the password
// substitution cannot be planted, and each refusal says why.
TEST_F(CliPlatform, OperatingSystemGetsNoAnswerFromTheSetupEngine) {
  InstallSetupEngine();
  const char* mailboxGuid = "504AF431-3025-4D32-9FBF-E9F31855551D";
  const std::string closed = "closed to the operating system once boot services have ended";
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    std::string Status, Sentence;
  };
  const Case cases[] = {
      {"mailbox grant, attributes 0",
       {"NvLockMailbox", "--guid", mailboxGuid, "--attrs", "0", "--hex", "414e532401"},
       "EFI_ACCESS_DENIED", closed},
      {"right password, attributes 0",
       {"$SETUPPASSWD", "--guid", kPasswordGuid, "--attrs", "0", "--hex", kSecret},
       "EFI_ACCESS_DENIED", closed},
      {"password substitution switched on",
       {"DREMPSWFlagTable", "--guid", "D53AB180-EACD-4C2B-BA2C-7BDCA97F517B", "--attrs",
        "NV,BS,RT", "--hex", "0100"},
       "EFI_WRITE_PROTECTED", "what the next boot's \"KOVBRXSetup\" is served from"},
  };
  const auto before = ReadFile(Path("image.img"));
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set", "image.img"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.insert(args.end(), {"--phase", "runtime"});
    const RunResult r = Nvar(args);
    EXPECT_EQ(r.Status, 1) << c.What;
    EXPECT_NE(r.Err.find(c.Status), std::string::npos) << c.What << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.Sentence), std::string::npos) << c.What << "\n" << r.Err;
  }
  EXPECT_EQ(ReadFile(Path("image.img")), before);
  // Before the end of boot services a wrong password is named as such.
  const RunResult wrong = Nvar(
      {"set", "image.img", "$SETUPPASSWD", "--guid", kPasswordGuid, "--attrs", "BS", "--hex", kWrong});
  EXPECT_NE(wrong.Err.find("EFI_SECURITY_VIOLATION: the setup password is wrong"), std::string::npos)
      << wrong.Err;
}

}  // namespace
}  // namespace nvar::tool::test
