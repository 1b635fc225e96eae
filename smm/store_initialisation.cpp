#include "smm/store_initialisation.h"

#include "nvar/smm_module_state.h"
#include "smm/hob_list.h"
#include "smm/smm_pages.h"
#include "store/name_cache.h"
#include "store/store_ops.h"
#include "support/little_endian.h"
#include "support/memory.h"
#include "write/scratch_pool.h"

namespace nvar {
namespace {

// Copies the HOB's fields into the module and consumes its reset request,
// so that a later reader of the same HOB does not see it.
EFI_STATUS ReadNvramHob(SmmModuleState& Module) {
  Module.NvramHob = NvramHobFields{};
  GuidHobView hob{};
  if (Module.HobList == nullptr || !FindFirstGuidHob(Module.HobList, NVRAM_HOB_GUID, &hob)) {
    return EFI_SUCCESS;
  }
  if (hob.DataSize < kNvramHobDataSize) return EFI_INVALID_PARAMETER;
  NvramHobFields& fields = Module.NvramHob;
  fields.Present = true;
  fields.NvAddress = LoadLe64(hob.Data);
  fields.BackupAddress = LoadLe64(hob.Data + 8);
  fields.Size = LoadLe32(hob.Data + 16);
  fields.Layout = LoadLe32(hob.Data + kNvramHobLayoutOffset);
  // The HOB list is writable memory handed over by the earlier phases.
  UINT8* layout = const_cast<UINT8*>(hob.Data) + kNvramHobLayoutOffset;
  StoreLe32(layout, fields.Layout & ~LAYOUT_RESET_DEFAULTS);
  return EFI_SUCCESS;
}

EFI_STATUS CreateVolatileStore(DriverState& Driver) {
  StoreList* list = Driver.Stores;
  SmmModuleState& module = *Driver.Module;
  if (list->Count >= kStoreListCapacity) return EFI_OUT_OF_RESOURCES;
  UINT8* image = nullptr;
  if (EFI_ERROR(AllocateBytePages(Driver, kVolatileStoreSize, &image, &module.VolatilePages))) {
    return EFI_OUT_OF_RESOURCES;
  }
  module.VolatileImage = image;
  SetMem(image, kVolatileStoreSize, 0xFF);
  NvarStore* entry = &list->Stores[list->Count];
  ZeroMem(entry, sizeof(*entry));
  entry->Begin = image;
  entry->Size = kVolatileStoreSize;
  entry->RecordsOffset = 0;
  entry->Flags = 0;
  entry->Backend = &Driver.MemoryBackend;
  NvarStoreOpen(entry);
  list->Count++;
  list->Volatile = entry;
  return EFI_SUCCESS;
}

// The ScratchPool needs three slices of the largest writable store.
EFI_STATUS FitScratchPool(DriverState& Driver, UINTN Basis) {
  StoreList* list = Driver.Stores;
  UINTN largest = Basis;
  for (UINT32 i = 0; i < list->Count && i < kStoreListCapacity; ++i) {
    const NvarStore& store = list->Stores[i];
    if ((store.Flags & STORE_DEFAULTS) == 0 && store.Size > largest) largest = store.Size;
  }
  if (largest == Basis) return EFI_SUCCESS;
  ScratchPoolDestroy(Driver);
  return EFI_ERROR(ScratchPoolCreate(Driver, largest)) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InitialiseStores(DriverState& Driver) {
  SmmModuleState& module = *Driver.Module;
  EFI_STATUS status = ReadNvramHob(module);
  if (EFI_ERROR(status)) return status;
  UINTN basis = kDefaultNvStoreSize;
  if (module.NvramHob.Present) {
    basis =
        module.NvramHob.Size < kMinimumScratchBasis ? kMinimumScratchBasis : module.NvramHob.Size;
  }
  ZeroMem(Driver.Stores, sizeof(StoreList));
  if (EFI_ERROR(ScratchPoolCreate(Driver, basis))) return EFI_OUT_OF_RESOURCES;
  status = OpenNonVolatileStore(Driver);
  if (EFI_ERROR(status)) return status;
  if (EFI_ERROR(CreateVolatileStore(Driver))) return EFI_OUT_OF_RESOURCES;
  // Without its node area the cache stays disabled; lookups then walk the
  // stores and give the same answers. It is parked until start-up has
  // taken over the non-SMM half's images, and built once then.
  NameCacheCreate(Driver, false);
  if (EFI_ERROR(FitScratchPool(Driver, basis))) return EFI_OUT_OF_RESOURCES;
  return status;
}

}  // namespace nvar
