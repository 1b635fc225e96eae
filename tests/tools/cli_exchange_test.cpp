// Moving variables in and out: JSON export and import both ways (with a
// file written the way the other tools write it), provisioning through the
// store-update protocol, and an efivarfs directory that efibootmgr reads.
#include <nlohmann/json.hpp>

#include "tests/tools/cli_runner.h"

namespace nvar::tool::test {
namespace {

using nlohmann::json;

// kForeign repeats this GUID as literal text, since a raw string cannot use the constant; change
// both together.
const char* kVendor = "12345678-1234-5678-9abc-def012345678";

// As virt-firmware / QEMU's uefi-vars write it (4-space indent, one private
// time-based authenticated variable with time and digest).
const char* kForeign = R"({
    "version": 2,
    "variables": [
        {
            "name": "Color",
            "guid": "12345678-1234-5678-9abc-def012345678",
            "attr": 7,
            "data": "626c7565"
        },
        {
            "name": "Timeout",
            "guid": "8be4df61-93ca-11d2-aa0d-00e098032b8c",
            "attr": 7,
            "data": "0300"
        },
        {
            "name": "Sealed",
            "guid": "12345678-1234-5678-9abc-def012345678",
            "attr": 39,
            "data": "c0ffee",
            "time": "e807091a0b0c00000000000000000000",
            "digest": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
        }
    ]
})";

// json::parse throws on malformed text, so an export that is not valid JSON fails the calling test
// here.
json Load(const std::string& path) {
  const auto bytes = ReadFile(path);
  return json::parse(std::string(bytes.begin(), bytes.end()));
}

// Returns the first entry with this name and does not look at the GUID, so it suits names that
// occur once. The pointer leads into doc and is valid while doc lives unchanged. The document must
// have a "variables" member, because operator[] on a const json does not add a missing key.
const json* Find(const json& doc, const std::string& name) {
  for (const json& v : doc["variables"]) {
    if (v["name"] == name) return &v;
  }
  return nullptr;
}

TEST_F(CliTest, JsonExportImportRoundTrip) {
  CreateImage();
  Ok({"set", "image.img", "Color", "--guid", kVendor, "--attrs", "NV,BS,RT", "--string", "red"});
  Ok({"set", "image.img", "Timeout", "--attrs", "NV,BS,RT", "--hex", "0500"});
  Ok({"export", "image.img", "first.json"});
  const json first = Load(Path("first.json"));
  EXPECT_EQ(first["version"], 2);
  ASSERT_NE(Find(first, "Color"), nullptr);
  EXPECT_EQ((*Find(first, "Color"))["guid"], kVendor);
  // 7 is NV (1), BS (2) and RT (4) together.
  EXPECT_EQ((*Find(first, "Color"))["attr"], 7);
  // The bytes of "red" with no terminator: --string stores just the characters.
  EXPECT_EQ((*Find(first, "Color"))["data"], "726564");

  Ok({"create", "copy.img"});
  const RunResult imported = Ok({"import", "copy.img", "first.json"});
  EXPECT_NE(imported.Out.find("imported"), std::string::npos);
  Ok({"export", "copy.img", "second.json"});
  const json second = Load(Path("second.json"));
  // Whole entries are compared, GUID and attributes included, but just for the variables set
  // above, not for whatever else an export may list.
  for (const char* name : {"Color", "Timeout"}) {
    ASSERT_NE(Find(second, name), nullptr) << name;
    EXPECT_EQ(*Find(second, name), *Find(first, name)) << name;
  }
}

TEST_F(CliTest, ImportReadsForeignFilesAndReportsEachRefusal) {
  CreateImage();
  WriteFile(Path("foreign.json"), kForeign);
  // The authenticated variable carries no signed descriptor: SetVariable
  // refuses it, the others are set.
  const RunResult r = Nvar({"import", "image.img", "foreign.json"});
  // Status 1 although two of the three variables were stored: one refusal does not stop or undo
  // the others.
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("\"Sealed\""), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("EFI_"), std::string::npos) << r.Err;
  // Standard error names what was refused, so a variable that was set must not appear there.
  EXPECT_EQ(r.Err.find("\"Color\""), std::string::npos) << r.Err;
  EXPECT_NE(r.Out.find("imported 2 of 3"), std::string::npos) << r.Out;
  EXPECT_EQ(Ok({"get", "image.img", "Color", "--guid", kVendor, "--hex"}).Out, "626c7565\n");
  EXPECT_EQ(Ok({"get", "image.img", "Timeout", "--hex"}).Out, "0300\n");
}

TEST_F(CliTest, ProvisionKeepsAuthenticatedVariablesWithTimeAndDigest) {
  CreateImage();
  Ok({"set", "image.img", "Dropped", "--guid", kVendor, "--attrs", "NV,BS", "--hex", "01"});
  // Preserved by the driver (ConIn) and boot options: carried into the new store.
  Ok({"set", "image.img", "ConIn", "--attrs", "NV,BS,RT", "--hex", "7fff0400"});
  // In order: attributes 1 (active), a device path length of 4, the description "A" with its
  // terminator, and the four-byte end node 7fff0400.
  Ok({"set", "image.img", "Boot0003", "--attrs", "NV,BS,RT", "--hex", "010000000400410000007fff0400"});
  // BootOrder is a list of little-endian 16-bit numbers, so 0300 refers to Boot0003.
  Ok({"set", "image.img", "BootOrder", "--attrs", "NV,BS,RT", "--hex", "0300"});
  WriteFile(Path("foreign.json"), kForeign);
  // The same file that a plain import takes only in part goes in whole here, Sealed included.
  Ok({"import", "image.img", "foreign.json", "--provision"});
  Ok({"export", "image.img", "after.json"});
  const json after = Load(Path("after.json"));
  const json* sealed = Find(after, "Sealed");
  ASSERT_NE(sealed, nullptr) << after.dump(2);
  // 39 is 0x27: NV, BS and RT (7) plus the time-based authenticated bit 0x20.
  EXPECT_EQ((*sealed)["attr"], 39);
  EXPECT_EQ((*sealed)["data"], "c0ffee");
  EXPECT_EQ((*sealed)["time"], "e807091a0b0c00000000000000000000");
  EXPECT_EQ((*sealed)["digest"], "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  ASSERT_NE(Find(after, "Color"), nullptr);
  // The provisioned image replaces the store: a variable the file lacks and
  // that is not preserved is gone.
  EXPECT_EQ(Find(after, "Dropped"), nullptr);
  for (const char* kept : {"ConIn", "BootOrder", "Boot0003"}) {
    EXPECT_NE(Find(after, kept), nullptr) << kept;
  }
}

// Attributes 6 are BS and RT without NV, a volatile variable, which has no place in a store kept
// in flash. The refusal must come before the image is touched, as the final comparison checks.
TEST_F(CliTest, ProvisionRefusesWhatAStoreCannotHold) {
  CreateImage();
  const auto before = ReadFile(Path("image.img"));
  WriteFile(Path("bad.json"), R"({"version": 2, "variables": [
    {"name": "Fleeting", "guid": "12345678-1234-5678-9abc-def012345678", "attr": 6, "data": "01"}]})");
  const RunResult r = Nvar({"import", "image.img", "bad.json", "--provision"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("\"Fleeting\""), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(Path("image.img")), before);
}

// An EFI_LOAD_OPTION: ACTIVE, an end-of-device-path file path, the
// description in UCS-2.
std::string LoadOptionHex(const std::string& description) {
  // A 32-bit attribute word of 1, then the 16-bit length of the device path, both little-endian.
  // The length 4 must stay equal to the size of the end node appended last.
  std::string hex = "01000000" "0400";
  // Two digits and the terminating NUL fill t exactly; the mask keeps the value from needing more
  // digits.
  auto byte = [](unsigned v) {
    char t[3];
    std::snprintf(t, sizeof t, "%02x", v & 0xFF);
    return std::string(t);
  };
  // Each character becomes one UCS-2 unit with a zero high byte, so n gives 6e00. This holds for
  // ASCII descriptions; a multi-byte UTF-8 character would be split into several units.
  for (char c : description) hex += byte(static_cast<unsigned char>(c)) + "00";
  hex += "0000";
  hex += "7fff0400";
  return hex;
}

TEST_F(CliTest, EfivarfsExportIsReadByEfibootmgr) {
  CreateImage();
  Ok({"set", "image.img", "Boot0001", "--attrs", "NV,BS,RT", "--hex", LoadOptionHex("nvar test entry")});
  Ok({"set", "image.img", "BootOrder", "--attrs", "NV,BS,RT", "--hex", "0100"});
  Ok({"set", "image.img", "Timeout", "--attrs", "NV,BS,RT", "--hex", "0700"});
  Ok({"export", "image.img", "--efivarfs", "vars", "--phase", "runtime"});
  const auto order = ReadFile(Path("vars/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c"));
  // An efivarfs file starts with the attributes as a 32-bit little-endian word, here 7, followed
  // by the data, here the boot number 1.
  EXPECT_EQ(order, (std::vector<uint8_t>{7, 0, 0, 0, 1, 0}));

  // EFIVARFS_PATH makes efibootmgr read the exported directory and not the variables of the
  // machine running the test.
  const RunResult boot = RunProgram({"efibootmgr", "-v"}, dir_, {{"EFIVARFS_PATH", Path("vars") + "/"}});
  ASSERT_EQ(boot.Status, 0) << boot.Out << boot.Err;
  EXPECT_NE(boot.Out.find("BootOrder: 0001"), std::string::npos) << boot.Out;
  EXPECT_NE(boot.Out.find("Timeout: 7 seconds"), std::string::npos) << boot.Out;
  EXPECT_NE(boot.Out.find("Boot0001* nvar test entry"), std::string::npos) << boot.Out;
}

}  // namespace
}  // namespace nvar::tool::test
