// The parts of the Secure Boot audit and key editing that decide on text
// and bytes: the marks that name a test key, the placeholder hashes, the
// fingerprint lists users give, the time stamps `sign` takes, and removing
// entries from signature lists.
#include <gtest/gtest.h>

#include <fstream>

#include "tools/cli/tool_error.h"
#include "tools/formats/signature_list_decode.h"
#include "tools/secureboot/auth_signing.h"
#include "tools/secureboot/known_test_keys.h"
#include "tools/secureboot/secure_boot_enroll.h"
#include "tools/secureboot/signature_list_edit.h"

namespace nvar::tool {
namespace {

// The mark comes back in its listed spelling, not the input's, so "TEST KEK" yields "Test". A
// capital or a hyphen after the word ends it ("TestKey", "test-db"), while a small letter carries
// it on ("Testing"). Letters in front rule it out too ("Latest", "Attestation"). When two marks
// are present, "DO NOT TRUST" wins over "Test".
TEST(SecureBootAudit, TestMarksAreWordsInAnyCase) {
  struct Case {
    const char* Value;
    const char* Mark;
  } cases[] = {
      {"DO NOT TRUST - AMI Test PK", "DO NOT TRUST"}, {"do not ship", "DO NOT SHIP"},
      {"AMI Test PK", "Test"},   {"TEST KEK", "Test"},    {"TestKey", "Test"},
      {"test-db", "Test"},       {"Latest CA", ""},       {"Attestation Root", ""},
      {"Testing Ltd", ""},       {"Contoso", ""},         {"", ""},
      {"Placeholder PK", "placeholder"},                  {"Untrusted KEK", "untrusted"},
  };
  for (const Case& c : cases) EXPECT_EQ(TestMarkIn(c.Value), c.Mark) << c.Value;
}

TEST(SecureBootAudit, PlaceholderHashes) {
  EXPECT_TRUE(IsPlaceholderHash(kSha256OfNothing));
  EXPECT_TRUE(IsPlaceholderHash(std::string(64, '0')));
  EXPECT_TRUE(IsPlaceholderHash(""));
  // This digest is as long as the zero one above, so length alone must not decide.
  EXPECT_FALSE(IsPlaceholderHash("80b4d96931bf0d02fd91a61e19d14f1da452e66db2408ca8604d411f92659f0a"));
}

TEST(SecureBootAudit, KnownTestKeyFilesTakeOpensslFingerprintsAndRefuseOthers) {
  const std::string file = ::testing::TempDir() + "/known-test-keys.txt";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
  std::ofstream(file) << "# keys whose private halves are public\n"
                      << "sha256 Fingerprint=28:2E:81:30:B7:07:0F:10:7A:AE:CC:25:D3:99:2C:A4:44:02:"
                         "70:86:0B:09:08:87:92:A5:07:5F:AB:0D:13:F8\n"
                      << "\n"
                      << std::string(64, 'a') << "  Vendor X demo key \n";
  KnownTestKeys keys;
  ReadKnownTestKeys(file, keys);
  // The comment line and the blank line add no entry.
  ASSERT_EQ(keys.size(), 2u);
  // The prefix and the colons are dropped and the letters lowered, so lookups need 64 lowercase
  // digits.
  EXPECT_EQ(keys.count("282e8130b7070f107aaecc25d3992ca4440270860b09088792a5075fab0d13f8"), 1u);
  EXPECT_EQ(keys[std::string(64, 'a')], "Vendor X demo key");
  // One digit too few, one too many, and text that is not hex. Reopening truncates the file, so
  // the reader meets just the bad line.
  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'a') + "b", std::string("zz")}) {
    std::ofstream(file) << bad << "\n";
    EXPECT_THROW(ReadKnownTestKeys(file, keys), ToolError) << bad;
  }
}

TEST(SecureBootAudit, SignTimesAreTheFormSignEfiSigListTakes) {
  const auto t = ParseEfiTimeText("2030-01-02 03:04:05");
  ASSERT_TRUE(t);
  // The year is stored low byte first: 2030 is 0x07EE, so 0xEE comes before 0x07.
  EXPECT_EQ((*t)[0] | ((*t)[1] << 8), 2030);
  EXPECT_EQ((*t)[3], 2);
  EXPECT_EQ((*t)[6], 5);
  // A day missing from the calendar, a missing time, a "T" separator, a year before 1970, hour 24
  // and trailing text.
  for (const char* bad : {"2030-02-30 00:00:00", "2030-01-01", "2030-01-01T00:00:00",
                          "1969-12-31 23:59:59", "2030-01-01 24:00:00", "2030-01-01 00:00:00x"}) {
    EXPECT_FALSE(ParseEfiTimeText(bad)) << bad;
  }
}

TEST(SecureBootAudit, RemovingEntriesKeepsTheRestAndDropsEmptyLists) {
  const EFI_GUID a = {1, 0, 0, {0}};
  const EFI_GUID b = {2, 0, 0, {0}};
  const std::vector<uint8_t> h1(32, 0x11), h2(32, 0x22), h3(32, 0x33);
  std::vector<uint8_t> lists = HashList({h1, h2}, a);
  const auto second = HashList({h3}, b);
  lists.insert(lists.end(), second.begin(), second.end());

  SignatureMatch byHash;
  byHash.Sha256 = h2;
  byHash.Text = "h2";
  ListEdit edit = RemoveSignatures(lists, {byHash});
  EXPECT_EQ(edit.Removed, 1u);
  EXPECT_TRUE(edit.Unmatched.empty());
  // Comparing with a freshly built list also checks that the size fields in the first list's
  // header shrank with the removal.
  std::vector<uint8_t> expected = HashList({h1}, a);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(edit.Lists, expected);

  SignatureMatch byOwner;
  byOwner.Owner = b;
  byOwner.Text = "b";
  SignatureMatch none;
  none.Sha256 = std::vector<uint8_t>(32, 0x44);
  none.Text = "nothing";
  // This starts again from the unedited lists, so h2 is back. Owner b has just h3, so the second
  // list goes with its header. A match that hits nothing is reported by its Text and does not stop
  // the other removal.
  edit = RemoveSignatures(lists, {byOwner, none});
  EXPECT_EQ(edit.Lists, HashList({h1, h2}, a));
  EXPECT_EQ(edit.Unmatched, std::vector<std::string>{"nothing"});
}

}  // namespace
}  // namespace nvar::tool
