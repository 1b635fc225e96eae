// ParseCertificate: the DER reader that judges whether a signature list's
// X.509 certificate is well formed, building a ParsedCertificate in the
// CertificateArena. It checks structure only; signatures are the
// SignatureService's business. Pointers in the record point into the
// caller's buffer, except the name strings, which are copies in the arena.
#pragma once

#include "auth/certificate_arena.h"
#include "auth/der_reader.h"

namespace nvar {

inline constexpr UINTN kNameMaxAttributes = 20;
inline constexpr UINTN kSerialNumberMaxLength = 20;

// Attribute types of a ParsedName.
inline constexpr UINT32 NAME_DOMAIN_COMPONENT = 1;
inline constexpr UINT32 NAME_COMMON_NAME = 2;
inline constexpr UINT32 NAME_COUNTRY = 3;
inline constexpr UINT32 NAME_LOCALITY = 4;
inline constexpr UINT32 NAME_STATE_OR_PROVINCE = 5;
inline constexpr UINT32 NAME_ORGANIZATION = 6;
inline constexpr UINT32 NAME_ORGANIZATIONAL_UNIT = 7;

// ExtensionFlags bits.
inline constexpr UINT32 CERT_BASIC_CONSTRAINTS_SEEN = 0x1;
inline constexpr UINT32 CERT_PATH_LEN_PRESENT = 0x2;
inline constexpr UINT32 CERT_KEY_USAGE_SEEN = 0x4;

struct NameAttribute {
  UINT32 Type;
  const CHAR8* Value;  // zero-terminated, 0x00 octets of the value left out
};

struct ParsedName {
  NameAttribute Attributes[kNameMaxAttributes];
  UINT64 Count;
  const CHAR8* Email;  // the last emailAddress, or null
};

struct ParsedCertificate {
  UINT32 Version;  // 0, 1 or 2 for X.509 v1, v2, v3
  UINT8 SerialNumber[kSerialNumberMaxLength];
  UINT64 SerialNumberLength;  // leading zero octets dropped
  ObjectId TbsSignatureAlgorithm;
  ParsedName Issuer;
  ParsedName Subject;
  UINT32 NotBefore;  // seconds since 1970 (0 for dates before 1970)
  UINT32 NotAfter;
  ObjectId PublicKeyAlgorithm;
  const UINT8* PublicKey;  // subjectPublicKey bits without the unused-bits octet
  UINT64 PublicKeyLength;
  ObjectId SignatureAlgorithm;
  const UINT8* SignatureValue;
  UINT64 SignatureValueLength;
  UINT32 ExtensionFlags;
  UINT32 Ca;  // the cA octet of basicConstraints, 0x00 or 0xFF
  UINT32 PathLenConstraint;
  UINT32 KeyUsage;  // named bit n in bit n
  const UINT8* CertificateStart;
  UINT64 CertificateLength;
  const UINT8* TbsStart;
  UINT64 TbsLength;
};

// The rule by which a certificate was refused (diagnostics and tests only;
// the driver uses success or failure).
enum class CertificateRefusal : UINT8 {
  None,
  PoolExhausted,
  CertificateSequence,  // no outer SEQUENCE that fits the input
  TbsSequence,
  Version,  // context-specific first element without an INTEGER 0..2
  SerialNumber,
  TbsSignatureAlgorithm,
  IssuerName,
  SubjectName,
  NameAttributeCount,  // more than 20 recognised attributes
  Validity,            // not a SEQUENCE of two universal times
  TimeFormat,          // not UTCTime of 13 or GeneralizedTime of 15+ ending in Z
  Date,                // a 1970-or-later date outside the calendar rule
  SubjectPublicKeyInfo,
  TrailingElement,  // an element after subjectPublicKeyInfo not context-specific
  ExtensionsNotV3,
  Extensions,
  CriticalFalse,
  KeyUsage,
  BasicConstraints,
  SignatureAlgorithm,
  SignatureValue,
};

// Null when the bytes are not an acceptable certificate or the arena is
// exhausted (or null). The caller resets the arena afterwards.
ParsedCertificate* ParseCertificate(CertificateArena* Arena, const void* Der, UINTN Length);
// The same, also telling which rule refused (None on success).
ParsedCertificate* ParseCertificateExplained(CertificateArena* Arena, const void* Der, UINTN Length,
                                             CertificateRefusal* Refusal);

// The first attribute of Type in Name, or null.
const CHAR8* FindNameAttribute(const ParsedName& Name, UINT32 Type);

}  // namespace nvar
