// Registry-form GUID text on the host side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "host/guid_text.h"
#include "nvar/efi_guid.h"

namespace nvar::host {
namespace {

// The parser must take either letter case, with or without a pair of braces, while the two
// printers differ only in the case of their digits.
TEST(GuidText, RoundTripAndForms) {
  EXPECT_EQ(GuidToString(EFI_GLOBAL_VARIABLE), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  EXPECT_EQ(GuidToLowerString(DefaultsVendorGuid), "4599d26f-1a11-49b8-b91f-858745cff824");
  for (const char* text : {"8be4df61-93ca-11d2-aa0d-00e098032b8c",
                           "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"}) {
    SCOPED_TRACE(text);
    auto g = GuidFromString(text);
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(GuidEqual(&*g, &EFI_GLOBAL_VARIABLE));
  }
}

// Every field's digits in place, at both ends of every field's range: the
// text is what printf's registry-form pattern gives.
TEST(GuidText, FormsMatchThePrintfPattern) {
  // The fixed seed makes the 200 random GUIDs the same on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  // All zeros and all ones are the ends of each field's range. The third GUID needs its leading
  // zeros kept: it prints as 0000000A-000B-000C-0102-030405060708.
  std::vector<EFI_GUID> guids = {EFI_GUID{}, EFI_GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                                 EFI_GUID{0x0000000A, 0x000B, 0x000C, {1, 2, 3, 4, 5, 6, 7, 8}}};
  for (int i = 0; i < 200; ++i) {
    EFI_GUID g;
    const uint64_t a = random(), b = random();
    // The first 8 bytes fill Data1, Data2 and Data3 (4 + 2 + 2), the next 8 fill Data4.
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<uint8_t*>(&g) + 8, &b, 8);
    guids.push_back(g);
  }
  for (const EFI_GUID& g : guids) {
    // The text is 36 characters plus the terminator, which fits in 40.
    char upper[40], lower[40];
    std::snprintf(upper, sizeof upper, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    std::snprintf(lower, sizeof lower, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    EXPECT_EQ(GuidToString(g), upper);
    EXPECT_EQ(GuidToLowerString(g), lower);
  }
}

TEST(GuidText, RejectsMalformedText) {
  // In order: empty, one digit short, one character too many, a wrong separator, a non-hex digit,
  // an unclosed brace, and a sign that a strtoul-style parser would accept.
  for (const char* text : {"", "8BE4DF61-93CA-11D2-AA0D-00E098032B8", "8BE4DF61-93CA-11D2-AA0D-00E098032B8CX",
                           "8BE4DF61x93CA-11D2-AA0D-00E098032B8C", "8BE4DF61-93CA-11D2-AA0D-00E098032BZC",
                           "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "+BE4DF61-93CA-11D2-AA0D-00E098032B8C"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(GuidFromString(text).has_value());
  }
}

}  // namespace
}  // namespace nvar::host
