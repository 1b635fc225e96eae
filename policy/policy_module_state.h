// PolicyModuleState: everything the policy subsystem owns for one driver
// instance. Allocated in SMM pool by PolicyModuleSetup and reached through
// DriverState::Policy. The lock flags themselves (PoliciesLocked,
// ChecksLocked) are driver flags in DriverState::Flags.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/pi_smm.h"
#include "policy/check_handler.h"
#include "policy/growable_array.h"
#include "policy/policy_protocols.h"
#include "policy/variable_property.h"

namespace nvar {

// The reader through which PolicyCheck asks whether a variable exists and
// reads state variables: the driver's GetVariable.
using PolicyReaderFn = EFI_STATUS (*)(DriverState& Driver, const CHAR16* Name,
                                      const EFI_GUID* VendorGuid, UINT32* Attributes,
                                      UINTN* DataSize, void* Data);

struct PolicyTable {
  PolicyReaderFn PolicyReader;  // null: the engine is not initialised
  UINT8* Entries;               // registered entries back to back; SMM pool
  UINT32 Count;
  UINT32 Used;       // bytes of Entries in use
  UINT32 Allocated;  // bytes allocated, a multiple of 4096
};

inline constexpr UINTN BUILTIN_PROPERTY_ROWS = 6;

// Snapshot of the policy table being handed out page by page.
struct PolicyDumpState {
  UINT8* Snapshot;  // SMM pool, or null
  UINT32 Size;
  UINT32 Command;  // the request code that created it
};

inline constexpr UINTN POLICY_COPY_AREA_SIZE = 0x4000;

struct PolicyModuleState {
  PolicyTable Table;
  GrowableArray<PropertyRecord*> Properties;
  GrowableArray<CheckHandlerEntry> CheckHandlers;
  // Properties of the BuiltinPropertyTable rows, all zero until SetProperty
  // names a row's pattern.
  VariableProperty BuiltinProperties[BUILTIN_PROPERTY_ROWS];
  PolicyDumpState Dump;
  // The policy SMI handler's private copy of a request; SMM pool.
  UINT8* CopyArea;
  // The SMM core's handle of the registered policy SMI handler.
  EFI_HANDLE HandlerHandle;
  VariablePolicyProtocol PolicyProtocol;
  VariablePropertyProtocol PropertyProtocol;
};

}  // namespace nvar
