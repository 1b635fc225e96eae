/*
 * Decodes tag-length-value elements from bounded views, with ReadDerElement doing the work and the
 * other readers adding a tag or content rule. ReadDerElement and ReadUniversal advance a copy and
 * store it back only on success, so a failed call leaves In in place. ReadObjectId and
 * ReadAlgorithmIdentifier step over the outer element first and may still fail afterwards, with In
 * already moved.
 */
#include "auth/der_reader.h"

namespace nvar {
namespace {

constexpr UINT8 kLongTag = 0x1F;
constexpr UINT8 kIndefiniteLength = 0x80;
constexpr UINT8 kLengthReserved = 0xFF;
constexpr UINT8 kMaxLengthOctets = 4;

bool ReadTag(ByteReader& In, UINT8 Identifier, UINT32* Tag) {
  *Tag = Identifier & kLongTag;
  // Five one-bits mean that the tag number follows in 7-bit groups, each but the last with its
  // high bit set: 1F 81 01 gives (1 << 7) | 1 = 129.
  if (*Tag != kLongTag) return true;
  *Tag = 0;
  UINT8 octet;
  do {
    if (!In.GetU8(&octet)) return false;
    *Tag = (*Tag << 7) | (octet & 0x7F);
  } while (octet & 0x80);
  return true;
}

bool ReadLength(ByteReader& In, UINT32* Length) {
  UINT8 first;
  if (!In.GetU8(&first)) return false;
  if (first < 0x80) {
    *Length = first;
    return true;
  }
  if (first == kIndefiniteLength) {
    *Length = 0;
    return true;
  }
  if (first == kLengthReserved) return false;
  const UINT8 octets = first & 0x7F;
  // Four octets are what a UINT32 can hold. For example, 82 01 0A announces two octets and gives
  // 0x010A = 266.
  if (octets > kMaxLengthOctets) return false;
  UINT32 length = 0;
  for (UINT8 i = 0; i < octets; ++i) {
    UINT8 octet;
    if (!In.GetU8(&octet)) return false;
    length = (length << 8) | octet;
  }
  *Length = length;
  return true;
}

}  // namespace

bool ReadDerElement(ByteReader& In, DerHeader* Header, ByteReader* Content) {
  ByteReader in = In;
  DerHeader h{};
  if (!in.GetU8(&h.Identifier)) return false;
  h.Class = static_cast<UINT8>(h.Identifier >> 6);
  h.Constructed = static_cast<UINT8>((h.Identifier >> 5) & 1);
  if (!ReadTag(in, h.Identifier, &h.Tag) || !ReadLength(in, &h.Length)) return false;
  ByteReader content;
  // The child is cut from the enclosing view, so an element that claims more octets than remain is
  // refused.
  if (!in.GetChild(h.Length, &content)) return false;
  h.Content = content.Data();
  // The extension parsers read Content[0] of a BOOLEAN without a length test and depend on this
  // rule.
  if (IsUniversal(h, DER_TAG_BOOLEAN) &&
      (h.Length != 1 || (h.Content[0] != 0x00 && h.Content[0] != 0xFF))) {
    return false;
  }
  In = in;
  if (Header != nullptr) *Header = h;
  if (Content != nullptr) *Content = content;
  return true;
}

bool ReadUniversal(ByteReader& In, UINT32 Tag, DerHeader* Header, ByteReader* Content) {
  ByteReader in = In;
  DerHeader h;
  // Content may already be set when the tag turns out wrong, so it counts only if the call returns
  // true.
  if (!ReadDerElement(in, &h, Content) || !IsUniversal(h, Tag)) return false;
  In = in;
  if (Header != nullptr) *Header = h;
  return true;
}

bool ReadObjectId(ByteReader& In, ObjectId* Oid) {
  ByteReader octets;
  DerHeader h;
  if (!ReadUniversal(In, DER_TAG_OBJECT_IDENTIFIER, &h, &octets) || h.Length == 0) return false;
  Oid->Count = 0;
  while (!octets.Empty()) {
    UINT32 value = 0;
    UINT8 octet;
    do {
      if (!octets.GetU8(&octet)) return false;
      value = (value << 7) | (octet & 0x7F);
    } while (octet & 0x80);
    if (Oid->Count == 0) {
      // The first value packs two components as 40 * first + second. Only a first component of 2
      // allows a second above 39, hence the cap: 85 gives 2 and 5, while 136 / 40 = 3 is capped to
      // 2 and leaves 56.
      UINT32 first = value / 40;
      if (first > 2) first = 2;
      Oid->Components[0] = first;
      Oid->Components[1] = value - 40 * first;
      Oid->Count = 2;
      continue;
    }
    // An identifier too long for the array is refused, since a shortened one could match another.
    if (Oid->Count >= kObjectIdMaxComponents) return false;
    Oid->Components[Oid->Count++] = value;
  }
  return true;
}

// Only the identifier is returned; parameters after it are skipped with the SEQUENCE.
bool ReadAlgorithmIdentifier(ByteReader& In, ObjectId* Oid) {
  ByteReader sequence;
  if (!ReadUniversal(In, DER_TAG_SEQUENCE, nullptr, &sequence)) return false;
  return ReadObjectId(sequence, Oid);
}

bool ObjectIdStartsWith(const ObjectId& Oid, const UINT32* Expected, UINTN Count) {
  // Components past Oid.Count may be unset, so the length is tested before any is compared.
  if (Oid.Count < Count) return false;
  for (UINTN i = 0; i < Count; ++i) {
    if (Oid.Components[i] != Expected[i]) return false;
  }
  return true;
}

bool ObjectIdEquals(const ObjectId& Oid, const UINT32* Expected, UINTN Count) {
  return Oid.Count == Count && ObjectIdStartsWith(Oid, Expected, Count);
}

}  // namespace nvar
