// Load options: the structure is checked before libefiboot/libefivar see
// an option (they read past malformed ones), and nodes too short for their
// type are shown as hex instead of being printed by libefivar.
#include <gtest/gtest.h>

#include "tools/text/guid_alias.h"
#include "tools/formats/load_option.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

std::vector<uint8_t> Hex(const char* Text) { return *ParseHex(Text); }

TEST(LoadOption, BuiltEntriesReadBack) {
  PartitionSpec p;
  p.DiskGuid = *ParseGuidArgument("0b2d1a9e-3a7f-4c55-9d5e-123456789abc");
  p.Number = 2;
  p.StartLba = 2048;
  p.SizeLba = 4096;
  const auto bytes = BuildLoadOption(LOAD_OPTION_ACTIVE, "debian", "\\EFI\\debian\\grubx64.efi", p, "quiet");
  const auto v = ParseLoadOption(bytes);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Attributes, LOAD_OPTION_ACTIVE);
  EXPECT_EQ(v->Description, "debian");
  EXPECT_EQ(v->DevicePathText,
            "HD(2,GPT,0b2d1a9e-3a7f-4c55-9d5e-123456789abc,0x800,0x1000)/File(\\EFI\\debian\\grubx64.efi)");
  EXPECT_EQ(OptionalDataText(v->OptionalData), "quiet");
}

TEST(LoadOption, MalformedOptionsAreRefused) {
  // attributes | path length | "x\0" | path list
  const char* cases[] = {
      "0100",                                  // shorter than the header
      "010000000400780078",                    // description without terminator
      "0100000010007800000004000400",          // path list longer than the option
      "01000000040078000000000000",            // node of length 0
      "0100000004007800000004040800",          // node longer than the list
      "01000000080078000000040404007fff0000",  // end node of length 0
      "0100000008007800000004040400",          // list without an end node (node fills it)
      "010000000c00780000007fff040004040400",  // bytes of the list after the end node
  };
  for (const char* c : cases) EXPECT_FALSE(ParseLoadOption(Hex(c)).has_value()) << c;
}

TEST(LoadOption, NodesTooShortForTheirTypeAreShownAsHex) {
  // A vendor media node (4,3) needs 20 bytes; this one has 6; then the end.
  const auto v = ParseLoadOption(Hex("010000000a0078000000040306000102" "7fff0400"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->DevicePathText, "DevicePath(0403060001027fff0400)");
}

}  // namespace
}  // namespace nvar::tool
