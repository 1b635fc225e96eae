// DER element reading for the certificate parser. Every read is bounded by
// a ByteReader over the enclosing element, so no content reaches past its
// parent.
#pragma once

#include "support/byte_reader.h"

namespace nvar {

inline constexpr UINT8 DER_CLASS_UNIVERSAL = 0;
inline constexpr UINT8 DER_CLASS_CONTEXT = 2;

inline constexpr UINT32 DER_TAG_BOOLEAN = 1;
inline constexpr UINT32 DER_TAG_INTEGER = 2;
inline constexpr UINT32 DER_TAG_BIT_STRING = 3;
inline constexpr UINT32 DER_TAG_OCTET_STRING = 4;
inline constexpr UINT32 DER_TAG_OBJECT_IDENTIFIER = 6;
inline constexpr UINT32 DER_TAG_SEQUENCE = 16;
inline constexpr UINT32 DER_TAG_SET = 17;
inline constexpr UINT32 DER_TAG_UTC_TIME = 23;
inline constexpr UINT32 DER_TAG_GENERALIZED_TIME = 24;

inline constexpr UINTN kObjectIdMaxComponents = 20;

struct DerHeader {
  const UINT8* Content;
  UINT8 Identifier;
  UINT8 Class;
  UINT8 Constructed;
  UINT32 Tag;
  UINT32 Length;
};

struct ObjectId {
  UINT32 Components[kObjectIdMaxComponents];
  UINT64 Count;
};

// Reads one element's header and content from In and moves In past both;
// Content (when not null) becomes a view of the content octets. False, with
// In unchanged, for empty input, a truncated header, a length form 0x85 to
// 0xFF, content longer than what is left, or a universal BOOLEAN that is not
// one octet 0x00 or 0xFF. A length octet 0x80 reads as an empty element.
bool ReadDerElement(ByteReader& In, DerHeader* Header, ByteReader* Content);

inline bool IsUniversal(const DerHeader& H, UINT32 Tag) {
  return H.Class == DER_CLASS_UNIVERSAL && H.Tag == Tag;
}

// The next element must be a universal element with Tag; Content views it.
bool ReadUniversal(ByteReader& In, UINT32 Tag, DerHeader* Header, ByteReader* Content);

// A universal OBJECT IDENTIFIER of at least one octet into Oid; false when a
// number is cut off or more than 20 components would result.
bool ReadObjectId(ByteReader& In, ObjectId* Oid);

// A universal SEQUENCE whose first element is an object identifier; the
// parameters are skipped with the rest of the SEQUENCE.
bool ReadAlgorithmIdentifier(ByteReader& In, ObjectId* Oid);

// True when Oid has at least Count components and starts with Expected.
bool ObjectIdStartsWith(const ObjectId& Oid, const UINT32* Expected, UINTN Count);
// True when Oid is exactly Expected.
bool ObjectIdEquals(const ObjectId& Oid, const UINT32* Expected, UINTN Count);

}  // namespace nvar
