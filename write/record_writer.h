// Appending records to a store image in the order that keeps every change
// power-fail safe: a new record's body first, its signature last, and for
// an update the predecessor's Next link after that.
#pragma once

#include "nvar/auth_info.h"
#include "nvar/driver_state.h"
#include "nvar/efi_guid.h"
#include "nvar/nvar_record_layout.h"

namespace nvar {

inline constexpr UINTN kMaxDataSize = 0xFFFF;
// A record the writers produce is always a valid record: at most 0xFFFE
// bytes (a size field of 0xFFFF reads as erased space).
inline constexpr UINTN kMaxRecordSize = kNvarMaxSize;
// A new write may take at most this much: its record plus the GuidTable
// entry a new vendor GUID needs.
inline constexpr UINTN kMaxRecordSpace = 0xFFFF;

// Appends one full record. With EFI_VARIABLE_APPEND_WRITE the Prefix bytes
// come before Data. Template (the record being copied) keeps an inline GUID
// inline. Auth supplies TimeValue and KeyDigest of a time-based variable.
EFI_STATUS AppendFullRecord(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                            UINTN DataSize, const void* Data, NvarStore* Store,
                            const NvarRecord* Template, const AuthInfo* Auth,
                            const void* Prefix, UINTN PrefixSize);

// The size of the full record that holds Name with DataSize bytes of data
// (APPEND_WRITE's prefix included), in the form a reclaim rewrites the
// variable whose first record is Template: EFI_OUT_OF_RESOURCES when that
// record would exceed kMaxRecordSize. An update or append is only accepted
// when this holds, or the next reclaim could not carry the variable over.
EFI_STATUS CheckFullRecordSize(const CHAR16* Name, UINT32 Attributes, UINTN DataSize,
                               const NvarRecord* Template);

// An update with these attributes may continue the variable whose first
// record is First: runtime access, hardware-error record and the
// authenticated-write kind agree with it, non-volatility with the store.
bool UpdateAttributesMatch(const NvarRecord* First, UINT32 Attributes, const NvarStore* Store);

// Appends a data-only record behind Newest (the chain's newest record).
EFI_STATUS AppendUpdateRecord(NvarRecord* First, UINTN NameSize, UINT32 Attributes,
                              UINTN DataSize, const void* Data, NvarRecord* Newest,
                              const AuthInfo* Auth, NvarStore* Store);

// Brings Free and TailSize in line with what a failed append left behind.
void ReconcileFailedAppend(NvarStore* Store, const UINT8* CompositionPoint, UINTN RecordSize,
                           NvarRecord* ChainRecord);

// The last record is intact and the space behind it and the next GUID
// entry are erased.
bool TailIsClean(const NvarStore* Store);

// Fills the StoreList with the defaults stores embedded in Nv and a copy of
// Nv in the order the layout asks for, then scans the Nv entry.
void RegisterNonVolatileStores(DriverState& Driver, const NvarStore* Nv);
// Re-points the embedded defaults stores after the Nv image changed.
void RebindDefaultStores(DriverState& Driver);

}  // namespace nvar
