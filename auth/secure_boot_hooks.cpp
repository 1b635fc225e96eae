#include "auth/secure_boot_hooks.h"

#include "auth/auth_var_class.h"
#include "auth/secure_boot_mode.h"
#include "nvar/cmos_ports.h"
#include "nvar/secure_boot_guids.h"
#include "nvar/variable_attributes.h"
#include "platform/secure_boot_access.h"
#include "store/variable_lookup.h"
#include "support/ucs2_string.h"
#include "write/set_variable_core.h"

namespace nvar {
namespace {

constexpr UINT8 kCmosSecureBootIndex = 0x78;
constexpr UINT8 kCmosSecureBootBypass = 0x04;

const char* const kReadOnlySecureBootVariables[] = {
    "SetupMode", "SecureBoot", "AuditMode", "DeployedMode", "VendorKeys", "SignatureSupport",
    "dbDefault", "dbxDefault", "dbtDefault", "dbrDefault", "PKDefault",  "KEKDefault",
};

// The checks of a "SecureBootSetup" write. The platform's CMOS bypass is
// honoured only before boot services end: afterwards the operating system
// can write CMOS itself, so the bit no longer proves anything.
EFI_STATUS CheckSecureBootSetupWrite(DriverState& Driver, UINTN DataSize) {
  const bool beforeExitBootServices = !Driver.Flags.ExitBootServicesSeen && !Driver.Flags.AtRuntime;
  // Returning here skips the access and size checks below, so the order of these tests decides
  // what the bypass covers.
  if (beforeExitBootServices && CmosSecureBootSetupBypass(Driver)) return EFI_UNSUPPORTED;
  if (Driver.Flags.AtRuntime) return EFI_WRITE_PROTECTED;
  if (!AnyPredicateGrants(Driver, SecureBootAccessPredicates)) return EFI_WRITE_PROTECTED;
  // Size 0, which deletes a variable in UEFI, is refused here as well.
  if (DataSize != kSecureBootSetupSize) return EFI_WRITE_PROTECTED;
  return EFI_UNSUPPORTED;
}

// "VendorKeys" drops to 0, once, when keys change under the override in
// User or Deployed mode.
EFI_STATUS ClearVendorKeys(DriverState& Driver) {
  SecureBootState& state = Driver.SecureBoot;
  const bool userOrDeployed = state.SecureBootMode == SECURE_BOOT_MODE_USER ||
                              state.SecureBootMode == SECURE_BOOT_MODE_DEPLOYED;
  if (state.VendorKeysState == 0 || !userOrDeployed || !IsKeyOverrideActive(Driver)) {
    return EFI_SUCCESS;
  }
  state.VendorKeysState = 0;
  const UINT8 zero = 0;
  // The non-volatile copy goes first: if that write fails, the published "VendorKeys" keeps its
  // value.
  const EFI_STATUS status =
      SetVariableCore(Driver, u"VendorKeysNv", &VENDOR_KEYS_NV_GUID,
                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &zero);
  if (EFI_ERROR(status)) return status;
  return SetOneByteGlobalVariable(Driver, u"VendorKeys", &zero);
}

}  // namespace

// Name and GUID must match together, so a "SetupMode" under some other vendor GUID is not
// protected.
bool IsReadOnlySecureBootVariable(const CHAR16* Name, const EFI_GUID* VendorGuid) {
  if (GuidEqual(VendorGuid, &EFI_GLOBAL_VARIABLE)) {
    for (const char* name : kReadOnlySecureBootVariables) {
      if (StrEqualAscii(Name, name)) return true;
    }
    return false;
  }
  return (GuidEqual(VendorGuid, &DEPLOYMENT_MODE_NV_GUID) &&
          StrEqualAscii(Name, "DeploymentModeNv")) ||
         (GuidEqual(VendorGuid, &VENDOR_KEYS_NV_GUID) && StrEqualAscii(Name, "VendorKeysNv"));
}

// CMOS is read through an index and data port pair: 0x78 goes out on port 0x70, then port 0x71
// delivers that byte. A value of 0x84 has the 0x04 bit set and gives true; a missing service or a
// failed access gives false.
bool CmosSecureBootSetupBypass(DriverState& Driver) {
  const EFI_SMM_SYSTEM_TABLE2* smst = Driver.Smst;
  if (smst == nullptr || smst->SmmIo[kSmmIoIoRead] == nullptr ||
      smst->SmmIo[kSmmIoIoWrite] == nullptr) {
    return false;
  }
  const auto ioWrite = reinterpret_cast<EFI_SMM_CPU_IO2>(smst->SmmIo[kSmmIoIoWrite]);
  const auto ioRead = reinterpret_cast<EFI_SMM_CPU_IO2>(smst->SmmIo[kSmmIoIoRead]);
  UINT8 index = kCmosSecureBootIndex;
  UINT8 value = 0;
  // The || stops before the read when the index write fails, since the data port would then
  // deliver whichever byte was selected before.
  if (EFI_ERROR(ioWrite(smst->SmmIo, SMM_IO_UINT8, kCmosIndexPort, 1, &index)) ||
      EFI_ERROR(ioRead(smst->SmmIo, SMM_IO_UINT8, kCmosDataPort, 1, &value))) {
    return false;
  }
  return (value & kCmosSecureBootBypass) != 0;
}

EFI_STATUS SecureBootSetupGuard(DriverState& Driver, const CHAR16* Name,
                                const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                const void* Data) {
  if (GuidEqual(VendorGuid, &SYSTEM_ACCESS_GUID) && StrEqualAscii(Name, "SystemAccess")) {
    // The grant counts only as the platform set it before ready-to-boot:
    // from then on code outside SMM is a boot loader or the operating
    // system, and may neither give nor change it.
    return Driver.OutsideSmmRequest && !InPreBootPhase(Driver) ? EFI_WRITE_PROTECTED
                                                               : EFI_UNSUPPORTED;
  }
  if (!GuidEqual(VendorGuid, &SECURE_BOOT_SETUP_GUID)) return EFI_UNSUPPORTED;
  if (StrEqualAscii(Name, "SecureBootSetup")) return CheckSecureBootSetupWrite(Driver, DataSize);
  if (!StrEqualAscii(Name, "DremFtmSecureBootSetup")) return EFI_UNSUPPORTED;
  // The factory's path: during the pre-boot phase a first byte 1 writes
  // "SecureBootSetup" without its guard's checks; afterwards nothing does.
  if (!InPreBootPhase(Driver) || Data == nullptr || DataSize == 0 ||
      static_cast<const UINT8*>(Data)[0] != 1) {
    return EFI_WRITE_PROTECTED;
  }
  // No later hook is concerned with "SecureBootSetup": the write path
  // (with its rules and write checks) is what remains of its road.
  return SetVariableCore(Driver, u"SecureBootSetup", VendorGuid, Attributes, DataSize, Data);
}

// Writes the key variable first, so the state that depends on it changes only after a successful
// write. Other classes are left alone.
EFI_STATUS SecureBootKeyHook(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                             UINT32 Attributes, UINTN DataSize, const void* Data) {
  const AuthVarClass cls = AuthVarClassOf(Name, VendorGuid);
  if (!IsKeyVariableClass(cls)) return EFI_UNSUPPORTED;
  EFI_STATUS status = SetVariableCore(Driver, Name, VendorGuid, Attributes, DataSize, Data);
  if (EFI_ERROR(status)) return status;
  // Must run before UpdateSecureBootState, because it tests the mode from before this write.
  // Deleting "PK" in User mode would otherwise move to Setup first, and the vendor key state would
  // not be cleared.
  status = ClearVendorKeys(Driver);
  if (EFI_ERROR(status)) return status;
  // Enrolment is judged by "PK" alone, so writes of the other keys leave the mode as it is.
  if (cls == AuthVarClass::PlatformKey) return UpdateSecureBootState(Driver);
  return EFI_SUCCESS;
}

EFI_STATUS SecureBootReadOnlyGuard(DriverState& Driver, const CHAR16* Name,
                                   const EFI_GUID* VendorGuid, UINT32 /*Attributes*/,
                                   UINTN /*DataSize*/, const void* /*Data*/) {
  if (!IsReadOnlySecureBootVariable(Name, VendorGuid)) return EFI_UNSUPPORTED;
  // Before runtime a variable that does not exist yet may be created once; after that it is
  // refused. The updates made by the mode code call SetVariableCore directly and do not come
  // through this guard.
  if (Driver.Flags.AtRuntime || FindVariable(Driver, Name, VendorGuid, nullptr, false)) {
    return EFI_WRITE_PROTECTED;
  }
  return EFI_UNSUPPORTED;
}

}  // namespace nvar
