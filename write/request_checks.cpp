#include "write/request_checks.h"

#include "nvar/request_source.h"
#include "nvar/variable_attributes.h"
#include "nvar/variable_guids.h"
#include "store/variable_lookup.h"
#include "support/ucs2_string.h"
#include "write/auth_payload.h"
#include "write/global_variable_table.h"
#include "write/platform_lang_check.h"

namespace nvar {
namespace {

constexpr UINT32 kAcceptedAttributeBits = 0x7F;
constexpr UINTN kTimeoutSize = 2;

EFI_STATUS AttributeRefusal(UINT32 Attributes) {
  return (Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) ? EFI_UNSUPPORTED
                                                                : EFI_INVALID_PARAMETER;
}

// An append of zero bytes still counts as carrying data; a plain write of zero bytes, the form a
// deletion takes, does not.
bool CarriesData(UINT32 Attributes, UINTN DataSize) {
  return (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || DataSize != 0;
}

// The size of the value an append builds on: the visible value of the
// global variable Name, or 0 when there is none.
UINTN AppendBase(DriverState& Driver, const CHAR16* Name) {
  const UINT8* data = nullptr;
  UINTN size = 0;
  // A failed lookup counts as size 0, so the append is then judged like a first write.
  if (EFI_ERROR(FindVariableData(Driver, Name, &EFI_GLOBAL_VARIABLE, nullptr, &data, &size))) {
    return 0;
  }
  return size;
}

// The value rules judge the value the write leaves behind: for an append,
// the stored value followed by the request's data.
EFI_STATUS CheckGlobalValue(DriverState& Driver, const CHAR16* Name, bool Append, UINTN DataSize,
                            const void* Data) {
  if (StrCmp(Name, u"Timeout") == 0) {
    const UINTN base = Append ? AppendBase(Driver, Name) : 0;
    // The base test comes first because the subtraction is unsigned: a base of 3 would wrap 2 - 3
    // to a huge size. With 2 bytes stored only an empty append passes; with none stored, exactly 2
    // bytes are needed.
    return base <= kTimeoutSize && DataSize == kTimeoutSize - base ? EFI_SUCCESS
                                                                   : EFI_INVALID_PARAMETER;
  }
  if (StrCmp(Name, u"PlatformLang") == 0) {
    // A stored language code ends in its terminator: anything appended to
    // it puts a 0 byte inside the value.
    if (Append && AppendBase(Driver, Name) != 0) {
      return DataSize == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    // Here the request's data is the whole resulting value: a plain write, or an append to
    // nothing.
    return CheckPlatformLang(Driver, DataSize, Data);
  }
  return EFI_SUCCESS;
}

// Attributes arrives without the append bit, so Append carries that fact separately.
EFI_STATUS CheckGlobalVariable(DriverState& Driver, const CHAR16* Name, UINT32 Attributes,
                               bool Append, UINTN DataSize, const void* Data) {
  if (!MatchesVariableRow(GlobalVariableTable, Name, Attributes) &&
      !MatchesGlobalPattern(Name, Attributes)) {
    return EFI_INVALID_PARAMETER;
  }
  return CheckGlobalValue(Driver, Name, Append, DataSize, Data);
}

EFI_STATUS CheckHardwareErrorRecord(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  if (!GuidEqual(VendorGuid, &EFI_HARDWARE_ERROR_VARIABLE)) return EFI_INVALID_PARAMETER;
  return IsHardwareErrorRecordName(Name) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_STATUS CheckAttributeRules(const DriverState& Driver, UINT32 Attributes) {
  // Tested first so that 0x90 gives EFI_INVALID_PARAMETER although its 0x10 bit would make
  // AttributeRefusal answer EFI_UNSUPPORTED.
  if ((Attributes & ~kAcceptedAttributeBits) != 0) return EFI_INVALID_PARAMETER;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
      !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return AttributeRefusal(Attributes);
  }
  constexpr UINT32 kNvRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS;
  // Comparing with the whole mask demands both bits: 0x3 leaves 0x1 and is refused, 0x7 passes.
  // Zero attributes pass because they ask for a deletion.
  if (Driver.Flags.AtRuntime && Attributes != 0 && (Attributes & kNvRt) != kNvRt) {
    return AttributeRefusal(Attributes);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ApplyContentRules(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data,
                             UINT32* GateAttributes) {
  *GateAttributes = Attributes;
  if (!CarriesData(Attributes, DataSize) || !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    return EFI_SUCCESS;
  }
  // Table rows are matched without the append bit, so 0x47 is looked up as 0x07.
  const UINT32 stated = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  *GateAttributes = stated;
  if (GuidEqual(VendorGuid, &EFI_GLOBAL_VARIABLE)) {
    return CheckGlobalVariable(Driver, Name, stated, (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0,
                               DataSize, Data);
  }
  if (GuidEqual(VendorGuid, &EFI_IMAGE_SECURITY_DATABASE_GUID)) {
    return MatchesVariableRow(ImageSecurityTable, Name, stated) ? EFI_SUCCESS
                                                                : EFI_INVALID_PARAMETER;
  }
  // Reached only for other vendors; the two above have returned with their table's verdict,
  // whatever this bit says.
  if (stated & EFI_VARIABLE_HARDWARE_ERROR_RECORD)
    return CheckHardwareErrorRecord(Name, VendorGuid);
  return EFI_SUCCESS;
}

UINT32 RequestSource(const DriverState& Driver) {
  return Driver.Flags.ReadyToLockSeen && !Driver.TrustedRequest ? REQUEST_UNTRUSTED
                                                                : REQUEST_TRUSTED;
}

EFI_STATUS RunWriteGate(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                        UINT32 GateAttributes, UINTN DataSize, const void* Data) {
  if (Driver.WriteServices == nullptr || Driver.WriteServices->Gate == nullptr) {
    return EFI_NOT_STARTED;
  }
  const WritePayload payload = AuthenticatedPayload(GateAttributes, DataSize, Data);
  return Driver.WriteServices->Gate(Driver, Name, VendorGuid, GateAttributes, payload.Size,
                                    payload.Data, RequestSource(Driver));
}

}  // namespace nvar
