#include "write/copy_filters.h"

#include "nvar/platform_guids.h"
#include "nvar/secure_boot_guids.h"
#include "nvar/variable_guids.h"
#include "store/read_variable.h"
#include "store/store_ops.h"
#include "support/little_endian.h"
#include "support/ucs2_print.h"
#include "support/ucs2_string.h"
#include "write/store_copy.h"

namespace nvar {
namespace {

constexpr EFI_GUID kOverflowExcludedGuid = {
    0x77FA9ABD, 0x0359, 0x4D32, {0xBD, 0x60, 0x28, 0xF4, 0xE7, 0x8F, 0x78, 0x4B}};

bool IsWildcard(const CHAR16* Name) { return Name[0] == u'*' && Name[1] == 0; }

constexpr UINTN kBootOrderBytes = 100;  // room for 50 entries

}  // namespace

const VariableListEntry PreservedVariables[] = {
    {u"KEK", EFI_GLOBAL_VARIABLE},
    {u"PK", EFI_GLOBAL_VARIABLE},
    {u"*", EFI_IMAGE_SECURITY_DATABASE_GUID},
    {u"SecureBootSetup", SECURE_BOOT_SETUP_GUID},
    {u"*", kOverflowExcludedGuid},
    {u"ConIn", EFI_GLOBAL_VARIABLE},
    {u"ConOut", EFI_GLOBAL_VARIABLE},
    {u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID},
    {u"MemoryOverwriteRequestControlLock", MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID},
    {u"*", {0x0EAB05C1, 0x766A, 0x4805, {0xA0, 0x39, 0x30, 0x81, 0xDE, 0x02, 0x10, 0xC7}}},
    {u"*", {0x00259545, 0xC2DB, 0x45F4, {0xAA, 0x3E, 0x45, 0xA2, 0xB6, 0x46, 0xDE, 0xD7}}},
    {u"*", {0x4D93A1C8, 0xC524, 0x4DEE, {0xB7, 0x37, 0x9D, 0xDD, 0x15, 0x59, 0x67, 0xB3}}},
    {u"*", {0x2FE2CBFC, 0xB9AA, 0x4A93, {0xAB, 0x5B, 0x40, 0x17, 0x3B, 0x58, 0x1C, 0x42}}},
    {u"*", {0x86A885EE, 0xD71E, 0x2ED6, {0x0F, 0xC1, 0x9D, 0x6C, 0xCC, 0x96, 0x77, 0xEB}}},
    {u"HiiDBSize", {0x1B838190, 0x4625, 0x4EAD, {0xAB, 0xC9, 0xCD, 0x5E, 0x6A, 0xF1, 0x8F, 0xE0}}},
    {u"DeploymentModeNv", DEPLOYMENT_MODE_NV_GUID},
    {u"VendorKeysNv", VENDOR_KEYS_NV_GUID},
    {u"*", {0x4B3082A3, 0x80C6, 0x4D7E, {0x9C, 0xD0, 0x58, 0x39, 0x17, 0x26, 0x5D, 0xF1}}},
    {u"DremSecureVerifyKey",
     {0xE9ED4E6B, 0x279B, 0x4FBF, {0x82, 0xE6, 0xBD, 0xFC, 0xCA, 0xC5, 0x4F, 0xF9}}},
    {u"SaveKOVBRXSetup", SAVE_KOVBRX_SETUP_GUID},
    {nullptr, {}},
};

const VariableListEntry RetainOnOverflow[] = {
    {u"*", MONOTONIC_COUNTER_GUID},
    {nullptr, {}},
};

const VariablePredicate PreserveFilter[] = {&IsPreservedVariable, nullptr};
const VariablePredicate OverflowFilter[] = {&IsPreservedOnOverflow, &IsRetainedOnOverflow,
                                            &HasDefault, nullptr};
const Copier BootOptionCopier[] = {&CopyBootOptions, nullptr};
const Copier OverflowCopiers[] = {nullptr};

bool MatchesVariableList(const VariableListEntry* List, const CHAR16* Name,
                         const EFI_GUID* VendorGuid) {
  if (List == nullptr || Name == nullptr || VendorGuid == nullptr) return false;
  for (const VariableListEntry* e = List; e->Name != nullptr; ++e) {
    if (!GuidEqual(&e->VendorGuid, VendorGuid)) continue;
    if (IsWildcard(e->Name) || StrCmp(e->Name, Name) == 0) return true;
  }
  return false;
}

bool AnyPredicate(DriverState& Driver, const void* PredicateList, const CHAR16* Name,
                  const EFI_GUID* VendorGuid) {
  const VariablePredicate* list = static_cast<const VariablePredicate*>(PredicateList);
  if (list == nullptr) return false;
  for (; *list != nullptr; ++list) {
    if ((*list)(Driver, Name, VendorGuid)) return true;
  }
  return false;
}

bool IsDefaultsVariable(DriverState&, const CHAR16* Name, const EFI_GUID* VendorGuid) {
  if (Name == nullptr || !GuidEqual(VendorGuid, &DefaultsVendorGuid)) return false;
  return StrEqualAscii(Name, "StdDefaults") || StrEqualAscii(Name, "MfgDefaults");
}

bool IsPreservedVariable(DriverState&, const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return MatchesVariableList(PreservedVariables, Name, VendorGuid);
}

bool IsPreservedOnOverflow(DriverState&, const CHAR16* Name, const EFI_GUID* VendorGuid) {
  if (GuidEqual(VendorGuid, &kOverflowExcludedGuid)) return false;
  return MatchesVariableList(PreservedVariables, Name, VendorGuid);
}

bool IsRetainedOnOverflow(DriverState&, const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return MatchesVariableList(RetainOnOverflow, Name, VendorGuid);
}

bool HasDefault(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid) {
  if (IsDefaultsVariable(Driver, Name, VendorGuid)) return true;
  const StoreList* list = Driver.Stores;
  if (list == nullptr) return false;
  const UINT32 count = list->Count < kStoreListCapacity ? list->Count : kStoreListCapacity;
  for (UINT32 i = 0; i < count; ++i) {
    const NvarStore* store = &list->Stores[i];
    if ((store->Flags & STORE_DEFAULTS) && NvarFindInStore(Name, VendorGuid, store, nullptr)) {
      return true;
    }
  }
  return false;
}

bool ResetToDefaultsFilter(DriverState& Driver, const void* Parameter, const CHAR16* Name,
                           const EFI_GUID* VendorGuid) {
  if (IsDefaultsVariable(Driver, Name, VendorGuid)) return false;
  const ResetParameters* reset = static_cast<const ResetParameters*>(Parameter);
  if (reset == nullptr) return true;
  if ((reset->Options & RESET_KEEP_UNDEFAULTED) &&
      (reset->DefaultsStore == nullptr ||
       NvarFindInStore(Name, VendorGuid, reset->DefaultsStore, nullptr) == nullptr)) {
    return true;
  }
  if (reset->Options & RESET_KEEP_PRESERVED) {
    return AnyPredicate(Driver, PreserveFilter, Name, VendorGuid);
  }
  return false;
}

EFI_STATUS RunCopierList(DriverState& Driver, const Copier* List, CopyGetService Get,
                         CopyCopyService Copy) {
  if (List == nullptr) return EFI_SUCCESS;
  for (; *List != nullptr; ++List) {
    const EFI_STATUS status = (*List)(Driver, Get, Copy);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetFromOldStore(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                           UINT32* Attributes, UINTN* DataSize, void* Data) {
  if (Driver.CopySource == nullptr) return EFI_UNSUPPORTED;
  return GetVariableFromStore(Name, VendorGuid, Attributes, DataSize, Data, Driver.CopySource,
                              nullptr);
}

EFI_STATUS CopyFromOldStore(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid) {
  if (Driver.CopySource == nullptr || Driver.CopyTarget == nullptr) return EFI_UNSUPPORTED;
  return CopyVariable(Driver, Name, VendorGuid, Driver.CopySource, Driver.CopyTarget);
}

EFI_STATUS CopyBootOptions(DriverState& Driver, CopyGetService Get, CopyCopyService Copy) {
  UINT8 order[kBootOrderBytes];
  UINTN size = sizeof(order);
  if (EFI_ERROR(Get(Driver, u"BootOrder", &EFI_GLOBAL_VARIABLE, nullptr, &size, order))) {
    return EFI_SUCCESS;  // no boot order (or one too long to carry): nothing to do
  }
  EFI_STATUS status = Copy(Driver, u"BootOrder", &EFI_GLOBAL_VARIABLE);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) return status;
  for (UINTN i = 0; i < size / 2; ++i) {
    const UINT16 number = LoadLe16(order + 2 * i);
    CHAR16 name[9];
    if (UnicodeSPrint(name, sizeof(name), u"Boot%04X", static_cast<UINT32>(number)) != 8) {
      return EFI_OUT_OF_RESOURCES;
    }
    status = Copy(Driver, name, &EFI_GLOBAL_VARIABLE);
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND && status != EFI_ALREADY_STARTED) {
      return status;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace nvar
