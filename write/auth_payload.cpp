#include "write/auth_payload.h"

#include "nvar/auth_descriptor_layout.h"
#include "nvar/variable_attributes.h"
#include "support/little_endian.h"

namespace nvar {
namespace {

constexpr UINTN kLengthFieldEnd = kAuth2CertLengthAt + 4;  // WIN_CERTIFICATE.dwLength

}  // namespace

WritePayload AuthenticatedPayload(UINT32 Attributes, UINTN DataSize, const void* Data) {
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) == 0 || Data == nullptr) {
    return {Data, DataSize};
  }
  if (DataSize < kLengthFieldEnd) return {Data, 0};
  const UINT8* bytes = static_cast<const UINT8*>(Data);
  const UINTN certificate = LoadLe32(bytes + kAuth2CertLengthAt);
  if (certificate > DataSize - kAuth2TimeStampSize) return {Data, 0};
  const UINTN descriptor = kAuth2TimeStampSize + certificate;
  return {bytes + descriptor, DataSize - descriptor};
}

}  // namespace nvar
