// Status codes: the progress and error reports the store sends to the
// platform's status-code service.
#pragma once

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

// The reporting service the driver calls. It is a reduced form of the
// platform's status-code protocol: only the type and the value are passed;
// the instance number, caller GUID and extended data of the full protocol
// are never used by this driver, so the service leaves them out. The result
// is informational; the driver never acts on a failed report.
using STATUS_CODE_REPORT = EFI_STATUS (*)(EFI_STATUS_CODE_TYPE Type,
                                          EFI_STATUS_CODE_VALUE Value);

struct StatusCodeService {
  STATUS_CODE_REPORT ReportStatusCode;
};

}  // namespace nvar
