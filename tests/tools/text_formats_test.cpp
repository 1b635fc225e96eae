// The forms people type: attributes, GUIDs, hex, names, EFI_TIME.
#include <gtest/gtest.h>

#include "tools/text/attribute_text.h"
#include "tools/formats/efi_time.h"
#include "tools/text/guid_alias.h"
#include "tools/text/text_codec.h"

namespace nvar::tool {
namespace {

TEST(AttributeText, ParsesNumbersAndNames) {
  struct Case {
    const char* Text;
    // No value means the text is refused, which keeps it apart from "0", a valid mask of zero.
    // Names may come in any order and their bits are combined: HR, AW and AP are 0x08 + 0x10 +
    // 0x40 = 0x58.
    std::optional<uint32_t> Expected;
  } cases[] = {
      {"0x7", 7u},          {"7", 7u},           {"0", 0u},
      {"NV,BS,RT", 7u},     {"nv, bs ,rt", 7u},  {"AT,NV,BS,RT", 0x27u},
      {"HR,AW,AP", 0x58u},  {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"", std::nullopt},   {"NV,", std::nullopt}, {"NV,XX", std::nullopt},
      {"0x100000000", std::nullopt}, {"7x", std::nullopt}, {"08", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAttributes(c.Text), c.Expected) << c.Text;
}

TEST(AttributeText, FormatsNamesAndUnknownBits) {
  EXPECT_EQ(FormatAttributes(0x7), "NV,BS,RT");
  // Names are written from the lowest bit up, so AT (0x20) comes last even though people may type
  // it first.
  EXPECT_EQ(FormatAttributes(0x27), "NV,BS,RT,AT");
  // 0x103 is 0x1 + 0x2 + 0x100. The bit without a name is kept as hex, so no set bit vanishes from
  // the text.
  EXPECT_EQ(FormatAttributes(0x103), "NV,BS,0x100");
  EXPECT_EQ(FormatAttributes(0), "0");
  EXPECT_EQ(ParseAttributes(FormatAttributes(0x7F)), 0x7Fu);
}

TEST(GuidAlias, AcceptsRegistryFormAndAliases) {
  const auto global = ParseGuidArgument("global");
  const auto security = ParseGuidArgument("Security");
  ASSERT_TRUE(global && security);
  EXPECT_TRUE(GuidEqual(&*global, &EFI_GLOBAL_VARIABLE));
  EXPECT_TRUE(GuidEqual(&*security, &EFI_IMAGE_SECURITY_DATABASE_GUID));
  const auto g = ParseGuidArgument("d719b2cb-3d3a-4596-a3bc-dad00e67656f");
  ASSERT_TRUE(g);
  EXPECT_TRUE(GuidEqual(&*g, &EFI_IMAGE_SECURITY_DATABASE_GUID));
  EXPECT_EQ(GuidText(EFI_GLOBAL_VARIABLE), "8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(GuidAliasOf(EFI_GLOBAL_VARIABLE), "global");
  // An alias must match as a whole, and the GUID below is one digit short.
  EXPECT_FALSE(ParseGuidArgument("globalx"));
  EXPECT_FALSE(ParseGuidArgument("8be4df61-93ca-11d2-aa0d-00e098032b8"));
}

TEST(TextCodec, HexRoundTripsAndRefusesJunk) {
  EXPECT_EQ(ParseHex("00ff10Ab"), (Bytes{0x00, 0xFF, 0x10, 0xAB}));
  EXPECT_EQ(ParseHex("0x01 02:03\n04"), (Bytes{1, 2, 3, 4}));
  // Empty text is a value of zero bytes, not a refusal.
  EXPECT_EQ(ParseHex(""), Bytes{});
  EXPECT_FALSE(ParseHex("abc"));
  EXPECT_FALSE(ParseHex("0g"));
  EXPECT_FALSE(ParseHex("0 1"));  // a separator inside a byte
  EXPECT_EQ(ToHex({0xDE, 0xAD, 0x01}), "dead01");
}

TEST(TextCodec, NamesConvertBetweenUtf8AndUcs2) {
  EXPECT_EQ(Utf8ToUcs2("Boot0001"), u"Boot0001");
  EXPECT_EQ(Utf8ToUcs2("caf\xC3\xA9\xE2\x82\xAC"), u"caf\u00e9\u20ac");
  EXPECT_EQ(Ucs2ToUtf8(u"caf\u00e9\u20ac"), "caf\xC3\xA9\xE2\x82\xAC");
  EXPECT_FALSE(Utf8ToUcs2("\xF0\x9F\x98\x80"));  // beyond U+FFFF
  EXPECT_FALSE(Utf8ToUcs2("\xC0\x80"));          // overlong NUL
  // The explicit length keeps the NUL inside the string. Without it the constructor would stop at
  // "a", which is a valid name.
  EXPECT_FALSE(Utf8ToUcs2(std::string("a\0b", 3)));
  EXPECT_FALSE(Utf8ToUcs2("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(Utf8ToUcs2("\xC3"));              // truncated
  // This direction does not fail: a lone surrogate becomes U+FFFD (EF BF BD), so the original unit
  // cannot be recovered from the text.
  EXPECT_EQ(Ucs2ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(EfiTime, ConvertsBothWaysAndKeepsZero) {
  // Zero seconds and the all-zero time stand for each other, although month 0 and day 0 are no
  // calendar date. The epoch is therefore not written as 1970-01-01.
  EXPECT_EQ(SecondsFromEfiTime(EfiTimeBytes{}), 0u);
  EXPECT_EQ(EfiTimeFromSeconds(0), EfiTimeBytes{});
  // 2024-02-29 12:34:56 UTC = 1709210096.
  const EfiTimeBytes t = EfiTimeFromSeconds(1709210096);
  EXPECT_EQ(t[0] | t[1] << 8, 2024);
  EXPECT_EQ(t[2], 2);
  EXPECT_EQ(t[3], 29);
  EXPECT_EQ(t[4], 12);
  EXPECT_EQ(t[5], 34);
  EXPECT_EQ(t[6], 56);
  EXPECT_EQ(SecondsFromEfiTime(t), 1709210096u);
  EfiTimeBytes bad = t;
  // 2024 is a leap year, so day 29 passed above and day 30 must fail: the limit depends on month
  // and year.
  bad[3] = 30;  // 2024-02-30
  EXPECT_FALSE(SecondsFromEfiTime(bad));
  // 0x07B1 is 1969. A date before the epoch is refused rather than wrapped to a huge count.
  EfiTimeBytes early{};
  early[0] = 0xB1;  // 1969
  early[1] = 0x07;
  early[2] = 12;
  early[3] = 31;
  EXPECT_FALSE(SecondsFromEfiTime(early));
}

}  // namespace
}  // namespace nvar::tool
