// VariableClient: the operating system's path into the SMM driver. It
// builds each variable request byte by byte, sends it through an SMI
// under SMM_VARIABLE_GUID and decodes the reply from the same buffer.
//
// Every call returns the request's Status word. A request the handler
// dropped (buffer refused, too small, no handler) leaves the request word
// in place; Dropped() tells that apart from a status. The raw request and
// reply bytes of the last call are kept for tests that check what else the
// handler wrote.
//
// The buffer the request is sent in is ordinary process memory; Misalign
// shifts the request's start by that many bytes past an 8-byte boundary
// (the handler then finds the request at the next boundary, see
// BuildAligned).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform/variable_request_codes.h"
#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "policy/variable_property.h"

namespace nvar::host {

class HostPlatform;

// Sends buffer/size through an SMI for guid; returns what the dispatch
// returned (EFI_NOT_FOUND: no handler).
using CommunicateFunction = std::function<EFI_STATUS(const EFI_GUID& guid, void* buffer,
                                                     UINTN* size)>;

struct GetVariableReply {
  EFI_STATUS Status = EFI_NOT_FOUND;
  UINT32 Attributes = 0;
  UINTN DataSize = 0;          // the DataSize field after the request
  std::vector<UINT8> Data;     // DataSize bytes on success, else empty
};

struct NextNameReply {
  EFI_STATUS Status = EFI_NOT_FOUND;
  UINTN NameSize = 0;          // the NameSize field after the request
  std::u16string Name;         // on success, without terminator
  EFI_GUID Vendor{};           // the VendorGuid field after the request
};

struct QueryReply {
  EFI_STATUS Status = EFI_NOT_FOUND;
  UINT64 MaximumStorageSize = 0;
  UINT64 RemainingStorageSize = 0;
  UINT64 MaximumVariableSize = 0;
};

struct PropertyReply {
  EFI_STATUS Status = EFI_NOT_FOUND;
  VariableProperty Property{};
};

struct VariableName {
  std::u16string Name;
  EFI_GUID Vendor{};
};

class VariableClient {
 public:
  explicit VariableClient(HostPlatform& platform);
  explicit VariableClient(CommunicateFunction communicate);

  // Offset of the request past an 8-byte boundary for the following calls
  // (0..7); the buffer size passed grows by the same amount.
  void SetMisalign(size_t bytes) { misalign_ = bytes % 8; }

  // dataRoom: the DataSize sent (the room for data). Without it, the size
  // is asked first (DataSize 0) and the data read with the size reported.
  GetVariableReply GetVariable(std::u16string_view name, const EFI_GUID& vendor,
                               std::optional<UINTN> dataRoom = std::nullopt);
  // nameRoom: the name buffer's size (at least the previous name's bytes;
  // default 512 bytes or the previous name's, whichever is larger).
  NextNameReply GetNextVariableName(std::u16string_view previous, const EFI_GUID& vendor,
                                    std::optional<UINTN> nameRoom = std::nullopt);
  EFI_STATUS SetVariable(std::u16string_view name, const EFI_GUID& vendor, UINT32 attributes,
                         std::span<const UINT8> data);
  EFI_STATUS DeleteVariable(std::u16string_view name, const EFI_GUID& vendor);
  QueryReply QueryVariableInfo(UINT32 attributes);
  EFI_STATUS LockVariable(std::u16string_view name, const EFI_GUID& vendor);
  EFI_STATUS ExitBootServices();
  EFI_STATUS ArmProtections();
  EFI_STATUS SetProperty(std::u16string_view name, const EFI_GUID& vendor,
                         const VariableProperty& property);
  PropertyReply GetProperty(std::u16string_view name, const EFI_GUID& vendor);

  // Every variable, by GetNextVariableName from the empty name, until
  // EFI_NOT_FOUND (or another error, which ends the list). Stops after
  // limit names so a looping enumeration cannot hang a test.
  std::vector<VariableName> ListVariables(size_t limit = 100000);

  // Sends request bytes as they are (the request word included) and
  // returns the handler-visible bytes afterwards (same length). size, when
  // given, is the buffer size passed instead of the byte count.
  std::vector<UINT8> SendRaw(std::span<const UINT8> request,
                             std::optional<UINTN> size = std::nullopt);

  // The last request as sent and the bytes after the handler ran.
  const std::vector<UINT8>& LastRequest() const { return lastRequest_; }
  const std::vector<UINT8>& LastReply() const { return lastReply_; }
  // The dispatch result of the last request (EFI_NOT_FOUND: no handler).
  EFI_STATUS LastDispatch() const { return lastDispatch_; }
  // True when the handler left the last request's bytes as sent.
  bool Dropped() const;

  // Request builders (byte layouts of the requests), for tests that send
  // altered copies through SendRaw.
  static std::vector<UINT8> BuildGet(std::u16string_view name, const EFI_GUID& vendor,
                                     UINTN dataRoom);
  static std::vector<UINT8> BuildGetNext(std::u16string_view previous, const EFI_GUID& vendor,
                                         UINTN nameRoom);
  static std::vector<UINT8> BuildSet(std::u16string_view name, const EFI_GUID& vendor,
                                     UINT32 attributes, std::span<const UINT8> data);
  static std::vector<UINT8> BuildQuery(UINT32 attributes);
  static std::vector<UINT8> BuildLock(std::u16string_view name, const EFI_GUID& vendor);
  static std::vector<UINT8> BuildWord(UINT64 command);
  static std::vector<UINT8> BuildProperty(UINT64 command, std::u16string_view name,
                                          const EFI_GUID& vendor,
                                          const VariableProperty& property);

  // Little-endian field access on request bytes.
  static UINT64 ReadU64(const std::vector<UINT8>& bytes, size_t offset);
  static UINT32 ReadU32(const std::vector<UINT8>& bytes, size_t offset);
  static void WriteU64(std::vector<UINT8>& bytes, size_t offset, UINT64 value);
  static void WriteU32(std::vector<UINT8>& bytes, size_t offset, UINT32 value);

 private:
  EFI_STATUS Send(std::vector<UINT8> request);
  // SendRaw without the copy of the reply it returns.
  void Dispatch(std::span<const UINT8> request, std::optional<UINTN> size);

  CommunicateFunction communicate_;
  size_t misalign_ = 0;
  std::vector<UINT8> lastRequest_;
  std::vector<UINT8> lastReply_;
  std::vector<UINT64> buffer_;  // the communication buffer of SendRaw
  EFI_STATUS lastDispatch_ = EFI_SUCCESS;
};

}  // namespace nvar::host
