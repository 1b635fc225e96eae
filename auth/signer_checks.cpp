/*
 * Decides who signed a write by passing its signature and digest to the signature service and
 * interpreting the answer. The platform-key check compares the returned key or certificate with
 * the stored one, the database check tries stored certificates until one verifies, and the
 * identity check hands back a digest for the caller to compare. Operate is the common path to the
 * service, so without a service every check fails. Stored key data is bounds-checked before an
 * entry is used.
 */
#include "auth/signer_checks.h"

#include "auth/signature_list_layout.h"
#include "nvar/auth_guids.h"
#include "nvar/signature_service.h"
#include "store/variable_lookup.h"
#include "support/memory.h"

namespace nvar {
namespace {

// Tells the service that the content is supplied as a detached digest rather than as the data
// itself.
constexpr UINT32 kCheckFlags = SIGNED_DATA_DETACHED_DIGEST;

// Runs one SignedDataOperation with the AuthDigest as detached content;
// Result/ResultSize receive the service's result block.
bool Operate(const DriverState& Driver, const SignedWrite& Write, const UINT8* Trusted,
             UINTN TrustedSize, UINT8 Operation, const UINT8** Result, UINT64* ResultSize) {
  const SignatureService* service = Driver.SecureBoot.Service;
  if (service == nullptr || service->SignedDataOperation == nullptr) return false;
  *Result = Write.Digest;
  *ResultSize = Write.DigestSize;
  // Result and ResultSize go in holding the digest and are read afterwards as the service's
  // output, so callers use them only when this returns true.
  return !EFI_ERROR(service->SignedDataOperation(service, Write.CertData, Write.CertSize, Trusted,
                                                 TrustedSize, Result, ResultSize, Operation,
                                                 kCheckFlags));
}

// The first entry of the first list of a stored key variable: its type and
// the bytes after the owner GUID. False when the data holds no such entry.
bool FirstEntry(const UINT8* Data, UINTN Size, const UINT8** Type, const UINT8** Entry,
                UINTN* EntrySize) {
  if (Data == nullptr || Size < kSignatureListHeaderSize) return false;
  const SignatureListHeader list = ReadSignatureListHeader(Data);
  // Widened to 64 bits so that the sum of header, signature header and entry cannot wrap for large
  // stored 32-bit sizes.
  const UINT64 listSize = list.ListSize;
  const UINT64 headerSize = list.HeaderSize;
  const UINT64 signatureSize = list.SignatureSize;
  // The whole first entry must lie inside the list, and the list inside the data. For a 256-byte
  // key, SignatureSize is 272 and a ListSize of 300 just fits: 28 + 0 + 272.
  if (listSize > Size || signatureSize < kSignatureOwnerSize ||
      kSignatureListHeaderSize + headerSize + signatureSize > listSize) {
    return false;
  }
  *Type = Data;
  *Entry = Data + kSignatureListHeaderSize + headerSize + kSignatureOwnerSize;
  *EntrySize = static_cast<UINTN>(signatureSize - kSignatureOwnerSize);
  return true;
}

// The sizes are compared first, so CompareMem never reads beyond a shorter result.
bool SameBlock(const UINT8* Result, UINT64 ResultSize, const UINT8* Expected, UINTN Size) {
  return Result != nullptr && ResultSize == Size && CompareMem(Result, Expected, Size) == 0;
}

}  // namespace

bool SignedByPlatformKey(DriverState& Driver, const SignedWrite& Write) {
  const UINT8* data = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(FindVariableData(Driver, u"PK", &EFI_GLOBAL_VARIABLE, nullptr, &data, &size)) ||
      size == 0) {
    return false;
  }
  const UINT8* type = nullptr;
  const UINT8* entry = nullptr;
  UINTN entrySize = 0;
  if (!FirstEntry(data, size, &type, &entry, &entrySize)) return false;
  const UINT8* result = nullptr;
  UINT64 resultSize = 0;
  if (GuidEqual(type, &EFI_CERT_RSA2048_GUID)) {
    // No trusted certificate is passed here; the service extracts the signer's public key and the
    // comparison below makes the decision.
    return Operate(Driver, Write, nullptr, 0, SIGNED_DATA_SIGNER_PUBLIC_KEY, &result,
                   &resultSize) &&
           SameBlock(result, resultSize, entry, entrySize);
  }
  if (GuidEqual(type, &EFI_CERT_X509_GUID)) {
    // The service's success alone is not enough: the certificate it returns must be byte for byte
    // the enrolled one.
    return Operate(Driver, Write, entry, entrySize, SIGNED_DATA_SIGNER_CERTIFICATE, &result,
                   &resultSize) &&
           SameBlock(result, resultSize, entry, entrySize);
  }
  // A platform key of any other signature type verifies nothing.
  return false;
}

bool SignedByKeyDatabase(DriverState& Driver, const CHAR16* Name, const EFI_GUID* VendorGuid,
                         const SignedWrite& Write) {
  const UINT8* data = nullptr;
  UINTN remaining = 0;
  if (EFI_ERROR(FindVariableData(Driver, Name, VendorGuid, nullptr, &data, &remaining))) {
    return false;
  }
  while (data != nullptr && remaining >= kSignatureListHeaderSize) {
    const SignatureListHeader list = ReadSignatureListHeader(data);
    const UINT32 listSize = list.ListSize;
    // A list size below the header size would stall or misalign the walk, and one beyond the
    // remaining bytes would overrun. Either ends the search, and lists behind it are not tried.
    if (listSize < kSignatureListHeaderSize || listSize > remaining) break;
    const UINTN certSize = SignatureDataSize(list);
    // Lists of other types, such as hashes, cannot anchor a chain and are stepped over.
    if (GuidEqual(list.Type, &EFI_CERT_X509_GUID) && certSize > 0) {
      // The count is 0 when the signature header does not fit in the list, so the entry pointer
      // computed next is then never read.
      const UINTN count = SignatureEntryCount(list);
      const UINT8* entry = data + kSignatureListHeaderSize + list.HeaderSize;
      for (UINTN i = 0; i < count; ++i, entry += list.SignatureSize) {
        const UINT8* result = nullptr;
        UINT64 resultSize = 0;
        if (Operate(Driver, Write, entry + kSignatureOwnerSize, certSize,
                    SIGNED_DATA_VERIFY_CHAIN, &result, &resultSize)) {
          return true;
        }
      }
    }
    data += listSize;
    remaining -= listSize;
  }
  return false;
}

bool SignerIdentity(DriverState& Driver, const SignedWrite& Write, UINT8* Identity) {
  const UINT8* result = nullptr;
  UINT64 resultSize = 0;
  // The caller's buffer is written only after success with at least 32 bytes; further bytes are
  // ignored.
  if (!Operate(Driver, Write, nullptr, 0, SIGNED_DATA_SIGNER_IDENTITY, &result, &resultSize) ||
      result == nullptr || resultSize < 32) {
    return false;
  }
  CopyMem(Identity, result, 32);
  return true;
}

}  // namespace nvar
