/*
 * Builds policy requests as little byte buffers, passes them to the policy handler through a
 * communicate function and decodes the reply from the same bytes. The command methods start from
 * BuildRequest, add their payload and go through Send, which uses SendRaw and replaces the request
 * with the returned bytes. DumpAll drives DumpPage, and page 0 has to come first because it
 * supplies the total size that bounds the loop.
 */
#include "host/platform/policy_client.h"

#include <cstring>

#include "host/platform/hob_bytes.h"
#include "host/platform/host_platform.h"
#include "policy/policy_guids.h"

namespace nvar::host {

// The lambda keeps a reference to the platform, so the platform must outlive this client.
PolicyClient::PolicyClient(HostPlatform& platform)
    : communicate_([&platform](const EFI_GUID& guid, void* buffer, UINTN* size) {
        return platform.Communicate(guid, buffer, size);
      }) {}

PolicyClient::PolicyClient(CommunicateFunction communicate)
    : communicate_(std::move(communicate)) {}

// The fields take 4 + 4 + 4 + 8 = 20 bytes, which puts Result at offset 12. A smaller size does
// not cut the header short.
std::vector<UINT8> PolicyClient::BuildRequest(UINT32 command, size_t size, UINT32 revision) {
  std::vector<UINT8> out;
  PutU32(out, kPolicySignature);
  PutU32(out, revision);
  PutU32(out, command);
  PutU64(out, 0);
  if (out.size() < size) out.resize(size, 0);
  return out;
}

std::vector<UINT8> PolicyClient::SendRaw(std::span<const UINT8> request,
                                         std::optional<UINTN> size, EFI_STATUS* dispatch) {
  // 8-byte aligned storage; the handler takes the buffer as it is.
  std::vector<UINT64> storage(request.size() / 8 + 1, 0);
  auto* start = reinterpret_cast<UINT8*>(storage.data());
  if (!request.empty()) std::memcpy(start, request.data(), request.size());
  // The size told to the handler may differ from the real length, but the copy returned below
  // always has the length of the request.
  UINTN passed = size.value_or(request.size());
  const EFI_STATUS d = communicate_(VARIABLE_POLICY_HANDLER_GUID, start, &passed);
  if (dispatch != nullptr) *dispatch = d;
  return std::vector<UINT8>(start, start + request.size());
}

// Needs at least 20 bytes, since Result is read from offsets 12 to 19. A Result the handler did
// not write is still the zero from BuildRequest, which equals EFI_SUCCESS, so Dispatch has to be
// looked at first.
PolicyReply PolicyClient::Send(std::vector<UINT8>& request) {
  PolicyReply reply;
  request = SendRaw(request, std::nullopt, &reply.Dispatch);
  reply.Result = GetU64At(request.data() + 12);
  return reply;
}

PolicyReply PolicyClient::Disable() {
  std::vector<UINT8> r = BuildRequest(POLICY_CMD_DISABLE, kPolicyHeaderSize);
  return Send(r);
}

PolicyReply PolicyClient::IsEnabled(std::optional<UINT8>* state) {
  std::vector<UINT8> r = BuildRequest(POLICY_CMD_IS_ENABLED, kPolicyHeaderSize + 1);
  // Preset to a value other than 0 and 1, so a byte the handler leaves alone cannot pass for a
  // state.
  r[kPolicyHeaderSize] = 0xFF;
  PolicyReply reply = Send(r);
  if (state != nullptr) {
    *state = reply.Result == EFI_SUCCESS ? std::optional<UINT8>(r[kPolicyHeaderSize])
                                         : std::nullopt;
  }
  return reply;
}

PolicyReply PolicyClient::Register(std::span<const UINT8> entry) {
  // A 30-byte entry makes 50 bytes and is padded to 64; a 100-byte entry gives 120.
  const size_t size = kPolicyHeaderSize + entry.size() < 64 ? 64 : kPolicyHeaderSize + entry.size();
  std::vector<UINT8> r = BuildRequest(POLICY_CMD_REGISTER, size);
  if (!entry.empty()) std::memcpy(&r[kPolicyHeaderSize], entry.data(), entry.size());
  return Send(r);
}

PolicyReply PolicyClient::Lock() {
  std::vector<UINT8> r = BuildRequest(POLICY_CMD_LOCK, kPolicyHeaderSize);
  return Send(r);
}

PolicyPage PolicyClient::DumpPage(UINT32 page) {
  std::vector<UINT8> r = BuildRequest(POLICY_CMD_DUMP, kPolicyDumpBufferSize);
  // The page number follows the header at 20, then total size at 24, page size at 28, the more
  // flag at 32 and data from 33.
  SetU32At(r, 20, page);
  PolicyPage out;
  out.Reply = Send(r);
  out.TotalSize = GetU32At(&r[24]);
  out.PageSize = GetU32At(&r[28]);
  out.HasMore = r[32] != 0;
  const size_t room = kPolicyDumpBufferSize - kPolicyDumpDataOffset;
  // The reported size is capped at the 16360 - 33 = 16327 bytes the buffer can hold, so the copy
  // stays inside it.
  const size_t n = out.PageSize < room ? out.PageSize : room;
  if (out.Reply.Result == EFI_SUCCESS && page != 0) {
    out.Data.assign(r.begin() + kPolicyDumpDataOffset,
                    r.begin() + static_cast<long>(kPolicyDumpDataOffset + n));
  }
  return out;
}

EFI_STATUS PolicyClient::DumpAll(std::vector<UINT8>* table) {
  if (table == nullptr) return EFI_INVALID_PARAMETER;
  table->clear();
  PolicyPage first = DumpPage(0);
  if (first.Reply.Dispatch != EFI_SUCCESS) return first.Reply.Dispatch;
  if (first.Reply.Result != EFI_SUCCESS) return first.Reply.Result;
  bool more = first.HasMore;
  // A snapshot of TotalSize bytes has at most this many pages; a handler
  // that keeps saying "more" cannot keep the client looping.
  const UINT32 pages = (first.TotalSize + kPolicyPageSize - 1) / kPolicyPageSize;
  for (UINT32 n = 1; more && n <= pages; ++n) {
    PolicyPage page = DumpPage(n);
    if (page.Reply.Dispatch != EFI_SUCCESS) return page.Reply.Dispatch;
    if (page.Reply.Result != EFI_SUCCESS) return page.Reply.Result;
    table->insert(table->end(), page.Data.begin(), page.Data.end());
    more = page.HasMore;
  }
  // Catches both a handler with pages left after the limit and a sum that differs from the
  // announced total. On an error return the table may hold the pages read so far.
  if (more || table->size() != first.TotalSize) return EFI_PROTOCOL_ERROR;
  return EFI_SUCCESS;
}

}  // namespace nvar::host
