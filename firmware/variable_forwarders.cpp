#include "firmware/variable_forwarders.h"

#include "firmware/firmware_platform.h"
#include "smm/variable_request_layout.h"
#include "support/memory.h"
#include "support/ucs2_string.h"

namespace nvar::firmware {
namespace {

// One request in flight: its buffer (the platform's, or a pool block for a
// large one), the TPL to go back to, and the busy mark.
class Request {
 public:
  explicit Request(UINTN Size) : p_(ActivePlatform()) {
    if (p_ == nullptr || p_->Peer.Buffer == nullptr) return;
    const EFI_BOOT_SERVICES* bs = p_->FirmwareBs;
    old_ = bs->RaiseTPL(TPL_HIGH_LEVEL);
    bs->RestoreTPL(old_);
    if (old_ < TPL_CALLBACK) bs->RaiseTPL(TPL_CALLBACK);
    raised_ = true;
    if (p_->Peer.Busy) return;
    if (Size <= p_->Peer.BufferSize) {
      buffer_ = p_->Peer.Buffer;
    } else {
      void* block = nullptr;
      if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, Size, &block))) {
        failure_ = EFI_OUT_OF_RESOURCES;
        return;
      }
      buffer_ = static_cast<UINT8*>(block);
      pooled_ = true;
    }
    p_->Peer.Busy = true;
    size_ = Size;
  }
  ~Request() {
    if (buffer_ != nullptr) p_->Peer.Busy = false;
    if (pooled_) p_->FirmwareBs->FreePool(buffer_);
    if (raised_ && old_ < TPL_CALLBACK) p_->FirmwareBs->RestoreTPL(old_);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Null when the request cannot be sent; Failure() says why.
  UINT8* Buffer() const { return buffer_; }
  EFI_STATUS Failure() const { return failure_; }

  // Sends the buffer; the status the handler wrote over the request code.
  EFI_STATUS Send() {
    UINTN size = size_;
    SmiDispatch(p_->Smi, &SMM_VARIABLE_GUID, nullptr, buffer_, &size);
    UINT64 status = 0;
    CopyMem(&status, buffer_, sizeof(status));
    return status;
  }

 private:
  FirmwarePlatform* p_;
  UINT8* buffer_ = nullptr;
  UINTN size_ = 0;
  EFI_TPL old_ = TPL_APPLICATION;
  bool raised_ = false;
  bool pooled_ = false;
  EFI_STATUS failure_ = EFI_NOT_READY;
};

// No name or value the driver stores is larger than one record (64 KiB):
// a caller's larger buffer is offered to the handler as this much.
constexpr UINTN kLargestRecord = 0x10000;

// Name size in bytes, terminator included, bounded by the largest request.
bool NameBytes(const CHAR16* Name, UINTN* Size) {
  const UINTN units = StrnLenS(Name, 0x8000);
  if (units == 0x8000) return false;
  *Size = (units + 1) * sizeof(CHAR16);
  return true;
}

// A GET or SET request's header and name at the start of Buffer; the data
// area follows them.
void PutAccess(UINT8* Buffer, UINT64 Command, const EFI_GUID* Vendor, UINT32 Attributes,
               const CHAR16* Name, UINTN NameSize, UINTN DataSize) {
  VariableAccessHeader header{};
  header.Command = Command;
  header.VendorGuid = *Vendor;
  header.Attributes = Attributes;
  header.NameSize = NameSize;
  header.DataSize = DataSize;
  CopyMem(Buffer, &header, sizeof(header));
  CopyMem(Buffer + sizeof(header), Name, NameSize);
}

}  // namespace

EFI_STATUS ForwardGetVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32* Attributes,
                              UINTN* DataSize, void* Data) {
  UINTN nameSize = 0;
  if (Name == nullptr || Vendor == nullptr || DataSize == nullptr || !NameBytes(Name, &nameSize)) {
    return EFI_INVALID_PARAMETER;
  }
  if (*DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN room = *DataSize < kLargestRecord ? *DataSize : kLargestRecord;
  Request request(sizeof(VariableAccessHeader) + nameSize + room);
  UINT8* b = request.Buffer();
  if (b == nullptr) return request.Failure();
  PutAccess(b, VAR_CMD_GET, Vendor, 0, Name, nameSize, room);
  const EFI_STATUS status = request.Send();
  VariableAccessHeader header{};
  CopyMem(&header, b, sizeof(header));
  *DataSize = header.DataSize;
  if (!EFI_ERROR(status)) {
    if (header.DataSize > room) return EFI_DEVICE_ERROR;
    CopyMem(Data, b + sizeof(header) + nameSize, header.DataSize);
    if (Attributes != nullptr) *Attributes = header.Attributes;
  }
  return status;
}

EFI_STATUS ForwardGetNextVariableName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Vendor) {
  if (NameSize == nullptr || Name == nullptr || Vendor == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN room = *NameSize < kLargestRecord ? *NameSize : kLargestRecord;
  Request request(sizeof(NextNameHeader) + room);
  UINT8* b = request.Buffer();
  if (b == nullptr) return request.Failure();
  NextNameHeader header{};
  header.Command = VAR_CMD_GET_NEXT;
  header.NameSize = room;
  header.VendorGuid = *Vendor;
  CopyMem(b, &header, sizeof(header));
  CopyMem(b + sizeof(header), Name, room);
  const EFI_STATUS status = request.Send();
  CopyMem(&header, b, sizeof(header));
  *NameSize = header.NameSize;
  if (!EFI_ERROR(status)) {
    if (header.NameSize > room) return EFI_DEVICE_ERROR;
    CopyMem(Name, b + sizeof(header), header.NameSize);
    *Vendor = header.VendorGuid;
  }
  return status;
}

EFI_STATUS ForwardSetVariable(const CHAR16* Name, const EFI_GUID* Vendor, UINT32 Attributes,
                              UINTN DataSize, const void* Data) {
  UINTN nameSize = 0;
  if (Name == nullptr || Vendor == nullptr || !NameBytes(Name, &nameSize)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  if (DataSize > ~UINTN{0} - sizeof(VariableAccessHeader) - nameSize) return EFI_INVALID_PARAMETER;
  Request request(sizeof(VariableAccessHeader) + nameSize + DataSize);
  UINT8* b = request.Buffer();
  if (b == nullptr) return request.Failure();
  PutAccess(b, VAR_CMD_SET, Vendor, Attributes, Name, nameSize, DataSize);
  CopyMem(b + sizeof(VariableAccessHeader) + nameSize, Data, DataSize);
  return request.Send();
}

EFI_STATUS ForwardQueryVariableInfo(UINT32 Attributes, UINT64* MaximumStorage,
                                    UINT64* RemainingStorage, UINT64* MaximumVariable) {
  if (MaximumStorage == nullptr || RemainingStorage == nullptr || MaximumVariable == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Request request(sizeof(QueryRequest));
  UINT8* b = request.Buffer();
  if (b == nullptr) return request.Failure();
  QueryRequest query{};
  query.Command = VAR_CMD_QUERY;
  query.Attributes = Attributes;
  CopyMem(b, &query, sizeof(query));
  const EFI_STATUS status = request.Send();
  CopyMem(&query, b, sizeof(query));
  if (!EFI_ERROR(status)) {
    *MaximumStorage = query.MaximumVariableStorageSize;
    *RemainingStorage = query.RemainingVariableStorageSize;
    *MaximumVariable = query.MaximumVariableSize;
  }
  return status;
}

EFI_STATUS ForwardExitBootServices() {
  Request request(sizeof(UINT64));
  UINT8* b = request.Buffer();
  if (b == nullptr) return request.Failure();
  const UINT64 command = VAR_CMD_EXIT_BOOT;
  CopyMem(b, &command, sizeof(command));
  return request.Send();
}

}  // namespace nvar::firmware
