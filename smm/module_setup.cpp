#include "smm/module_setup.h"

#include "auth/certificate_arena.h"
#include "nvar/smm_module_state.h"
#include "nvar/smm_protocols.h"
#include "policy/policy_module.h"
#include "smm/hob_list.h"
#include "smm/lifecycle_handlers.h"
#include "support/memory.h"
#include "support/smm_configuration_table.h"
#include "support/smm_memory.h"

namespace nvar {
namespace {

const EFI_SMM_BASE2_PROTOCOL* LocateSmmBase(const EFI_BOOT_SERVICES* Bs) {
  if (Bs == nullptr || Bs->LocateProtocol == nullptr) return nullptr;
  void* interface = nullptr;
  if (EFI_ERROR(Bs->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, &interface))) {
    return nullptr;
  }
  return static_cast<const EFI_SMM_BASE2_PROTOCOL*>(interface);
}

// GetCapabilities twice: once for the size, once into an SMM pool block.
// The range count is what the second call filled, never more than the block
// holds. Any failure leaves no map and answers why: start-up then refuses
// to run, because without the map no hand-over address can be told apart
// from SMRAM.
EFI_STATUS FetchSmramRanges(DriverState& Driver) {
  SmmModuleState& module = *Driver.Module;
  const EFI_BOOT_SERVICES* bs = module.BootServices;
  void* interface = nullptr;
  if (bs->LocateProtocol == nullptr ||
      EFI_ERROR(bs->LocateProtocol(&EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr, &interface)) ||
      interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  const auto* access = static_cast<const EFI_SMM_ACCESS2_PROTOCOL*>(interface);
  if (access->GetCapabilities == nullptr) return EFI_NOT_FOUND;
  UINTN size = 0;
  // The sizing call passes no buffer, so EFI_BUFFER_TOO_SMALL is the expected answer and carries
  // the needed size. Other errors are returned unchanged.
  const EFI_STATUS sizing = access->GetCapabilities(access, &size, nullptr);
  if (EFI_ERROR(sizing) && sizing != EFI_BUFFER_TOO_SMALL) return sizing;
  // A size below one descriptor would give an empty map, which is treated the same as having none.
  if (size < sizeof(EFI_SMRAM_DESCRIPTOR)) return EFI_NOT_FOUND;
  void* block = nullptr;
  if (EFI_ERROR(SmmAllocatePool(Driver, size, &block)) || block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The call overwrites its size argument, so it gets a copy and size goes on holding the length
  // of the block.
  UINTN filled = size;
  const EFI_STATUS status =
      access->GetCapabilities(access, &filled, static_cast<EFI_SMRAM_DESCRIPTOR*>(block));
  // The block is not yet stored in the module, so ReleaseSmramRanges could not find it and it has
  // to be freed here.
  if (EFI_ERROR(status) || filled < sizeof(EFI_SMRAM_DESCRIPTOR)) {
    SmmFreePool(Driver, block);
    return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  }
  module.SmramRanges = static_cast<EFI_SMRAM_DESCRIPTOR*>(block);
  // The smaller of the two sizes is divided, and a partial descriptor at the end is dropped. With
  // 32-byte descriptors, a 96-byte block of which 64 bytes were filled gives 2 ranges.
  module.SmramRangeCount = (filled < size ? filled : size) / sizeof(EFI_SMRAM_DESCRIPTOR);
  return EFI_SUCCESS;
}

// The certificate parser's pool: a zeroed block with its head laid out; on
// failure Driver.Certificates stays null and every pool allocation fails.
void AllocateCertificateArena(DriverState& Driver) {
  void* block = nullptr;
  if (EFI_ERROR(SmmAllocatePool(Driver, kCertificateArenaSize, &block))) return;
  ZeroMem(block, kCertificateArenaSize);
  Driver.Certificates = CertificateArenaInit(block, kCertificateArenaSize);
}

const BufferCheckProtocol* LocateBufferCheck(const EFI_SMM_SYSTEM_TABLE2* Smst) {
  if (Smst->SmmLocateProtocol == nullptr) return nullptr;
  void* interface = nullptr;
  if (EFI_ERROR(Smst->SmmLocateProtocol(&BUFFER_CHECK_PROTOCOL_GUID, nullptr, &interface))) {
    return nullptr;
  }
  return static_cast<const BufferCheckProtocol*>(interface);
}

// Scans the UEFI configuration table in order and returns the first match, so a later entry with
// the same GUID is not seen. Null means no table, no match, or a matching entry whose pointer is
// null.
const void* FindSystemTable(const EFI_SYSTEM_TABLE* St, const EFI_GUID& Guid) {
  if (St->ConfigurationTable == nullptr) return nullptr;
  for (UINTN i = 0; i < St->NumberOfTableEntries; ++i) {
    if (GuidEqual(&St->ConfigurationTable[i].VendorGuid, &Guid)) {
      return St->ConfigurationTable[i].VendorTable;
    }
  }
  return nullptr;
}

// In SMM the end of boot services arrives as a protocol installation;
// outside it as the event group.
void ArmExitBootServices(DriverState& Driver) {
  SmmModuleState& module = *Driver.Module;
  const EFI_SMM_BASE2_PROTOCOL* base = LocateSmmBase(module.BootServices);
  BOOLEAN inSmm = false;
  EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
  // The tests run left to right, so each function pointer is checked before its call. The SMM
  // branch needs both a positive InSmm answer and a services table; if either is absent, control
  // falls through to the event.
  if (base != nullptr && base->InSmm != nullptr && !EFI_ERROR(base->InSmm(base, &inSmm)) && inSmm &&
      base->GetSmstLocation != nullptr && !EFI_ERROR(base->GetSmstLocation(base, &smst)) &&
      smst != nullptr) {
    if (smst->SmmRegisterProtocolNotify != nullptr) {
      void* registration = nullptr;
      smst->SmmRegisterProtocolNotify(&EXIT_BOOT_SERVICES_NOTIFY_GUID, ExitBootServicesNotify,
                                      &registration);
    }
    // Once the SMM branch is taken the event is not created, even if the registration call was not
    // available.
    return;
  }
  const EFI_BOOT_SERVICES* bs = module.BootServices;
  if (bs->CreateEventEx == nullptr) return;
  EFI_EVENT event = nullptr;
  // Naming the event group makes the firmware signal this event along with the others of the group
  // when ExitBootServices is called.
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ExitBootServicesEvent, nullptr,
                    &EFI_EVENT_GROUP_EXIT_BOOT_SERVICES, &event);
}

}  // namespace

EFI_SMM_SYSTEM_TABLE2* LocateSmst(const EFI_BOOT_SERVICES* BootServices) {
  const EFI_SMM_BASE2_PROTOCOL* base = LocateSmmBase(BootServices);
  EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
  if (base == nullptr || base->GetSmstLocation == nullptr ||
      EFI_ERROR(base->GetSmstLocation(base, &smst))) {
    return nullptr;
  }
  return smst;
}

EFI_RUNTIME_SERVICES* FindSmmRuntimeServices(const EFI_SMM_SYSTEM_TABLE2* Smst) {
  return static_cast<EFI_RUNTIME_SERVICES*>(FindSmmConfigurationTable(Smst, SMM_RUNTIME_TABLE_GUID));
}

// The platform's status-code service, or null: reports are then dropped.
const StatusCodeService* LocateStatusCodes(const EFI_SMM_SYSTEM_TABLE2* Smst) {
  if (Smst->SmmLocateProtocol == nullptr) return nullptr;
  void* interface = nullptr;
  if (EFI_ERROR(Smst->SmmLocateProtocol(&EFI_SMM_STATUS_CODE_PROTOCOL_GUID, nullptr, &interface))) {
    return nullptr;
  }
  return static_cast<const StatusCodeService*>(interface);
}

void RunModuleSetup(DriverState& Driver, EFI_SYSTEM_TABLE* SystemTable) {
  SmmModuleState& module = *Driver.Module;
  // These assignments must come first: FetchSmramRanges and ArmExitBootServices use
  // module.BootServices without testing the pointer itself for null.
  module.SystemTable = SystemTable;
  module.BootServices = SystemTable->BootServices;
  module.RuntimeServices = SystemTable->RuntimeServices;
  Driver.BootServices = SystemTable->BootServices;
  // The status is stored instead of returned, and the steps below run even when there is no map.
  module.SmramMapStatus = FetchSmramRanges(Driver);
  AllocateCertificateArena(Driver);
  module.SmmRuntimeServices = FindSmmRuntimeServices(module.Smst);
  module.BufferCheck = LocateBufferCheck(module.Smst);
  Driver.StatusCodes = LocateStatusCodes(module.Smst);
  module.DxeServices =
      static_cast<const DXE_SERVICES*>(FindSystemTable(SystemTable, DXE_SERVICES_TABLE_GUID));
  // Comes from the UEFI system table, whereas the runtime services above come from the SMM table.
  // FindHobVariableStore later walks this list and finds nothing when it is null.
  module.HobList = FindSystemTable(SystemTable, EFI_HOB_LIST_GUID);
  PolicyModuleSetup(Driver);
  ArmExitBootServices(Driver);
}

// Clearing the pointer and count makes a second call harmless. From then on OutsideSmram answers
// false for every address, so no peer address is accepted without a map.
void ReleaseSmramRanges(DriverState& Driver) {
  SmmModuleState& module = *Driver.Module;
  if (module.SmramRanges == nullptr) return;
  SmmFreePool(Driver, module.SmramRanges);
  module.SmramRanges = nullptr;
  module.SmramRangeCount = 0;
}

}  // namespace nvar
