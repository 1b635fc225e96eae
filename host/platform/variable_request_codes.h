// Request codes and fixed header sizes of the variable requests that the
// non-SMM half sends under SMM_VARIABLE_GUID. Every request starts on an
// 8-byte boundary with a 64-bit request word that the handler overwrites
// with the EFI_STATUS of the request.
//
// This is the host's own copy of the request layout, written again on
// purpose rather than taken from smm/variable_request_layout.h: the host's
// clients speak the buffers byte by byte as an independent peer would, so a
// layout mistake in the driver fails a request instead of being shared.
#pragma once

#include "nvar/efi_types.h"

namespace nvar::host {

inline constexpr UINT64 VAR_CMD_GET = 0xC000000000000000ULL;
inline constexpr UINT64 VAR_CMD_GET_NEXT = 0xC000000000000001ULL;
inline constexpr UINT64 VAR_CMD_SET = 0xC000000000000002ULL;
inline constexpr UINT64 VAR_CMD_QUERY = 0xC000000000000003ULL;
inline constexpr UINT64 VAR_CMD_LOCK = 0xC000000000000004ULL;
inline constexpr UINT64 VAR_CMD_EXIT_BOOT = 0xC000000000000005ULL;
inline constexpr UINT64 VAR_CMD_ARM = 0xC000000000000006ULL;
inline constexpr UINT64 VAR_CMD_SET_PROPERTY = 0xC000000000000007ULL;
inline constexpr UINT64 VAR_CMD_GET_PROPERTY = 0xC000000000000008ULL;

// GET / SET: word, VendorGuid, Attributes, 4 spare, NameSize, DataSize.
inline constexpr size_t kVarAccessHeaderSize = 48;
// GET_NEXT and LOCK: word, NameSize, VendorGuid.
inline constexpr size_t kVarNameHeaderSize = 32;
inline constexpr size_t kVarQuerySize = 40;
inline constexpr size_t kVarWordSize = 8;
// SET_PROPERTY / GET_PROPERTY: word, VendorGuid, NameSize, 24-byte property.
inline constexpr size_t kVarPropertyHeaderSize = 56;
inline constexpr size_t kVariablePropertySize = 24;

}  // namespace nvar::host
