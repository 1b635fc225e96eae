// SetupVariableGuard: the setup variables that other components must not
// change once boot services have ended.
#include "nvar/secure_boot_guids.h"
#include "policy/check_handler.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

// EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
constexpr EFI_GUID kSetupGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// 1E785E1A-8EC4-49E4-8275-FBBDEDED18E7
constexpr EFI_GUID kBoardInfoGuid = {
    0x1E785E1A, 0x8EC4, 0x49E4, {0x82, 0x75, 0xFB, 0xBD, 0xED, 0xED, 0x18, 0xE7}};
// B08F97FF-E6E8-4193-A997-5E9E9B0ADB32
constexpr EFI_GUID kCpuSetupGuid = {
    0xB08F97FF, 0xE6E8, 0x4193, {0xA9, 0x97, 0x5E, 0x9E, 0x9B, 0x0A, 0xDB, 0x32}};

struct GuardedVariable {
  const EFI_GUID* VendorGuid;
  const CHAR16* Name;
};

constexpr GuardedVariable SetupVariableGuardTable[] = {
    {&kSetupGuid, u"SetupVolatileData"},   {&kSetupGuid, u"InitSetupVariable"},
    {&kSetupGuid, u"SetupCpuFeatures"},    {&kBoardInfoGuid, u"BoardInfoSetup"},
    {&kCpuSetupGuid, u"CpuSetupVolatileData"}, {&SECURE_BOOT_ENABLE_GUID, u"SecureBootEnable"},
};

}  // namespace

EFI_STATUS SetupVariableGuard(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                              UINT32 /*Attributes*/, UINTN /*DataSize*/, const void* /*Data*/) {
  if (!Driver.Flags.ExitBootServicesSeen) return EFI_SUCCESS;
  if (Name == nullptr || VendorGuid == nullptr) return EFI_SUCCESS;
  for (const GuardedVariable& row : SetupVariableGuardTable) {
    if (GuidEqual(row.VendorGuid, VendorGuid) && StrCmp(row.Name, Name) == 0) {
      return EFI_WRITE_PROTECTED;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace nvar
