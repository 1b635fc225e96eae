// The names the content rules of SetVariable accept under
// EFI_GLOBAL_VARIABLE and EFI_IMAGE_SECURITY_DATABASE_GUID, each with the
// one attribute set (EFI_VARIABLE_APPEND_WRITE removed) a write must carry,
// and the name rule of hardware-error records.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

struct VariableAttributeRow {
  const CHAR16* Name;
  UINT32 Attributes;
};

// Each list ends with a row whose Name is null. A name may appear in more
// than one row; a write passes when some row has its name and attributes.
extern const VariableAttributeRow GlobalVariableTable[];
// Names with a four-hex-digit suffix, stored as the prefix and "****".
extern const VariableAttributeRow GlobalVariablePatterns[];
extern const VariableAttributeRow ImageSecurityTable[];

// Exact, case-sensitive name and exact attributes.
bool MatchesVariableRow(const VariableAttributeRow* Table, const CHAR16* Name, UINT32 Attributes);
// Same length as Pattern, equal characters before the last four, and the
// last four hexadecimal digits (0-9, A-F, a-f).
bool MatchesHexPattern(const CHAR16* Pattern, const CHAR16* Name);
// Some row of GlobalVariablePatterns fits the name and has these attributes.
bool MatchesGlobalPattern(const CHAR16* Name, UINT32 Attributes);
// "HwErrRec" followed by exactly four hexadecimal digits.
bool IsHardwareErrorRecordName(const CHAR16* Name);

}  // namespace nvar
