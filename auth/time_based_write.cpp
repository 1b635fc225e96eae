#include "auth/time_based_write.h"

#include "auth/auth_digest.h"
#include "auth/auth_var_class.h"
#include "auth/efi_time_to_seconds.h"
#include "auth/secure_boot_mode.h"
#include "auth/signature_list_layout.h"
#include "auth/signature_lists.h"
#include "auth/signer_checks.h"
#include "nvar/auth_guids.h"
#include "nvar/variable_attributes.h"
#include "support/little_endian.h"
#include "support/memory.h"

namespace nvar {
namespace {

struct Descriptor {
  UINTN Size;  // dwLength + 16
  const UINT8* CertData;
  UINTN CertSize;
};

bool ReadDescriptor(const AuthenticatedWrite& W, Descriptor* D) {
  if (W.DataSize < kAuth2MinSize) return false;
  const UINT32 length = LoadLe32(W.Data + kAuth2CertLengthAt);
  if (length < kWinCertUefiGuidHeaderSize || length > W.DataSize - kAuth2TimeStampSize) {
    return false;
  }
  if (LoadLe16(W.Data + kAuth2CertTypeAt) != WIN_CERT_TYPE_EFI_GUID) return false;
  if (!GuidEqual(W.Data + kAuth2CertGuidAt, &EFI_CERT_TYPE_PKCS7_GUID)) return false;
  D->Size = length + kAuth2TimeStampSize;
  D->CertData = W.Data + kAuth2MinSize;
  D->CertSize = length - kWinCertUefiGuidHeaderSize;
  return true;
}

bool Has(UINT32 Attributes, UINT32 Bit) { return (Attributes & Bit) != 0; }

// Pad1, Nanosecond, TimeZone, Daylight and Pad2 are all zero.
bool TimeTailIsZero(const UINT8* Time) {
  for (UINTN i = 7; i < kAuth2TimeStampSize; ++i) {
    if (Time[i] != 0) return false;
  }
  return true;
}

bool DateFieldsZero(const UINT8* Time) {
  for (UINTN i = 0; i < 7; ++i) {
    if (Time[i] != 0) return false;
  }
  return true;
}

// The time rules; Auth's TimeValue becomes the time to store.
EFI_STATUS ApplyTimeRules(const AuthenticatedWrite& W, AuthInfo* Auth) {
  const UINT8* time = W.Data;
  const bool append = Has(W.Attributes, EFI_VARIABLE_APPEND_WRITE);
  EFI_TIME stamp;
  // Copied out because the request is a plain byte buffer with no alignment guarantee.
  CopyMem(&stamp, time, sizeof(stamp));
  UINT64 t = 0;
  if (EFI_ERROR(EfiTimeToSeconds(stamp, &t))) {
    // A time that does not convert is tolerated for an append or an all-zero date, and then counts
    // as 0.
    if (!DateFieldsZero(time) && !append) return EFI_SECURITY_VIOLATION;
    t = 0;
  }
  const UINT64 stored = LoadLe64(Auth->TimeValue);
  if (append) {
    // An append may carry an older time, but the stored time never moves back: stored 500 with a
    // stamp of 400 stays 500.
    if (W.Exists && stored > t) t = stored;
  } else {
    if (!TimeTailIsZero(time)) return EFI_SECURITY_VIOLATION;
    // A replacement must be strictly later than the stored time: with 500 stored, 500 is refused
    // and 501 accepted.
    if (W.Exists && !(stored < t)) return EFI_SECURITY_VIOLATION;
  }
  StoreLe64(Auth->TimeValue, t);
  return EFI_SUCCESS;
}

bool VerifySigner(DriverState& Driver, AuthVarClass Class, const SignedWrite& S, bool Exists,
                  AuthInfo* Auth) {
  switch (Class) {
    case AuthVarClass::PlatformKey:
    case AuthVarClass::KeyExchangeKey:
      return SignedByPlatformKey(Driver, S);
    case AuthVarClass::ImageSecurityDatabase:
      // Either signer is enough; the platform key is tried only if no KEK certificate verifies.
      return SignedByKeyDatabase(Driver, u"KEK", &EFI_GLOBAL_VARIABLE, S) ||
             SignedByPlatformKey(Driver, S);
    case AuthVarClass::OsRecovery:
      return SignedByKeyDatabase(Driver, u"dbr", &EFI_IMAGE_SECURITY_DATABASE_GUID, S) ||
             SignedByKeyDatabase(Driver, u"KEK", &EFI_GLOBAL_VARIABLE, S) ||
             SignedByPlatformKey(Driver, S);
    case AuthVarClass::Private: {
      UINT8 identity[32];
      if (!SignerIdentity(Driver, S, identity)) return false;
      // The first write of a private variable fixes its signer's identity, and later writes must
      // match it.
      if (Exists && CompareMem(identity, Auth->KeyDigest, sizeof(identity)) != 0) return false;
      CopyMem(Auth->KeyDigest, identity, sizeof(identity));
      return true;
    }
  }
  return false;
}

// A platform key that can verify: the payload is one X.509 list holding
// exactly one entry, whose certificate parsed when the list was validated.
// A hash, an RSA key, a second certificate or bytes behind the list would
// leave the platform in User mode with keys no signed update can pass.
bool IsOnePlatformCertificate(const UINT8* Payload, UINTN Size) {
  const SignatureListHeader list = ReadSignatureListHeader(Payload);
  return GuidEqual(list.Type, &EFI_CERT_X509_GUID) && list.ListSize == Size &&
         SignatureEntryCount(list) == 1 &&
         list.ListSize == kSignatureListHeaderSize + list.SignatureSize;
}

// The signature-list rules of "PK", "KEK" and the image security databases
// on a non-empty payload.
EFI_STATUS CheckKeyPayload(DriverState& Driver, AuthVarClass Class, AuthenticatedWrite& W,
                           UINT64 OldTime, const AuthInfo* Auth) {
  UINTN count = 0;
  EFI_STATUS status = ValidateSignatureLists(Driver, W.Data, W.DataSize, &count);
  if (EFI_ERROR(status)) return status;
  if (Class == AuthVarClass::PlatformKey &&
      (count != 1 || !IsOnePlatformCertificate(W.Data, W.DataSize))) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Has(W.Attributes, EFI_VARIABLE_APPEND_WRITE)) return EFI_SUCCESS;
  if (Class == AuthVarClass::PlatformKey) return EFI_INVALID_PARAMETER;
  // The payload is the caller's private copy of the request; duplicates are
  // removed from it in place.
  UINTN size = W.DataSize;
  status = RemoveDuplicateSignatures(const_cast<UINT8*>(W.Data), &size, W.Existing,
                                     W.ExistingSize);
  if (status == EFI_ALREADY_STARTED) {
    if (OldTime == LoadLe64(Auth->TimeValue)) return EFI_ALREADY_STARTED;
    W.DataSize = 0;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(status)) return status;
  W.DataSize = size;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CheckTimeBasedWrite(DriverState& Driver, AuthenticatedWrite& W, AuthInfo* Auth) {
  Descriptor d{};
  if (!ReadDescriptor(W, &d)) return EFI_SECURITY_VIOLATION;
  const bool overrideActive = IsKeyOverrideActive(Driver);
  // Must be read before ApplyTimeRules overwrites TimeValue; CheckKeyPayload later compares the
  // two.
  const UINT64 oldTime = W.Exists ? LoadLe64(Auth->TimeValue) : 0;
  // A descriptor with no payload behind it, for an existing variable under the key override, skips
  // both the time rules and the signer check.
  const bool unverifiedDelete = overrideActive && W.Exists && W.DataSize == d.Size;
  if (!unverifiedDelete) {
    const EFI_STATUS status = ApplyTimeRules(W, Auth);
    if (EFI_ERROR(status)) return status;
  }

  const AuthVarClass cls = AuthVarClassOf(W.Name, W.VendorGuid);
  bool verify = !unverifiedDelete;
  if (IsKeyVariableClass(cls)) {
    if (!Has(W.Attributes, EFI_VARIABLE_NON_VOLATILE)) return EFI_INVALID_PARAMETER;
    // Key variables are verified only while a platform key is enrolled and no override is active;
    // this replaces the default set above.
    verify = IsPlatformKeyEnrolled(Driver) && !overrideActive;
  }
  const UINT8* payload = W.Data + d.Size;
  const UINTN payloadSize = W.DataSize - d.Size;
  if (verify) {
    SignedWrite signedWrite{d.CertData, d.CertSize, nullptr, 0};
    // W.Data must still point at the descriptor here, because the digest call receives it
    // alongside the payload. It is moved to the payload only afterwards.
    if (EFI_ERROR(ComputeAuthDigest(Driver, W.Name, W.VendorGuid, W.Attributes, W.Data, payload,
                                    payloadSize, &signedWrite)) ||
        !VerifySigner(Driver, cls, signedWrite, W.Exists, Auth)) {
      return EFI_SECURITY_VIOLATION;
    }
  }
  W.Data = payload;
  W.DataSize = payloadSize;
  // An empty payload has no lists to check, and these two classes are not held to the
  // signature-list format.
  if (W.DataSize == 0 || cls == AuthVarClass::OsRecovery || cls == AuthVarClass::Private) {
    return EFI_SUCCESS;
  }
  return CheckKeyPayload(Driver, cls, W, oldTime, Auth);
}

}  // namespace nvar
