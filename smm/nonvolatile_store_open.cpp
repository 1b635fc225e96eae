// OpenNonVolatileStore: the non-volatile store from flash (with an NVRAM
// HOB) or as an erased memory-only image (without one).
#include "nvar/smm_module_state.h"
#include "smm/smm_pages.h"
#include "smm/store_initialisation.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "write/flash_access.h"
#include "write/flash_backend.h"
#include "write/record_writer.h"
#include "write/store_maintenance.h"

namespace nvar {
namespace {

constexpr UINT32 kStartupRebuildOptions = REBUILD_KEEP_UNDEFAULTED | REBUILD_KEEP_PRESERVED;

// A sum that wraps counts as not inside, and an area may end exactly where the region ends. For a
// region at 0xFF000000 with length 0x1000000 the end is 0x100000000, so an area at 0xFFF80000 of
// size 0x80000 is accepted.
bool EndsInside(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Region, UINT64 Area, UINT64 Size) {
  UINTN areaEnd = 0;
  UINTN regionEnd = 0;
  return CheckedAdd(Area, Size, &areaEnd) &&
         CheckedAdd(Region.BaseAddress, Region.Length, &regionEnd) && areaEnd <= regionEnd;
}

// The permitted flash region of the store-update protocol: the memory space
// that holds the main area, when both areas end inside it.
void FetchFlashRegion(SmmModuleState& Module) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR& region = Module.FlashRegion;
  // A Length of 1 is what lets the lookup run. Any other value is kept, including the 0 that a
  // failed attempt leaves, so the lookup is not repeated after a failure.
  if (region.Length != 1) return;
  const NvramHobFields& hob = Module.NvramHob;
  const DXE_SERVICES* dxe = Module.DxeServices;
  const bool fetched = dxe != nullptr && dxe->GetMemorySpaceDescriptor != nullptr &&
                       !EFI_ERROR(dxe->GetMemorySpaceDescriptor(hob.NvAddress, &region));
  if (!fetched || !EndsInside(region, hob.NvAddress, hob.Size) ||
      !EndsInside(region, hob.BackupAddress, hob.Size)) {
    // The descriptor call may already have filled the region, so a refusal has to clear it to an
    // empty one.
    region.BaseAddress = 0;
    region.Length = 0;
  }
}

EFI_STATUS LocateFlashAccess(const SmmModuleState& Module, FlashAccess** Access) {
  *Access = nullptr;
  const EFI_SMM_SYSTEM_TABLE2* smst = Module.Smst;
  void* interface = nullptr;
  if (smst == nullptr || smst->SmmLocateProtocol == nullptr ||
      EFI_ERROR(smst->SmmLocateProtocol(&FlashAccessProviderGuid, nullptr, &interface)) ||
      interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  const auto* provider = static_cast<const FlashAccessProvider*>(interface);
  // A provider that reports success but hands back no access object is treated as a failure, so on
  // EFI_SUCCESS *Access is not null.
  if (provider->GetFlashAccess == nullptr || EFI_ERROR(provider->GetFlashAccess(Access)) ||
      *Access == nullptr) {
    *Access = nullptr;
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Fills Image from flash through the FlashBackend instance.
EFI_STATUS LoadFromFlash(DriverState& Driver, UINT8* Image, UINTN Size, UINT32 Layout,
                         UINT32* RecordsOffset) {
  const NvramHobFields& hob = Driver.Module->NvramHob;
  FlashAccess* access = nullptr;
  EFI_STATUS status = LocateFlashAccess(*Driver.Module, &access);
  if (EFI_ERROR(status)) return status;
  // Must run before Reload, which is called through the Ops of this same backend object.
  FlashBackendInit(&Driver.Flash, &Driver, access, hob.NvAddress, hob.BackupAddress);
  const BOOLEAN readOnly = (Layout & LAYOUT_MEMORY_ONLY) != 0;
  status = Driver.Flash.Ops.Reload(&Driver.Flash.Ops, Image, Size, readOnly, RecordsOffset);
  // Warning codes do not count as errors for EFI_ERROR and are turned into EFI_SUCCESS here.
  return EFI_ERROR(status) ? status : EFI_SUCCESS;
}

}  // namespace

// Picks layout and size, allocates and fills the image, then opens and scans it as a store.
// Defaults are rebuilt if needed before the store is registered. Driver.Stores must already exist,
// and an error return comes before registration.
EFI_STATUS OpenNonVolatileStore(DriverState& Driver) {
  SmmModuleState& module = *Driver.Module;
  const NvramHobFields& hob = module.NvramHob;
  UINT32 layout = LAYOUT_MEMORY_ONLY;
  UINTN size = kDefaultNvStoreSize;
  if (hob.Present) {
    layout = hob.Layout;
    // Checked before any pages are allocated, so a HOB without an address or size fails with
    // nothing to release.
    if (hob.NvAddress == 0 || hob.Size == 0) return EFI_INVALID_PARAMETER;
    size = hob.Size;
    FetchFlashRegion(module);
  }
  Driver.Stores->Layout = layout;

  UINT8* image = nullptr;
  if (EFI_ERROR(AllocateBytePages(Driver, size, &image, &module.NvImagePages))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Recorded before the flash load, so the pages remain reachable through the module if that load
  // fails.
  module.NvImage = image;
  UINT32 recordsOffset = 0;
  if (hob.Present) {
    const EFI_STATUS status = LoadFromFlash(Driver, image, size, layout, &recordsOffset);
    if (EFI_ERROR(status)) return status;
  } else {
    SetMem(image, size, 0xFF);
  }

  NvarStore nv{};
  nv.Begin = image;
  nv.Size = size;
  nv.RecordsOffset = recordsOffset;
  nv.Flags = STORE_NON_VOLATILE;
  // The layout decides the backend, not the presence of the HOB: a memory-only layout with a HOB
  // is still loaded from flash but is then bound to the memory backend.
  nv.Backend = (layout & LAYOUT_MEMORY_ONLY) != 0 ? &Driver.MemoryBackend : &Driver.Flash.Ops;
  NvarStoreOpen(&nv);
  NvarStoreScan(&nv);

  NvarStore probe{};
  // The probe only shows whether the image has an embedded StdDefaults store; its contents are not
  // used afterwards.
  const bool stdMissing = OpenEmbeddedStore(u"StdDefaults", &nv, &probe) == nullptr;
  if (stdMissing) layout |= LAYOUT_RESET_DEFAULTS;
  if ((layout & LAYOUT_RESET_DEFAULTS) != 0) {
    // The reset bit is visible in Stores->Layout while the rebuild runs. It is cleared afterwards
    // and the layout stored again, so later readers do not see a reset still pending.
    Driver.Stores->Layout = layout;
    RebuildWithDefaults(Driver, &nv, stdMissing, kStartupRebuildOptions);
    layout &= ~LAYOUT_RESET_DEFAULTS;
  }
  Driver.Stores->Layout = layout;
  // Registration comes last so that it works from nv as the rebuild left it.
  RegisterNonVolatileStores(Driver, &nv);
  return EFI_SUCCESS;
}

}  // namespace nvar
