// "SIBoardItemControl" and "KOVBRXSetup" served from companion variables
// when the board says so. Companion variables are read into zeroed
// buffers: one shorter than its buffer leaves zeros, never stale stack
// bytes, in what reaches the caller.
#include "nvar/platform_guids.h"
#include "platform/board_hooks.h"
#include "platform/companion_read.h"
#include "platform/setup_password.h"
#include "support/memory.h"
#include "support/secret_memory.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

constexpr UINTN kFlagTableSize = 33;
constexpr UINTN kItemControlAt = 2;
constexpr UINTN kPswFlagTableSize = 2;


// The two substitutions once the request is theirs; out of line, so that
// other requests pay only for the GUID comparison.
[[gnu::noinline]] EFI_STATUS ServeItemControl(DriverState& Driver, const CHAR16* Name,
                                              UINT32* Attributes, UINTN* DataSize, void* Data) {
  if (StrCmp(Name, u"SIBoardItemControl") != 0) return EFI_UNSUPPORTED;
  UINT8 table[kFlagTableSize];
  UINT32 attributes = 0;
  const EFI_STATUS read = ReadCompanion(Driver, u"SIBoardFlagTable", SI_BOARD_FLAG_TABLE_GUID,
                                        &attributes, table, sizeof(table));
  if (EFI_ERROR(read) || table[1] == 0) return EFI_UNSUPPORTED;
  if (*DataSize < kItemControlSize) {
    *DataSize = kItemControlSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(Data, table + kItemControlAt, kItemControlSize);
  *DataSize = kItemControlSize;
  // The substituted data are the flag table's: so are its attributes.
  if (Attributes != nullptr) *Attributes = attributes;
  return read;
}

// The scrambled passwords ("KOVBRXSetup" and its saved copy) are for the
// setup engine, which runs before the end of boot services: the operating
// system does not get them. The saved copy is read as stored otherwise.
[[gnu::noinline]] EFI_STATUS GuardSavedCopy(const DriverState& Driver, const CHAR16* Name) {
  if (StrCmp(Name, u"SaveKOVBRXSetup") != 0 || !FromOperatingSystem(Driver)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_ACCESS_DENIED;
}

[[gnu::noinline]] EFI_STATUS ServeKovbrxSetup(DriverState& Driver, const CHAR16* Name,
                                              UINT32* Attributes, UINTN* DataSize, void* Data) {
  if (StrCmp(Name, u"KOVBRXSetup") != 0) return EFI_UNSUPPORTED;
  if (FromOperatingSystem(Driver)) return EFI_ACCESS_DENIED;
  if (Data == nullptr) return EFI_UNSUPPORTED;
  UINT8 flags[kPswFlagTableSize];
  if (EFI_ERROR(ReadCompanion(Driver, u"DREMPSWFlagTable", DREM_PSW_FLAG_TABLE_GUID, nullptr,
                              flags, sizeof(flags))) ||
      flags[0] == 0) {
    return EFI_UNSUPPORTED;
  }
  UINT8 saved[kSavedSetupSize];
  const EFI_STATUS read = ReadCompanion(Driver, u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID,
                                        nullptr, saved, sizeof(saved));
  EFI_STATUS status = read;
  if (EFI_ERROR(read)) {
    status = EFI_UNSUPPORTED;
  } else if (*DataSize < kKovbrxSetupSize) {
    *DataSize = kKovbrxSetupSize;
    status = EFI_BUFFER_TOO_SMALL;
  } else {
    *DataSize = kKovbrxSetupSize;
    if (Attributes != nullptr) *Attributes = kBoardAttributesNvBsRt;
    CopyMem(Data, saved + kSavedSetupAt, kKovbrxSetupSize);
  }
  WipeSecret(saved, sizeof(saved));
  return status;
}

}  // namespace

EFI_STATUS BoardItemControlSubstitution(DriverState& Driver, const CHAR16* Name,
                                        const EFI_GUID* VendorGuid, UINT32* Attributes,
                                        UINTN* DataSize, void* Data) {
  if (Data == nullptr || !GuidEqual(VendorGuid, &SI_BOARD_ITEM_CONTROL_GUID)) {
    return EFI_UNSUPPORTED;
  }
  return ServeItemControl(Driver, Name, Attributes, DataSize, Data);
}

EFI_STATUS KovbrxSetupSubstitution(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32* Attributes,
                                   UINTN* DataSize, void* Data) {
  if (GuidEqual(VendorGuid, &KOVBRX_SETUP_GUID)) {
    return ServeKovbrxSetup(Driver, Name, Attributes, DataSize, Data);
  }
  if (GuidEqual(VendorGuid, &SAVE_KOVBRX_SETUP_GUID)) return GuardSavedCopy(Driver, Name);
  return EFI_UNSUPPORTED;
}

}  // namespace nvar
