// POLICY_CMD_DUMP: page 0 takes a snapshot of the policy table, pages 1, 2,
// ... hand it out 16327 bytes at a time. The snapshot lives until its last
// page is sent or another request discards it.
#include "policy/policy_engine.h"
#include "policy/policy_request.h"
#include "policy/policy_smi_handler.h"
#include "support/little_endian.h"
#include "support/memory.h"
#include "support/smm_memory.h"

namespace nvar {
namespace {

// Fills offsets 24 to 32 of the reply and leaves PageRequested at offset 20 as the caller wrote
// it.
void WritePageHeader(UINT8* Buffer, UINT32 TotalSize, UINT32 PageSize, bool HasMore) {
  StoreLe32(Buffer + POLICY_TOTAL_SIZE_AT, TotalSize);
  StoreLe32(Buffer + POLICY_PAGE_SIZE_AT, PageSize);
  Buffer[POLICY_HAS_MORE_AT] = HasMore ? 1 : 0;
}

// Calls DumpPolicies twice: first with no room, to learn the size, then into a block of that size.
// The reply carries no table data, only the total and HasMore; the caller goes on with page 1.
EFI_STATUS TakeSnapshot(DriverState& Driver, UINT8* Buffer) {
  PolicyDumpState& dump = Driver.Policy->Dump;
  // Dropping the old snapshot first keeps a repeated page 0 from leaking it, and a failed attempt
  // from leaving stale pages.
  DiscardPolicySnapshot(Driver);
  WritePageHeader(Buffer, 0, 0, false);
  UINT32 needed = 0;
  EFI_STATUS status = DumpPolicies(Driver, nullptr, &needed);
  if (status != EFI_BUFFER_TOO_SMALL || needed == 0) return status;
  StoreLe32(Buffer + POLICY_TOTAL_SIZE_AT, needed);
  void* block = nullptr;
  if (EFI_ERROR(SmmAllocatePool(Driver, needed, &block)) || block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT32 size = needed;
  status = DumpPolicies(Driver, static_cast<UINT8*>(block), &size);
  if (EFI_ERROR(status)) {
    // A snapshot that could not be filled is not handed out.
    SmmFreePool(Driver, block);
    return status;
  }
  // Recorded only once filled, so Dump never points at a freed block.
  dump.Snapshot = static_cast<UINT8*>(block);
  dump.Size = size;
  dump.Command = POLICY_CMD_DUMP;
  Buffer[POLICY_HAS_MORE_AT] = 1;
  return status;
}

// Page is at least 1 here, because page 0 goes to TakeSnapshot; Page - 1 therefore cannot wrap.
EFI_STATUS SendPage(DriverState& Driver, UINT32 Page, UINT8* Buffer) {
  PolicyDumpState& dump = Driver.Policy->Dump;
  if (dump.Snapshot == nullptr) {
    WritePageHeader(Buffer, 0, 0, false);
    return EFI_TIMEOUT;
  }
  StoreLe32(Buffer + POLICY_TOTAL_SIZE_AT, dump.Size);
  // Rounds up: 20000 bytes give 1 + 1 = 2 pages, and page 2 starts at offset 16327 with 3673
  // bytes.
  const UINT32 pages = dump.Size / POLICY_DUMP_PAGE_BYTES +
                       (dump.Size % POLICY_DUMP_PAGE_BYTES != 0 ? 1 : 0);
  if (Page > pages) return EFI_INVALID_PARAMETER;
  const UINT64 offset = static_cast<UINT64>(Page - 1) * POLICY_DUMP_PAGE_BYTES;
  const bool last = Page == pages;
  const UINT32 length =
      last ? static_cast<UINT32>(dump.Size - offset) : POLICY_DUMP_PAGE_BYTES;
  CopyMem(Buffer + POLICY_PAGE_DATA_AT, dump.Snapshot + offset, length);
  StoreLe32(Buffer + POLICY_PAGE_SIZE_AT, length);
  Buffer[POLICY_HAS_MORE_AT] = last ? 0 : 1;
  // Asking for the last page again then yields EFI_TIMEOUT.
  if (last) DiscardPolicySnapshot(Driver);
  return EFI_SUCCESS;
}

}  // namespace

// Room for a full page is required even for page 0 or a short last page, so SendPage copies
// without a bounds check of its own.
EFI_STATUS HandlePolicyDump(DriverState& Driver, const UINT8* Request, UINT8* Buffer, UINTN Size) {
  if (Size < POLICY_DUMP_BUFFER_SIZE) return EFI_INVALID_PARAMETER;
  const UINT32 page = LoadLe32(Request + POLICY_PAGE_REQUESTED_AT);
  return page == 0 ? TakeSnapshot(Driver, Buffer) : SendPage(Driver, page, Buffer);
}

void DiscardPolicySnapshot(DriverState& Driver) {
  if (Driver.Policy == nullptr) return;
  PolicyDumpState& dump = Driver.Policy->Dump;
  if (dump.Snapshot != nullptr) SmmFreePool(Driver, dump.Snapshot);
  dump = PolicyDumpState{};
}

}  // namespace nvar
