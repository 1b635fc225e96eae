// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm,
// signatureValue BIT STRING }; the outer SEQUENCE bounds every read, and
// bytes after it are ignored.
#include "auth/certificate_parse.h"
#include "support/memory.h"

namespace nvar {
namespace {

constexpr UINT32 kVersion3 = 2;
constexpr UINT32 kIssuerUniqueIdTag = 1;
constexpr UINT32 kSubjectUniqueIdTag = 2;
constexpr UINT32 kExtensionsTag = 3;

// [n] { INTEGER 0..2 } when the first element is context-specific;
// reading goes on right after that INTEGER.
bool ParseVersion(CertificateParse& Parse, ByteReader& Tbs) {
  // The look ahead runs on a copy, so when there is no version element Tbs still stands at the
  // serial number.
  ByteReader peek = Tbs;
  DerHeader first;
  ByteReader wrapper;
  // The version is optional, so an unreadable first element counts as a missing serial number.
  if (!ReadDerElement(peek, &first, &wrapper))
    return Refuse(Parse, CertificateRefusal::SerialNumber);
  if (first.Class != DER_CLASS_CONTEXT) return true;  // version 1: no element
  DerHeader h;
  ByteReader value;
  // The length test comes first so that Content[0] exists. The octet is compared unsigned, so
  // 0xFF, which is -1 in DER, is refused too.
  if (!ReadUniversal(wrapper, DER_TAG_INTEGER, &h, &value) || h.Length != 1 ||
      h.Content[0] > kVersion3) {
    return Refuse(Parse, CertificateRefusal::Version);
  }
  Parse.Record->Version = h.Content[0];
  // wrapper and Tbs view the same buffer, so the pointer difference is the size of the [n] header
  // plus the INTEGER: 5 octets for A0 03 02 01 02.
  Tbs.Skip(static_cast<UINTN>(wrapper.Data() - Tbs.Data()));
  return true;
}

bool ParseSerialNumber(CertificateParse& Parse, ByteReader& Tbs) {
  DerHeader h;
  ByteReader value;
  // The limit of 20 counts leading zero octets as well, so 00 followed by 20 octets is refused. It
  // also keeps the copy below within SerialNumber.
  if (!ReadUniversal(Tbs, DER_TAG_INTEGER, &h, &value) || h.Length < 1 ||
      h.Length > kSerialNumberMaxLength) {
    return Refuse(Parse, CertificateRefusal::SerialNumber);
  }
  while (!value.Empty() && value.Data()[0] == 0) value.Skip(1);
  // A serial number of zeros only has nothing left by now and is stored with length 0.
  CopyMem(Parse.Record->SerialNumber, value.Data(), value.Remaining());
  Parse.Record->SerialNumberLength = value.Remaining();
  return true;
}

bool ParseSubjectPublicKeyInfo(CertificateParse& Parse, ByteReader& Tbs) {
  ParsedCertificate& record = *Parse.Record;
  ByteReader info;
  DerHeader h;
  ByteReader key;
  // Reading the SEQUENCE moves Tbs past all of it, so elements behind the BIT STRING are skipped.
  // A length of at least 1 guarantees the octet that Skip(1) drops; the key itself may still be
  // empty.
  if (!ReadUniversal(Tbs, DER_TAG_SEQUENCE, nullptr, &info) ||
      !ReadAlgorithmIdentifier(info, &record.PublicKeyAlgorithm) ||
      !ReadUniversal(info, DER_TAG_BIT_STRING, &h, &key) || h.Length < 1) {
    return Refuse(Parse, CertificateRefusal::SubjectPublicKeyInfo);
  }
  key.Skip(1);  // unused-bit count, not examined
  record.PublicKey = key.Data();
  record.PublicKeyLength = key.Remaining();
  return true;
}

// What may follow subjectPublicKeyInfo: [1] issuerUniqueID, [2]
// subjectUniqueID, [3] extensions (version 3 only); any other
// context-specific tag ends the certificate's TBS part.
bool ParseTbsTail(CertificateParse& Parse, ByteReader& Tbs) {
  // Version 1 has no optional tail, so whatever follows the key is left unread, not refused.
  if (Tbs.Empty() || Parse.Record->Version == 0) return true;
  DerHeader h;
  ByteReader content;
  if (!ReadDerElement(Tbs, &h, &content) || h.Class != DER_CLASS_CONTEXT) {
    return Refuse(Parse, CertificateRefusal::TrailingElement);
  }
  constexpr UINT32 kSkipped[] = {kIssuerUniqueIdTag, kSubjectUniqueIdTag};
  // A match loads the next header into h, so the order of kSkipped is the order in which the
  // elements are stepped over. For [1] [3] the first round moves h on to [3], the second finds no
  // match, and content then views the extensions.
  for (UINT32 skipped : kSkipped) {
    if (h.Tag != skipped) continue;
    if (Tbs.Empty()) return true;
    if (!ReadDerElement(Tbs, &h, &content) || h.Class != DER_CLASS_CONTEXT) {
      return Refuse(Parse, CertificateRefusal::TrailingElement);
    }
  }
  if (h.Tag != kExtensionsTag) return true;
  // Version 1 has returned above, so this refuses extensions in a version 2 certificate, where
  // Version is 1.
  if (Parse.Record->Version != kVersion3) return Refuse(Parse, CertificateRefusal::ExtensionsNotV3);
  return ParseExtensions(Parse, content);
}

// The helpers share one reader and each leaves it at the next field, so their order is that of the
// TBS fields and cannot change. record.TbsStart must be set before the call.
bool ParseTbsCertificate(CertificateParse& Parse, ByteReader& Certificate) {
  ParsedCertificate& record = *Parse.Record;
  ByteReader tbs;
  if (!ReadUniversal(Certificate, DER_TAG_SEQUENCE, nullptr, &tbs)) {
    return Refuse(Parse, CertificateRefusal::TbsSequence);
  }
  // Certificate now stands just behind the TBS part, so the length includes its tag and length
  // octets, which an X.509 signature covers too.
  record.TbsLength = static_cast<UINT64>(Certificate.Data() - record.TbsStart);
  if (!ParseVersion(Parse, tbs) || !ParseSerialNumber(Parse, tbs)) return false;
  if (!ReadAlgorithmIdentifier(tbs, &record.TbsSignatureAlgorithm)) {
    return Refuse(Parse, CertificateRefusal::TbsSignatureAlgorithm);
  }
  if (!ParseName(Parse, tbs, &record.Issuer)) return Refuse(Parse, CertificateRefusal::IssuerName);
  if (!ParseValidity(Parse, tbs)) return false;
  if (!ParseName(Parse, tbs, &record.Subject)) {
    return Refuse(Parse, CertificateRefusal::SubjectName);
  }
  return ParseSubjectPublicKeyInfo(Parse, tbs) && ParseTbsTail(Parse, tbs);
}

// Relies on ParseTbsCertificate having left Certificate at signatureAlgorithm, so it can only run
// second.
bool ParseSignature(CertificateParse& Parse, ByteReader& Certificate) {
  ParsedCertificate& record = *Parse.Record;
  if (!ReadAlgorithmIdentifier(Certificate, &record.SignatureAlgorithm)) {
    return Refuse(Parse, CertificateRefusal::SignatureAlgorithm);
  }
  DerHeader h;
  ByteReader bits;
  UINT8 unused;
  // GetU8 fails on an empty BIT STRING. A nonzero unused-bit count would mean a signature that
  // does not end on an octet boundary, which a pointer and a byte length cannot express.
  if (!ReadUniversal(Certificate, DER_TAG_BIT_STRING, &h, &bits) || !bits.GetU8(&unused) ||
      unused != 0) {
    return Refuse(Parse, CertificateRefusal::SignatureValue);
  }
  record.SignatureValue = bits.Data();
  record.SignatureValueLength = bits.Remaining();
  return true;
}

}  // namespace

// Sets the start pointers in a new arena record before the inner parsers measure from them. On a
// refusal the partly filled record stays in the arena and null is returned.
ParsedCertificate* ParseCertificateExplained(CertificateArena* Arena, const void* Der, UINTN Length,
                                             CertificateRefusal* Refusal) {
  CertificateParse parse{Arena, nullptr, CertificateRefusal::None};
  parse.Record =
      static_cast<ParsedCertificate*>(CertificateArenaAllocate(Arena, sizeof(ParsedCertificate)));
  bool ok = false;
  if (parse.Record == nullptr) {
    Refuse(parse, CertificateRefusal::PoolExhausted);
  } else {
    ParsedCertificate& record = *parse.Record;
    record.CertificateStart = static_cast<const UINT8*>(Der);
    ByteReader input(Der, Length);
    ByteReader certificate;
    if (!ReadUniversal(input, DER_TAG_SEQUENCE, nullptr, &certificate)) {
      Refuse(parse, CertificateRefusal::CertificateSequence);
    } else {
      // input has moved past the outer SEQUENCE only: a 5-octet element followed by 2 more bytes
      // gives 5.
      record.CertificateLength = static_cast<UINT64>(input.Data() - record.CertificateStart);
      record.TbsStart = certificate.Data();
      ok = ParseTbsCertificate(parse, certificate) && ParseSignature(parse, certificate);
    }
  }
  if (Refusal != nullptr) *Refusal = ok ? CertificateRefusal::None : parse.Refusal;
  return ok ? parse.Record : nullptr;
}

ParsedCertificate* ParseCertificate(CertificateArena* Arena, const void* Der, UINTN Length) {
  return ParseCertificateExplained(Arena, Der, Length, nullptr);
}

}  // namespace nvar
