// NameCache: a hash index of the variables of all stores over their full
// name and vendor GUID. It lets most lookups skip walking the stores;
// without it every lookup walks them and gives the same answers.
//
// Invariant: every variable of every store (each live full record that is
// the first of its name, GUID, name form and volatility in the earliest
// store holding it, and whose name ends inside the record) has a node in
// the chain of its hash, or that chain is marked overflowed. A miss in a
// chain that is not overflowed and holds no stale node is therefore sure:
// the variable is in no store. A hit answers the earliest store, and within
// one store the first record in address order, exactly as a walk does.
//
// The index lives in one pool allocated at start-up (chain heads, then
// nodes) and allocates nothing afterwards; nodes hold records as offsets
// into their store's image, so the pool holds 5,119 variables.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar {

inline constexpr UINTN kNameCachePoolSize = 65536;
inline constexpr UINTN kNameCacheHeads = 2048;  // a power of two
inline constexpr UINT16 kChainOverflowed = 0x8000;  // flag in a chain head
inline constexpr UINT16 kChainIndexMask = 0x7FFF;

// One variable of one store. Index 0 of the node array is never used, so
// 0 is the null link.
struct CacheNode {
  UINT32 Record;  // offset of the first record from the store's Begin, plus 1
  UINT32 Newest;  // offset of the newest record as last seen, plus 1; 0 until a hit
  UINT16 Next;    // next node of the chain (or of the free list)
  UINT8 Store;    // index in StoreList.Stores
  UINT8 Tag;      // top 8 bits of the name hash: a quick filter inside a chain
};
static_assert(sizeof(CacheNode) == 12, "cache nodes are 12 bytes");

inline constexpr UINTN kNameCacheNodes =
    (kNameCachePoolSize - kNameCacheHeads * sizeof(UINT16)) / sizeof(CacheNode);
static_assert(kNameCacheNodes - 1 <= kChainIndexMask, "node indices fit a chain head");

struct NameCache {
  UINT16* Heads;     // kNameCacheHeads chain heads at the start of the pool
  CacheNode* Nodes;  // kNameCacheNodes nodes behind them
  UINT16 Used;       // nodes handed out from the pool (node 0 included)
  UINT16 FreeList;   // nodes given back by removals
  UINT8* Pool;
};

// What a hit answers.
struct CacheHit {
  NvarRecord* First;   // first record of the visible copy
  NvarRecord* Newest;  // newest record of its chain
  UINTN NameSize;      // stored name size, terminator included
  UINT32 Store;        // index in StoreList.Stores
};

// Allocates the cache and its node pool from SMM pool and rebuilds it from
// the stores. On an allocation failure the driver keeps no cache.
EFI_STATUS NameCacheCreate(DriverState& Driver);
// Drops the cache for good (the switch to runtime) and returns its memory.
void NameCacheDestroy(DriverState& Driver);

// A hit fills Hit and returns true. A miss returns false with Unsure set
// when only a walk can tell (no cache, an overflowed chain, a stale node).
bool CacheLookup(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                 CacheHit* Hit, bool* Unsure);
void CacheInsert(DriverState& Driver, NvarRecord* Record, UINT32 Store);
void CacheUpdate(DriverState& Driver, NvarRecord* Record, UINT32 Store);
void CacheForget(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                 UINT32 Store);
void CacheRebuild(DriverState& Driver);

}  // namespace nvar
