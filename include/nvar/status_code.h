// Status codes: the progress and error reports the store sends to the
// platform's status-code service.
#pragma once

#include "nvar/efi_guid.h"
#include "nvar/efi_status.h"
#include "nvar/efi_types.h"

namespace nvar {

using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;

// Low byte of the type: the kind of report.
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
// Severity bits of an error report.
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;

// Reported when a whole store image is about to be rewritten (not once the
// system runs under the operating system).
inline constexpr EFI_STATUS_CODE_TYPE STATUS_CODE_STORE_REWRITE_TYPE = EFI_PROGRESS_CODE;
inline constexpr EFI_STATUS_CODE_VALUE STATUS_CODE_STORE_REWRITE = 0x03108001;
// Reported when a flash erase, write or write-enable fails.
inline constexpr EFI_STATUS_CODE_TYPE STATUS_CODE_FLASH_FAILURE_TYPE =
    EFI_ERROR_CODE | EFI_ERROR_MAJOR;
inline constexpr EFI_STATUS_CODE_VALUE STATUS_CODE_FLASH_FAILURE = 0x00051008;

// The platform's SMM status-code protocol. The driver passes only the type
// and the value (instance 0, no caller GUID, no extended data) and never
// acts on the result of a report.
struct EFI_SMM_STATUS_CODE_PROTOCOL;
using EFI_SMM_REPORT_STATUS_CODE = EFI_STATUS (*)(const EFI_SMM_STATUS_CODE_PROTOCOL* This,
                                                  EFI_STATUS_CODE_TYPE CodeType,
                                                  EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                  const EFI_GUID* CallerId, void* Data);
struct EFI_SMM_STATUS_CODE_PROTOCOL {
  EFI_SMM_REPORT_STATUS_CODE ReportStatusCode;
};
using StatusCodeService = EFI_SMM_STATUS_CODE_PROTOCOL;

// 6AFD2B77-98C1-4ACD-A6F9-8A9439DE0FB1
inline constexpr EFI_GUID EFI_SMM_STATUS_CODE_PROTOCOL_GUID = {
    0x6AFD2B77, 0x98C1, 0x4ACD, {0xA6, 0xF9, 0x8A, 0x94, 0x39, 0xDE, 0x0F, 0xB1}};

// Sends one report through Service, when there is one.
inline void ReportStatus(const StatusCodeService* Service, EFI_STATUS_CODE_TYPE Type,
                         EFI_STATUS_CODE_VALUE Value) {
  if (Service == nullptr || Service->ReportStatusCode == nullptr) return;
  Service->ReportStatusCode(Service, Type, Value, 0, nullptr, nullptr);
}

}  // namespace nvar
