// Extensions of a version 3 certificate: keyUsage and basicConstraints are
// read, every other extension is skipped.
#include "auth/certificate_parse.h"

namespace nvar {
namespace {

constexpr UINT32 kKeyUsageOid[] = {2, 5, 29, 15};
constexpr UINT32 kBasicConstraintsOid[] = {2, 5, 29, 19};
// Both identifiers have four components, and only these are compared, so an identifier that
// continues after them is handled the same way.
constexpr UINTN kExtensionOidPrefix = 4;
constexpr UINTN kKeyUsageMaxOctets = 4;

// Mirrors the octet by swapping its nibbles, then the bit pairs in each nibble, then neighbouring
// bits: 0x06 becomes 0x60.
UINT8 ReverseBits(UINT8 v) {
  v = static_cast<UINT8>((v & 0xF0) >> 4 | (v & 0x0F) << 4);
  v = static_cast<UINT8>((v & 0xCC) >> 2 | (v & 0x33) << 2);
  return static_cast<UINT8>((v & 0xAA) >> 1 | (v & 0x55) << 1);
}

// keyUsage: a BIT STRING whose named bit n becomes bit n of KeyUsage.
bool ParseKeyUsage(CertificateParse& Parse, ByteReader Value) {
  DerHeader h;
  ByteReader bits;
  // The content needs at least the octet that counts unused bits, otherwise there is nothing to
  // skip below.
  if (!ReadUniversal(Value, DER_TAG_BIT_STRING, &h, &bits) || h.Length < 1) {
    return Refuse(Parse, CertificateRefusal::KeyUsage);
  }
  bits.Skip(1);  // unused-bit count
  UINT32 usage = 0;
  for (UINTN k = 0; k < kKeyUsageMaxOctets && !bits.Empty(); ++k) {
    UINT8 octet;
    bits.GetU8(&octet);
    // A BIT STRING numbers its bits from the most significant end, so each octet is mirrored
    // before it is placed. Octet k supplies bits 8k to 8k + 7: a first octet of 0x06 sets bits 5
    // and 6, keyCertSign and cRLSign. Octets after the fourth are not read.
    usage |= static_cast<UINT32>(ReverseBits(octet)) << (8 * k);
  }
  Parse.Record->KeyUsage = usage;
  Parse.Record->ExtensionFlags |= CERT_KEY_USAGE_SEEN;
  return true;
}

// basicConstraints: SEQUENCE { cA BOOLEAN OPTIONAL, pathLenConstraint
// INTEGER OPTIONAL }.
bool ParseBasicConstraints(CertificateParse& Parse, ByteReader Value) {
  ParsedCertificate& record = *Parse.Record;
  ByteReader fields;
  if (!ReadUniversal(Value, DER_TAG_SEQUENCE, nullptr, &fields)) {
    return Refuse(Parse, CertificateRefusal::BasicConstraints);
  }
  record.ExtensionFlags |= CERT_BASIC_CONSTRAINTS_SEEN;
  // An empty SEQUENCE is valid because both fields are optional; Ca and PathLenConstraint keep the
  // values the record already had.
  if (fields.Empty()) return true;
  DerHeader h;
  ByteReader content;
  if (!ReadDerElement(fields, &h, &content) || h.Class != DER_CLASS_UNIVERSAL) {
    return Refuse(Parse, CertificateRefusal::BasicConstraints);
  }
  // With both fields optional, the tag of the first element tells which one it is. After a BOOLEAN
  // the header is read again, so the INTEGER test below applies to the second element; without one
  // it applies to the first.
  if (h.Tag == DER_TAG_BOOLEAN) {
    // ReadDerElement accepts a universal BOOLEAN only with a single octet of 0x00 or 0xFF, so this
    // octet exists and Ca becomes one of those two values.
    record.Ca = h.Content[0];
    if (fields.Empty()) return true;
    if (!ReadDerElement(fields, &h, &content)) {
      return Refuse(Parse, CertificateRefusal::BasicConstraints);
    }
  }
  if (!IsUniversal(h, DER_TAG_INTEGER)) return Refuse(Parse, CertificateRefusal::BasicConstraints);
  UINT32 pathLen = 0;
  UINT8 octet;
  while (content.GetU8(&octet)) pathLen = (pathLen << 8) | octet;
  record.PathLenConstraint = pathLen;
  // The flag tells a path length of 0 apart from no limit at all.
  record.ExtensionFlags |= CERT_PATH_LEN_PRESENT;
  return true;
}

// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE (only TRUE
// may be written), extnValue OCTET STRING }.
bool ParseExtension(CertificateParse& Parse, ByteReader& In) {
  ByteReader extension;
  ObjectId oid;
  if (!ReadUniversal(In, DER_TAG_SEQUENCE, nullptr, &extension) || !ReadObjectId(extension, &oid)) {
    return Refuse(Parse, CertificateRefusal::Extensions);
  }
  DerHeader h;
  ByteReader value;
  if (!ReadDerElement(extension, &h, &value) || h.Class != DER_CLASS_UNIVERSAL) {
    return Refuse(Parse, CertificateRefusal::Extensions);
  }
  // When critical is left out, the element just read is already extnValue; otherwise the next one
  // is fetched into the same header and view.
  if (h.Tag == DER_TAG_BOOLEAN) {
    if (h.Content[0] != 0xFF) return Refuse(Parse, CertificateRefusal::CriticalFalse);
    if (!ReadDerElement(extension, &h, &value)) {
      return Refuse(Parse, CertificateRefusal::Extensions);
    }
  }
  if (!IsUniversal(h, DER_TAG_OCTET_STRING)) return Refuse(Parse, CertificateRefusal::Extensions);
  if (ObjectIdStartsWith(oid, kKeyUsageOid, kExtensionOidPrefix)) {
    return ParseKeyUsage(Parse, value);
  }
  if (ObjectIdStartsWith(oid, kBasicConstraintsOid, kExtensionOidPrefix)) {
    return ParseBasicConstraints(Parse, value);
  }
  return true;
}

}  // namespace

// Walks the list until its view is empty or one extension is refused. Every accepted extension
// moves the view forward, so the loop ends. The innermost step that fails records its rule first,
// and Refuse keeps that one.
bool ParseExtensions(CertificateParse& Parse, ByteReader& In) {
  ByteReader extensions;
  if (!ReadUniversal(In, DER_TAG_SEQUENCE, nullptr, &extensions)) {
    return Refuse(Parse, CertificateRefusal::Extensions);
  }
  while (!extensions.Empty()) {
    if (!ParseExtension(Parse, extensions)) return false;
  }
  return true;
}

}  // namespace nvar
