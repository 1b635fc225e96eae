// PolicyClient: the non-SMM path into the policy handler. Requests use the
// "VCPC" framing: Signature "VCPC", Revision 1, Command, then the Result
// word the handler writes, and the command's payload. The table dump is
// fetched page by page (page 0 takes the snapshot, pages 1.. carry it).
//
// The command codes and offsets below are the host's own copy, written
// again on purpose rather than taken from policy/policy_request.h: the
// client speaks the buffers byte by byte as an independent peer would, so a
// layout mistake in the driver fails a request instead of being shared.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "host/platform/variable_client.h"
#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"

namespace nvar::host {

inline constexpr UINT32 POLICY_CMD_DISABLE = 1;
inline constexpr UINT32 POLICY_CMD_IS_ENABLED = 2;
inline constexpr UINT32 POLICY_CMD_REGISTER = 3;
inline constexpr UINT32 POLICY_CMD_DUMP = 4;
inline constexpr UINT32 POLICY_CMD_LOCK = 5;

inline constexpr UINT32 kPolicySignature = 0x43504356;  // "VCPC"
inline constexpr size_t kPolicyHeaderSize = 20;
inline constexpr size_t kPolicyDumpBufferSize = 16360;
inline constexpr size_t kPolicyPageSize = 16327;
inline constexpr size_t kPolicyDumpDataOffset = 33;

struct PolicyReply {
  // What the handler returned: EFI_INVALID_PARAMETER when it rejected the
  // buffer as a whole (then Result was not written), EFI_NOT_FOUND without
  // a handler.
  EFI_STATUS Dispatch = EFI_NOT_FOUND;
  EFI_STATUS Result = EFI_NOT_FOUND;  // the Result field after the request
};

struct PolicyPage {
  PolicyReply Reply;
  UINT32 TotalSize = 0;
  UINT32 PageSize = 0;
  bool HasMore = false;
  std::vector<UINT8> Data;  // PageSize bytes (bounded by the buffer)
};

class PolicyClient {
 public:
  explicit PolicyClient(HostPlatform& platform);
  explicit PolicyClient(CommunicateFunction communicate);

  PolicyReply Disable();
  // State: 1 = enforcement on; unset when the request failed.
  PolicyReply IsEnabled(std::optional<UINT8>* state);
  // entry: one policy entry, its own Size bytes. The buffer is 20 + the
  // entry bytes, at least 64 bytes.
  PolicyReply Register(std::span<const UINT8> entry);
  PolicyReply Lock();
  PolicyPage DumpPage(UINT32 page);
  // Page 0, then pages 1.. until HasMore is 0. Result of the first failing
  // request, or EFI_SUCCESS with the whole table in *table.
  EFI_STATUS DumpAll(std::vector<UINT8>* table);

  // A VCPC header for command, padded with zeros to size bytes.
  static std::vector<UINT8> BuildRequest(UINT32 command, size_t size, UINT32 revision = 1);
  // Sends bytes as they are; returns them after the handler ran. size,
  // when given, is the size passed to the handler.
  std::vector<UINT8> SendRaw(std::span<const UINT8> request,
                             std::optional<UINTN> size = std::nullopt,
                             EFI_STATUS* dispatch = nullptr);

 private:
  PolicyReply Send(std::vector<UINT8>& request);

  CommunicateFunction communicate_;
};

}  // namespace nvar::host
