#include "write/global_variable_table.h"

#include "nvar/variable_attributes.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

// Number of asterisks ending a pattern. They only count towards its length and are never compared
// with the name.
constexpr UINTN kHexSuffix = 4;

bool IsHexDigit(CHAR16 c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

}  // namespace

const VariableAttributeRow GlobalVariableTable[] = {
    {u"LangCodes", kAttributesBsRt},
    {u"Lang", kAttributesNvBsRt},
    {u"Timeout", kAttributesNvBsRt},
    {u"PlatformLangCodes", kAttributesBsRt},
    {u"PlatformLang", kAttributesNvBsRt},
    {u"ConIn", kAttributesNvBsRt},
    {u"ConOut", kAttributesNvBsRt},
    {u"ErrOut", kAttributesNvBsRt},
    {u"ConInDev", kAttributesBsRt},
    {u"ConOutDev", kAttributesBsRt},
    {u"ErrOutDev", kAttributesBsRt},
    {u"BootOrder", kAttributesNvBsRt},
    {u"BootNext", kAttributesNvBsRt},
    {u"BootCurrent", kAttributesBsRt},
    {u"BootOptionSupport", kAttributesBsRt},
    {u"DriverOrder", kAttributesNvBsRt},
    {u"SysPrepOrder", kAttributesNvBsRt},
    {u"HwErrRecSupport", kAttributesNvBsRt},
    {u"OsIndicationsSupported", kAttributesBsRt},
    {u"OsIndications", kAttributesNvBsRt},
    {u"SetupMode", kAttributesBsRt},
    {u"KEK", kAttributesNvBsRtAt},
    {u"PK", kAttributesNvBsRtAt},
    {u"SignatureSupport", kAttributesBsRt},
    {u"SecureBoot", kAttributesBsRt},
    {u"KEKDefault", kAttributesBsRt},
    {u"PKDefault", kAttributesBsRt},
    {u"dbDefault", kAttributesBsRt},
    {u"dbxDefault", kAttributesBsRt},
    {u"dbtDefault", kAttributesBsRt},
    {u"VendorKeys", kAttributesBsRt},
    {u"dbrDefault", kAttributesBsRt},
    {u"OsRecoveryOrder", kAttributesNvBsRtAt},
    {u"AuditMode", kAttributesBsRt},
    {u"DeployedMode", kAttributesBsRt},
    {nullptr, 0},
};

// clang-format off
const VariableAttributeRow GlobalVariablePatterns[] = {
    {u"Boot****", kAttributesNvBsRt},
    {u"Driver****", kAttributesNvBsRt},
    {u"Key****", kAttributesNvBsRt},
    {u"SysPrep****", kAttributesNvBsRt},
    {u"PlatformRecovery****", kAttributesBsRt},
    {nullptr, 0},
};

const VariableAttributeRow ImageSecurityTable[] = {
    {u"db", kAttributesNvBsRtAt},
    {u"dbx", kAttributesNvBsRtAt},
    {u"dbt", kAttributesNvBsRtAt},
    {u"dbr", kAttributesNvBsRtAt},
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
