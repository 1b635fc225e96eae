// SetupVariableGuard: the setup variables that other components must not
// change once boot services have ended.
#include "nvar/platform_guids.h"
#include "policy/check_handler.h"
#include "support/ucs2_string.h"

namespace nvar {
namespace {

// 1E785E1A-8EC4-49E4-8275-FBBDEDED18E7
constexpr EFI_GUID kBoardInfoGuid = {
    0x1E785E1A, 0x8EC4, 0x49E4, {0x82, 0x75, 0xFB, 0xBD, 0xED, 0xED, 0x18, 0xE7}};
// F0A30BC7-AF08-4556-99C4-001009C93A44
constexpr EFI_GUID kSecureBootEnableGuid = {
    0xF0A30BC7, 0xAF08, 0x4556, {0x99, 0xC4, 0x00, 0x10, 0x09, 0xC9, 0x3A, 0x44}};

struct GuardedVariable {
  const EFI_GUID* VendorGuid;
  const CHAR16* Name;
};

// A row matches on GUID and name together, so the same name under another GUID is not guarded. The
// comparison is exact, with no patterns.
constexpr GuardedVariable SetupVariableGuardTable[] = {
    {&SETUP_VARIABLE_GUID, u"SetupVolatileData"},   {&SETUP_VARIABLE_GUID, u"InitSetupVariable"},
    {&SETUP_VARIABLE_GUID, u"SetupCpuFeatures"},    {&kBoardInfoGuid, u"BoardInfoSetup"},
    {&CPU_SETUP_GUID, u"CpuSetupVolatileData"}, {&kSecureBootEnableGuid, u"SecureBootEnable"},
};

}  // namespace

// Until ExitBootServicesSeen is set, every change passes. After that, a listed variable is refused
// whatever the attributes, size or data, so a request with size 0 is refused as well.
EFI_STATUS SetupVariableGuard(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                              UINT32 /*Attributes*/, UINTN /*DataSize*/, const void* /*Data*/) {
  if (!Driver.Flags.ExitBootServicesSeen) return EFI_SUCCESS;
  // Without a name or GUID no row can match, so this check raises no objection and leaves the
  // matter to its caller.
  if (Name == nullptr || VendorGuid == nullptr) return EFI_SUCCESS;
  for (const GuardedVariable& row : SetupVariableGuardTable) {
    if (GuidEqual(row.VendorGuid, VendorGuid) && StrCmp(row.Name, Name) == 0) {
      return EFI_WRITE_PROTECTED;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace nvar
