#include "store/name_cache.h"

#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {
namespace {

NvarStore* StoreAt(DriverState& Driver, UINT32 Index) {
  StoreList* list = Driver.Stores;
  if (list == nullptr || Index >= list->Count || Index >= kStoreListCapacity) return nullptr;
  return &list->Stores[Index];
}

bool RecordValidIn(DriverState& Driver, const NvarRecord* Record, UINT32 Index) {
  const NvarStore* store = StoreAt(Driver, Index);
  return store != nullptr && NvarIsValid(Record, store);
}

void Append(CacheList& List, CacheNode* Node) {
  Node->Next = nullptr;
  Node->Prev = List.Last;
  if (List.Last != nullptr) List.Last->Next = Node;
  else List.First = Node;
  List.Last = Node;
}

void Unlink(CacheList& List, CacheNode* Node) {
  if (Node->Prev != nullptr) Node->Prev->Next = Node->Next;
  else List.First = Node->Next;
  if (Node->Next != nullptr) Node->Next->Prev = Node->Prev;
  else List.Last = Node->Prev;
  Node->Next = Node->Prev = nullptr;
}

// Units of the record's stored name that lie inside the record.
UINTN NameUnitsInRecord(const NvarRecord* Record) {
  return NvarNameRoom(Record) / (NvarNameIsAscii(Record) ? 1 : 2);
}

UINTN RecordBucket(const NvarRecord* Record) {
  return NameUnitsInRecord(Record) > 0 ? CacheBucketOf(NvarNameUnit(Record, 0))
                                       : kNameCacheBuckets - 1;
}

void FillTail(CacheNode* Node, const NvarRecord* Record) {
  const UINTN units = NameUnitsInRecord(Record);
  UINTN k = 0;
  if (units > 0 && NvarNameUnit(Record, 0) != 0) {
    for (; k < kNameTailUnits && k + 1 < units; ++k) {
      const CHAR16 c = NvarNameUnit(Record, k + 1);
      if (c == 0) break;
      Node->NameTail[k] = c;
    }
  }
  for (; k <= kNameTailUnits; ++k) Node->NameTail[k] = 0;
}

// The node's tail is a prefix of the query's characters 2 to 8.
bool TailIsPrefix(const CacheNode* Node, const CHAR16* Name) {
  if (Name[0] == 0) return Node->NameTail[0] == 0;
  for (UINTN k = 0; k < kNameTailUnits; ++k) {
    const CHAR16 t = Node->NameTail[k];
    if (t == 0) return true;
    if (t != Name[k + 1]) return false;  // also stops at the query's end
  }
  return true;
}

CacheNode* TakeNode(NameCache* Cache) {
  if (Cache->Pool.Total - Cache->Pool.Used >= sizeof(CacheNode)) {
    CacheNode* node = reinterpret_cast<CacheNode*>(Cache->Pool.Base + Cache->Pool.Used);
    Cache->Pool.Used += sizeof(CacheNode);
    return node;
  }
  CacheNode* node = Cache->FreeList.Last;
  if (node == nullptr) return nullptr;
  Unlink(Cache->FreeList, node);
  Cache->FreeList.Count--;
  return node;
}

void Retarget(CacheNode* Node, NvarRecord* Record, UINT32 Store) {
  Node->Record = Record;
  Node->Newest = nullptr;
  Node->Store = Store;
}

}  // namespace

UINTN CacheBucketOf(CHAR16 First) {
  if (First >= u'A' && First <= u'Z') return First - u'A';
  if (First >= u'a' && First <= u'z') return First - u'a';
  return kNameCacheBuckets - 1;
}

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
  cache->Pool.Base = static_cast<UINT8*>(pool);
  cache->Pool.Total = kNameCachePoolSize;
  Driver.Cache = cache;
  CacheRebuild(Driver);
  return EFI_SUCCESS;
}

void NameCacheDestroy(DriverState& Driver) {
  NameCache* cache = Driver.Cache;
  Driver.Cache = nullptr;
  if (cache == nullptr) return;
  SmmFreePool(Driver, cache->Pool.Base);
  SmmFreePool(Driver, cache);
}

namespace {

// The lookup behind CacheLookup. With IncludeDeleted a node whose record
// has lost NVAR_LIVE still answers: forgetting a variable runs after the
// writer has cleared the bit.
CacheNode* LookupNode(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                      UINTN* NameSize, UINT32* Store, bool* Unsure, bool IncludeDeleted) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr || Name == nullptr) {
    if (Unsure != nullptr) *Unsure = true;
    return nullptr;
  }
  CacheList& bucket = cache->Buckets[CacheBucketOf(Name[0])];
  bool staleSeen = false;
  UINT64 visited = 0;
  CacheNode* hit = nullptr;
  UINTN hitNameSize = 0;
  // A variable held by stores of both volatilities has one node for each;
  // the visible copy is the one in the earliest store, wherever its node
  // sits in the bucket, so the whole bucket is looked at.
  for (CacheNode* node = bucket.First; node != nullptr; node = node->Next) {
    ++visited;
    if (!TailIsPrefix(node, Name)) continue;
    const NvarStore* store = StoreAt(Driver, node->Store);
    // A node whose record is no longer live is stale too: a deletion whose
    // flags write landed although the medium reported a failure leaves
    // the node behind.
    if (store == nullptr || !NvarIsValid(node->Record, store) ||
        (!IncludeDeleted && (NvarFlags(node->Record) & NVAR_LIVE) == 0)) {
      staleSeen = true;
      continue;
    }
    // Within one store the walk answers the first record in address order
    // (one name stored in both forms gives two nodes of one store).
    if (hit != nullptr && (node->Store > hit->Store ||
                           (node->Store == hit->Store && node->Record > hit->Record))) {
      continue;
    }
    UINTN nameSize = 0;
    if (!NvarMatchName(node->Record, Name, VendorGuid, store, &nameSize)) continue;
    hit = node;
    hitNameSize = nameSize;
  }
  // Variables of the bucket without a node may include an earlier copy of
  // a hit found in a later store; only a walk can tell then.
  const bool uncounted = visited < bucket.Count;
  if (hit == nullptr || (uncounted && hit->Store != 0)) {
    if (Unsure != nullptr) *Unsure = staleSeen || uncounted;
    return nullptr;
  }
  const NvarStore* store = StoreAt(Driver, hit->Store);
  NvarRecord* newest = hit->Newest ? NvarNewest(hit->Newest, store) : nullptr;
  if (newest == nullptr) newest = NvarNewest(hit->Record, store);
  hit->Newest = newest;
  if (NameSize != nullptr) *NameSize = hitNameSize;
  if (Store != nullptr) *Store = hit->Store;
  if (Unsure != nullptr) *Unsure = false;
  return hit;
}

}  // namespace

CacheNode* CacheLookup(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       UINTN* NameSize, UINT32* Store, bool* Unsure) {
  return LookupNode(Driver, Name, VendorGuid, NameSize, Store, Unsure, false);
}

void CacheInsert(DriverState& Driver, NvarRecord* Record, UINT32 Store) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr || Record == nullptr) return;
  const UINTN bucket = RecordBucket(Record);
  CacheNode* node = TakeNode(cache);
  if (node != nullptr) {
    Retarget(node, Record, Store);
    FillTail(node, Record);
    node->Bucket = static_cast<UINT8>(bucket);
    Append(cache->Buckets[bucket], node);
  }
  cache->Buckets[bucket].Count++;
}

namespace {

// Enters Record of store Store. A copy in an earlier store stays the
// visible one; a copy in the same store is replaced unless KeepSameStore,
// which a walk in address order sets so that the first of two live full
// records of one variable (a damaged or foreign image) stays the one that
// lookups answer, as a walk of the store would.
void EnterRecord(DriverState& Driver, NvarRecord* Record, UINT32 Store, bool KeepSameStore) {
  NameCache* cache = Driver.Cache;
  const NvarStore* store = StoreAt(Driver, Store);
  if (cache == nullptr || Record == nullptr || store == nullptr) return;
  CacheList& bucket = cache->Buckets[RecordBucket(Record)];
  for (CacheNode* node = bucket.First; node != nullptr; node = node->Next) {
    if (!RecordValidIn(Driver, node->Record, node->Store)) continue;
    if (NvarSameVariable(node->Record, StoreAt(Driver, node->Store), Record, store)) {
      const bool replace = KeepSameStore ? node->Store > Store : node->Store >= Store;
      if (replace) Retarget(node, Record, Store);
      return;
    }
  }
  CacheInsert(Driver, Record, Store);
}

}  // namespace

void CacheUpdate(DriverState& Driver, NvarRecord* Record, UINT32 Store) {
  EnterRecord(Driver, Record, Store, false);
}

void CacheRemove(DriverState& Driver, CacheNode* Node) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr || Node == nullptr || Node->Bucket >= kNameCacheBuckets) return;
  CacheList& bucket = cache->Buckets[Node->Bucket];
  Unlink(bucket, Node);
  if (bucket.Count > 0) bucket.Count--;
  Append(cache->FreeList, Node);
  cache->FreeList.Count++;
}

void CacheForget(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                 UINT32 Store) {
  CacheNode* node = LookupNode(Driver, Name, VendorGuid, nullptr, nullptr, nullptr, true);
  if (node == nullptr) return;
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
      if (record != nullptr) {
        Retarget(node, record, i);
        return;
      }
    }
  }
  CacheRemove(Driver, node);
}

void CacheRebuild(DriverState& Driver) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr) return;
  for (CacheList& bucket : cache->Buckets) bucket = CacheList{};
  cache->FreeList = CacheList{};
  cache->Pool.Used = 0;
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
