#include "auth/certificate_arena.h"

#include "support/checked_math.h"
#include "support/memory.h"

namespace nvar {
namespace {

UINTN UnitsFor(UINTN Size) {
  const UINTN units = Size / kArenaUnit + (Size % kArenaUnit != 0 ? 1 : 0);
  return units == 0 ? 1 : units;
}

UINT8* BlockEnd(const ArenaBlockDescriptor* D) { return D->Block + D->Units * kArenaUnit; }

// The initial descriptor of a reset pool: the highest slot, holding the
// empty free block at the start of the area.
bool IsInitialEmpty(const CertificateArena* Arena, const ArenaBlockDescriptor* D) {
  return D == Arena->Highest && D->Units == 0 && D->InUse == 0;
}

}  // namespace

CertificateArena* CertificateArenaInit(void* Block, UINTN Size) {
  if (Block == nullptr || Size < sizeof(CertificateArena) + sizeof(ArenaBlockDescriptor)) {
    return nullptr;
  }
  auto* arena = static_cast<CertificateArena*>(Block);
  arena->Start = static_cast<UINT8*>(Block) + sizeof(CertificateArena);
  arena->UsableSize = Size - sizeof(CertificateArena);
  arena->Lowest = nullptr;
  arena->Highest = reinterpret_cast<ArenaBlockDescriptor*>(arena->Start + arena->UsableSize -
                                                           sizeof(ArenaBlockDescriptor));
  arena->HighWater = arena->Start;
  return arena;
}

// Everything outside [Start, HighWater) and the descriptors in use is zero
// already (the block is zero when laid out, and only blocks and descriptors
// are ever written), so only those ranges are cleared; the first reset
// clears the whole area.
void CertificateArenaReset(CertificateArena* Arena) {
  if (Arena == nullptr) return;
  if (Arena->Lowest == nullptr) {
    ZeroMem(Arena->Start, Arena->UsableSize);
  } else {
    ZeroMem(Arena->Start, static_cast<UINTN>(Arena->HighWater - Arena->Start));
    const UINT8* lowest = reinterpret_cast<UINT8*>(Arena->Lowest);
    const UINT8* top = reinterpret_cast<UINT8*>(Arena->Highest + 1);
    ZeroMem(Arena->Lowest, static_cast<UINTN>(top - lowest));
  }
  Arena->Lowest = Arena->Highest;
  Arena->Highest->Block = Arena->Start;
  Arena->Highest->Units = 0;
  Arena->Highest->InUse = 0;
  Arena->HighWater = Arena->Start;
}

void* CertificateArenaAllocate(CertificateArena* Arena, UINTN Size) {
  if (Arena == nullptr) return nullptr;
  const UINTN units = UnitsFor(Size);
  if (units > kArenaMaxUnits) return nullptr;
  if (Arena->Lowest == nullptr) CertificateArenaReset(Arena);
  for (ArenaBlockDescriptor* d = Arena->Lowest; d <= Arena->Highest; ++d) {
    if (d->InUse == 0 && d->Units >= units) {
      d->InUse = 1;
      return d->Block;
    }
  }
  ArenaBlockDescriptor* slot;
  UINT8* block;
  if (IsInitialEmpty(Arena, Arena->Lowest)) {
    slot = Arena->Lowest;
    block = Arena->Start;
  } else {
    // A new descriptor 16 bytes lower; it must stay above the new block.
    if (AddrOf(Arena->Lowest) - AddrOf(Arena->Start) < sizeof(ArenaBlockDescriptor)) {
      return nullptr;
    }
    slot = Arena->Lowest - 1;
    block = BlockEnd(Arena->Lowest);
  }
  if (AddrOf(block) > AddrOf(slot) || units * kArenaUnit > AddrOf(slot) - AddrOf(block)) {
    return nullptr;
  }
  slot->Block = block;
  slot->Units = static_cast<UINT8>(units);
  slot->InUse = 1;
  Arena->Lowest = slot;
  if (BlockEnd(slot) > Arena->HighWater) Arena->HighWater = BlockEnd(slot);
  return block;
}

void CertificateArenaFree(CertificateArena* Arena, void* Pointer) {
  if (Arena == nullptr || Arena->Lowest == nullptr || Pointer == nullptr) return;
  for (ArenaBlockDescriptor* d = Arena->Lowest; d <= Arena->Highest; ++d) {
    if (d->InUse != 0 && d->Block == Pointer) {
      d->InUse = 0;
      ZeroMem(d->Block, d->Units * kArenaUnit);
      return;
    }
  }
}

}  // namespace nvar
