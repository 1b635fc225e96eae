// PolicyEntry: the unit of policy registration, storage and dump. One
// contiguous little-endian block: the 44-byte header below, for
// LOCK_BY_STATE the state lock and its name, then the entry's own name,
// which ends exactly at Size. Entries come from outside (protocol callers,
// communication buffers), so the engine reads them byte by byte through the
// offsets fixed here and never through a possibly unaligned struct pointer.
#pragma once

#include <stddef.h>

#include "nvar/efi_guid.h"

namespace nvar {

inline constexpr UINT32 POLICY_ENTRY_REVISION = 0x10000;

inline constexpr UINT8 LOCK_NONE = 0;
inline constexpr UINT8 LOCK_ALWAYS = 1;
inline constexpr UINT8 LOCK_IF_EXISTS = 2;
inline constexpr UINT8 LOCK_BY_STATE = 3;

// MaxSize of an entry without an upper size limit.
inline constexpr UINT32 POLICY_NO_MAX_SIZE = 0xFFFFFFFF;

struct PolicyEntry {
  UINT32 Version;
  UINT16 Size;
  UINT16 NameOffset;
  EFI_GUID VendorGuid;
  UINT32 MinSize;
  UINT32 MaxSize;
  UINT32 RequiredAttributes;
  UINT32 ForbiddenAttributes;
  UINT8 LockType;
  UINT8 Reserved[3];
};
static_assert(offsetof(PolicyEntry, Version) == 0);
static_assert(offsetof(PolicyEntry, Size) == 4);
static_assert(offsetof(PolicyEntry, NameOffset) == 6);
static_assert(offsetof(PolicyEntry, VendorGuid) == 8);
static_assert(offsetof(PolicyEntry, MinSize) == 24);
static_assert(offsetof(PolicyEntry, MaxSize) == 28);
static_assert(offsetof(PolicyEntry, RequiredAttributes) == 32);
static_assert(offsetof(PolicyEntry, ForbiddenAttributes) == 36);
static_assert(offsetof(PolicyEntry, LockType) == 40);
static_assert(offsetof(PolicyEntry, Reserved) == 41);
static_assert(sizeof(PolicyEntry) == 44);

// Follows the header of a LOCK_BY_STATE entry; the state variable's name
// follows it, and the entry's own name follows that name's terminator.
struct __attribute__((packed)) PolicyStateLock {
  EFI_GUID StateGuid;
  UINT8 StateValue;
  UINT8 Reserved;
};
inline constexpr UINTN POLICY_STATE_LOCK_OFFSET = sizeof(PolicyEntry);
static_assert(POLICY_STATE_LOCK_OFFSET + offsetof(PolicyStateLock, StateGuid) == 44);
static_assert(POLICY_STATE_LOCK_OFFSET + offsetof(PolicyStateLock, StateValue) == 60);
static_assert(POLICY_STATE_LOCK_OFFSET + offsetof(PolicyStateLock, Reserved) == 61);
static_assert(sizeof(PolicyStateLock) == 18);
inline constexpr UINTN POLICY_STATE_NAME_OFFSET = POLICY_STATE_LOCK_OFFSET + sizeof(PolicyStateLock);
static_assert(POLICY_STATE_NAME_OFFSET == 62);

// Byte offsets of the fields, for reading entries of any alignment.
inline constexpr UINTN POLICY_VERSION_AT = offsetof(PolicyEntry, Version);
inline constexpr UINTN POLICY_SIZE_AT = offsetof(PolicyEntry, Size);
inline constexpr UINTN POLICY_NAME_OFFSET_AT = offsetof(PolicyEntry, NameOffset);
inline constexpr UINTN POLICY_VENDOR_GUID_AT = offsetof(PolicyEntry, VendorGuid);
inline constexpr UINTN POLICY_MIN_SIZE_AT = offsetof(PolicyEntry, MinSize);
inline constexpr UINTN POLICY_MAX_SIZE_AT = offsetof(PolicyEntry, MaxSize);
inline constexpr UINTN POLICY_REQUIRED_AT = offsetof(PolicyEntry, RequiredAttributes);
inline constexpr UINTN POLICY_FORBIDDEN_AT = offsetof(PolicyEntry, ForbiddenAttributes);
inline constexpr UINTN POLICY_LOCK_TYPE_AT = offsetof(PolicyEntry, LockType);
inline constexpr UINTN POLICY_STATE_GUID_AT = POLICY_STATE_LOCK_OFFSET;
inline constexpr UINTN POLICY_STATE_VALUE_AT =
    POLICY_STATE_LOCK_OFFSET + offsetof(PolicyStateLock, StateValue);

// A name may hold at most this many '#' wildcards.
inline constexpr UINTN POLICY_MAX_WILDCARDS = 255;
// Match priority of an entry without a name (and the cap of wildcard counts).
inline constexpr UINT32 POLICY_PRIORITY_ANY_NAME = 255;

}  // namespace nvar
