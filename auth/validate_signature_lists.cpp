// ValidateSignatureLists: the shape of a key database payload, and the
// first certificate of every X.509 list.
#include "auth/parsed_certificate.h"
#include "auth/signature_list_layout.h"
#include "auth/signature_lists.h"
#include "nvar/auth_guids.h"

namespace nvar {
namespace {

// The signature types a key database may hold.
constexpr const EFI_GUID* kSignatureTypeTable[] = {
    &EFI_CERT_X509_SHA256_GUID,    &EFI_CERT_X509_SHA384_GUID,  &EFI_CERT_X509_SHA512_GUID,
    &EFI_CERT_SHA256_GUID,         &EFI_CERT_X509_GUID,         &EFI_CERT_RSA2048_GUID,
    &EFI_CERT_RSA2048_SHA256_GUID, &EFI_CERT_RSA2048_SHA1_GUID, &EFI_CERT_EXTERNAL_MANAGEMENT_GUID,
};

bool IsKnownSignatureType(const UINT8* Type) {
  for (const EFI_GUID* known : kSignatureTypeTable) {
    if (GuidEqual(Type, known)) return true;
  }
  return false;
}

// The first entry's certificate, parsed between two resets of the arena.
bool FirstCertificateParses(DriverState& Driver, const UINT8* List,
                            const SignatureListHeader& Header) {
  const UINT8* certificate = List + kSignatureListHeaderSize + kSignatureOwnerSize;
  CertificateArenaReset(Driver.Certificates);
  const bool parsed =
      ParseCertificate(Driver.Certificates, certificate, SignatureDataSize(Header)) != nullptr;
  CertificateArenaReset(Driver.Certificates);
  return parsed;
}

EFI_STATUS CheckList(DriverState& Driver, const UINT8* List, const SignatureListHeader& Header) {
  if (!IsKnownSignatureType(Header.Type)) return EFI_INVALID_PARAMETER;
  if (Header.ListSize < kSignatureListMinSize || Header.ListSize > kSignaturePayloadMaxSize) {
    return EFI_INVALID_PARAMETER;
  }
  if (Header.HeaderSize != 0) return EFI_INVALID_PARAMETER;
  // An entry shorter than its owner GUID would give every later reader a
  // negative SignatureData length; such lists are refused with the other
  // bad entry sizes.
  if (Header.SignatureSize < kSignatureOwnerSize ||
      (Header.ListSize - kSignatureListHeaderSize) % Header.SignatureSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (GuidEqual(Header.Type, &EFI_CERT_X509_GUID) &&
      !FirstCertificateParses(Driver, List, Header)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ValidateSignatureLists(DriverState& Driver, const void* Data, UINTN Size, UINTN* Count) {
  if (Data == nullptr || Size == 0 || Size > kSignaturePayloadMaxSize) {
    return EFI_SECURITY_VIOLATION;
  }
  const auto* list = static_cast<const UINT8*>(Data);
  UINTN remaining = Size;
  UINTN accepted = 0;
  EFI_STATUS result = EFI_SECURITY_VIOLATION;
  while (remaining >= kSignatureListHeaderSize) {
    const SignatureListHeader header = ReadSignatureListHeader(list);
    if (remaining < header.ListSize) break;
    const EFI_STATUS status = CheckList(Driver, list, header);
    if (EFI_ERROR(status)) return status;
    accepted += 1;
    result = EFI_SUCCESS;
    list += header.ListSize;
    remaining -= header.ListSize;
  }
  if (Count != nullptr) *Count = accepted;
  return result;
}

}  // namespace nvar
