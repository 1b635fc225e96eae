// NvarDxe's entry point: finds the disk holding the flash image, builds the
// platform the core runs on (firmware_platform.h), runs the core's entry
// point on it, signals the lifecycle the driver has missed and takes over
// the firmware's variable services. Any failure before the take-over
// leaves the firmware as it was and unloads the driver.
#include "auth/secure_boot_publish.h"
#include "firmware/console.h"
#include "firmware/firmware_platform.h"
#include "firmware/flash_disk.h"
#include "firmware/lifecycle_signals.h"
#include "firmware/non_smm_half.h"
#include "firmware/platform_tables.h"
#include "firmware/runtime_takeover.h"
#include "smm/driver_entry.h"
#include "smm/smram_budget.h"
#include "nvar/variable_guids.h"
#include "support/memory.h"

namespace nvar::firmware {
namespace {

constinit FirmwarePlatform* g_platform = nullptr;


// The platform's Secure Boot component, once the driver serves variables
// (auth/secure_boot_publish.h), through the trusted SMM services.
void PublishSecureBootState(FirmwarePlatform& p) {
  void* interface = nullptr;
  if (EFI_ERROR(SmmProtocolLocate(p.SmmProtocols, &TRUSTED_SMM_VARIABLE_GUID, &interface)) ||
      interface == nullptr) {
    return;
  }
  constexpr UINTN kScratchPages = 16;  // any variable the driver stores fits
  EFI_PHYSICAL_ADDRESS scratch = 0;
  if (EFI_ERROR(p.FirmwareBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, kScratchPages,
                                            &scratch))) {
    return;
  }
  PublishSecureBootVariables(*static_cast<const VariableServices*>(interface),
                             reinterpret_cast<UINT8*>(scratch), kScratchPages * kEfiPageSize);
  p.FirmwareBs->FreePages(scratch, kScratchPages);
}

EFI_STATUS Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  const EFI_BOOT_SERVICES* bs = SystemTable->BootServices;
  void* block = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, sizeof(FirmwarePlatform), &block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(block, sizeof(FirmwarePlatform));
  auto& p = *static_cast<FirmwarePlatform*>(block);
  p.ImageHandle = ImageHandle;
  p.Firmware = SystemTable;
  p.FirmwareBs = bs;
  SetActivePlatform(&p);

  EFI_STATUS status = FindFlashDisk(p);
  if (EFI_ERROR(status)) return status;
  const UINTN reserved = SmramBudget(p.Scan.AreaLength[0], p.Scan.DefaultsSize);
  status = ReservedMemoryInit(p.Reserved, bs, reserved);
  if (EFI_ERROR(status)) {
    ConsoleLine(SystemTable, u"cannot reserve %ld bytes for the driver", reserved);
    return status;
  }
  status = PrepareNonSmmHalf(p);
  if (EFI_ERROR(status)) return status;
  BuildPlatformTables(p);

  status = NvarDriverEntry(ImageHandle, &p.System);
  if (EFI_ERROR(status)) {
    ConsoleLine(SystemTable, u"the driver's start-up failed (status 0x%lx)", status);
    return status;
  }
  PublishSecureBootState(p);
  SignalLoadedAfterBoot(p);
  TakeOverVariableServices(p);
  if (EFI_ERROR(WatchExitBootServices(p))) {
    ConsoleLine(SystemTable, u"cannot watch for the end of boot services");
  }
  ConsoleLine(SystemTable, u"serving variables from the store of %ld bytes on disk",
              p.Scan.AreaLength[0]);
  return EFI_SUCCESS;
}

}  // namespace

FirmwarePlatform* ActivePlatform() { return g_platform; }
void SetActivePlatform(FirmwarePlatform* Platform) { g_platform = Platform; }

}  // namespace nvar::firmware

extern "C" nvar::EFI_STATUS NvarDxeEntry(nvar::EFI_HANDLE ImageHandle,
                                         nvar::EFI_SYSTEM_TABLE* SystemTable) {
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr) {
    return nvar::EFI_INVALID_PARAMETER;
  }
  return nvar::firmware::Start(ImageHandle, SystemTable);
}
