// Validity: notBefore and notAfter as UTCTime or GeneralizedTime, counted
// in seconds since 1970 with the authenticated variables' calendar rule.
#include "auth/certificate_parse.h"
#include "auth/efi_time_to_seconds.h"

namespace nvar {
namespace {

constexpr UINTN kUtcTimeLength = 13;             // YYMMDDHHMMSSZ
constexpr UINTN kGeneralizedTimeMinLength = 15;  // YYYYMMDDHHMMSSZ
constexpr UINT32 kUtcCenturyPivot = 50;
constexpr UINT16 kFirstYear = 1970;

// A field of Width characters as a decimal number: leading blanks and zeros
// are skipped, and the number ends at the first non-digit.
UINT32 ReadField(const UINT8* Field, UINTN Width) {
  UINTN i = 0;
  while (i < Width && (Field[i] == ' ' || Field[i] == '0')) ++i;
  UINT32 value = 0;
  for (; i < Width && Field[i] >= '0' && Field[i] <= '9'; ++i)
    value = value * 10 + (Field[i] - '0');
  return value;
}

bool ReadTime(CertificateParse& Parse, ByteReader& In, UINT32* Seconds) {
  DerHeader h;
  if (!ReadDerElement(In, &h, nullptr) || h.Class != DER_CLASS_UNIVERSAL) {
    return Refuse(Parse, CertificateRefusal::Validity);
  }
  const UINT8* text = h.Content;
  UINT32 year;
  if (h.Tag == DER_TAG_UTC_TIME) {
    if (h.Length != kUtcTimeLength || text[kUtcTimeLength - 1] != 'Z') {
      return Refuse(Parse, CertificateRefusal::TimeFormat);
    }
    const UINT32 yy = ReadField(text, 2);
    year = yy < kUtcCenturyPivot ? 2000 + yy : 1900 + yy;
    text += 2;
  } else if (h.Tag == DER_TAG_GENERALIZED_TIME) {
    if (h.Length < kGeneralizedTimeMinLength || text[h.Length - 1] != 'Z') {
      return Refuse(Parse, CertificateRefusal::TimeFormat);
    }
    year = ReadField(text, 4);
    text += 4;
  } else {
    return Refuse(Parse, CertificateRefusal::TimeFormat);
  }
  if (year < kFirstYear) {
    *Seconds = 0;
    return true;
  }
  EFI_TIME time{};
  time.Year = static_cast<UINT16>(year);  // at most 9999
  time.Month = static_cast<UINT8>(ReadField(text, 2));
  time.Day = static_cast<UINT8>(ReadField(text + 2, 2));
  time.Hour = static_cast<UINT8>(ReadField(text + 4, 2));
  time.Minute = static_cast<UINT8>(ReadField(text + 6, 2));
  time.Second = static_cast<UINT8>(ReadField(text + 8, 2));
  UINT64 seconds;
  if (EFI_ERROR(EfiTimeToSeconds(time, &seconds))) return Refuse(Parse, CertificateRefusal::Date);
  *Seconds = static_cast<UINT32>(seconds);  // wraps modulo 2^32
  return true;
}

}  // namespace

bool ParseValidity(CertificateParse& Parse, ByteReader& In) {
  ByteReader times;
  if (!ReadUniversal(In, DER_TAG_SEQUENCE, nullptr, &times)) {
    return Refuse(Parse, CertificateRefusal::Validity);
  }
  return ReadTime(Parse, times, &Parse.Record->NotBefore) &&
         ReadTime(Parse, times, &Parse.Record->NotAfter);
}

}  // namespace nvar
