// NameCache: an index of the variables of all stores by the first letter of
// their name, with a short name tail as a quick filter. It lets most lookups
// skip walking the stores; without it every lookup walks them and gives the
// same answers.
//
// Buckets count every variable they should hold, with or without a node, so
// a miss in a bucket whose count exceeds its nodes is reported as unsure and
// ends in a walk over the stores.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"

namespace nvar {

inline constexpr UINTN kNameCacheBuckets = 27;  // A-Z in either case, then the rest
inline constexpr UINTN kNameCachePoolSize = 65536;
inline constexpr UINTN kNameTailUnits = 7;

struct CacheNode {
  CacheNode* Next;
  CacheNode* Prev;
  NvarRecord* Record;  // first record of the variable
  NvarRecord* Newest;  // newest record as last seen; null until a hit
  UINT32 Store;        // index in StoreList.Stores
  CHAR16 NameTail[kNameTailUnits + 1];  // characters 2 to 8, zero-terminated
  // The node's bucket, kept in the structure's tail padding so that a node
  // can be unlinked without reading its record.
  UINT8 Bucket;
};
static_assert(sizeof(CacheNode) == 56, "cache nodes are 56 bytes");

struct CacheList {
  UINT64 Count;
  CacheNode* First;
  CacheNode* Last;
};

struct NameCache {
  CacheList Buckets[kNameCacheBuckets];
  CacheList FreeList;
  struct {
    UINT8* Base;
    UINT64 Used;
    UINT64 Total;
  } Pool;
};

// Allocates the cache and its node pool from SMM pool and rebuilds it from
// the stores. On an allocation failure the driver keeps no cache.
EFI_STATUS NameCacheCreate(DriverState& Driver);
// Drops the cache for good (the switch to runtime) and returns its memory.
void NameCacheDestroy(DriverState& Driver);

// Bucket of a first character: 0-25 for letters, 26 for anything else.
UINTN CacheBucketOf(CHAR16 First);

CacheNode* CacheLookup(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                       UINTN* NameSize, UINT32* Store, bool* Unsure);
void CacheInsert(DriverState& Driver, NvarRecord* Record, UINT32 Store);
void CacheUpdate(DriverState& Driver, NvarRecord* Record, UINT32 Store);
void CacheRemove(DriverState& Driver, CacheNode* Node);
void CacheForget(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                 UINT32 Store);
void CacheRebuild(DriverState& Driver);

}  // namespace nvar
