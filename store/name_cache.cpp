#include "store/name_cache.h"

#include "nvar/nvar_record_layout.h"
#include "store/name_hash.h"
#include "store/nvar_record.h"
#include "store/record_name.h"
#include "store/store_ops.h"
#include "store/variable_lookup.h"
#include "support/checked_math.h"
#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {
namespace {

UINTN HeadOf(const NameCache* Cache, UINT32 Hash) { return Hash & (Cache->HeadCount - 1); }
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

// Nodes given back are taken again first, so that the nodes handed out
// (which the passes over all nodes visit) stay as few as the variables.
CacheNodeIndex TakeNode(NameCache* Cache) {
  const CacheNodeIndex node = Cache->FreeList;
  if (node != 0) {
    Cache->FreeList = Cache->Nodes[node].Next;
    return node;
  }
  return Cache->Used < Cache->NodeCount ? Cache->Used++ : 0;
}

void Retarget(CacheNode& Node, UINT32 Record, UINT32 Store) {
  Node.Record = Record;
  Node.Newest = 0;
  Node.Store = static_cast<UINT8>(Store);
}

// A live full record of Store at Offset (plus 1), or null.
const NvarRecord* LiveRecordAt(const NvarStore* Store, UINT32 Offset) {
  const NvarRecord* record = RecordAt(Store, Offset);
  if (record == nullptr || !NvarIsValid(record, Store)) return nullptr;
  return (NvarFlags(record) & (NVAR_LIVE | NVAR_DATA_ONLY)) == NVAR_LIVE ? record : nullptr;
}

// The newest record of the chain that starts at First, walked from the
// record Node's hint names when it holds one: the newest record a lookup
// last saw, in the same chain at or before its end (records are only ever
// added at a chain's end). A move mark is no hint.
NvarRecord* NewestOf(const CacheNode& Node, NvarRecord* First, const NvarStore* Store) {
  const bool hinted = Node.Newest != 0 && (Node.Newest & kNodeMoveMark) == 0;
  NvarRecord* newest = hinted ? NvarNewest(RecordAt(Store, Node.Newest), Store) : nullptr;
  return newest != nullptr ? newest : NvarNewest(First, Store);
}

// Longest stretch of a chain compared node by node for the finding that no
// two live nodes of a store name one variable.
constexpr UINTN kMostCompared = 64;

// Does no other node of Node's store and tag in the chain that starts at
// First name Node's variable, both records live? False also when the chain
// is too long to tell cheaply.
bool ApartInChain(const NameCache* Cache, const NvarStore* Store, CacheNodeIndex Node, CacheNodeIndex First) {
  const CacheNode& node = Cache->Nodes[Node];
  const NvarRecord* record = nullptr;
  bool read = false;
  UINTN compared = 0;
  for (CacheNodeIndex j = First; j != 0; j = Cache->Nodes[j].Next) {
    if (++compared > kMostCompared) return false;
    const CacheNode& other = Cache->Nodes[j];
    if (j == Node || other.Store != node.Store || other.Tag != node.Tag) continue;
    if (!read) {
      record = LiveRecordAt(Store, node.Record);
      read = true;
    }
    if (record == nullptr) return true;  // a record no longer live is never live again
    const NvarRecord* b = LiveRecordAt(Store, other.Record);
    if (b != nullptr && NvarSameQueryName(record, Store, b, Store)) return false;
  }
  return true;
}

// Keeps the finding that no two live nodes of a store name one variable
// (NameCache::ApartVouched) across Node just entered or given another
// record or store, in the chain that starts at First: only a pair with
// Node can be new, so the finding for Node's store stands when Node is
// apart from the rest of its chain, and is dropped otherwise.
void KeepApartFinding(DriverState& Driver, CacheNodeIndex Node, CacheNodeIndex First) {
  NameCache* cache = Driver.Cache;
  const UINT8 index = cache->Nodes[Node].Store;
  const UINT32 bit = index < 32 ? 1u << index : 0;
  if ((cache->ApartVouched & bit) == 0) return;
  if (!ApartInChain(cache, StoreAt(Driver, index), Node, First)) cache->ApartVouched &= ~bit;
}

// Adds a node for Record (whose hash is Hash) at the head of its chain, or
// marks the chain overflowed when no node is left.
void Link(DriverState& Driver, NvarRecord* Record, UINT32 Store, UINT32 Hash) {
  NameCache* cache = Driver.Cache;
  CacheNodeIndex& head = cache->Heads[HeadOf(cache, Hash)];
  UINT32 offset = 0;
  const CacheNodeIndex node = OffsetOf(StoreAt(Driver, Store), Record, &offset) ? TakeNode(cache) : 0;
  if (node == 0) {
    head = head | kChainOverflowed;
    cache->Overflowed = true;
    return;
  }
  CacheNode& n = cache->Nodes[node];
  Retarget(n, offset, Store);
  n.Tag = TagOf(Hash);
  n.Next = head & kChainIndexMask;
  head = (head & kChainOverflowed) | node;
  KeepApartFinding(Driver, node, node);
}

void Unlink(NameCache* Cache, UINT32 Hash, CacheNodeIndex Node) {
  CacheNodeIndex& head = Cache->Heads[HeadOf(Cache, Hash)];
  if ((head & kChainIndexMask) == Node) {
    head = (head & kChainOverflowed) | Cache->Nodes[Node].Next;
  } else {
    for (CacheNodeIndex i = head & kChainIndexMask; i != 0; i = Cache->Nodes[i].Next) {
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
  CacheNodeIndex Node;
  UINTN NameSize;
};

// The lookup behind CacheLookup and CacheForget. With IncludeDeleted a
// node whose record has lost NVAR_LIVE still answers: forgetting a
// variable runs after the writer has cleared the bit.
Found LookupNode(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Hash,
                 bool* Unsure, bool IncludeDeleted) {
  NameCache* cache = Driver.Cache;
  const CacheNodeIndex head = cache->Heads[HeadOf(cache, Hash)];
  const UINT8 tag = TagOf(Hash);
  bool staleSeen = false;
  Found hit{0, 0};
  UINT32 hitStore = 0;
  const NvarRecord* hitRecord = nullptr;
  // A variable held by stores of both volatilities has one node for each;
  // the visible copy is the one in the earliest store, wherever its node
  // sits in the chain, so the whole chain is looked at.
  for (CacheNodeIndex i = head & kChainIndexMask; i != 0; i = cache->Nodes[i].Next) {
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
  for (CacheNodeIndex i = cache->Heads[HeadOf(cache, hash)] & kChainIndexMask; i != 0; i = cache->Nodes[i].Next) {
    CacheNode& node = cache->Nodes[i];
    if (node.Tag != tag) continue;
    const NvarStore* other = StoreAt(Driver, node.Store);
    const NvarRecord* record = RecordAt(other, node.Record);
    if (record == nullptr || !NvarIsValid(record, other)) continue;
    if (NvarSameVariable(record, other, Record, store)) {
      const bool replace = KeepSameStore ? node.Store > Store : node.Store >= Store;
      UINT32 offset = 0;
      if (replace && OffsetOf(store, Record, &offset)) {
        Retarget(node, offset, Store);
        KeepApartFinding(Driver, i, cache->Heads[HeadOf(cache, hash)] & kChainIndexMask);
      }
      return;
    }
  }
  Link(Driver, Record, Store, hash);
}

}  // namespace

UINTN NameCacheNodesFor(const StoreList* Stores, UINTN Limit) {
  UINTN nodes = 1;  // node 0 is the null link
  if (Stores != nullptr) {
    for (UINT32 i = 0; i < Stores->Count && i < kStoreListCapacity; ++i) {
      const NvarStore& store = Stores->Stores[i];
      if (store.Flags & STORE_DEFAULTS) continue;  // inside the non-volatile image
      UINTN sum = 0;
      if (!CheckedAdd(nodes, store.Size / kNvarMinSize, &sum)) sum = kNameCacheMostNodes;
      nodes = sum;
    }
  }
  if (nodes > kNameCacheMostNodes) nodes = kNameCacheMostNodes;
  if (Limit != 0 && nodes > Limit) nodes = Limit;
  return nodes;
}

UINTN NameCacheHeadsFor(UINTN Nodes) {
  UINTN heads = kNameCacheMinHeads;
  while (heads * kNameCacheNodesPerHead < Nodes) heads *= 2;
  return heads;
}

UINTN NameCachePoolSize(UINTN Nodes) {
  const UINTN heads = NameCacheHeadsFor(Nodes);
  return heads * sizeof(CacheNodeIndex) + Nodes * sizeof(CacheNode) + heads / 8;
}

EFI_STATUS NameCacheCreate(DriverState& Driver, bool Build) {
  Driver.Cache = nullptr;
  Driver.ParkedCache = nullptr;
  const UINTN nodes = NameCacheNodesFor(Driver.Stores, Driver.CacheNodeLimit);
  const UINTN heads = NameCacheHeadsFor(nodes);
  const UINTN size = NameCachePoolSize(nodes);
  void* header = nullptr;
  void* pool = nullptr;
  EFI_STATUS status = SmmAllocatePool(Driver, sizeof(NameCache), &header);
  if (EFI_ERROR(status)) return status;
  status = SmmAllocatePool(Driver, size, &pool);
  if (EFI_ERROR(status)) {
    SmmFreePool(Driver, header);
    return status;
  }
  NameCache* cache = static_cast<NameCache*>(header);
  ZeroMem(cache, sizeof(*cache));
  cache->Pool = static_cast<UINT8*>(pool);
  cache->PoolSize = size;
  cache->HeadCount = heads;
  cache->NodeCount = static_cast<CacheNodeIndex>(nodes);
  // Heads first (4-byte entries), then the 16-byte nodes: both aligned as
  // the pool is, the head count being a power of two of at least 2048.
  cache->Heads = reinterpret_cast<CacheNodeIndex*>(cache->Pool);
  cache->Nodes = reinterpret_cast<CacheNode*>(cache->Pool + heads * sizeof(CacheNodeIndex));
  cache->MoveDropped = cache->Pool + heads * sizeof(CacheNodeIndex) + nodes * sizeof(CacheNode);
  if (!Build) {
    Driver.ParkedCache = cache;
    return EFI_SUCCESS;
  }
  Driver.Cache = cache;
  CacheRebuild(Driver);
  return EFI_SUCCESS;
}

void NameCacheEnable(DriverState& Driver) {
  if (Driver.Cache == nullptr && Driver.ParkedCache != nullptr) {
    Driver.Cache = Driver.ParkedCache;
    Driver.ParkedCache = nullptr;
  }
  CacheRebuild(Driver);
}

namespace {

void FreeCache(DriverState& Driver, NameCache* Cache) {
  if (Cache == nullptr) return;
  SmmFreePool(Driver, Cache->Pool);
  SmmFreePool(Driver, Cache);
}

}  // namespace

void NameCacheDestroy(DriverState& Driver) {
  NameCache* cache = Driver.Cache;
  NameCache* parked = Driver.ParkedCache;
  Driver.Cache = nullptr;
  Driver.ParkedCache = nullptr;
  FreeCache(Driver, cache);
  FreeCache(Driver, parked);
}

bool CacheLookup(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid, CacheHit* Hit,
                 bool* Unsure) {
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
  // A move mark stays until the move uses it.
  const bool marked = (node.Newest & kNodeMoveMark) != 0;
  NvarRecord* newest = NewestOf(node, first, store);
  UINT32 offset = 0;
  if (!marked) node.Newest = newest != nullptr && OffsetOf(store, newest, &offset) ? offset : 0;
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
        KeepApartFinding(Driver, found.Node, cache->Heads[HeadOf(cache, hash)] & kChainIndexMask);
        return;
      }
    }
  }
  Unlink(cache, hash, found.Node);
}

void CacheRebuild(DriverState& Driver) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr) return;
  cache->MoveSource = nullptr;
  cache->MarksLeft = false;  // every node is made afresh
  cache->Overflowed = false;
  // No node yet, so no pair: each node entered is checked against its
  // chain (KeepApartFinding), which covers every pair once.
  cache->ApartVouched = ~0u;
  ZeroMem(cache->Heads, cache->HeadCount * sizeof(CacheNodeIndex));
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

namespace {

// No other store of the list has the volatility of store Index: no node of
// another store can name one of its variables, and none of its variables
// can have a copy elsewhere that a lookup would fall back to.
bool AloneInItsVolatility(DriverState& Driver, UINT32 Index) {
  const UINT8 volatility = StoreAt(Driver, Index)->Flags & STORE_NON_VOLATILE;
  for (UINT32 i = 0; StoreAt(Driver, i) != nullptr; ++i) {
    if (i != Index && (StoreAt(Driver, i)->Flags & STORE_NON_VOLATILE) == volatility) return false;
  }
  return true;
}

// The index of Store in the list when it is listed and alone in its
// volatility (Index unchanged otherwise).
bool ListedAlone(DriverState& Driver, const NvarStore* Store, UINT32* Index) {
  if (Driver.Stores == nullptr || Store == nullptr) return false;
  const UINT32 index = StoreIndexOf(Driver, Store);
  if (StoreAt(Driver, index) == nullptr || !AloneInItsVolatility(Driver, index)) return false;
  *Index = index;
  return true;
}

void ClearMarks(NameCache* Cache) {
  for (CacheNodeIndex i = 1; i < Cache->Used; ++i) {
    if (Cache->Nodes[i].Newest & kNodeMoveMark) Cache->Nodes[i].Newest = 0;
  }
  Cache->MarksLeft = false;
}

NameCache* OpenMove(DriverState& Driver, const NvarStore* Source, const NvarStore* Copy) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr || cache->MoveSource == nullptr || cache->MoveSource != Source ||
      cache->MoveCopy != Copy) {
    return nullptr;
  }
  return cache;
}

// Frees the unmarked nodes of store Index in chain Head.
void DropUnmarkedInChain(NameCache* Cache, UINT32 Index, UINTN Head) {
  CacheNodeIndex& head = Cache->Heads[Head];
  CacheNodeIndex previous = 0;
  for (CacheNodeIndex i = head & kChainIndexMask; i != 0;) {
    CacheNode& node = Cache->Nodes[i];
    const CacheNodeIndex next = node.Next;
    if (node.Store != Index || (node.Newest & kNodeMoveMark)) {
      previous = i;
    } else {
      if (previous == 0) {
        head = (head & kChainOverflowed) | next;
      } else {
        Cache->Nodes[previous].Next = next;
      }
      node.Record = 0;
      node.Next = Cache->FreeList;
      Cache->FreeList = i;
    }
    i = next;
  }
}

// Frees the unmarked nodes of store Index in the chains CacheMoveDrop
// noted.
void DropUnmarked(NameCache* Cache, UINT32 Index) {
  for (UINTN byte = 0; byte < Cache->HeadCount / 8; ++byte) {
    for (UINT32 bits = Cache->MoveDropped[byte]; bits != 0; bits &= bits - 1) {
      DropUnmarkedInChain(Cache, Index, byte * 8 + static_cast<UINTN>(__builtin_ctz(bits)));
    }
  }
}

}  // namespace

void CacheMoveBegin(DriverState& Driver, const NvarStore* Source, const NvarStore* Copy) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr) return;
  if (cache->MarksLeft) ClearMarks(cache);
  cache->MoveSource = nullptr;
  UINT32 index = 0;
  if (Driver.PlainReclaim || Copy == nullptr || !ListedAlone(Driver, Source, &index)) return;
  cache->MoveSource = Source;
  cache->MoveCopy = Copy;
  cache->MoveStore = index;
  cache->MoveMarked = 0;
  cache->MoveEnd = 0;
  cache->MoveComplete = true;
  ZeroMem(cache->MoveDropped, cache->HeadCount / 8);
}

bool CacheFirstProofOpen(DriverState& Driver, const NvarStore* Store, CacheFirstProof* Proof) {
  *Proof = {nullptr, Store, 0};
  UINT32 index = 0;
  if (Driver.Cache == nullptr || Driver.PlainReclaim || !ListedAlone(Driver, Store, &index)) {
    return false;
  }
  *Proof = {Driver.Cache, Store, index};
  return true;
}

CacheNodeIndex CacheProvesFirst(const CacheFirstProof& Proof, const NvarRecord* Record, UINT32 Hash) {
  const NameCache* cache = Proof.Cache;
  UINT32 offset = 0;
  if (cache == nullptr || !OffsetOf(Proof.Store, Record, &offset)) return 0;
  const CacheNodeIndex head = cache->Heads[HeadOf(cache, Hash)];
  if (head & kChainOverflowed) return 0;
  const UINT8 tag = TagOf(Hash);
  CacheNodeIndex own = 0;
  for (CacheNodeIndex i = head & kChainIndexMask; i != 0; i = cache->Nodes[i].Next) {
    const CacheNode& node = cache->Nodes[i];
    if (node.Store != Proof.Index || node.Tag != tag) continue;
    if (node.Record != offset) return 0;
    own = i;
  }
  return own;
}

bool CacheDistinctNodes(DriverState& Driver, const CacheFirstProof& Proof) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr || cache != Proof.Cache || cache->Overflowed) return false;
  const UINT32 bit = Proof.Index < 32 ? 1u << Proof.Index : 0;
  if (cache->ApartVouched & bit) return true;
  // The nodes in use (Record not 0) are the nodes in the chains; each pair
  // of a chain is looked at from its first node.
  for (CacheNodeIndex i = 1; i < cache->Used; ++i) {
    const CacheNode& node = cache->Nodes[i];
    if (node.Record == 0 || node.Store != Proof.Index || node.Next == 0) continue;
    if (!ApartInChain(cache, Proof.Store, i, node.Next)) return false;
  }
  cache->ApartVouched |= bit;
  return true;
}

NvarRecord* CacheNewest(const CacheFirstProof& Proof, CacheNodeIndex Node, NvarRecord* First,
                        const NvarStore* Store) {
  const NameCache* cache = Proof.Cache;
  if (cache == nullptr || Node == 0 || Node >= cache->Used || Proof.Store != Store ||
      cache->Nodes[Node].Store != Proof.Index) {
    return NvarNewest(First, Store);
  }
  return NewestOf(cache->Nodes[Node], First, Store);
}

void CacheMapNodes(const CacheFirstProof& Proof, CacheNodeIndex* Map, UINTN Entries) {
  const NameCache* cache = Proof.Cache;
  if (cache == nullptr || Map == nullptr) return;
  for (CacheNodeIndex i = 1; i < cache->Used; ++i) {
    const CacheNode& node = cache->Nodes[i];
    if (node.Record == 0 || node.Store != Proof.Index) continue;
    const UINTN slot = (node.Record - 1) / kNvarMinSize;
    if (slot < Entries) Map[slot] = i;
  }
}

bool CacheVariableBound(DriverState& Driver, const NvarStore* Store, UINTN* Bound) {
  const NameCache* cache = Driver.Cache;
  // A variable that an earlier store of the same volatility holds as well
  // has its node there.
  UINT32 index = 0;
  if (cache == nullptr || cache->Overflowed || !ListedAlone(Driver, Store, &index)) return false;
  UINTN nodes = 0;
  for (CacheNodeIndex i = 1; i < cache->Used; ++i) {
    nodes += cache->Nodes[i].Record != 0 && cache->Nodes[i].Store == index;
  }
  *Bound = nodes;
  return true;
}

void CacheMoveRestart(DriverState& Driver, const NvarStore* Source, const NvarStore* Copy) {
  if (OpenMove(Driver, Source, Copy) != nullptr) CacheMoveBegin(Driver, Source, Copy);
}

bool CacheMoveOpen(const DriverState& Driver, const NvarStore* Source, const NvarStore* Copy) {
  const NameCache* cache = Driver.Cache;
  return cache != nullptr && cache->MoveSource != nullptr && cache->MoveSource == Source &&
         cache->MoveCopy == Copy && cache->MoveComplete;
}

NameCache* CacheMoveOf(DriverState& Driver, const NvarStore* Source, UINT32 Index,
                       const NvarStore* Copy) {
  NameCache* cache = OpenMove(Driver, Source, Copy);
  return cache != nullptr && cache->MoveStore == Index ? cache : nullptr;
}

void CacheMoveDrop(DriverState& Driver, const NvarStore* Source, UINT32 Hash,
                   const NvarStore* Copy) {
  NameCache* cache = OpenMove(Driver, Source, Copy);
  if (cache == nullptr) return;
  const UINTN h = HeadOf(cache, Hash);
  cache->MoveDropped[h / 8] = static_cast<UINT8>(cache->MoveDropped[h / 8] | (1u << (h % 8)));
}

void CacheMoveMark(DriverState& Driver, const NvarStore* Source, const NvarRecord* Old, UINT32 Hash,
                   const NvarStore* Copy, const NvarRecord* New, CacheNodeIndex Known) {
  NameCache* cache = OpenMove(Driver, Source, Copy);
  if (cache == nullptr || !cache->MoveComplete || cache->MoveEnd != 0) return;
  UINT32 old = 0;
  UINT32 moved = 0;
  if (!OffsetOf(Source, Old, &old) || !OffsetOf(Copy, New, &moved) || (moved & kNodeMoveMark)) {
    cache->MoveComplete = false;
    return;
  }
  const CacheNodeIndex head = cache->Heads[HeadOf(cache, Hash)];
  CacheNodeIndex found = 0;
  if (Known != 0 && Known < cache->Used && cache->Nodes[Known].Store == cache->MoveStore &&
      cache->Nodes[Known].Record == old) {
    found = Known;
  }
  for (CacheNodeIndex i = head & kChainIndexMask; found == 0 && i != 0; i = cache->Nodes[i].Next) {
    const CacheNode& node = cache->Nodes[i];
    if (node.Store == cache->MoveStore && node.Record == old) found = i;
  }
  if (found == 0) {
    // Without a node the variable is covered only by an overflowed chain.
    if ((head & kChainOverflowed) == 0) cache->MoveComplete = false;
    return;
  }
  CacheNode& node = cache->Nodes[found];
  if (node.Newest & kNodeMoveMark) {  // marked twice: not a plain compaction
    cache->MoveComplete = false;
    return;
  }
  CacheMoveMarkNode(cache, found, moved);
}

void CacheMoveEndMarks(DriverState& Driver, const NvarStore* Copy) {
  NameCache* cache = Driver.Cache;
  if (cache == nullptr || cache->MoveSource == nullptr || cache->MoveCopy != Copy ||
      cache->MoveEnd != 0) {
    return;
  }
  cache->MoveEnd = AddrOf(Copy->Free) - AddrOf(Copy->Begin) + 1;
}

void CacheMoveAbandon(DriverState& Driver) {
  if (Driver.Cache != nullptr) Driver.Cache->MoveSource = nullptr;
}

bool CacheMoveFinish(DriverState& Driver, NvarStore* Store, const NvarStore* Copy) {
  NameCache* cache = OpenMove(Driver, Store, Copy);
  if (cache == nullptr) return false;
  cache->MoveSource = nullptr;
  const UINT32 index = cache->MoveStore;
  if (!cache->MoveComplete || cache->MoveEnd == 0 || Driver.Stores == nullptr ||
      StoreAt(Driver, index) != Store || !AloneInItsVolatility(Driver, index)) {
    return false;
  }
  // Copy's records now lie at the same offsets of Store's image.
  if (AddrOf(Store->First) - AddrOf(Store->Begin) != AddrOf(Copy->First) - AddrOf(Copy->Begin) ||
      AddrOf(Store->Free) - AddrOf(Store->Begin) != AddrOf(Copy->Free) - AddrOf(Copy->Begin) ||
      cache->MoveEnd - 1 > AddrOf(Copy->Free) - AddrOf(Copy->Begin)) {
    return false;
  }
  // A false answer from here on leaves the nodes half moved; the caller's
  // rebuild makes them all afresh.
  DropUnmarked(cache, index);
  cache->MarksLeft = false;
  // Every node of the store left must be marked: one that is not (a stale
  // node, a record the copy never met) is left to a rebuild, and so is a
  // lost mark. Nodes in no chain (given back) have a zero Record.
  UINT32 unmarked = 0;
  UINT32 marked = 0;
  for (CacheNodeIndex i = 1; i < cache->Used; ++i) {
    CacheNode& node = cache->Nodes[i];
    if (node.Record == 0 || node.Store != index) continue;
    if ((node.Newest & kNodeMoveMark) == 0) {
      ++unmarked;
      continue;
    }
    // The copy of the same variable (name and GUID, a live record): the
    // finding that no two live nodes name one variable stands.
    node.Record = node.Newest & ~kNodeMoveMark;
    node.Newest = 0;
    ++marked;
  }
  if (unmarked != 0 || marked != cache->MoveMarked) return false;
  cache->Moves++;
  // The records appended behind the copied variables, in address order as
  // a rebuild enters them.
  NvarRecord* r = RecordAt(Store, static_cast<UINT32>(cache->MoveEnd));
  if (r != nullptr &&
      !(NvarIsValid(r, Store) && (NvarFlags(r) & NVAR_LIVE) && !(NvarFlags(r) & NVAR_DATA_ONLY))) {
    r = NvarNextVariable(r, Store);
  }
  for (; r != nullptr; r = NvarNextVariable(r, Store)) EnterRecord(Driver, r, index, true);
  return true;
}

}  // namespace nvar
