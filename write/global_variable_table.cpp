/*
 * Holds the permitted name and attribute pairs and the matchers that search them.
 * MatchesVariableRow walks whichever table the caller passes, while MatchesGlobalPattern walks the
 * pattern list and leaves the name test to MatchesHexPattern. Attribute sets are compared for
 * equality, so one extra or missing bit refuses the name.
 */
#include "write/global_variable_table.h"

#include "support/ucs2_string.h"

namespace nvar {
namespace {

constexpr UINT32 kBsRt = 0x06;      // BOOTSERVICE_ACCESS | RUNTIME_ACCESS
constexpr UINT32 kNvBsRt = 0x07;    // and NON_VOLATILE
constexpr UINT32 kNvBsRtAt = 0x27;  // and TIME_BASED_AUTHENTICATED_WRITE_ACCESS

// Number of asterisks ending a pattern. They only count towards its length and are never compared
// with the name.
constexpr UINTN kHexSuffix = 4;

bool IsHexDigit(CHAR16 c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

}  // namespace

const VariableAttributeRow GlobalVariableTable[] = {
    {u"LangCodes", kBsRt},
    {u"Lang", kNvBsRt},
    {u"Timeout", kNvBsRt},
    {u"PlatformLangCodes", kBsRt},
    {u"PlatformLang", kNvBsRt},
    {u"ConIn", kNvBsRt},
    {u"ConOut", kNvBsRt},
    {u"ErrOut", kNvBsRt},
    {u"ConInDev", kBsRt},
    {u"ConOutDev", kBsRt},
    {u"ErrOutDev", kBsRt},
    {u"BootOrder", kNvBsRt},
    {u"BootNext", kNvBsRt},
    {u"BootCurrent", kBsRt},
    {u"BootOptionSupport", kBsRt},
    {u"DriverOrder", kNvBsRt},
    {u"SysPrepOrder", kNvBsRt},
    {u"HwErrRecSupport", kNvBsRt},
    {u"OsIndicationsSupported", kBsRt},
    {u"OsIndications", kNvBsRt},
    {u"SetupMode", kBsRt},
    {u"KEK", kNvBsRtAt},
    {u"PK", kNvBsRtAt},
    {u"SignatureSupport", kBsRt},
    {u"SecureBoot", kBsRt},
    {u"KEKDefault", kBsRt},
    {u"PKDefault", kBsRt},
    {u"dbDefault", kBsRt},
    {u"dbxDefault", kBsRt},
    {u"dbtDefault", kBsRt},
    {u"VendorKeys", kBsRt},
    {u"dbrDefault", kBsRt},
    {u"OsRecoveryOrder", kNvBsRtAt},
    {u"AuditMode", kBsRt},
    {u"DeployedMode", kBsRt},
    {nullptr, 0},
};

// clang-format off
const VariableAttributeRow GlobalVariablePatterns[] = {
    {u"Boot****", kNvBsRt},
    {u"Driver****", kNvBsRt},
    {u"Key****", kNvBsRt},
    {u"SysPrep****", kNvBsRt},
    {u"PlatformRecovery****", kBsRt},
    {nullptr, 0},
};

const VariableAttributeRow ImageSecurityTable[] = {
    {u"db", kNvBsRtAt},
    {u"dbx", kNvBsRtAt},
    {u"dbt", kNvBsRtAt},
    {u"dbr", kNvBsRtAt},
    {nullptr, 0},
};
// clang-format on

bool MatchesVariableRow(const VariableAttributeRow* Table, const CHAR16* Name, UINT32 Attributes) {
  for (const VariableAttributeRow* row = Table; row->Name != nullptr; ++row) {
    // A row with the right name but other attributes does not end the search. "Lang" with 0x06 is
    // refused because its only row carries 0x07.
    if (row->Attributes == Attributes && StrCmp(row->Name, Name) == 0) return true;
  }
  return false;
}

// For "Boot****" the length is 8 and the prefix 4: "Boot001a" fits, "BootOrder" fails on its
// length of 9, and "BootNext" fails because N is no hex digit.
bool MatchesHexPattern(const CHAR16* Pattern, const CHAR16* Name) {
  const UINTN length = StrLen(Pattern);
  // The first test keeps length - kHexSuffix from wrapping. Looking one character past the
  // pattern's length is enough to notice a longer name, and equal lengths keep both loops inside
  // both strings.
  if (length < kHexSuffix || StrnLenS(Name, length + 1) != length) return false;
  const UINTN prefix = length - kHexSuffix;
  for (UINTN i = 0; i < prefix; ++i) {
    if (Name[i] != Pattern[i]) return false;
  }
  for (UINTN i = prefix; i < length; ++i) {
    if (!IsHexDigit(Name[i])) return false;
  }
  return true;
}

bool MatchesGlobalPattern(const CHAR16* Name, UINT32 Attributes) {
  // Each pattern has a prefix before its four digits, so a name of four characters or fewer cannot
  // fit and the walk is skipped.
  if (StrnLenS(Name, kHexSuffix + 1) <= kHexSuffix) return false;
  for (const VariableAttributeRow* row = GlobalVariablePatterns; row->Name != nullptr; ++row) {
    if (row->Attributes == Attributes && MatchesHexPattern(row->Name, Name)) return true;
  }
  return false;
}

bool IsHardwareErrorRecordName(const CHAR16* Name) {
  // Attributes are not looked at here. "HwErrRec0001" fits; "HwErrRecSupport" has 15 characters
  // instead of 12 and does not.
  return MatchesHexPattern(u"HwErrRec****", Name);
}

}  // namespace nvar
