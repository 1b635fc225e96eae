// `nvar import` of Debian's OVMF variable stores: --provision brings the
// Secure Boot keys and the boot entries over; damaged stores are refused
// with the image unchanged.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

// Both tests skip when this file is absent. The 31 variables and the sizes expected below belong
// to its content, so a package with other content needs other numbers.
const char* kSample = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";

TEST_F(CliTest, OvmfStoreProvisionsKeysAndBootEntries) {
  if (!std::filesystem::exists(kSample)) GTEST_SKIP() << "Debian's ovmf package is not installed";
  CreateImage();
  const RunResult r = Ok({"import", "image.img", kSample, "--provision"});
  EXPECT_NE(r.Out.find("provisioned 31 variables"), std::string::npos) << r.Out;
  const RunResult list = Ok({"list", "image.img"});
  for (const char* key : {"PK ", "KEK ", "db ", "dbx ", "certdb ", "Boot0000 ", "MTC "}) {
    EXPECT_NE(list.Out.find(key), std::string::npos) << key << "\n" << list.Out;
  }
  EXPECT_NE(list.Out.find("NV,BS,RT,AT        1005  nv"), std::string::npos) << "PK with its attributes";
  const RunResult boot = Ok({"boot", "image.img"});
  EXPECT_NE(boot.Out.find("Boot0002* EFI Internal Shell\tFvVol("), std::string::npos) << boot.Out;
  EXPECT_EQ(Ok({"get", "image.img", "Timeout", "--hex"}).Out, "0000\n");
  const RunResult keys = Ok({"secureboot", "status", "image.img"});
  EXPECT_NE(keys.Out.find("CN=Debian UEFI Secure Boot (PK/KEK key)"), std::string::npos) << keys.Out;
  EXPECT_NE(keys.Out.find("CN=Microsoft Corporation KEK CA 2011"), std::string::npos) << keys.Out;
}

TEST_F(CliTest, DamagedOvmfStoresAreRefusedWithNothingWritten) {
  if (!std::filesystem::exists(kSample)) GTEST_SKIP() << "Debian's ovmf package is not installed";
  CreateImage();
  const auto image = ReadFile(Path("image.img"));
  auto sample = ReadFile(kSample);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
  // The first 12,288 bytes still include the header that the next case changes, so what is wrong
  // here is the missing rest.
  damaged.push_back({"truncated", std::vector<uint8_t>(sample.begin(), sample.begin() + 0x3000)});
  auto flipped = sample;
  // XOR changes the byte whatever value the package ships, where assigning a constant could leave
  // it as it was.
  flipped[0x30] ^= 0x01;  // the volume header checksum
  damaged.push_back({"checksum", flipped});
  // A valid image in this tool's own format is still not an edk2 store.
  damaged.push_back({"nvar image", image});
  for (const auto& [what, bytes] : damaged) {
    WriteFile(Path("bad.fd"), std::string(bytes.begin(), bytes.end()));
    for (bool provision : {false, true}) {
      std::vector<std::string> args = {"import", "image.img", "bad.fd"};
      if (provision) args.push_back("--provision");
      const RunResult r = Nvar(args);
      EXPECT_EQ(r.Status, 2) << what << ": " << r.Err;
      EXPECT_NE(r.Err.find("bad.fd: edk2 variable store:"), std::string::npos) << what << ": " << r.Err;
    }
  }
  // One comparison covers all six runs, three inputs with and without --provision, since nothing
  // restores the image in between.
  EXPECT_EQ(ReadFile(Path("image.img")), image);
}

// The mode follows the keys the store brings: Debian's store with
// Microsoft keys holds a PK, so the platform is in User mode, as the
// firmware that wrote it was; a stored mode that contradicts the keys is
// flagged.
TEST_F(CliTest, ProvisionedModeMatchesTheProvisionedKeys) {
  if (!std::filesystem::exists(kSample)) GTEST_SKIP() << "Debian's ovmf package is not installed";
  CreateImage();
  Ok({"import", "image.img", kSample, "--provision"});
  const RunResult status = Ok({"secureboot", "status", "image.img"});
  EXPECT_NE(status.Out.find("mode:            User\n"), std::string::npos) << status.Out;
  EXPECT_NE(status.Out.find("SetupMode:       0\n"), std::string::npos) << status.Out;
  EXPECT_NE(status.Out.find("PK enrolled:     yes\n"), std::string::npos) << status.Out;
  EXPECT_EQ(status.Out.find("contradicts"), std::string::npos) << status.Out;
  Ok({"export", "image.img", "--efivarfs", "vars", "--phase", "runtime"});
  const RunResult mok =
      RunProgram({"mokutil", "--sb-state"}, dir_, {{"EFIVARFS_PATH", Path("vars") + "/"}});
  EXPECT_EQ(mok.Out.find("Setup Mode"), std::string::npos) << mok.Out << mok.Err;

  // The same keys with a stored Setup mode: provisioned as given, flagged.
  Ok({"export", "image.img", "all.json"});
  nlohmann::json all = nlohmann::json::parse(std::string(
      [&] { auto b = ReadFile(Path("all.json")); return std::string(b.begin(), b.end()); }()));
  nlohmann::json kept = nlohmann::json::array();
  for (nlohmann::json v : all["variables"]) {
    if ((v["attr"].get<int>() & 1) == 0) continue;  // published at every boot
    if (v["name"] == "DeploymentModeNv") v["data"] = "01";
    kept.push_back(v);
  }
  all["variables"] = kept;
  WriteFile(Path("setup.json"), all.dump());
  Ok({"create", "second.img"});
  Ok({"import", "second.img", "setup.json", "--provision"});
  const RunResult flagged = Ok({"secureboot", "status", "second.img"});
  EXPECT_NE(flagged.Out.find("warning: the stored mode contradicts the keys: \"DeploymentModeNv\" "
                             "says Setup mode, which has no PK, but a PK is enrolled"),
            std::string::npos)
      << flagged.Out;
}

}  // namespace
// A file of no known format is named for what it is, not reported as bad
// JSON; a blank flash (AArch64's AAVMF_VARS.fd is 64 MiB of zeros) imports
// nothing, and is refused where it would empty the store or give no
// layout.
TEST_F(CliTest, FilesOfNoKnownFormatSayWhatTheyAre) {
  CreateImage();
  WriteFile(Path("zeros.fd"), std::string(65536, '\0'));
  WriteFile(Path("text"), "hello");
  WriteFile(Path("empty"), "");
  const auto image = ReadFile(Path("image.img"));
  struct Case {
    std::vector<std::string> Args;
    int Status;
    const char* Message;
  };
  const Case cases[] = {
      {{"import", "image.img", "zeros.fd"}, 0, "zeros.fd: a blank flash of 65536 bytes (every byte 0x00)"},
      {{"import", "image.img", "zeros.fd", "--provision"}, 2, "nothing to provision from"},
      {{"export", "image.img", "--edk2", "out.fd", "--edk2-like", "zeros.fd"}, 2, "it has no store layout to copy"},
      {{"import", "image.img", "text"}, 2, "text: neither a JSON variable file nor an edk2 variable store"},
      {{"import", "image.img", "empty"}, 2, "empty: an empty file"},
  };
  for (const Case& c : cases) {
    const RunResult r = Nvar(c.Args);
    EXPECT_EQ(r.Status, c.Status) << c.Message << "\n" << r.Err;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadFile(Path("image.img")), image);
}

}  // namespace nvar::tool::test
