// ComputeHash and VerifyRsaSignature of the host signature service.
#include <gtest/gtest.h>

#include <string>

#include "host/crypto/host_signature_service.h"
#include "nvar/auth_guids.h"
#include "tests/host/signature_calls.h"
#include "tests/host/signature_material.h"

namespace nvar::host {
namespace {

using testing::Bytes;

// The terminator is not included, so Text("abc") is 3 bytes.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Pairs the GUID handed to the service with the function that works out the expected digest apart
// from it.
struct HashCase {
  const char* Name;
  const EFI_GUID* Algorithm;
  Bytes (*Reference)(const Bytes&);
};

TEST(SignatureHash, EachAlgorithmHashesTheConcatenationOfItsBuffers) {
  HostSignatureService service;
  const SignatureService* s = service.Protocol();
  const HashCase cases[] = {
      {"SHA-256", &EFI_HASH_ALGORITHM_SHA256_GUID, &testing::Sha256},
      {"SHA-384", &EFI_HASH_ALGORITHM_SHA384_GUID, &testing::Sha384},
      {"SHA-512", &EFI_HASH_ALGORITHM_SHA512_GUID, &testing::Sha512},
  };
  // Two buffers of unequal length, 2 and 1000 bytes, so that together with the empty one between
  // them the digest must cover 1002 bytes in order.
  const Bytes a = Text("Ab"), c(1000, 0x5A);
  const UINT8* buffers[] = {a.data(), nullptr, c.data()};  // the empty one may be null
  const UINT64 sizes[] = {a.size(), 0, c.size()};
  Bytes whole = a;
  whole.insert(whole.end(), c.begin(), c.end());
  for (const HashCase& hc : cases) {
    SCOPED_TRACE(hc.Name);
    const Bytes expected = hc.Reference(whole);
    // 64 bytes hold the longest digest, SHA-512's. The 0xEE filling exposes a write past a shorter
    // one: 32 bytes are left to check after SHA-256, 16 after SHA-384 and none after SHA-512.
    Bytes digest(64, 0xEE);
    ASSERT_EQ(s->ComputeHash(s, hc.Algorithm, 3, buffers, sizes, digest.data()), EFI_SUCCESS);
    EXPECT_TRUE(testing::SameBytes(Bytes(digest.begin(), digest.begin() + expected.size()), expected));
    // Nothing is written behind the digest.
    for (size_t i = expected.size(); i < digest.size(); ++i) EXPECT_EQ(digest[i], 0xEE);
  }
  // A known answer, so the reference itself is checked: SHA-256("abc").
  const Bytes abc = Text("abc");
  // The service computes this one. As it agreed with the reference above, a match here ties both
  // to the published value; the first and last bytes are compared.
  const UINT8* one[] = {abc.data()};
  const UINT64 oneSize[] = {3};
  Bytes digest(32);
  ASSERT_EQ(s->ComputeHash(s, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, one, oneSize, digest.data()),
            EFI_SUCCESS);
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
}

// Each call differs from a valid one in a single argument, so the status can only come from that
// argument.
TEST(SignatureHash, RefusesUnknownAlgorithmsAndBadArguments) {
  HostSignatureService service;
  const SignatureService* s = service.Protocol();
  const Bytes a = Text("x");
  const UINT8* buffers[] = {a.data()};
  // A null buffer is refused here because its size is 1; with size 0 the test above expects it to
  // be accepted.
  const UINT8* nullBuffer[] = {nullptr};
  const UINT64 sizes[] = {1};
  UINT8 digest[64];
  // A GUID that is known but names no hash algorithm gives EFI_UNSUPPORTED, while a null GUID
  // pointer below is an invalid parameter.
  EXPECT_EQ(s->ComputeHash(s, &EFI_CERT_X509_GUID, 1, buffers, sizes, digest), EFI_UNSUPPORTED);
  EXPECT_EQ(s->ComputeHash(s, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, buffers, sizes, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s->ComputeHash(s, nullptr, 1, buffers, sizes, digest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(s->ComputeHash(s, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, nullptr, sizes, digest),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s->ComputeHash(s, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, nullBuffer, sizes, digest),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(s->ComputeHash(nullptr, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, buffers, sizes, digest),
            EFI_INVALID_PARAMETER);
}

// An RSASSA-PKCS1-v1_5 signature of digest, made by `openssl pkeyutl`.
Bytes PkeyutlSign(testing::Scratch& scratch, const Bytes& digest, const std::string& signer,
                  const std::string& md) {
  // pkeyutl signs the bytes it is given without hashing them, so the file holds the finished
  // digest. The digest option makes it wrap them in a DigestInfo naming md, so the digest's length
  // has to fit md.
  testing::WriteFile(scratch.Path("digest.bin"), digest);
  testing::Run("openssl pkeyutl -sign -inkey '" + testing::SignatureMaterial::Get().Key(signer) +
               "' -pkeyopt digest:" + md + " -in '" + scratch.Path("digest.bin") + "' -out '" +
               scratch.Path("sig.bin") + "'");
  // The file names are fixed, so a second call with the same scratch directory overwrites both
  // files. The signature is therefore returned as bytes, not as a path.
  return testing::ReadFile(scratch.Path("sig.bin"));
}

TEST(SignatureRsa, VerifiesPkcs1SignaturesOverADigestUnderAModulus) {
  const auto& m = testing::SignatureMaterial::Get();
  testing::Scratch scratch;
  HostSignatureService service;
  const SignatureService* s = service.Protocol();
  const Bytes digest = testing::Sha256(Text("payload and monotonic count"));
  const Bytes signature = PkeyutlSign(scratch, digest, "pk", "sha256");
  const Bytes modulus = m.Modulus("pk");
  const Bytes otherModulus = m.Modulus("other");
  // 2048 bits are 256 bytes. The cases pass this size along with a bare pointer, so a shorter
  // modulus must stop the test here.
  ASSERT_EQ(modulus.size(), 256u);
  Bytes flipped = signature;
  // One changed bit keeps the length right, so the refusal must come from the verification and not
  // from a size check.
  flipped[100] ^= 0x01;
  const Bytes otherDigest = testing::Sha256(Text("another payload"));
  const Bytes digest384 = testing::Sha384(Text("payload and monotonic count"));
  const Bytes signature384 = PkeyutlSign(scratch, digest384, "pk", "sha384");

  // The defaults describe a valid SHA-256 call, and a row states only what departs from it. Sizes
  // are kept apart from the vectors so that a row can announce 255 bytes for a 256-byte buffer.
  // Rows must name their members in the order declared here, as designated initializers require.
  struct Case {
    const char* Name;
    EFI_GUID KeyGuid = EFI_CERT_RSA2048_GUID;
    const Bytes* Key;
    UINT32 KeySize = 256;
    EFI_GUID DigestGuid = EFI_HASH_ALGORITHM_SHA256_GUID;
    const Bytes* Digest;
    UINT32 DigestSize = 32;
    const Bytes* Signature;
    UINT64 SignatureSize = 256;
    UINT32 Flags = RSA_VERIFY_PKCS1_V15;
    EFI_STATUS Expected;
  };
  // Well-formed input that does not match gives EFI_SECURITY_VIOLATION, wrong flags or sizes
  // EFI_INVALID_PARAMETER, and a GUID of the wrong kind EFI_UNSUPPORTED. In the row with the other
  // digest algorithm the SHA-384 digest is right for the text, but the signature was made over the
  // SHA-256 one.
  const Case cases[] = {
      {.Name = "valid", .Key = &modulus, .Digest = &digest, .Signature = &signature,
       .Expected = EFI_SUCCESS},
      {.Name = "valid SHA-384", .Key = &modulus, .DigestGuid = EFI_HASH_ALGORITHM_SHA384_GUID,
       .Digest = &digest384, .DigestSize = 48, .Signature = &signature384,
       .Expected = EFI_SUCCESS},
      {.Name = "signature changed", .Key = &modulus, .Digest = &digest, .Signature = &flipped,
       .Expected = EFI_SECURITY_VIOLATION},
      {.Name = "wrong key", .Key = &otherModulus, .Digest = &digest, .Signature = &signature,
       .Expected = EFI_SECURITY_VIOLATION},
      {.Name = "other content", .Key = &modulus, .Digest = &otherDigest,
       .Signature = &signature, .Expected = EFI_SECURITY_VIOLATION},
      {.Name = "digest algorithm not the signer's", .Key = &modulus,
       .DigestGuid = EFI_HASH_ALGORITHM_SHA384_GUID, .Digest = &digest384, .DigestSize = 48,
       .Signature = &signature, .Expected = EFI_SECURITY_VIOLATION},
      {.Name = "flags", .Key = &modulus, .Digest = &digest, .Signature = &signature, .Flags = 0,
       .Expected = EFI_INVALID_PARAMETER},
      {.Name = "short key", .Key = &modulus, .KeySize = 255, .Digest = &digest,
       .Signature = &signature, .Expected = EFI_INVALID_PARAMETER},
      {.Name = "short signature", .Key = &modulus, .Digest = &digest, .Signature = &signature,
       .SignatureSize = 255, .Expected = EFI_INVALID_PARAMETER},
      {.Name = "digest size", .Key = &modulus, .Digest = &digest, .DigestSize = 31,
       .Signature = &signature, .Expected = EFI_INVALID_PARAMETER},
      {.Name = "key type", .KeyGuid = EFI_CERT_X509_GUID, .Key = &modulus, .Digest = &digest,
       .Signature = &signature, .Expected = EFI_UNSUPPORTED},
      {.Name = "digest type", .Key = &modulus, .DigestGuid = EFI_CERT_SHA256_GUID,
       .Digest = &digest, .Signature = &signature, .Expected = EFI_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The blobs only point into the vectors above, which outlive the call.
    const CryptoBlob key{c.KeyGuid, c.KeySize, c.Key->data()};
    const CryptoBlob dig{c.DigestGuid, c.DigestSize, c.Digest->data()};
    EXPECT_EQ(s->VerifyRsaSignature(s, &key, &dig, c.Signature->data(), c.SignatureSize, c.Flags),
              c.Expected);
  }
  // A missing digest blob needs its own call, because the loop always builds one from c.Digest.
  const CryptoBlob key{EFI_CERT_RSA2048_GUID, 256, modulus.data()};
  EXPECT_EQ(s->VerifyRsaSignature(s, &key, nullptr, signature.data(), 256, 1),
            EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace nvar::host
