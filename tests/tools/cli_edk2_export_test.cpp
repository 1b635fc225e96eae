// `nvar export --edk2`: the store files it writes and the ones it refuses to
// write. Booting them under OVMF is tests/ovmf's part.
#include <sys/stat.h>

#include <algorithm>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

const std::string kOvmfDir = "/usr/share/OVMF/";

bool Exists(const std::string& Path) {
  struct stat st;
  return stat(Path.c_str(), &st) == 0;
}

// The 16 bytes after the name of the first live record named Name in an
// authenticated edk2 store (found by scanning for its UCS-2 bytes): enough to
// see that a record holds the data it should.
std::string RecordDataAfterName(const std::vector<uint8_t>& File, const std::u16string& Name) {
  std::string pattern;
  for (char16_t c : Name) pattern += {static_cast<char>(c), '\0'};
  pattern += std::string(2, '\0');
  const std::string text(File.begin(), File.end());
  const size_t at = text.find(pattern);
  if (at == std::string::npos) return {};
  return text.substr(at + pattern.size(), 4);
}

TEST_F(CliTest, Edk2ExportWritesTheDefaultLayoutOrTheGivenOne) {
  CreateImage();
  Ok({"set", "image.img", "Color", "--guid", "12345678-1234-5678-9abc-def012345678", "--attrs", "NV,BS,RT",
      "--string", "red!"});
  const RunResult r = Ok({"export", "image.img", "--edk2", "vars.fd"});
  EXPECT_NE(r.Out.find("vars.fd: edk2 store of 540672 bytes"), std::string::npos) << r.Out;
  const auto vars = ReadFile(Path("vars.fd"));
  ASSERT_EQ(vars.size(), 540672u);
  EXPECT_EQ(RecordDataAfterName(vars, u"Color"), "red!");

  if (!Exists(kOvmfDir + "OVMF_VARS.fd")) GTEST_SKIP() << kOvmfDir << "OVMF_VARS.fd missing (Debian package ovmf)";
  Ok({"export", "image.img", "--edk2", "small.fd", "--edk2-like", kOvmfDir + "OVMF_VARS.fd"});
  const auto small = ReadFile(Path("small.fd"));
  EXPECT_EQ(small.size(), 131072u);
  EXPECT_EQ(RecordDataAfterName(small, u"Color"), "red!");
}

// Debian's AArch64 stores are a 768 KiB volume padded with zeros to the 64
// MiB flash; libvirt keeps stores in qcow2 files. Both layouts are written
// as they come and read back.
TEST_F(CliTest, Edk2ExportWritesPaddedAArch64AndQcow2Stores) {
  const std::string aavmf = "/usr/share/AAVMF/AAVMF_VARS.ms.fd";
  if (!Exists(aavmf)) GTEST_SKIP() << aavmf << " missing (Debian package qemu-efi-aarch64)";
  if (RunProgram({"sh", "-c", "command -v qemu-img"}, dir_).Status != 0) {
    GTEST_SKIP() << "qemu-img missing (Debian package qemu-utils)";
  }
  CreateImage();
  Ok({"set", "image.img", "Color", "--guid", "12345678-1234-5678-9abc-def012345678", "--attrs", "NV,BS,RT",
      "--string", "red!"});
  Ok({"export", "image.img", "--edk2", "arm.fd", "--edk2-like", aavmf});
  const auto arm = ReadFile(Path("arm.fd"));
  const auto like = ReadFile(aavmf);
  ASSERT_EQ(arm.size(), 64u << 20);
  EXPECT_TRUE(std::equal(arm.begin(), arm.begin() + 72, like.begin())) << "the volume header of the model";
  EXPECT_EQ(RecordDataAfterName(arm, u"Color"), "red!");
  EXPECT_TRUE(std::all_of(arm.begin() + 0xC0000, arm.end(), [](uint8_t b) { return b == 0; }));

  const RunResult q = Ok({"export", "image.img", "--edk2", "vars.qcow2"});
  EXPECT_NE(q.Out.find("vars.qcow2: edk2 store of 540672 bytes in a qcow2 file"), std::string::npos) << q.Out;
  const auto qcow2 = ReadFile(Path("vars.qcow2"));
  EXPECT_EQ(std::string(qcow2.begin(), qcow2.begin() + 3), "QFI");
  for (const char* store : {"arm.fd", "vars.qcow2"}) {
    const std::string copy = std::string(store) + ".img";
    Ok({"create", copy});
    Ok({"import", copy, store, "--provision"});
    EXPECT_EQ(Ok({"get", copy, "Color", "--guid", "12345678-1234-5678-9abc-def012345678", "--hex"}).Out,
              "72656421\n") << store;
  }
}

// Every refusal exits with status 2, names the cause, and leaves the
// output path as it was: absent, or holding its old content.
TEST_F(CliTest, Edk2ExportRefusalsLeaveNoOutputBehind) {
  CreateImage({"--size", "256K"});
  WriteFile(Path("old.fd"), "old content");
  WriteFile(Path("foreign.fd"), std::string(131072, 'x'));
  auto bytes = ReadFile(Path("image.img"));
  WriteFile(Path("truncated.fd"), "");
  // Sparse: 65 MiB without writing them.
  RunProgram({"truncate", "-s", "65M", "huge.fd"}, dir_);
  if (Exists(kOvmfDir + "OVMF_VARS_4M.fd")) {
    const auto debian = ReadFile(kOvmfDir + "OVMF_VARS_4M.fd");
    WriteFile(Path("truncated.fd"), std::string(debian.begin(), debian.begin() + 300000));
  }
  struct Case {
    std::vector<std::string> Args;
    const char* Message;
  };
  const Case cases[] = {
      {{"--edk2-like", "foreign.fd"}, "foreign.fd: not an edk2 variable store file"},
      {{"--edk2-like", "truncated.fd"}, "truncated.fd: not an edk2 variable store file"},
      {{"--edk2-like", "missing.fd"}, "missing.fd"},
      {{"--edk2-like", "huge.fd"}, "larger than any store"},
      {{"--phase", "runtime"}, "as the driver serves them at boot"},
  };
  for (const std::string out : {"new.fd", "old.fd"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {"export", "image.img", "--edk2", out};
      args.insert(args.end(), c.Args.begin(), c.Args.end());
      const RunResult r = Nvar(args);
      EXPECT_EQ(r.Status, 2) << c.Message << "\n" << r.Err;
      EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    }
  }
  EXPECT_FALSE(Exists(Path("new.fd")));
  const auto old = ReadFile(Path("old.fd"));
  EXPECT_EQ(std::string(old.begin(), old.end()), "old content");
  EXPECT_EQ(Nvar({"export", "image.img", "--edk2-like", "foreign.fd", "x.json"}).Status, 2);
  EXPECT_EQ(ReadFile(Path("image.img")), bytes);
}

TEST_F(CliTest, Edk2ExportRefusesVariablesThatDoNotFitOrCannotBeExpressed) {
  if (!Exists(kOvmfDir + "OVMF_VARS.fd")) GTEST_SKIP() << kOvmfDir << "OVMF_VARS.fd missing (Debian package ovmf)";
  CreateImage({"--size", "256K"});
  // 4 x 15,000 bytes: more than the 57,244 bytes of records OVMF_VARS.fd holds.
  WriteFile(Path("big.bin"), std::string(15000, 'b'));
  for (const char* name : {"Big1", "Big2", "Big3", "Big4"}) {
    Ok({"set", "image.img", name, "--guid", "12345678-1234-5678-9abc-def012345678", "--attrs", "NV,BS", "--file",
        "big.bin"});
  }
  Ok({"export", "image.img", "--edk2", "fits.fd"});
  RunResult r = Nvar({"export", "image.img", "--edk2", "small.fd", "--edk2-like", kOvmfDir + "OVMF_VARS.fd"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("the edk2 store holds 57244"), std::string::npos) << r.Err;
  EXPECT_FALSE(Exists(Path("small.fd")));

  // A private time-based authenticated variable, provisioned as a JSON file
  // from another store carries it.
  WriteFile(Path("sealed.json"), R"({"version": 2, "variables": [
      {"name": "Sealed", "guid": "12345678-1234-5678-9abc-def012345678", "attr": 39, "data": "c0ffee",
       "time": "e807091a0b0c00000000000000000000",
       "digest": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}]})");
  Ok({"import", "image.img", "sealed.json", "--provision"});
  r = Nvar({"export", "image.img", "--edk2", "sealed.fd", "sealed-too.json"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("\"Sealed\""), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("private authenticated"), std::string::npos) << r.Err;
  EXPECT_FALSE(Exists(Path("sealed.fd")));
  EXPECT_FALSE(Exists(Path("sealed-too.json"))) << "other outputs of the same export are not written either";
}

}  // namespace
}  // namespace nvar::tool::test
