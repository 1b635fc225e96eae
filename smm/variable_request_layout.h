// The variable request buffer of the non-SMM half: request codes and the
// fixed header of each request. The request starts at the first multiple of
// 8 at or after the buffer's start; all fields are little-endian, and every
// request starts with the 64-bit request code that the handler overwrites
// with the request's EFI_STATUS.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_types.h"

namespace nvar {

inline constexpr UINT64 VAR_CMD_GET = 0xC000000000000000ULL;
inline constexpr UINT64 VAR_CMD_GET_NEXT = 0xC000000000000001ULL;
inline constexpr UINT64 VAR_CMD_SET = 0xC000000000000002ULL;
inline constexpr UINT64 VAR_CMD_QUERY = 0xC000000000000003ULL;
inline constexpr UINT64 VAR_CMD_LOCK = 0xC000000000000004ULL;
inline constexpr UINT64 VAR_CMD_EXIT_BOOT = 0xC000000000000005ULL;
inline constexpr UINT64 VAR_CMD_ARM = 0xC000000000000006ULL;
inline constexpr UINT64 VAR_CMD_SET_PROPERTY = 0xC000000000000007ULL;
inline constexpr UINT64 VAR_CMD_GET_PROPERTY = 0xC000000000000008ULL;

// VAR_CMD_GET and VAR_CMD_SET: header, name, data.
struct VariableAccessHeader {
  UINT64 Command;
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  UINT32 Reserved;
  UINT64 NameSize;
  UINT64 DataSize;
};
static_assert(sizeof(VariableAccessHeader) == 48);
static_assert(offsetof(VariableAccessHeader, Attributes) == 24);
static_assert(offsetof(VariableAccessHeader, NameSize) == 32);
static_assert(offsetof(VariableAccessHeader, DataSize) == 40);

// VAR_CMD_GET_NEXT: header, name buffer.
struct NextNameHeader {
  UINT64 Command;
  UINT64 NameSize;
  EFI_GUID VendorGuid;
};
static_assert(sizeof(NextNameHeader) == 32);

// VAR_CMD_QUERY: exactly this.
struct QueryRequest {
  UINT64 Command;
  UINT32 Attributes;
  UINT32 Reserved;
  UINT64 MaximumVariableStorageSize;
  UINT64 RemainingVariableStorageSize;
  UINT64 MaximumVariableSize;
};
static_assert(sizeof(QueryRequest) == 40);

// VAR_CMD_LOCK: header, name.
struct LockHeader {
  UINT64 Command;
  UINT64 NameSize;
  EFI_GUID VendorGuid;
};
static_assert(sizeof(LockHeader) == 32);

inline constexpr UINTN kVariablePropertySize = 24;

// VAR_CMD_SET_PROPERTY and VAR_CMD_GET_PROPERTY: header, name.
struct PropertyHeader {
  UINT64 Command;
  EFI_GUID VendorGuid;
  UINT64 NameSize;
  UINT8 Property[kVariablePropertySize];
};
static_assert(sizeof(PropertyHeader) == 56);
static_assert(offsetof(PropertyHeader, Property) == 32);

}  // namespace nvar
