// Registry-form GUID text on the host side.
#include <gtest/gtest.h>

#include "host/guid_text.h"
#include "nvar/efi_guid.h"

namespace nvar::host {
namespace {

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

TEST(GuidText, RejectsMalformedText) {
  for (const char* text : {"", "8BE4DF61-93CA-11D2-AA0D-00E098032B8", "8BE4DF61-93CA-11D2-AA0D-00E098032B8CX",
                           "8BE4DF61x93CA-11D2-AA0D-00E098032B8C", "8BE4DF61-93CA-11D2-AA0D-00E098032BZC",
                           "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "+BE4DF61-93CA-11D2-AA0D-00E098032B8C"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(GuidFromString(text).has_value());
  }
}

}  // namespace
}  // namespace nvar::host
