#include "smm/mirror_stores.h"

#include "nvar/smm_module_state.h"
#include "support/memory.h"

namespace nvar {
namespace {

bool ImagesCorrespond(const StoreList& List, const PeerImages& Peer) {
  return List.Nv->Size == Peer.NvSize && List.Volatile->Size == Peer.VolatileSize &&
         List.Nv->RecordsOffset == Peer.NvRecordsOffset;
}

// Copies what changed since the last mirroring of the image (all of it
// when that is not known), then starts the record of changes afresh: the
// peer's copy then holds the same bytes as a whole copy would give it.
void CopyImage(const NvarStore* Own, UINT8* PeerBegin, UINT64 PeerSize, MirrorRange& Changed) {
  const bool tracked = Changed.Tracked && Changed.Base == Own->Begin;
  const UINTN low = Changed.Low;
  const UINTN high = Changed.High < PeerSize ? Changed.High : static_cast<UINTN>(PeerSize);
  Changed = {Own->Begin, ~UINTN{0}, 0, true};
  if (PeerSize == 0 || PeerBegin == Own->Begin) return;
  if (!tracked) {
    CopyMem(PeerBegin, Own->Begin, PeerSize);
  } else if (low < high) {
    CopyMem(PeerBegin + low, Own->Begin + low, high - low);
  }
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
    if (status != nullptr) status[1] |= MIRROR_NV;
    CopyImage(list->Nv, peer.NvBegin, peer.NvSize, Driver.NvChanged);
  }
  if (Volatile) {
    if (status != nullptr) status[1] |= MIRROR_VOLATILE;
    CopyImage(list->Volatile, peer.VolatileBegin, peer.VolatileSize, Driver.VolatileChanged);
  }
}

}  // namespace nvar
