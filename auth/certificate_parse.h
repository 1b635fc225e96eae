// The pieces of ParseCertificate: each reads one part of a certificate from
// a view bounded by its enclosing element and records the first rule that
// refuses.
#pragma once

#include "auth/parsed_certificate.h"

namespace nvar {

struct CertificateParse {
  CertificateArena* Arena;
  ParsedCertificate* Record;
  CertificateRefusal Refusal;
};

// Records Why unless an inner step has recorded a rule already; false.
inline bool Refuse(CertificateParse& Parse, CertificateRefusal Why) {
  if (Parse.Refusal == CertificateRefusal::None) Parse.Refusal = Why;
  return false;
}

bool ParseName(CertificateParse& Parse, ByteReader& In, ParsedName* Name);
bool ParseValidity(CertificateParse& Parse, ByteReader& In);
// The content of the [3] element.
bool ParseExtensions(CertificateParse& Parse, ByteReader& In);

}  // namespace nvar
