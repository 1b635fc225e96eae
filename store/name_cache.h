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
// A node is in use (its Record is not 0) exactly while it is in a chain,
// and a chain is marked overflowed only while Overflowed is set.
//
// The index lives in one pool allocated at start-up (chain heads, nodes,
// then the move's chain bitmap) and allocates nothing afterwards. The pool
// is sized from the stores listed then: one node for every record the
// non-volatile and volatile images could hold (their sizes over the
// smallest record), so no variable of them is ever without a node. The
// default stores lie inside the non-volatile image's bytes (in the data of
// one of its records), so the same bound covers their variables too. A
// chain is marked overflowed only when a store grew beyond what it was
// sized for or a record lies beyond a 32-bit offset; its lookups then
// walk, with the same answers.
#pragma once

#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/nvar_store.h"
#include "nvar/store_list.h"

namespace nvar {

// A node's index in the node array; 0 is the null link.
using CacheNodeIndex = UINT32;

inline constexpr UINTN kNameCacheMinHeads = 2048;  // a power of two
// Chain heads per node, at least: chains stay short even when the stores
// are full of the smallest records.
inline constexpr UINTN kNameCacheNodesPerHead = 8;
inline constexpr CacheNodeIndex kChainOverflowed = 0x80000000u;  // flag in a chain head
inline constexpr CacheNodeIndex kChainIndexMask = 0x7FFFFFFFu;
// Most nodes a pool holds: their indices fit a chain head.
inline constexpr UINTN kNameCacheMostNodes = kChainIndexMask;

// One variable of one store. Index 0 of the node array is never used, so
// 0 is the null link.
struct CacheNode {
  UINT32 Record;        // offset of the first record from the store's Begin, plus 1
  UINT32 Newest;        // offset of the newest record as last seen, plus 1; 0 until a hit
  CacheNodeIndex Next;  // next node of the chain (or of the free list)
  UINT8 Store;          // index in StoreList.Stores
  UINT8 Tag;            // top 8 bits of the name hash: a quick filter inside a chain
};
static_assert(sizeof(CacheNode) == 16, "cache nodes are 16 bytes");

// A node's Newest with this bit set is a move mark (see CacheMoveBegin):
// the low bits hold the record's offset in the compacted image, plus 1.
inline constexpr UINT32 kNodeMoveMark = 0x80000000u;

struct NameCache {
  CacheNodeIndex* Heads;    // HeadCount chain heads at the start of the pool
  CacheNode* Nodes;         // NodeCount nodes behind them
  UINTN HeadCount;          // a power of two
  CacheNodeIndex NodeCount;  // node 0 included
  CacheNodeIndex Used;      // nodes handed out from the pool (node 0 included)
  CacheNodeIndex FreeList;  // nodes given back by removals
  UINT8* Pool;
  UINTN PoolSize;
  // The move of one store's nodes along with a compaction of its image.
  const NvarStore* MoveSource;  // the store compacted; null when no move is open
  const NvarStore* MoveCopy;    // the compacted image being built
  UINT32 MoveStore;             // MoveSource's index in the StoreList
  UINT32 MoveMarked;            // nodes marked so far
  UINTN MoveEnd;                // offset of the copy's Free when marking ended, plus 1; 0 before
  bool MoveComplete;            // every copied variable is marked or in an overflowed chain
  bool MarksLeft;               // nodes may still carry marks of an unfinished move
  UINT32 Moves;                 // compactions followed without a rebuild (a statistic)
  bool Overflowed;              // a chain has been marked overflowed since the last rebuild
  // Bit i set: no two live nodes of store i name one variable. Set for
  // every store when the cache is rebuilt (it holds no node then) and by a
  // pass of CacheDistinctNodes that finds no pair; cleared when a node is
  // entered, or given another record or store, that pairs with a node of
  // its chain. Those are the only ways a pair can appear: records never
  // change their names and GUIDs, a record that is no longer live is live
  // again only in a new image, after which the cache is rebuilt, and a
  // compaction moves each node to a live copy of its own variable.
  UINT32 ApartVouched;
  // Chains that may hold a node of a variable the copy left behind: one
  // bit per chain head, HeadCount / 8 bytes behind the nodes.
  UINT8* MoveDropped;
};

// The nodes a cache over Stores needs (node 0 included): one for every
// record their non-volatile and volatile images can hold. Limit, when not
// 0, caps it (tests that need chains overflowed).
UINTN NameCacheNodesFor(const StoreList* Stores, UINTN Limit);
// The pool bytes of a cache of Nodes nodes (heads, nodes, bitmap), and its
// number of chain heads.
UINTN NameCacheHeadsFor(UINTN Nodes);
UINTN NameCachePoolSize(UINTN Nodes);

// What a hit answers.
struct CacheHit {
  NvarRecord* First;   // first record of the visible copy
  NvarRecord* Newest;  // newest record of its chain
  UINTN NameSize;      // stored name size, terminator included
  UINT32 Store;        // index in StoreList.Stores
};

// Allocates the cache and its node pool from SMM pool (one allocation,
// sized by NameCacheNodesFor over the stores listed now) and rebuilds it
// from the stores. On an allocation failure the driver keeps no cache. Without
// Build the cache is allocated but parked: lookups walk the stores until
// NameCacheEnable, so a cache built over stores that are about to be
// replaced is never built at all.
EFI_STATUS NameCacheCreate(DriverState& Driver, bool Build = true);
// Enables a parked cache, then rebuilds the cache from the stores.
void NameCacheEnable(DriverState& Driver);
// Drops the cache for good (the switch to runtime) and returns its memory,
// a parked one included.
void NameCacheDestroy(DriverState& Driver);

// A hit fills Hit and returns true. A miss returns false with Unsure set
// when only a walk can tell (no cache, an overflowed chain, a stale node).
bool CacheLookup(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid, CacheHit* Hit,
                 bool* Unsure);
void CacheInsert(DriverState& Driver, NvarRecord* Record, UINT32 Store);
void CacheUpdate(DriverState& Driver, NvarRecord* Record, UINT32 Store);
void CacheForget(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Store);
void CacheRebuild(DriverState& Driver);

// An upper bound of the variables of Store (its nodes, stale ones
// included), which holds as long as no chain is overflowed; false when the
// cache cannot tell (no cache, an overflowed chain, a store not listed or
// not the only one of its volatility).
bool CacheVariableBound(DriverState& Driver, const NvarStore* Store, UINTN* Bound);

// What the cache can vouch for while one store is walked in address order
// (a copy of it, or the measurement of one): that a record is the first of
// its variable in that store, so no earlier record shares its name (in
// either form) and GUID. Open fails, and every proof with it, when the
// cache cannot tell: no cache (or a parked one), a store not listed or not
// the only one of its volatility (its variables may have their nodes in
// another store), or the plain path chosen for tests.
struct CacheFirstProof {
  const NameCache* Cache;  // null: nothing can be proved
  const NvarStore* Store;
  UINT32 Index;  // Store's index in StoreList.Stores
};
bool CacheFirstProofOpen(DriverState& Driver, const NvarStore* Store, CacheFirstProof* Proof);
// Record's node (non-zero) when Record, a live full record of the proof's
// store whose name and GUID hash to Hash, is the first of its variable
// there: its chain is not overflowed and the only node of the store with
// its tag there is Record's. An earlier record of the same name and GUID
// would have a node of the same tag (its own, or that of an even earlier
// record of its form) that is not Record's. 0 proves nothing.
CacheNodeIndex CacheProvesFirst(const CacheFirstProof& Proof, const NvarRecord* Record, UINT32 Hash);

// Whether the cache vouches that no two live nodes of the proof's store
// name one variable: no chain is overflowed, and no two nodes of the store
// whose records are live full records name one name and GUID (in either
// name form). Then a walk of the store in address order that finds its own
// node (CacheFindNode) for every readable record it meets (a live full
// record whose name ends inside it and whose GUID can be read) meets
// pairwise different variables, each at its first record: two readable
// records of one variable would be two live nodes naming it. False: the
// cache cannot tell (also when a chain is too long to compare its nodes
// cheaply).
// The answer is kept (NameCache::ApartVouched) while it cannot change.
bool CacheDistinctNodes(DriverState& Driver, const CacheFirstProof& Proof);

// NvarNewest(First, Store) in fewer steps: from the hint of Node (First's
// node in the proof's store, or 0 for none) when it holds one, the newest
// record a lookup last saw, which lies in the same chain at or before its
// newest record (records are only ever added at a chain's end).
NvarRecord* CacheNewest(const CacheFirstProof& Proof, CacheNodeIndex Node, NvarRecord* First,
                        const NvarStore* Store);

// Enters every node of the proof's store in a map from records to nodes:
// a table of Entries slots that the caller provides, slot (offset /
// kNvarMinSize) for the record at that offset from the image's start
// (records are at least kNvarMinSize bytes apart). Slots of no record are
// left as they are (see CacheFindNode).
void CacheMapNodes(const CacheFirstProof& Proof, CacheNodeIndex* Map, UINTN Entries);

// Moving the nodes of a compacted store instead of rebuilding the cache.
//
// A compaction copies the variables of Source in address order into a new
// image Copy, each variable's first record to one new record; the new image
// then replaces Source's. CacheMoveBegin opens the move; CacheMoveMark
// records, for each variable copied, that the node of its old first record
// now belongs at NewOffset (the mark is kept in the node's Newest, which no
// lookup takes as a hint while it is marked); CacheMoveEndMarks notes where
// the copied variables end, as records appended behind them are entered
// when the move finishes; CacheMoveDrop notes the chain of a variable the
// copy left behind. CacheMoveFinish, after Copy's records have been written
// at the same offsets of Source's image, drops the unmarked nodes of Source
// in those chains (their variables were not carried over), moves every
// marked node, then enters the appended records.
//
// The result answers every lookup as CacheRebuild would. The move is only
// made when it can be exact: no other store of the list has Source's
// volatility (so Source's nodes are exactly its variables), each copied
// variable's old first record had a node (or its chain is overflowed, and
// stays so), no mark was lost, and every unmarked node of Source lies in a
// chain noted by CacheMoveDrop; otherwise CacheMoveFinish answers false and
// the caller rebuilds.
void CacheMoveBegin(DriverState& Driver, const NvarStore* Source, const NvarStore* Copy);
// Known, when not 0, is the node CacheProvesFirst gave for Old: its chain
// need not be searched again.
void CacheMoveMark(DriverState& Driver, const NvarStore* Source, const NvarRecord* Old, UINT32 Hash,
                   const NvarStore* Copy, const NvarRecord* New, CacheNodeIndex Known = 0);
// The cache when a move of Source (whose index in StoreList.Stores is
// Index) into Copy is open; null otherwise. A copy that marks through it
// (CacheMoveMarkable, CacheMoveMarkNode) marks exactly as CacheMoveMark.
NameCache* CacheMoveOf(DriverState& Driver, const NvarStore* Source, UINT32 Index,
                       const NvarStore* Copy);
// Whether CacheMoveMark of Node, a node in use of the move's store whose
// record is the old first record (as CacheFindNode answers it), would mark
// it: marks are taken, none lost so far, and Node carries none yet.
// Inline: a copy asks it once a variable.
inline bool CacheMoveMarkable(const NameCache* Cache, CacheNodeIndex Node) {
  return Cache->MoveComplete && Cache->MoveEnd == 0 &&
         (Cache->Nodes[Node].Newest & kNodeMoveMark) == 0;
}
// The mark of a markable Node to the copied record at Moved (its offset in
// the copy plus 1, below kNodeMoveMark).
inline void CacheMoveMarkNode(NameCache* Cache, CacheNodeIndex Node, UINT32 Moved) {
  Cache->Nodes[Node].Newest = kNodeMoveMark | Moved;
  Cache->MoveMarked++;
  Cache->MarksLeft = true;
}
void CacheMoveDrop(DriverState& Driver, const NvarStore* Source, UINT32 Hash,
                   const NvarStore* Copy);
void CacheMoveEndMarks(DriverState& Driver, const NvarStore* Copy);
// Opens the move of Source into Copy afresh (its marks dropped) when one
// is open: the copy starts over.
void CacheMoveRestart(DriverState& Driver, const NvarStore* Source, const NvarStore* Copy);
// A move is open for a copy of Source into Copy.
bool CacheMoveOpen(const DriverState& Driver, const NvarStore* Source, const NvarStore* Copy);
// Closes the move without finishing it (a copy or commit that failed, or a
// copy that wrote variables without marking them).
void CacheMoveAbandon(DriverState& Driver);
bool CacheMoveFinish(DriverState& Driver, NvarStore* Store, const NvarStore* Copy);

}  // namespace nvar
