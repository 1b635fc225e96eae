// What may still be written while the password lock is effective, and the
// setup variables that may not be written at all then.
#include "nvar/platform_guids.h"
#include "nvar/variable_attributes.h"
#include "nvar/variable_guids.h"
#include "platform/setup_password.h"
#include "store/read_variable.h"
#include "support/little_endian.h"
#include "support/ucs2_string.h"
#include "write/copy_filters.h"

namespace nvar {
namespace {

// The vendor of "MeSetup" and "MeSetupStorage".
constexpr EFI_GUID kMeSetupGuid = {
    0x5432122D, 0xD034, 0x49D2, {0xA6, 0xDE, 0x65, 0xA8, 0x29, 0xEB, 0x4C, 0x74}};

constexpr VariableListEntry ProtectedSetupVariables[] = {
    {u"Setup", SETUP_VARIABLE_GUID},
    {u"KOVBRXSetup", KOVBRX_SETUP_GUID},
    {u"StdDefaults", DefaultsVendorGuid},
    {u"NetworkStackVar",
     {0xD1405D16, 0x7AFC, 0x4695, {0xBB, 0x12, 0x41, 0x45, 0x9D, 0x36, 0x95, 0xA2}}},
    {u"PCI_COMMON", {0xACA9F304, 0x21E2, 0x4852, {0x98, 0x75, 0x7F, 0xF4, 0x88, 0x1D, 0x67, 0xA5}}},
    {u"SiSetup", {0xAAF8E719, 0x48F8, 0x4099, {0xA6, 0xF7, 0x64, 0x5F, 0xBD, 0x69, 0x4C, 0x3D}}},
    {u"SaSetup", SA_SETUP_GUID},
    {u"MeSetup", kMeSetupGuid},
    {u"MeSetupStorage", kMeSetupGuid},
    {u"CpuSetup", CPU_SETUP_GUID},
    {u"PchSetup", {0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}}},
    {u"LpeSetup", {0xB5FBE0C8, 0xA72A, 0x408D, {0x85, 0x9C, 0x0F, 0xD7, 0x53, 0x7A, 0xAA, 0x5F}}},
    {u"DptfConfig",
     {0xAC5CF0C1, 0xA682, 0x478F, {0x8A, 0xA8, 0xF2, 0x85, 0x09, 0x1B, 0x2A, 0x85}}},
    {nullptr, {}},
};
// Thirteen variables and the list's end.
static_assert(sizeof(ProtectedSetupVariables) / sizeof(ProtectedSetupVariables[0]) == 14);

// Accepts only the stored value plus one: with 7 stored, 8 passes while 7 and 9 are
// write-protected. A deletion fails the size test. If the counter cannot be read there is nothing
// to compare with, so the write fails with EFI_DEVICE_ERROR.
EFI_STATUS CheckMonotonicCounterStep(DriverState& Driver, UINTN DataSize, const void* Data) {
  if (DataSize != 4 || Data == nullptr) return EFI_WRITE_PROTECTED;
  UINT8 current[4] = {};
  UINTN size = sizeof(current);
  if (GetVariable(Driver, u"MonotonicCounter", &MONOTONIC_COUNTER_GUID, nullptr, &size,
                  current) != EFI_SUCCESS) {
    return EFI_DEVICE_ERROR;
  }
  const UINT32 next = LoadLe32(static_cast<const UINT8*>(Data));
  return next == LoadLe32(current) + 1 ? EFI_SUCCESS : EFI_WRITE_PROTECTED;
}

}  // namespace

bool IsProtectedSetupVariable(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  return MatchesVariableList(ProtectedSetupVariables, Name, VendorGuid);
}

// EFI_SUCCESS means only that the lock does not stop the write; nothing is stored here. The order
// matters: time-based authenticated writes pass before any name is looked at, and the counter is
// settled by its own rule before OverflowFilter is asked.
EFI_STATUS LockedWriteFilter(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data) {
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) return EFI_SUCCESS;
  if (GuidEqual(VendorGuid, &MONOTONIC_COUNTER_GUID) && StrCmp(Name, u"MonotonicCounter") == 0) {
    return CheckMonotonicCounterStep(Driver, DataSize, Data);
  }
  // OverflowFilter selects what the lock holds back: a variable it does not match passes, and one
  // it matches is refused unless exempted below.
  if (!AnyPredicate(Driver, OverflowFilter, Name, VendorGuid)) return EFI_SUCCESS;
  // These two vendors are exempt by GUID alone, whatever the variable's name.
  if (GuidEqual(VendorGuid, &MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID) ||
      GuidEqual(VendorGuid, &MEMORY_ONLY_RESET_CONTROL_GUID)) {
    return EFI_SUCCESS;
  }
  return EFI_WRITE_PROTECTED;
}

}  // namespace nvar
