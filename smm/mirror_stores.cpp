#include "smm/mirror_stores.h"

#include "nvar/smm_module_state.h"
#include "support/memory.h"

namespace nvar {
namespace {

bool ImagesCorrespond(const StoreList& List, const PeerImages& Peer) {
  return List.Nv->Size == Peer.NvSize && List.Volatile->Size == Peer.VolatileSize &&
         List.Nv->RecordsOffset == Peer.NvRecordsOffset;
}

void CopyImage(const NvarStore* Own, UINT8* PeerBegin, UINT64 PeerSize) {
  // When both halves share one buffer there is nothing to copy.
  if (PeerSize == 0 || PeerBegin == Own->Begin) return;
  CopyMem(PeerBegin, Own->Begin, PeerSize);
}

}  // namespace

void MirrorStores(DriverState& Driver, BOOLEAN Nv, BOOLEAN Volatile) {
  SmmModuleState* module = Driver.Module;
  StoreList* list = Driver.Stores;
  if (module == nullptr || list == nullptr || list->Nv == nullptr || list->Volatile == nullptr) {
    return;
  }
  PeerImages& peer = module->Peer;
  UINT8* status = peer.PeerStatus;
  if (!ImagesCorrespond(*list, peer)) {
    Driver.Flags.MirrorBroken = true;
    if (status != nullptr) status[0] = 1;
    return;
  }
  if (Nv) {
    // The bits are ORed in, so a mark for the other image stays set.
    if (status != nullptr) status[1] |= MIRROR_NV;
    CopyImage(list->Nv, peer.NvBegin, peer.NvSize);
  }
  if (Volatile) {
    if (status != nullptr) status[1] |= MIRROR_VOLATILE;
    CopyImage(list->Volatile, peer.VolatileBegin, peer.VolatileSize);
  }
}

}  // namespace nvar
