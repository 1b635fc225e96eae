#include "smm/driver_startup.h"

#include "nvar/efi_guid.h"
#include "nvar/smm_module_state.h"
#include "smm/driver_registration.h"
#include "smm/hob_variables.h"
#include "smm/mirror_stores.h"
#include "smm/module_setup.h"
#include "smm/peer_handover.h"
#include "smm/store_initialisation.h"
#include "smm/variable_services.h"
#include "store/name_cache.h"
#include "write/set_variable_rules.h"

namespace nvar {

EFI_STATUS RunDriverStartup(DriverState& Driver) {
  SmmModuleState& module = *Driver.Module;
  module.FlashRegion.Length = 1;
  // Every hand-over address of the non-SMM half is checked against the
  // SMRAM map; without the map nothing could be refused, so nothing runs.
  if (module.SmramRanges == nullptr || module.SmramRangeCount == 0) {
    return EFI_ERROR(module.SmramMapStatus) ? module.SmramMapStatus : EFI_NOT_FOUND;
  }

  EFI_STATUS status = ReadMailBox(Driver);
  if (EFI_ERROR(status)) return status;
  status = InitialiseStores(Driver);
  if (EFI_ERROR(status)) return status;
  if (module.MailBox.CommitPeerNv != 0) CommitPeerNonVolatile(Driver);
  FillPeerImages(Driver);
  status = TakeOverPeerImages(Driver);
  if (EFI_ERROR(status)) return status;
  NameCacheEnable(Driver);
  // The hand-over record has served; the mirroring below removes it from
  // the non-SMM half's image too.
  InternalSetVariable(Driver, u"NvramMailBox", &SMM_VARIABLE_GUID, 0, 0, nullptr);

  status = RegisterDriverServices(Driver);
  if (EFI_ERROR(status)) return status;
  FindHobVariableStore(Driver, &module.HobVariableStore);
  CollectPeiVariables(Driver);
  ApplyHobVariableStore(Driver, &module.HobVariableStore);
  module.HobVariableStore = GuidHobView{};
  MirrorStores(Driver, true, true);

  const auto peerReady = reinterpret_cast<PEER_READY_FN>(module.MailBox.PeerReady);
  status = peerReady();
  if (EFI_ERROR(status)) return status;
  PatchSmmRuntimeServices(module);
  return status;
}

}  // namespace nvar
