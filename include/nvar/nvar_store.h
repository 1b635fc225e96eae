// NvarStore: the 72-byte run-time descriptor of one store image. The
// non-SMM half keeps its descriptors in the same layout, so every offset
// below is a contract and is checked at compile time.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"
#include "nvar/nvar_record_layout.h"

namespace nvar {

struct StoreBackend;

inline constexpr UINT8 STORE_NON_VOLATILE = 0x01;
inline constexpr UINT8 STORE_DEFAULTS = 0x02;
inline constexpr UINT8 STORE_HIDE_SHADOWED = 0x04;
// Flags of a read-only defaults store embedded in a variable.
inline constexpr UINT8 STORE_DEFAULTS_FLAGS =
    STORE_NON_VOLATILE | STORE_DEFAULTS | STORE_HIDE_SHADOWED;

inline constexpr UINTN kGuidTableMaxEntries = 256;
inline constexpr UINTN kGuidSize = 16;

struct NvarStore {
  UINT8* Begin;           // first byte of the image
  UINT64 Size;            // image length in bytes
  EFI_GUID* GuidTop;      // GuidTable entry 0: Begin + Size - 16
  UINT8* Free;            // end of the records area; bound of validity tests
  NvarRecord* First;      // where walking starts
  INT16 GuidCount;        // GuidTable entries in use
  UINT16 TailSize;        // bytes below Free that belong to the last record
  UINT8 Reserved0[4];
  NvarRecord* LastReturned;  // enumeration cache
  UINT8 Flags;            // STORE_* bits
  UINT8 Reserved1[3];
  UINT32 RecordsOffset;   // offset of the first record from Begin
  StoreBackend* Backend;  // null for read-only defaults stores
};

static_assert(sizeof(NvarStore) == 72, "NvarStore is 72 bytes");
static_assert(offsetof(NvarStore, Begin) == 0);
static_assert(offsetof(NvarStore, Size) == 8);
static_assert(offsetof(NvarStore, GuidTop) == 16);
static_assert(offsetof(NvarStore, Free) == 24);
static_assert(offsetof(NvarStore, First) == 32);
static_assert(offsetof(NvarStore, GuidCount) == 40);
static_assert(offsetof(NvarStore, TailSize) == 42);
static_assert(offsetof(NvarStore, LastReturned) == 48);
static_assert(offsetof(NvarStore, Flags) == 56);
static_assert(offsetof(NvarStore, RecordsOffset) == 60);
static_assert(offsetof(NvarStore, Backend) == 64);

}  // namespace nvar
