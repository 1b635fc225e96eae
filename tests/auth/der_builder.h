// DER encoding for the parser tests, written independently of the parser:
// elements are built from identifier, length and content bytes, and a
// CertificateModel lays a certificate out from parts that a test replaces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace nvar::test {

using Der = std::vector<uint8_t>;

// The definite length octets of Length (short form below 0x80).
Der DerLength(size_t Length);
Der Tlv(uint8_t Identifier, const Der& Content);
Der Concat(std::initializer_list<Der> Elements);
Der Seq(std::initializer_list<Der> Elements);
Der Set(std::initializer_list<Der> Elements);
Der Context(uint8_t Tag, const Der& Content, bool Constructed = true);
Der Integer(const Der& Octets);
Der Oid(std::initializer_list<uint32_t> Components);
Der Utf8(const std::string& Text);
Der OctetString(const Der& Content);
Der BitString(uint8_t Unused, const Der& Bits);
Der Boolean(uint8_t Octet);
Der UtcTime(const std::string& Text);
Der GeneralizedTime(const std::string& Text);
Der Repeat(uint8_t Octet, size_t Count);

Der AlgorithmId(std::initializer_list<uint32_t> Components);  // with NULL parameters
Der NameOf(std::initializer_list<Der> Attributes);            // one SET per attribute
Der Attribute(std::initializer_list<uint32_t> Type, const Der& Value);
Der CommonName(const std::string& Text);
Der Extension(std::initializer_list<uint32_t> Id, const Der& Value,
              std::optional<uint8_t> Critical = std::nullopt);

// A version 3 certificate by default; every field holds its whole encoding.
struct CertificateModel {
  Der Version = Context(0, Integer({0x02}));
  Der Serial = Integer({0x00, 0x8A, 0x01});
  Der TbsAlgorithm = AlgorithmId({1, 2, 840, 113549, 1, 1, 11});
  Der Issuer = NameOf({CommonName("Test Root")});
  Der Validity = Seq({UtcTime("200101000000Z"), GeneralizedTime("20491231235959Z")});
  Der Subject = NameOf({CommonName("Test Leaf")});
  Der PublicKeyInfo =
      Seq({AlgorithmId({1, 2, 840, 113549, 1, 1, 1}), BitString(0, Repeat(0x5A, 270))});
  Der Tail = Context(3, Seq({}));  // after subjectPublicKeyInfo, inside the TBS
  Der Algorithm = AlgorithmId({1, 2, 840, 113549, 1, 1, 11});
  Der Signature = BitString(0, Repeat(0xA5, 256));
  Der After;  // after the outer SEQUENCE

  Der Tbs() const;
  Der Build() const;
};

// Extensions as the [3] tail holds them.
Der ExtensionsTail(std::initializer_list<Der> Extensions);

}  // namespace nvar::test
