// CacheNodeFinder: the name cache's node of each record of one store, for
// a walk of that store in address order (a copy of it, or the measurement
// of one).
//
// A walk meets the nodes of a store mostly in node order: a rebuild enters
// the records in address order, a compaction keeps their order, and a new
// variable takes a node behind the others unless it reuses a freed one. So
// the node after the last one found is tried first. Only when that is not
// the record's node is a map from records to nodes made (once, over every
// node of the store, on a table the caller provides) and asked.
//
// Invariant: a node answered is in use, belongs to the proof's store and
// has Record as its record; 0 proves nothing. The map's table is never
// cleared: every answer is checked against the node it names, so a slot
// left from before only ever answers 0.
#pragma once

#include "nvar/nvar_record_layout.h"
#include "nvar/nvar_store.h"
#include "store/name_cache.h"
#include "support/checked_math.h"

namespace nvar {

struct CacheNodeFinder {
  CacheFirstProof Proof;
  CacheNodeIndex* Map;  // one slot per kNvarMinSize bytes of the image
  UINTN Entries;  // slots of Map
  bool Mapped;    // Map holds every node of the store
  CacheNodeIndex Last;  // the node found last, 0 before the first
};

void CacheNodeFinderOpen(CacheNodeFinder* Finder, const CacheFirstProof& Proof, CacheNodeIndex* Map,
                         UINTN Entries);

// The node of the record at Offset (from the image's start) through the
// map, made first if need be.
CacheNodeIndex CacheNodeThroughMap(CacheNodeFinder* Finder, UINTN Offset);

// The node of Record, a record of the finder's store, or 0. Inline: a walk
// asks it once a record.
inline CacheNodeIndex CacheFindNode(CacheNodeFinder* Finder, const NvarRecord* Record) {
  const NameCache* cache = Finder->Proof.Cache;
  if (cache == nullptr) return 0;
  // A record before Begin wraps to an offset beyond the image.
  const UINTN at = AddrOf(Record) - AddrOf(Finder->Proof.Store->Begin);
  if (at >= Finder->Proof.Store->Size || at >= 0xFFFFFFFFu) return 0;
  const CacheNodeIndex next = Finder->Last + 1;
  if (next < cache->Used) {
    const CacheNode& n = cache->Nodes[next];
    if (n.Record == at + 1 && n.Store == Finder->Proof.Index) {
      Finder->Last = next;
      return next;
    }
  }
  return CacheNodeThroughMap(Finder, at);
}

}  // namespace nvar
