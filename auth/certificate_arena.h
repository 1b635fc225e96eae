// CertificateArena: the certificate parser's private pool, one fixed block
// of SMRAM taken at start-up. Blocks are carved upwards from the start of
// the usable area in 128-byte units; their descriptors grow downwards from
// its top. Freed and fresh memory is zero, so every block is handed out
// zeroed. Nothing is given back except by a reset, which the signature-list
// check does around every certificate.
#pragma once

#include "nvar/efi_types.h"

namespace nvar {

inline constexpr UINTN kCertificateArenaSize = 0x10000;
inline constexpr UINTN kArenaUnit = 128;
inline constexpr UINTN kArenaMaxUnits = 255;

struct ArenaBlockDescriptor {
  UINT8* Block;
  UINT8 Units;
  UINT8 InUse;
  UINT8 Reserved[6];
};
static_assert(sizeof(ArenaBlockDescriptor) == 16, "one descriptor per 16 bytes");

// The head at the start of the arena block; the usable area follows it.
struct CertificateArena {
  UINT8* Start;
  UINTN UsableSize;
  ArenaBlockDescriptor* Lowest;   // null until first use
  ArenaBlockDescriptor* Highest;  // the last 16 bytes of the usable area
  UINT8* HighWater;               // highest block end since the last reset
};

// Lays the head over Block (Size bytes, already zero); null when the block
// cannot hold a head and one descriptor.
CertificateArena* CertificateArenaInit(void* Block, UINTN Size);

// Null when Arena is null, Size needs more than 255 units or there is no
// room. A Size of 0 takes one unit.
void* CertificateArenaAllocate(CertificateArena* Arena, UINTN Size);
// Marks the in-use block starting at Pointer free and zeroes it; anything
// else is ignored.
void CertificateArenaFree(CertificateArena* Arena, void* Pointer);
// Discards every block.
void CertificateArenaReset(CertificateArena* Arena);

}  // namespace nvar
