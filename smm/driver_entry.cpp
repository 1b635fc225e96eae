#include "smm/driver_entry.h"

#include "nvar/smm_module_state.h"
#include "platform/platform_state.h"
#include "smm/driver_assembly.h"
#include "smm/driver_startup.h"
#include "smm/module_setup.h"
#include "support/driver_instance.h"
#include "support/memory.h"
#include "support/smm_memory.h"
#include "write/memory_backend.h"

namespace nvar {
namespace {

// Everything one driver instance owns besides its store images.
struct DriverInstance {
  DriverState Driver;
  SmmModuleState Module;
  PlatformState Platform;
  StoreList Stores;
};

DriverState* CreateInstance(EFI_SMM_SYSTEM_TABLE2* Smst) {
  DriverState bootstrap{};
  bootstrap.Smst = Smst;
  void* block = nullptr;
  if (EFI_ERROR(SmmAllocatePool(bootstrap, sizeof(DriverInstance), &block)) || block == nullptr) {
    return nullptr;
  }
  ZeroMem(block, sizeof(DriverInstance));
  auto* instance = static_cast<DriverInstance*>(block);
  DriverState& driver = instance->Driver;
  driver.Smst = Smst;
  driver.Stores = &instance->Stores;
  driver.Module = &instance->Module;
  driver.Platform = &instance->Platform;
  PlatformStateInit(driver.Platform);
  AssembleDriverParts(driver);
  MemoryBackendInit(&driver.MemoryBackend, &driver);
  instance->Module.Smst = Smst;
  instance->Module.FlashRegion.BaseAddress = ~static_cast<UINT64>(0);
  instance->Module.FlashRegion.Length = 0;
  return &driver;
}

}  // namespace

EFI_STATUS NvarDriverEntry(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE* SystemTable) {
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SMM_SYSTEM_TABLE2* smst = LocateSmst(SystemTable->BootServices);
  if (smst == nullptr) return EFI_UNSUPPORTED;
  DriverState* driver = CreateInstance(smst);
  if (driver == nullptr) return EFI_OUT_OF_RESOURCES;
  SetActiveDriver(driver);
  RunModuleSetup(*driver, SystemTable);
  const EFI_STATUS status = RunDriverStartup(*driver);
  if (EFI_ERROR(status)) ReleaseSmramRanges(*driver);
  return status;
}

}  // namespace nvar
