#include "store/name_cache.h"

#include "store/name_hash.h"
#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {
namespace {

UINTN HeadOf(UINT32 Hash) { return Hash & (kNameCacheHeads - 1); }
UINT8 TagOf(UINT32 Hash) { return static_cast<UINT8>(Hash >> 24); }

NvarStore* StoreAt(DriverState& Driver, UINT32 Index) {
  StoreList* list = Driver.Stores;
  if (list == nullptr || Index >= list->Count || Index >= kStoreListCapacity) return nullptr;
  return &list->Stores[Index];
}

// Offsets are kept plus 1 so that 0 means none; a store too large for a
// 32-bit offset is not indexed (its chains are marked overflowed).
bool OffsetOf(const NvarStore* Store, const NvarRecord* Record, UINT32* Offset) {
  const UINTN at = AddrOf(Record) - AddrOf(Store->Begin);
  if (AddrOf(Record) < AddrOf(Store->Begin) || at >= Store->Size || at >= 0xFFFFFFFFu) {
    return false;
  }
  *Offset = static_cast<UINT32>(at + 1);
  return true;
}

NvarRecord* RecordAt(const NvarStore* Store, UINT32 Offset) {
  if (Store == nullptr || Offset == 0 || Offset - 1 >= Store->Size) return nullptr;
  return reinterpret_cast<NvarRecord*>(Store->Begin + (Offset - 1));
}

UINT16 TakeNode(NameCache* Cache) {
  if (Cache->Used < kNameCacheNodes) return Cache->Used++;
  const UINT16 node = Cache->FreeList;
  if (node != 0) Cache->FreeList = Cache->Nodes[node].Next;
  return node;
}

void Retarget(CacheNode& Node, UINT32 Record, UINT32 Store) {
  Node.Record = Record;
  Node.Newest = 0;
  Node.Store = static_cast<UINT8>(Store);
}

// Adds a node for Record (whose hash is Hash) at the head of its chain, or
// marks the chain overflowed when no node is left.
void Link(DriverState& Driver, NvarRecord* Record, UINT32 Store, UINT32 Hash) {
  NameCache* cache = Driver.Cache;
  UINT16& head = cache->Heads[HeadOf(Hash)];
  UINT32 offset = 0;
  const UINT16 node = OffsetOf(StoreAt(Driver, Store), Record, &offset) ? TakeNode(cache) : 0;
  if (node == 0) {
    head = static_cast<UINT16>(head | kChainOverflowed);
    return;
  }
  CacheNode& n = cache->Nodes[node];
  Retarget(n, offset, Store);
  n.Tag = TagOf(Hash);
  n.Next = static_cast<UINT16>(head & kChainIndexMask);
  head = static_cast<UINT16>((head & kChainOverflowed) | node);
}

void Unlink(NameCache* Cache, UINT32 Hash, UINT16 Node) {
  UINT16& head = Cache->Heads[HeadOf(Hash)];
  if ((head & kChainIndexMask) == Node) {
    head = static_cast<UINT16>((head & kChainOverflowed) | Cache->Nodes[Node].Next);
  } else {
    for (UINT16 i = head & kChainIndexMask; i != 0; i = Cache->Nodes[i].Next) {
      if (Cache->Nodes[i].Next == Node) {
        Cache->Nodes[i].Next = Cache->Nodes[Node].Next;
        break;
      }
    }
  }
  Cache->Nodes[Node].Next = Cache->FreeList;
  Cache->Nodes[Node].Record = 0;
  Cache->FreeList = Node;
}

struct Found {
  UINT16 Node;
  UINTN NameSize;
};

// The lookup behind CacheLookup and CacheForget. With IncludeDeleted a
// node whose record has lost NVAR_LIVE still answers: forgetting a
// variable runs after the writer has cleared the bit.
Found LookupNode(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                 UINT32 Hash, bool* Unsure, bool IncludeDeleted) {
  NameCache* cache = Driver.Cache;
  const UINT16 head = cache->Heads[HeadOf(Hash)];
  const UINT8 tag = TagOf(Hash);
  bool staleSeen = false;
  Found hit{0, 0};
  UINT32 hitStore = 0;
  const NvarRecord* hitRecord = nullptr;
  // A variable held by stores of both volatilities has one node for each;
  // the visible copy is the one in the earliest store, wherever its node
  // sits in the chain, so the whole chain is looked at.
  for (UINT16 i = head & kChainIndexMask; i != 0; i = cache->Nodes[i].Next) {
    const CacheNode& node = cache->Nodes[i];
    if (node.Tag != tag) continue;
    const NvarStore* store = StoreAt(Driver, node.Store);
    const NvarRecord* record = RecordAt(store, node.Record);
    // A node whose record is no longer live is stale too: a deletion whose
    // flags write landed although the medium reported a failure leaves
    // the node behind.
    if (record == nullptr || !NvarIsValid(record, store) ||
        (!IncludeDeleted && (NvarFlags(record) & NVAR_LIVE) == 0)) {
      staleSeen = true;
      continue;
    }
    // Within one store the walk answers the first record in address order
    // (one name stored in both forms gives two nodes of one store).
    if (hit.Node != 0 &&
        (node.Store > hitStore || (node.Store == hitStore && record > hitRecord))) {
      continue;
    }
    UINTN nameSize = 0;
    if (!NvarMatchName(record, Name, VendorGuid, store, &nameSize)) continue;
    hit = {i, nameSize};
    hitStore = node.Store;
    hitRecord = record;
  }
  // A variable of an overflowed chain without a node may be an earlier
  // copy of a hit found in a later store; only a walk can tell then.
  const bool overflowed = (head & kChainOverflowed) != 0;
  if (hit.Node == 0 || (overflowed && hitStore != 0)) {
    if (Unsure != nullptr) *Unsure = staleSeen || overflowed;
    return {0, 0};
  }
  if (Unsure != nullptr) *Unsure = false;
  return hit;
}

// Enters Record of store Store. A copy in an earlier store stays the
// visible one; a copy in the same store is replaced unless KeepSameStore,
// which a walk in address order sets so that the first of two live full
// records of one variable (a damaged or foreign image) stays the one that
// lookups answer, as a walk of the store would.
void EnterRecord(DriverState& Driver, NvarRecord* Record, UINT32 Store, bool KeepSameStore) {
  NameCache* cache = Driver.Cache;
  const NvarStore* store = StoreAt(Driver, Store);
  UINT32 hash = 0;
  if (cache == nullptr || Record == nullptr || store == nullptr) return;
  if (!RecordNameHash(Record, store, &hash)) return;
  const UINT8 tag = TagOf(hash);
  for (UINT16 i = cache->Heads[HeadOf(hash)] & kChainIndexMask; i != 0;
       i = cache->Nodes[i].Next) {
    CacheNode& node = cache->Nodes[i];
    if (node.Tag != tag) continue;
    const NvarStore* other = StoreAt(Driver, node.Store);
    const NvarRecord* record = RecordAt(other, node.Record);
    if (record == nullptr || !NvarIsValid(record, other)) continue;
    if (NvarSameVariable(record, other, Record, store)) {
      const bool replace = KeepSameStore ? node.Store > Store : node.Store >= Store;
      UINT32 offset = 0;
      if (replace && OffsetOf(store, Record, &offset)) Retarget(node, offset, Store);
      return;
    }
  }
  Link(Driver, Record, Store, hash);
}

}  // namespace

EFI_STATUS NameCacheCreate(DriverState& Driver) {
  Driver.Cache = nullptr;
  void* header = nullptr;
  void* pool = nullptr;
  EFI_STATUS status = SmmAllocatePool(Driver, sizeof(NameCache), &header);
  if (EFI_ERROR(status)) return status;
  status = SmmAllocatePool(Driver, kNameCachePoolSize, &pool);
  if (EFI_ERROR(status)) {
    SmmFreePool(Driver, header);
    return status;
  }
  NameCache* cache = static_cast<NameCache*>(header);
  ZeroMem(cache, sizeof(*cache));
  cache->Pool = static_cast<UINT8*>(pool);
  cache->Heads = reinterpret_cast<UINT16*>(cache->Pool);
  cache->Nodes = reinterpret_cast<CacheNode*>(cache->Pool + kNameCacheHeads * sizeof(UINT16));
  Driver.Cache = cache;
  CacheRebuild(Driver);
  return EFI_SUCCESS;
}

void NameCacheDestroy(DriverState& Driver) {
  NameCache* cache = Driver.Cache;
  Driver.Cache = nullptr;
  if (cache == nullptr) return;
  SmmFreePool(Driver, cache->Pool);
  SmmFreePool(Driver, cache);
}

bool CacheLookup(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                 CacheHit* Hit, bool* Unsure) {
  if (Driver.Cache == nullptr || Name == nullptr || VendorGuid == nullptr) {
    if (Unsure != nullptr) *Unsure = true;
    return false;
  }
  const Found found =
      LookupNode(Driver, Name, VendorGuid, NameHash(Name, VendorGuid), Unsure, false);
  if (found.Node == 0) return false;
  CacheNode& node = Driver.Cache->Nodes[found.Node];
  const NvarStore* store = StoreAt(Driver, node.Store);
  NvarRecord* first = RecordAt(store, node.Record);
  NvarRecord* newest = node.Newest != 0 ? NvarNewest(RecordAt(store, node.Newest), store) : nullptr;
  if (newest == nullptr) newest = NvarNewest(first, store);
  UINT32 offset = 0;
  node.Newest = newest != nullptr && OffsetOf(store, newest, &offset) ? offset : 0;
  if (Hit != nullptr) *Hit = {first, newest, found.NameSize, node.Store};
  return true;
}

void CacheInsert(DriverState& Driver, NvarRecord* Record, UINT32 Store) {
  const NvarStore* store = StoreAt(Driver, Store);
  UINT32 hash = 0;
  if (Driver.Cache == nullptr || Record == nullptr || store == nullptr) return;
  if (RecordNameHash(Record, store, &hash)) Link(Driver, Record, Store, hash);
}

void CacheUpdate(DriverState& Driver, NvarRecord* Record, UINT32 Store) {
  EnterRecord(Driver, Record, Store, false);
}

void CacheForget(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                 UINT32 Store) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr || Name == nullptr || VendorGuid == nullptr) return;
  const UINT32 hash = NameHash(Name, VendorGuid);
  const Found found = LookupNode(Driver, Name, VendorGuid, hash, nullptr, true);
  if (found.Node == 0) return;
  const NvarStore* store = StoreAt(Driver, Store);
  if (store != nullptr && (store->Flags & STORE_NON_VOLATILE)) {
    const UINT32 count = Driver.Stores->Count;
    for (UINT32 i = 0; i < count && i < kStoreListCapacity; ++i) {
      const NvarStore* other = &Driver.Stores->Stores[i];
      if (i == Store) continue;
      if ((other->Flags & (STORE_DEFAULTS | STORE_NON_VOLATILE)) !=
          (STORE_DEFAULTS | STORE_NON_VOLATILE)) {
        continue;
      }
      NvarRecord* record = NvarFindInStore(Name, VendorGuid, other, nullptr);
      UINT32 offset = 0;
      if (record != nullptr && OffsetOf(other, record, &offset)) {
        Retarget(cache->Nodes[found.Node], offset, i);
        return;
      }
    }
  }
  Unlink(cache, hash, found.Node);
}

void CacheRebuild(DriverState& Driver) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr) return;
  ZeroMem(cache->Heads, kNameCacheHeads * sizeof(UINT16));
  cache->Used = 1;  // node 0 is the null link
  cache->FreeList = 0;
  if (Driver.Stores == nullptr) return;
  UINT32 count = Driver.Stores->Count;
  if (count > kStoreListCapacity) count = kStoreListCapacity;
  for (UINT32 i = count; i-- > 0;) {
    const NvarStore* store = &Driver.Stores->Stores[i];
    for (NvarRecord* r = NvarFirstVariable(store); r != nullptr; r = NvarNextVariable(r, store)) {
      EnterRecord(Driver, r, i, true);
    }
  }
}

}  // namespace nvar
