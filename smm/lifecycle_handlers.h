// The notifications through which the platform moves the driver forward:
// SMM ready-to-lock, the end of boot services (in SMM as a protocol
// notification, outside SMM as an event), ready-to-boot and the late
// installation of the signature service. All act on the active driver and
// do nothing without one; the SMM notifications return EFI_SUCCESS.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/pi_smm.h"
#include "nvar/uefi_boot_services.h"

namespace nvar {

// Ready-to-lock, in this order: ReadyToLockSeen; "MemoryOverwriteRequestControlLock"
// written with the byte 0; "MemoryOverwriteRequestControl" created with the
// byte 0 when missing; MorLockActive; LockPolicies; LockChecks. Both writes
// run before the locks, so they pass without the lock rules.
void ReadyToLock(DriverState& Driver);

EFI_STATUS ReadyToLockNotify(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle);
EFI_STATUS ExitBootServicesNotify(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle);
void ExitBootServicesEvent(EFI_EVENT Event, void* Context);
EFI_STATUS ReadyToBootNotify(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle);
EFI_STATUS SignatureServiceNotify(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle);

}  // namespace nvar
