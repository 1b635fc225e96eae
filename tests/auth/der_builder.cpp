/*
 * Encodes DER elements as plain byte vectors, from the inside out: each helper returns a finished
 * element that can serve as content of the next. Nearly all of them end in Tlv, which derives the
 * length from the content, so a replaced part never leaves a stale length around it.
 * CertificateModel joins its parts in the same way. Values are not validated, which lets a test
 * encode malformed ones.
 */
#include "tests/auth/der_builder.h"

namespace nvar::test {

Der DerLength(size_t Length) {
  if (Length < 0x80) return {static_cast<uint8_t>(Length)};
  Der octets;
  for (size_t v = Length; v != 0; v >>= 8) octets.insert(octets.begin(), static_cast<uint8_t>(v));
  // The first octet of the long form holds the number of length octets: 270 becomes 82 01 0E.
  octets.insert(octets.begin(), static_cast<uint8_t>(0x80 | octets.size()));
  return octets;
}

Der Tlv(uint8_t Identifier, const Der& Content) {
  Der out{Identifier};
  const Der length = DerLength(Content.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), Content.begin(), Content.end());
  return out;
}

Der Concat(std::initializer_list<Der> Elements) {
  Der out;
  for (const Der& p : Elements) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Der Seq(std::initializer_list<Der> Elements) { return Tlv(0x30, Concat(Elements)); }
Der Set(std::initializer_list<Der> Elements) { return Tlv(0x31, Concat(Elements)); }
Der Context(uint8_t Tag, const Der& Content, bool Constructed) {
  // Tag is ORed into the low five bits and must be below 31 to fit this one-octet form.
  // Constructed tag 3 gives 0xA3.
  return Tlv(static_cast<uint8_t>(0x80 | (Constructed ? 0x20 : 0) | Tag), Content);
}
// The octets are taken as they are; a positive value with its top bit set needs its own leading
// 0x00.
Der Integer(const Der& Octets) { return Tlv(0x02, Octets); }
Der Utf8(const std::string& Text) { return Tlv(0x0C, Der(Text.begin(), Text.end())); }
Der OctetString(const Der& Content) { return Tlv(0x04, Content); }
Der Boolean(uint8_t Octet) { return Tlv(0x01, {Octet}); }
Der UtcTime(const std::string& Text) { return Tlv(0x17, Der(Text.begin(), Text.end())); }
Der GeneralizedTime(const std::string& Text) { return Tlv(0x18, Der(Text.begin(), Text.end())); }
Der Repeat(uint8_t Octet, size_t Count) { return Der(Count, Octet); }

Der BitString(uint8_t Unused, const Der& Bits) {
  Der content{Unused};
  content.insert(content.end(), Bits.begin(), Bits.end());
  return Tlv(0x03, content);
}

Der Oid(std::initializer_list<uint32_t> Components) {
  std::vector<uint32_t> c(Components);
  // The first two components share one number, so at least two are required: 2.5 becomes 2 * 40 +
  // 5 = 85.
  std::vector<uint32_t> numbers{c[0] * 40 + c[1]};
  numbers.insert(numbers.end(), c.begin() + 2, c.end());
  Der content;
  for (uint32_t n : numbers) {
    Der groups{static_cast<uint8_t>(n & 0x7F)};
    // Groups of seven bits are put in front of the last one, each with the continuation bit:
    // 113549 becomes 86 F7 0D.
    for (n >>= 7; n != 0; n >>= 7)
      groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (n & 0x7F)));
    content.insert(content.end(), groups.begin(), groups.end());
  }
  return Tlv(0x06, content);
}

Der AlgorithmId(std::initializer_list<uint32_t> Components) {
  return Seq({Oid(Components), Der{0x05, 0x00}});
}

Der Attribute(std::initializer_list<uint32_t> Type, const Der& Value) {
  return Set({Seq({Oid(Type), Value})});
}

Der NameOf(std::initializer_list<Der> Attributes) { return Tlv(0x30, Concat(Attributes)); }
Der CommonName(const std::string& Text) { return Attribute({2, 5, 4, 3}, Utf8(Text)); }

Der Extension(std::initializer_list<uint32_t> Id, const Der& Value,
              std::optional<uint8_t> Critical) {
  // A Critical of 0 writes an explicit FALSE; only nullopt leaves the element out.
  if (Critical) return Seq({Oid(Id), Boolean(*Critical), OctetString(Value)});
  return Seq({Oid(Id), OctetString(Value)});
}

Der ExtensionsTail(std::initializer_list<Der> Extensions) {
  return Context(3, Tlv(0x30, Concat(Extensions)));
}

Der CertificateModel::Tbs() const {
  // An empty part adds no bytes, so a test can drop a field by clearing it.
  return Tlv(0x30, Concat({Version, Serial, TbsAlgorithm, Issuer, Validity, Subject, PublicKeyInfo,
                           Tail}));
}

Der CertificateModel::Build() const {
  return Concat({Tlv(0x30, Concat({Tbs(), Algorithm, Signature})), After});
}

}  // namespace nvar::test
