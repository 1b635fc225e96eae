// The policy request buffer ("VCPC" framing): a packed little-endian
// 20-byte header, then the payload of the command. Fields are read from the
// handler's private copy and written into the caller's buffer through these
// offsets.
#pragma once

#include <stddef.h>

#include "nvar/efi_types.h"

namespace nvar {

inline constexpr UINT32 POLICY_REQUEST_SIGNATURE = 0x43504356;  // "VCPC"
inline constexpr UINT32 POLICY_REQUEST_REVISION = 1;

inline constexpr UINT32 POLICY_CMD_DISABLE = 1;
inline constexpr UINT32 POLICY_CMD_IS_ENABLED = 2;
inline constexpr UINT32 POLICY_CMD_REGISTER = 3;
inline constexpr UINT32 POLICY_CMD_DUMP = 4;
inline constexpr UINT32 POLICY_CMD_LOCK = 5;

struct __attribute__((packed)) PolicyRequestHeader {
  UINT32 Signature;
  UINT32 Revision;
  UINT32 Command;
  UINT64 Result;
};
static_assert(offsetof(PolicyRequestHeader, Signature) == 0);
static_assert(offsetof(PolicyRequestHeader, Revision) == 4);
static_assert(offsetof(PolicyRequestHeader, Command) == 8);
static_assert(offsetof(PolicyRequestHeader, Result) == 12);
static_assert(sizeof(PolicyRequestHeader) == 20);

// Payload of POLICY_CMD_DUMP; the page's bytes follow HasMore.
struct __attribute__((packed)) PolicyDumpPage {
  UINT32 PageRequested;
  UINT32 TotalSize;
  UINT32 PageSize;
  UINT8 HasMore;
};
inline constexpr UINTN POLICY_PAYLOAD_AT = sizeof(PolicyRequestHeader);
static_assert(POLICY_PAYLOAD_AT + offsetof(PolicyDumpPage, PageRequested) == 20);
static_assert(POLICY_PAYLOAD_AT + offsetof(PolicyDumpPage, TotalSize) == 24);
static_assert(POLICY_PAYLOAD_AT + offsetof(PolicyDumpPage, PageSize) == 28);
static_assert(POLICY_PAYLOAD_AT + offsetof(PolicyDumpPage, HasMore) == 32);
static_assert(sizeof(PolicyDumpPage) == 13);

inline constexpr UINTN POLICY_SIGNATURE_AT = offsetof(PolicyRequestHeader, Signature);
inline constexpr UINTN POLICY_REVISION_AT = offsetof(PolicyRequestHeader, Revision);
inline constexpr UINTN POLICY_COMMAND_AT = offsetof(PolicyRequestHeader, Command);
inline constexpr UINTN POLICY_RESULT_AT = offsetof(PolicyRequestHeader, Result);
// POLICY_CMD_IS_ENABLED: one byte, 1 = enforcement on.
inline constexpr UINTN POLICY_STATE_AT = POLICY_PAYLOAD_AT;
inline constexpr UINTN POLICY_PAGE_REQUESTED_AT =
    POLICY_PAYLOAD_AT + offsetof(PolicyDumpPage, PageRequested);
inline constexpr UINTN POLICY_TOTAL_SIZE_AT = POLICY_PAYLOAD_AT + offsetof(PolicyDumpPage, TotalSize);
inline constexpr UINTN POLICY_PAGE_SIZE_AT = POLICY_PAYLOAD_AT + offsetof(PolicyDumpPage, PageSize);
inline constexpr UINTN POLICY_HAS_MORE_AT = POLICY_PAYLOAD_AT + offsetof(PolicyDumpPage, HasMore);
inline constexpr UINTN POLICY_PAGE_DATA_AT = POLICY_PAYLOAD_AT + sizeof(PolicyDumpPage);
static_assert(POLICY_PAGE_DATA_AT == 33);

// Largest buffer the handler accepts, and the size of its private copy.
inline constexpr UINTN POLICY_MAX_BUFFER_SIZE = 0x4000;
inline constexpr UINTN POLICY_MIN_BUFFER_SIZE = sizeof(PolicyRequestHeader);
inline constexpr UINTN POLICY_IS_ENABLED_BUFFER_SIZE = POLICY_STATE_AT + 1;
inline constexpr UINTN POLICY_REGISTER_BUFFER_SIZE = 64;
// Bytes of table data in one page, and the buffer that holds a full page.
inline constexpr UINT32 POLICY_DUMP_PAGE_BYTES = 16327;
inline constexpr UINTN POLICY_DUMP_BUFFER_SIZE = POLICY_PAGE_DATA_AT + POLICY_DUMP_PAGE_BYTES;
static_assert(POLICY_DUMP_BUFFER_SIZE == 16360);
static_assert(POLICY_DUMP_BUFFER_SIZE <= POLICY_MAX_BUFFER_SIZE);

}  // namespace nvar
