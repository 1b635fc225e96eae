// The descriptor in front of the payload of a time-based authenticated
// write (EFI_VARIABLE_AUTHENTICATION_2): a 16-byte EFI_TIME, then a
// WIN_CERTIFICATE_UEFI_GUID of dwLength bytes (dwLength u32, wRevision u16,
// wCertificateType u16, CertType GUID, then CertData). The payload follows
// the certificate. One definition for the driver's write gate and
// authenticated-write check and for the tool's signed-update files.
#pragma once

#include "nvar/efi_time.h"
#include "nvar/efi_types.h"

namespace nvar {

// WIN_CERTIFICATE_UEFI_GUID, from its start, up to CertData.
inline constexpr UINTN kWinCertLengthAt = 0;  // dwLength
inline constexpr UINTN kWinCertRevisionAt = 4;
inline constexpr UINTN kWinCertTypeAt = 6;  // wCertificateType
inline constexpr UINTN kWinCertGuidAt = 8;  // CertType
inline constexpr UINTN kWinCertUefiGuidHeaderSize = 24;

inline constexpr UINTN kAuth2TimeStampSize = 16;
static_assert(kAuth2TimeStampSize == sizeof(EFI_TIME));
// The certificate's fields, from the descriptor's start.
inline constexpr UINTN kAuth2CertLengthAt = kAuth2TimeStampSize + kWinCertLengthAt;
inline constexpr UINTN kAuth2CertTypeAt = kAuth2TimeStampSize + kWinCertTypeAt;
inline constexpr UINTN kAuth2CertGuidAt = kAuth2TimeStampSize + kWinCertGuidAt;
// The smallest descriptor: the time stamp and a certificate without data.
inline constexpr UINTN kAuth2MinSize = kAuth2TimeStampSize + kWinCertUefiGuidHeaderSize;

// wRevision of a WIN_CERTIFICATE.
inline constexpr UINT16 WIN_CERT_REVISION = 0x0200;
// wCertificateType of both descriptor forms (time-based and count-based).
inline constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

}  // namespace nvar
