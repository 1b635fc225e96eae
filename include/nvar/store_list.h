// StoreList: the 768-byte block of stores in search order, shared byte for
// byte with the non-SMM half.
#pragma once

#include "nvar/efi_types.h"
#include "nvar/nvar_store.h"

namespace nvar {

// StoreLayoutFlags of the Layout word.
inline constexpr UINT32 LAYOUT_MFG_DEFAULTS = 0x1;
inline constexpr UINT32 LAYOUT_RESET_DEFAULTS = 0x2;
inline constexpr UINT32 LAYOUT_DEFAULTS_FIRST = 0x4;
inline constexpr UINT32 LAYOUT_MEMORY_ONLY = 0x8;

inline constexpr UINT32 kStoreListCapacity = 10;

struct StoreList {
  UINT32 Layout;
  UINT32 Count;
  UINT64 EnumState;  // low 32 bits: store index of the last returned name
  NvarStore Stores[kStoreListCapacity];
  NvarStore* Nv;
  NvarStore* Volatile;
  UINT8* ScratchBase;
  UINT32 ScratchSize;
  UINT8 Reserved[4];
};

static_assert(sizeof(StoreList) == 768, "StoreList is 768 bytes");
static_assert(offsetof(StoreList, Layout) == 0);
static_assert(offsetof(StoreList, Count) == 4);
static_assert(offsetof(StoreList, EnumState) == 8);
static_assert(offsetof(StoreList, Stores) == 16);
static_assert(offsetof(StoreList, Nv) == 736);
static_assert(offsetof(StoreList, Volatile) == 744);
static_assert(offsetof(StoreList, ScratchBase) == 752);
static_assert(offsetof(StoreList, ScratchSize) == 760);

}  // namespace nvar
