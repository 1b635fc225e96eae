// Name: a SEQUENCE of SETs whose first AttributeTypeAndValue is kept when
// its type is one of the recognised ones.
#include "auth/certificate_parse.h"
#include "support/memory.h"

namespace nvar {
namespace {

// Count says how many Components are meaningful; shorter identifiers leave the rest zero, and
// those zeros are not compared.
struct NameOid {
  UINT32 Components[7];
  UINTN Count;
  UINT32 Type;  // 0: emailAddress
};

// A marker that steers ParseNameEntry to KeepEmail; it is not stored among the attributes.
constexpr UINT32 kEmailAddress = 0;

constexpr NameOid kNameOids[] = {
    {{2, 5, 4, 3}, 4, NAME_COMMON_NAME},
    {{2, 5, 4, 6}, 4, NAME_COUNTRY},
    {{2, 5, 4, 7}, 4, NAME_LOCALITY},
    {{2, 5, 4, 8}, 4, NAME_STATE_OR_PROVINCE},
    {{2, 5, 4, 10}, 4, NAME_ORGANIZATION},
    {{2, 5, 4, 11}, 4, NAME_ORGANIZATIONAL_UNIT},
    {{0, 9, 2342, 19200300, 100, 1, 25}, 7, NAME_DOMAIN_COMPONENT},
    {{1, 2, 840, 113549, 1, 9, 1}, 7, kEmailAddress},
};

// The attribute type of Oid, or false when it is not a recognised one.
bool NameTypeOf(const ObjectId& Oid, UINT32* Type) {
  for (const NameOid& known : kNameOids) {
    if (ObjectIdEquals(Oid, known.Components, known.Count)) {
      *Type = known.Type;
      return true;
    }
  }
  // Type is left unset here, so callers must test the result before using it.
  return false;
}

// Keeps one address per name, the last one met. The earlier copy is freed before the new
// allocation so that the arena can hand the same block out again if it is large enough. If the
// allocation fails, Email stays null rather than pointing at the freed block.
bool KeepEmail(CertificateParse& Parse, ParsedName* Name, const ByteReader& Value) {
  if (Name->Email != nullptr) {
    CertificateArenaFree(Parse.Arena, const_cast<CHAR8*>(Name->Email));
    Name->Email = nullptr;
  }
  auto* copy = static_cast<CHAR8*>(CertificateArenaAllocate(Parse.Arena, Value.Remaining() + 1));
  if (copy == nullptr) return Refuse(Parse, CertificateRefusal::PoolExhausted);
  CopyMem(copy, Value.Data(), Value.Remaining());  // the block is zeroed: terminated
  Name->Email = copy;
  return true;
}

// Appends a copy in order of appearance, repeated types included. A name with more recognised
// attributes than the array holds is refused, not cut short.
bool KeepAttribute(CertificateParse& Parse, ParsedName* Name, UINT32 Type,
                   const ByteReader& Value) {
  if (Name->Count >= kNameMaxAttributes) {
    return Refuse(Parse, CertificateRefusal::NameAttributeCount);
  }
  auto* copy = static_cast<CHAR8*>(CertificateArenaAllocate(Parse.Arena, Value.Remaining() + 1));
  if (copy == nullptr) return Refuse(Parse, CertificateRefusal::PoolExhausted);
  UINTN kept = 0;
  for (UINTN i = 0; i < Value.Remaining(); ++i) {
    // Zero octets are dropped so that the copy reads as one C string: 00 41 00 42 becomes "AB".
    // The extra byte allocated above stays zero and terminates it even when nothing was dropped.
    if (Value.Data()[i] != 0) copy[kept++] = static_cast<CHAR8>(Value.Data()[i]);
  }
  Name->Attributes[Name->Count].Type = Type;
  Name->Attributes[Name->Count].Value = copy;
  // Raised last, so Count covers only entries whose type and value are both set.
  Name->Count += 1;
  return true;
}

// One RelativeDistinguishedName: a SET whose first element is used.
bool ParseNameEntry(CertificateParse& Parse, ByteReader& In, ParsedName* Name) {
  ByteReader set;
  ByteReader pair;
  // Reading the SET moves In past all of it, so further pairs inside are skipped along with the
  // local view. An empty SET fails on the inner read.
  if (!ReadUniversal(In, DER_TAG_SET, nullptr, &set) ||
      !ReadUniversal(set, DER_TAG_SEQUENCE, nullptr, &pair)) {
    // Malformed structure returns false without recording a rule, while the Keep functions record
    // theirs. A caller can therefore call Refuse with a general reason and not hide a more
    // specific one.
    return false;
  }
  ObjectId oid;
  DerHeader valueHeader;
  ByteReader value;
  if (!ReadObjectId(pair, &oid) || !ReadDerElement(pair, &valueHeader, &value) ||
      valueHeader.Class != DER_CLASS_UNIVERSAL) {
    return false;
  }
  UINT32 type;
  // An unrecognised type is passed over and parsing goes on.
  if (!NameTypeOf(oid, &type)) return true;
  if (type == kEmailAddress) return KeepEmail(Parse, Name, value);
  return KeepAttribute(Parse, Name, type, value);
}

}  // namespace

// An empty SEQUENCE is accepted and leaves Name as it was.
bool ParseName(CertificateParse& Parse, ByteReader& In, ParsedName* Name) {
  ByteReader entries;
  if (!ReadUniversal(In, DER_TAG_SEQUENCE, nullptr, &entries)) return false;
  while (!entries.Empty()) {
    if (!ParseNameEntry(Parse, entries, Name)) return false;
  }
  return true;
}

// Returns the first value of the type, or null. The string lives in the certificate arena, so it
// must not be used after a reset.
const CHAR8* FindNameAttribute(const ParsedName& Name, UINT32 Type) {
  const UINTN count = Name.Count < kNameMaxAttributes ? Name.Count : kNameMaxAttributes;
  for (UINTN i = 0; i < count; ++i) {
    if (Name.Attributes[i].Type == Type) return Name.Attributes[i].Value;
  }
  return nullptr;
}

}  // namespace nvar
