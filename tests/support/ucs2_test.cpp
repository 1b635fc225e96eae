// UCS-2 strings and formatted printing.
#include <gtest/gtest.h>

#include <string>

#include "support/ucs2_print.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

TEST(Ucs2String, LengthsCompareAndCopy) {
  EXPECT_EQ(StrLen(u""), 0u);
  EXPECT_EQ(StrLen(u"Boot"), 4u);
  // StrSize counts bytes with the terminator, (4 + 1) * 2, while StrLen counts units without it.
  EXPECT_EQ(StrSize(u"Boot"), 10u);
  EXPECT_EQ(StrnLenS(u"Boot", 2), 2u);
  EXPECT_EQ(StrnLenS(nullptr, 2), 0u);
  EXPECT_EQ(StrCmp(u"a", u"a"), 0);
  EXPECT_LT(StrCmp(u"a", u"b"), 0);
  EXPECT_GT(StrCmp(u"ab", u"a"), 0);
  CHAR16 dst[5] = {u'x', u'x', u'x', u'x', u'x'};
  // The capacity is in units and must include the terminator: 5 is just enough for "Boot". With 4
  // the copy is refused and the destination keeps its content.
  EXPECT_EQ(StrCpyS(dst, 5, u"Boot"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(dst), u"Boot");
  CHAR16 small[4] = {u'q', 0, 0, 0};
  EXPECT_EQ(StrCpyS(small, 4, u"Boot"), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[0], u'q');
  EXPECT_TRUE(StrEqualAscii(u"StdDefaults", "StdDefaults"));
  EXPECT_FALSE(StrEqualAscii(u"StdDefault", "StdDefaults"));
}

TEST(Ucs2Print, VariableNameFormats) {
  CHAR16 buf[32];
  struct Case {
    const char* what;
    UINTN n;
    std::u16string out;
  };
  // The buffer size is in bytes, unlike in StrCpyS: 18 bytes are 9 units, 8 characters and the
  // terminator. The result counts characters without the terminator.
  EXPECT_EQ(UnicodeSPrint(buf, 18, u"Boot%04X", 0x1AU), 8u);
  EXPECT_EQ(std::u16string(buf), u"Boot001A");
  EXPECT_EQ(UnicodeSPrint(buf, sizeof(buf), u"%s%04X", u"Driver", 0xBEEFU), 10u);
  EXPECT_EQ(std::u16string(buf), u"DriverBEEF");
  EXPECT_EQ(UnicodeSPrint(buf, sizeof(buf), u"%04x|%d|%u|%a|%c|%%", 0xABU, -42, 7U, "asc", u'Z'),
            18u);
  EXPECT_EQ(std::u16string(buf), u"00ab|-42|7|asc|Z|%");
  // The l modifier takes a 64-bit argument; without a width no leading zero is printed, hence 15
  // digits and not 16.
  EXPECT_EQ(UnicodeSPrint(buf, sizeof(buf), u"%lX", 0x123456789ABCDEFULL), 15u);
  EXPECT_EQ(std::u16string(buf), u"123456789ABCDEF");
}

TEST(Ucs2Print, TruncatesToTheBufferAndAlwaysTerminates) {
  CHAR16 buf[8];
  for (auto& c : buf) c = u'#';
  // 18 bytes hold "Boot" + 4 digits + terminator; 16 bytes hold only 7.
  EXPECT_EQ(UnicodeSPrint(buf, 16, u"Boot%04X", 0x1234U), 7u);
  EXPECT_EQ(std::u16string(buf), u"Boot123");
  EXPECT_EQ(UnicodeSPrint(buf, 1, u"x"), 0u);
  EXPECT_EQ(buf[0], u'B');  // a buffer of fewer than 2 bytes receives nothing
  // A lone percent sign at the end of the format is printed as it stands.
  EXPECT_EQ(UnicodeSPrint(buf, sizeof(buf), u"50%"), 3u);
  EXPECT_EQ(std::u16string(buf), u"50%");
}

}  // namespace
}  // namespace nvar
