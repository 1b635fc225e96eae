// MeasuredStores: the last measured reclaimed copy of each of the two
// stores QueryVariableInfo answers for, with what the measurement read.
// Kept in DriverState; write/measured_stores.h decides when an entry
// still answers.
#pragma once

#include "nvar/efi_status.h"
#include "nvar/efi_types.h"
#include "nvar/nvar_store.h"

namespace nvar {

struct MeasuredStore {
  // What the measurement read; Store null: no entry.
  const NvarStore* Store;
  UINT64 StoreChanges;  // DriverState::StoreChanges when measured
  UINT8* Begin;
  UINT64 Size;
  UINT8* Free;
  NvarRecord* First;
  UINT32 RecordsOffset;
  UINT8 Flags;
  StoreBackend* Backend;
  UINT8* ScratchBase;
  UINT32 ScratchSize;
  // What it answered.
  EFI_STATUS Status;
  UINTN CopyFree;
  UINTN GuidCount;
  // The store's enumeration position afterwards, when the measurement set
  // it (one that ends early, or passes over every record, leaves it).
  BOOLEAN SetsPosition;
  NvarRecord* LastReturned;
};

// Entry 0 for the non-volatile store, 1 for the volatile one.
struct MeasuredStores {
  MeasuredStore Entries[2];
};

}  // namespace nvar
