// Counting store changes: every operation of a store backend that may
// change a store image (or where the image lies) counts one for the
// backend's driver, before it acts. A driver whose count has not moved
// has stores holding the bytes they held.
//
// The operations that change bytes also note where (NoteImageRange): the
// part of the range that lies in the non-volatile or the volatile image
// widens that image's MirrorRange, so that mirroring copies only what
// changed. A backend operation that moves an image (Rebase) makes both
// ranges untracked: the next mirroring copies the whole images.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/nvar_store.h"
#include "nvar/store_backend.h"
#include "nvar/store_list.h"
#include "support/checked_math.h"

namespace nvar {

inline void WidenMirrorRange(MirrorRange& Range, const NvarStore* Store, const UINT8* Address,
                             UINTN Length) {
  if (Store == nullptr || Store->Begin == nullptr || Address == nullptr || Length == 0) return;
  const UINTN begin = AddrOf(Store->Begin);
  const UINTN end = begin + Store->Size;
  const UINTN at = AddrOf(Address);
  const UINTN to = Length > ~at ? ~UINTN{0} : at + Length;
  const UINTN low = at > begin ? at : begin;
  const UINTN high = to < end ? to : end;
  if (low >= high) return;
  if (Range.Base != Store->Begin) Range.Tracked = false;
  if (Range.Low > low - begin) Range.Low = low - begin;
  if (Range.High < high - begin) Range.High = high - begin;
}

// Length bytes at Address of some image are about to change.
inline void NoteImageRange(StoreBackend* Backend, const UINT8* Address, UINTN Length) {
  if (Backend == nullptr || Backend->Driver == nullptr) return;
  DriverState& d = *Backend->Driver;
  const StoreList* list = d.Stores;
  if (list == nullptr) return;
  WidenMirrorRange(d.NvChanged, list->Nv, Address, Length);
  WidenMirrorRange(d.VolatileChanged, list->Volatile, Address, Length);
}

// An image is about to lie elsewhere: any byte may differ from its copy.
inline void NoteImagesMoved(StoreBackend* Backend) {
  if (Backend == nullptr || Backend->Driver == nullptr) return;
  Backend->Driver->NvChanged.Tracked = false;
  Backend->Driver->VolatileChanged.Tracked = false;
}

inline void NoteStoreChange(StoreBackend* Backend, UINT64 Count = 1) {
  if (Backend != nullptr && Backend->Driver != nullptr) Backend->Driver->StoreChanges += Count;
}

// One change of Length bytes at Address.
inline void NoteStoreChange(StoreBackend* Backend, const UINT8* Address, UINTN Length) {
  NoteStoreChange(Backend);
  NoteImageRange(Backend, Address, Length);
}

}  // namespace nvar
