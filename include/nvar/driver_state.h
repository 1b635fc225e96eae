// DriverState: everything one instance of the driver owns. Nothing of the
// driver lives in static storage, so a test can start a fresh driver by
// making a new DriverState.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/pi_smm.h"
#include "nvar/store_list.h"

namespace nvar {

struct NameCache;
struct DriverState;

// A hook answers EFI_UNSUPPORTED when the request is not its concern; any
// other status is the final answer.
using GetVariableHook = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                       const EFI_GUID* VendorGuid, UINT32* Attributes,
                                       UINTN* DataSize, void* Data);
using GetNextVariableNameHook = EFI_STATUS (*)(DriverState& Driver, UINTN* VariableNameSize,
                                               CHAR16* VariableName, EFI_GUID* VendorGuid);

// One-way driver flags: false at start and never cleared (PreBootPhase is
// the one that goes from set to clear).
struct DriverFlags {
  BOOLEAN ReadyToLockSeen;
  BOOLEAN MorLockActive;
  BOOLEAN ExitBootServicesSeen;
  BOOLEAN AtRuntime;
  BOOLEAN ProtectionArmed;
  BOOLEAN ChecksLocked;
  BOOLEAN PoliciesLocked;
  BOOLEAN MirrorBroken;
  BOOLEAN PreBootPhase;
};

struct DriverState {
  // SMM services: pool and pages come from here.
  const EFI_SMM_SYSTEM_TABLE2* Smst;
  // The stores in search order; allocated in SMRAM at start-up.
  StoreList* Stores;
  // The first-letter index; null when there is none (before start-up has
  // built it, after a failed allocation, and for good once at runtime).
  NameCache* Cache;
  DriverFlags Flags;
  // Null-terminated hook lists. They point at the driver's constant lists;
  // keeping them here lets a test run the reading services with its own.
  const GetVariableHook* GetVariableHooks;
  const GetNextVariableNameHook* GetNextVariableNameHooks;
};

}  // namespace nvar
