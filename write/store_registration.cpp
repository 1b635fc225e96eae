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
  // Registration puts "MfgDefaults" (with LAYOUT_MFG_DEFAULTS) and, with
  // LAYOUT_DEFAULTS_FIRST, "StdDefaults" before the non-volatile entry, and
  // otherwise "StdDefaults" behind it, leaving out a variable the store did
  // not hold. The side of an entry therefore names its variable; where one
  // of two names before the entry was left out, the name whose variable is
  // missing is passed over. Entries thus keep their own variables instead
  // of moving one name down.
  const CHAR16* before[2];
  UINT32 count = 0;
  if (list->Layout & LAYOUT_MFG_DEFAULTS) before[count++] = u"MfgDefaults";
  const bool defaultsFirst = (list->Layout & LAYOUT_DEFAULTS_FIRST) != 0;
  if (defaultsFirst) before[count++] = u"StdDefaults";
  const UINT32 entries = list->Count < kStoreListCapacity ? list->Count : kStoreListCapacity;
  UINT32 bound = 0;  // entries before the non-volatile one still to bind
  for (UINT32 i = 0; i < entries && &list->Stores[i] != nv; ++i) {
    const NvarStore* entry = &list->Stores[i];
    if (entry->Flags == STORE_DEFAULTS_FLAGS && InsideNvImage(entry, nv)) ++bound;
  }
  UINT32 next = 0;
  bool behindBound = false;
  for (UINT32 i = 0; i < entries; ++i) {
    NvarStore* entry = &list->Stores[i];
    if (entry == nv || entry->Flags != STORE_DEFAULTS_FLAGS || !InsideNvImage(entry, nv)) continue;
    const CHAR16* name = nullptr;
    if (AddrOf(entry) > AddrOf(nv)) {
      if (defaultsFirst || behindBound) continue;
      name = u"StdDefaults";
      behindBound = true;
    } else {
      if (next >= count) continue;
      while (count - next > bound &&
             NvarFindInStore(before[next], &DefaultsVendorGuid, nv, nullptr) == nullptr) {
        ++next;
      }
      --bound;
      name = before[next++];
    }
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
