#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "support/ucs2_string.h"
#include "write/record_writer.h"

namespace nvar {
namespace {

NvarStore* NextEntry(StoreList* List) {
  return List->Count < kStoreListCapacity ? &List->Stores[List->Count] : nullptr;
}

void AppendEmbedded(StoreList* List, const CHAR16* Name, const NvarStore* Nv) {
  NvarStore* slot = NextEntry(List);
  if (slot != nullptr && OpenEmbeddedStore(Name, Nv, slot) != nullptr) List->Count++;
}

bool InsideNvImage(const NvarStore* Entry, const NvarStore* Nv) {
  const UINTN begin = AddrOf(Nv->Begin);
  const UINTN at = AddrOf(Entry->Begin);
  return at >= begin && at - begin <= Nv->Size;
}

}  // namespace

void RegisterNonVolatileStores(DriverState& Driver, const NvarStore* Nv) {
  StoreList* list = Driver.Stores;
  if (list == nullptr || Nv == nullptr) return;
  list->EnumState = 0;
  list->Count = 0;
  const bool mfg = (list->Layout & LAYOUT_MFG_DEFAULTS) != 0;
  const bool defaultsFirst = (list->Layout & LAYOUT_DEFAULTS_FIRST) != 0;
  if (mfg) AppendEmbedded(list, u"MfgDefaults", Nv);
  if (defaultsFirst) AppendEmbedded(list, u"StdDefaults", Nv);
  NvarStore* nvEntry = NextEntry(list);
  if (nvEntry == nullptr) return;
  *nvEntry = *Nv;
  if (mfg || defaultsFirst) nvEntry->Flags |= STORE_HIDE_SHADOWED;
  list->Count++;
  list->Nv = nvEntry;
  if (!defaultsFirst) AppendEmbedded(list, u"StdDefaults", nvEntry);
  NvarStoreScan(nvEntry);
}

void RebindDefaultStores(DriverState& Driver) {
  StoreList* list = Driver.Stores;
  if (list == nullptr || list->Nv == nullptr) return;
  const NvarStore* nv = list->Nv;
  const CHAR16* names[2];
  UINT32 count = 0;
  if (list->Layout & LAYOUT_MFG_DEFAULTS) names[count++] = u"MfgDefaults";
  names[count++] = u"StdDefaults";
  UINT32 next = 0;
  const UINT32 entries = list->Count < kStoreListCapacity ? list->Count : kStoreListCapacity;
  for (UINT32 i = 0; i < entries && next < count; ++i) {
    NvarStore* entry = &list->Stores[i];
    if (entry->Flags != STORE_DEFAULTS_FLAGS || !InsideNvImage(entry, nv)) continue;
    const CHAR16* name = names[next++];
    if (OpenEmbeddedStore(name, nv, entry) != nullptr) continue;
    // The variable is gone: the entry stays in place as an empty store.
    ZeroMem(entry, sizeof(*entry));
    entry->Begin = nv->Begin;
    entry->Size = 0;
    entry->Flags = STORE_DEFAULTS_FLAGS;
    NvarStoreOpen(entry);
  }
}

}  // namespace nvar
