/*
 * Builds variable service requests as packed byte buffers, sends each through communicate_ and
 * decodes the answer from the same bytes. A typed call builds its request and passes it to Send,
 * which deals with misalignment and calls Dispatch; the caller then reads fields of lastReply_ at
 * fixed offsets. The first word carries the command out and the status back. The builders and the
 * reply offsets must therefore change together, and a reply has to be decoded before the next
 * request overwrites lastReply_.
 */
#include "host/platform/variable_client.h"

#include <algorithm>
#include <cstring>

#include "host/platform/hob_bytes.h"
#include "host/platform/host_platform.h"

namespace nvar::host {
namespace {

std::vector<UINT8> NameBytes(std::u16string_view name) {
  std::vector<UINT8> out;
  PutName(out, name);
  return out;
}

// Reads little-endian 16-bit units up to the first zero unit or the end of the bytes, and ignores
// an odd last byte: 41 00 42 00 00 00 gives "AB".
std::u16string NameFrom(const UINT8* bytes, size_t size) {
  std::u16string out;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

EFI_GUID GuidAt(const std::vector<UINT8>& bytes, size_t offset) {
  EFI_GUID g;
  std::memcpy(&g, bytes.data() + offset, sizeof(g));
  return g;
}

}  // namespace

// The lambda holds a reference, so the platform must outlive this client and its copies.
VariableClient::VariableClient(HostPlatform& platform)
    : communicate_([&platform](const EFI_GUID& guid, void* buffer, UINTN* size) {
        return platform.Communicate(guid, buffer, size);
      }) {}

VariableClient::VariableClient(CommunicateFunction communicate)
    : communicate_(std::move(communicate)) {}

// The caller must make sure that offset + 8 lies within bytes; there is no check here.
UINT64 VariableClient::ReadU64(const std::vector<UINT8>& bytes, size_t offset) {
  return GetU64At(bytes.data() + offset);
}
UINT32 VariableClient::ReadU32(const std::vector<UINT8>& bytes, size_t offset) {
  return GetU32At(bytes.data() + offset);
}
void VariableClient::WriteU64(std::vector<UINT8>& bytes, size_t offset, UINT64 value) {
  SetU64At(bytes, offset, value);
}
void VariableClient::WriteU32(std::vector<UINT8>& bytes, size_t offset, UINT32 value) {
  SetU32At(bytes, offset, value);
}

std::vector<UINT8> VariableClient::BuildWord(UINT64 command) {
  std::vector<UINT8> out;
  PutU64(out, command);
  return out;
}

// Layout: command at 0, vendor at 8, attributes at 24, name size at 32, data size at 40, then the
// name and the data room. GetVariable reads the answer at these offsets.
std::vector<UINT8> VariableClient::BuildGet(std::u16string_view name, const EFI_GUID& vendor,
                                            UINTN dataRoom) {
  const size_t nameSize = (name.size() + 1) * 2;  // PutName's units and terminator
  std::vector<UINT8> out;
  out.reserve(kVarAccessHeaderSize + nameSize + dataRoom);
  PutU64(out, VAR_CMD_GET);
  PutGuid(out, vendor);
  PutU32(out, 0);  // Attributes: written by the service
  PutU32(out, 0);
  PutU64(out, nameSize);
  PutU64(out, dataRoom);
  PutName(out, name);
  // The reply is as long as the request, so the room for the returned data has to be part of the
  // request.
  out.resize(out.size() + dataRoom, 0);
  return out;
}

// Uses the header layout of BuildGet, but fills in the attributes and puts the real data directly
// behind the name.
std::vector<UINT8> VariableClient::BuildSet(std::u16string_view name, const EFI_GUID& vendor,
                                            UINT32 attributes, std::span<const UINT8> data) {
  const std::vector<UINT8> nameBytes = NameBytes(name);
  std::vector<UINT8> out;
  PutU64(out, VAR_CMD_SET);
  PutGuid(out, vendor);
  PutU32(out, attributes);
  PutU32(out, 0);
  PutU64(out, nameBytes.size());
  PutU64(out, data.size());
  out.insert(out.end(), nameBytes.begin(), nameBytes.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<UINT8> VariableClient::BuildGetNext(std::u16string_view previous,
                                                const EFI_GUID& vendor, UINTN nameRoom) {
  // The previous name (PutName's units and terminator), zero-filled up to
  // nameRoom when that is larger.
  const size_t nameSize = std::max<size_t>((previous.size() + 1) * 2, nameRoom);
  std::vector<UINT8> out;
  out.reserve(kVarNameHeaderSize + nameSize);
  PutU64(out, VAR_CMD_GET_NEXT);
  PutU64(out, nameSize);
  PutGuid(out, vendor);
  PutName(out, previous);
  out.resize(kVarNameHeaderSize + nameSize, 0);
  return out;
}

std::vector<UINT8> VariableClient::BuildQuery(UINT32 attributes) {
  std::vector<UINT8> out;
  PutU64(out, VAR_CMD_QUERY);
  PutU32(out, attributes);
  PutU32(out, 0);
  // Three slots at 16, 24 and 32, which QueryVariableInfo reads back as the storage sizes.
  for (int i = 0; i < 3; ++i) PutU64(out, 0);
  return out;
}

std::vector<UINT8> VariableClient::BuildLock(std::u16string_view name, const EFI_GUID& vendor) {
  const std::vector<UINT8> nameBytes = NameBytes(name);
  std::vector<UINT8> out;
  PutU64(out, VAR_CMD_LOCK);
  // Here the name size comes before the vendor, the reverse of BuildProperty.
  PutU64(out, nameBytes.size());
  PutGuid(out, vendor);
  out.insert(out.end(), nameBytes.begin(), nameBytes.end());
  return out;
}

std::vector<UINT8> VariableClient::BuildProperty(UINT64 command, std::u16string_view name,
                                                 const EFI_GUID& vendor,
                                                 const VariableProperty& property) {
  const std::vector<UINT8> nameBytes = NameBytes(name);
  std::vector<UINT8> out;
  PutU64(out, command);
  PutGuid(out, vendor);
  PutU64(out, nameBytes.size());
  // The property fields start at byte 32, behind command, vendor and name size; GetProperty copies
  // them back from there.
  PutU16(out, property.Revision);
  PutU16(out, property.Flags);
  PutU32(out, property.Attributes);
  PutU64(out, property.MinSize);
  PutU64(out, property.MaxSize);
  out.insert(out.end(), nameBytes.begin(), nameBytes.end());
  return out;
}

// Sends the bytes as given, without the filler Send adds for a misaligned buffer, and lets size
// differ from the real length, so malformed requests can be tried.
std::vector<UINT8> VariableClient::SendRaw(std::span<const UINT8> request,
                                           std::optional<UINTN> size) {
  Dispatch(request, size);
  return lastReply_;
}

void VariableClient::Dispatch(std::span<const UINT8> request, std::optional<UINTN> size) {
  lastRequest_.assign(request.begin(), request.end());
  // The buffer starts on a 16-byte boundary; the request sits misalign_
  // bytes past it, and the size passed counts from the buffer start the
  // handler sees (the request's first byte).
  // The buffer of the previous request is taken over (a request sent from
  // inside a handler gets a fresh one), so that a request costs no new
  // allocation; it holds the same zero-filled words either way.
  std::vector<UINT64> storage = std::move(buffer_);
  // Leaves at least 16 zero bytes behind the request: 8 bytes with no misalignment get (8 + 15) /
  // 8 + 1 = 3 words, which is 24 bytes. An empty request still gets a valid start address.
  storage.assign((request.size() + misalign_ + 15) / 8 + 1, 0);
  UINT8* start = reinterpret_cast<UINT8*>(storage.data()) + misalign_;
  if (!request.empty()) std::memcpy(start, request.data(), request.size());
  UINTN passed = size.value_or(request.size());
  lastDispatch_ = communicate_(SMM_VARIABLE_GUID, start, &passed);
  // The reply is cut to the request's length, whatever the callee stored in passed.
  lastReply_.assign(start, start + request.size());
  // Handed back only after the reply is copied. While the call runs, storage is local, so a nested
  // request cannot overwrite it.
  buffer_ = std::move(storage);
}

EFI_STATUS VariableClient::Send(std::vector<UINT8> request) {
  if (misalign_ != 0) {
    // The handler skips to the next 8-byte boundary; the request goes
    // there, behind misalign-many filler bytes of the buffer.
    const size_t skip = 8 - misalign_;
    request.insert(request.begin(), skip, 0xEE);
    Dispatch(request, std::nullopt);
    // The filler is removed from both copies, so the fixed reply offsets hold again and Dropped
    // compares only the request proper.
    lastReply_.erase(lastReply_.begin(), lastReply_.begin() + static_cast<long>(skip));
    lastRequest_.erase(lastRequest_.begin(), lastRequest_.begin() + static_cast<long>(skip));
  } else {
    Dispatch(request, std::nullopt);
  }
  // This is the status the service wrote into the buffer; what communicate_ returned is kept
  // separately in lastDispatch_. If the request was dropped, this word is still the command code.
  return ReadU64(lastReply_, 0);
}

bool VariableClient::Dropped() const {
  // Every answer replaces the request word (a status never equals a
  // request code), so an unchanged buffer is a dropped one.
  return lastReply_ == lastRequest_;
}

GetVariableReply VariableClient::GetVariable(std::u16string_view name, const EFI_GUID& vendor,
                                             std::optional<UINTN> dataRoom) {
  if (!dataRoom) {
    // Without a given room, a first request with room 0 learns the size. Any status but
    // EFI_BUFFER_TOO_SMALL is already the final answer; otherwise the reported size becomes the
    // room for the second request.
    GetVariableReply probe = GetVariable(name, vendor, UINTN{0});
    if (probe.Status != EFI_BUFFER_TOO_SMALL) return probe;
    dataRoom = probe.DataSize;
  }
  GetVariableReply reply;
  reply.Status = Send(BuildGet(name, vendor, *dataRoom));
  const size_t nameSize = (name.size() + 1) * 2;
  reply.Attributes = ReadU32(lastReply_, 24);
  // Read on failure as well, since the probe above needs the size that comes with
  // EFI_BUFFER_TOO_SMALL.
  reply.DataSize = ReadU64(lastReply_, 40);
  if (reply.Status == EFI_SUCCESS) {
    const size_t offset = kVarAccessHeaderSize + nameSize;
    // Capped at the room sent, so the copy stays inside the reply even if a larger size is
    // reported: room 4 and size 10 copy 4 bytes.
    const size_t n = reply.DataSize < *dataRoom ? reply.DataSize : *dataRoom;
    reply.Data.assign(lastReply_.begin() + static_cast<long>(offset),
                      lastReply_.begin() + static_cast<long>(offset + n));
  }
  return reply;
}

NextNameReply VariableClient::GetNextVariableName(std::u16string_view previous,
                                                  const EFI_GUID& vendor,
                                                  std::optional<UINTN> nameRoom) {
  const UINTN minimum = (previous.size() + 1) * 2;
  UINTN room = nameRoom.value_or(512);
  // The default of 512 bytes holds 256 units with the terminator. A previous name of 300 units
  // needs 602, so the room grows to that.
  if (!nameRoom && room < minimum) room = minimum;
  NextNameReply reply;
  reply.Status = Send(BuildGetNext(previous, vendor, room));
  reply.NameSize = ReadU64(lastReply_, 8);
  reply.Vendor = GuidAt(lastReply_, 16);
  if (reply.Status == EFI_SUCCESS) {
    // NameSize comes from the reply and may exceed the bytes present, so decoding is limited to
    // what follows the header.
    const size_t available = lastReply_.size() - kVarNameHeaderSize;
    reply.Name = NameFrom(lastReply_.data() + kVarNameHeaderSize,
                          reply.NameSize < available ? reply.NameSize : available);
  }
  return reply;
}

EFI_STATUS VariableClient::SetVariable(std::u16string_view name, const EFI_GUID& vendor,
                                       UINT32 attributes, std::span<const UINT8> data) {
  return Send(BuildSet(name, vendor, attributes, data));
}

EFI_STATUS VariableClient::DeleteVariable(std::u16string_view name, const EFI_GUID& vendor) {
  // A deletion is a set with no attributes and no data.
  return SetVariable(name, vendor, 0, {});
}

QueryReply VariableClient::QueryVariableInfo(UINT32 attributes) {
  QueryReply reply;
  reply.Status = Send(BuildQuery(attributes));
  reply.MaximumStorageSize = ReadU64(lastReply_, 16);
  reply.RemainingStorageSize = ReadU64(lastReply_, 24);
  reply.MaximumVariableSize = ReadU64(lastReply_, 32);
  return reply;
}

EFI_STATUS VariableClient::LockVariable(std::u16string_view name, const EFI_GUID& vendor) {
  return Send(BuildLock(name, vendor));
}

EFI_STATUS VariableClient::ExitBootServices() { return Send(BuildWord(VAR_CMD_EXIT_BOOT)); }

EFI_STATUS VariableClient::ArmProtections() { return Send(BuildWord(VAR_CMD_ARM)); }

EFI_STATUS VariableClient::SetProperty(std::u16string_view name, const EFI_GUID& vendor,
                                       const VariableProperty& property) {
  return Send(BuildProperty(VAR_CMD_SET_PROPERTY, name, vendor, property));
}

PropertyReply VariableClient::GetProperty(std::u16string_view name, const EFI_GUID& vendor) {
  PropertyReply reply;
  // The default property only fills the request's fields. On failure the returned Property stays
  // at its defaults, and Status tells the two cases apart.
  reply.Status = Send(BuildProperty(VAR_CMD_GET_PROPERTY, name, vendor, VariableProperty{}));
  if (reply.Status == EFI_SUCCESS) {
    std::memcpy(&reply.Property, lastReply_.data() + 32, sizeof(VariableProperty));
  }
  return reply;
}

// Starts from an empty name and a zero vendor and feeds each answer into the next request. limit
// bounds the walk even if the service never reports an end.
std::vector<VariableName> VariableClient::ListVariables(size_t limit) {
  std::vector<VariableName> out;
  std::u16string name;
  EFI_GUID vendor{};
  while (out.size() < limit) {
    NextNameReply reply = GetNextVariableName(name, vendor);
    if (reply.Status == EFI_BUFFER_TOO_SMALL) {
      // Asks again from the same position with the size reported; a second refusal ends the list.
      reply = GetNextVariableName(name, vendor, reply.NameSize);
    }
    // Any status but success stops the walk, and the names gathered so far are returned.
    if (reply.Status != EFI_SUCCESS) break;
    name = reply.Name;
    vendor = reply.Vendor;
    out.push_back(VariableName{name, vendor});
  }
  return out;
}

}  // namespace nvar::host
