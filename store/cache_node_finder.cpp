#include "store/cache_node_finder.h"

namespace nvar {

void CacheNodeFinderOpen(CacheNodeFinder* Finder, const CacheFirstProof& Proof, CacheNodeIndex* Map,
                         UINTN Entries) {
  Finder->Proof = Proof;
  Finder->Map = Map;
  Finder->Entries = Map != nullptr ? Entries : 0;
  Finder->Mapped = false;
  Finder->Last = 0;
}

CacheNodeIndex CacheNodeThroughMap(CacheNodeFinder* Finder, UINTN Offset) {
  const NameCache* cache = Finder->Proof.Cache;
  if (cache == nullptr || Finder->Map == nullptr) return 0;
  if (!Finder->Mapped) {
    CacheMapNodes(Finder->Proof, Finder->Map, Finder->Entries);
    Finder->Mapped = true;
  }
  const UINTN slot = Offset / kNvarMinSize;
  if (slot >= Finder->Entries) return 0;
  const CacheNodeIndex node = Finder->Map[slot];
  if (node == 0 || node >= cache->Used) return 0;
  const CacheNode& n = cache->Nodes[node];
  if (n.Record != Offset + 1 || n.Store != Finder->Proof.Index) return 0;
  Finder->Last = node;
  return node;
}

}  // namespace nvar
