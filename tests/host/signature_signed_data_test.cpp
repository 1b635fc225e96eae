// SignedDataOperation of the host signature service on the CertData that
// real tools write: sign-efi-sig-list's bare SignedData, the ContentInfo of
// openssl smime and openssl cms with and without signed attributes (also
// as sign-efi-sig-list -i embeds it), under SHA-256, SHA-384 and SHA-512;
// chains through carried intermediates; the signer identity; refusals.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <functional>
#include <ostream>
#include <string>

#include "host/crypto/host_signature_service.h"
#include "nvar/efi_guid.h"
#include "tests/host/signature_calls.h"
#include "tests/host/signature_material.h"

namespace nvar::host {
namespace {

using testing::Bytes;
using testing::DigestAlgorithmCall;
using testing::SignatureMaterial;
using testing::SignedDataCall;

// The sum of 0x01, 0x02, 0x04 and 0x20. The value is part of the signed message, so another one
// here would give a digest that the tool's signature does not cover.
constexpr UINT32 kAttributes = 0x27;  // NV|BS|RT|AT, what sign-efi-sig-list signs

// Whether CertData is the SignedData structure itself or a ContentInfo that wraps it and names its
// type by an OID.
enum class Encoding { Bare, ContentInfo };

// One way to produce CertData, with the answers the service must give for it. Digest and Algorithm
// have to match the hash that Sign makes the tool use: the content is handed over only as a
// digest, so a row that mixes them up would be refused.
struct Form {
  const char* Name;
  Encoding Expected;
  bool SignedAttributes;
  UINT8 Algorithm;                              // code 6's answer
  Bytes (*Digest)(const Bytes&);                // the AuthDigest by that algorithm
  // Signs message (whose payload is payload) as "pk" and gives the CertData.
  std::function<Bytes(testing::Scratch&, const Bytes& message, const Bytes& payload)> Sign;
};

// googletest accepts only letters, digits and underscores in these names and wants them unique,
// which binds the Name column of the table.
std::string PrintForm(const ::testing::TestParamInfo<Form>& info) { return info.param.Name; }
// googletest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Form& form, std::ostream* os) { *os << form.Name; }

const Form kForms[] = {
    {"SignEfiSigListBare", Encoding::Bare, false, SIGNED_DATA_SHA256, &testing::Sha256,
     [](testing::Scratch& s, const Bytes&, const Bytes& payload) {
       // The tool builds the message itself from the name and payload, so the prepared message
       // goes unused here. SetUp's digest still has to match what the tool signed.
       return testing::CertDataOf(testing::SignEfiSigList(s, "PK", payload, "pk"));
     }},
    {"SmimeWithAttributes", Encoding::ContentInfo, true, SIGNED_DATA_SHA256, &testing::Sha256,
     [](testing::Scratch& s, const Bytes& message, const Bytes&) {
       return testing::SmimeSign(s, message, "pk");
     }},
    {"CmsWithAttributes", Encoding::ContentInfo, true, SIGNED_DATA_SHA256, &testing::Sha256,
     [](testing::Scratch& s, const Bytes& message, const Bytes&) {
       return testing::SmimeSign(s, message, "pk", {.Tool = "cms"});
     }},
    {"SmimeNoAttributes", Encoding::ContentInfo, false, SIGNED_DATA_SHA256, &testing::Sha256,
     [](testing::Scratch& s, const Bytes& message, const Bytes&) {
       return testing::SmimeSign(s, message, "pk", {.NoAttributes = true});
     }},
    {"SignEfiSigListImportsSmime", Encoding::ContentInfo, true, SIGNED_DATA_SHA256, &testing::Sha256,
     [](testing::Scratch& s, const Bytes& message, const Bytes& payload) {
       // Two steps: openssl signs the full message, then sign-efi-sig-list only embeds that
       // finished signature. That is why this row needs both message and payload and expects a
       // ContentInfo, unlike the first row.
       const Bytes smime = testing::SmimeSign(s, message, "pk");
       return testing::CertDataOf(testing::SignEfiSigListImport(s, "PK", payload, smime));
     }},
    {"SmimeSha384", Encoding::ContentInfo, true, SIGNED_DATA_SHA384, &testing::Sha384,
     [](testing::Scratch& s, const Bytes& message, const Bytes&) {
       return testing::SmimeSign(s, message, "pk", {.Md = "sha384"});
     }},
    {"SmimeSha512NoAttributes", Encoding::ContentInfo, false, SIGNED_DATA_SHA512, &testing::Sha512,
     [](testing::Scratch& s, const Bytes& message, const Bytes&) {
       return testing::SmimeSign(s, message, "pk", {.NoAttributes = true, .Md = "sha512"});
     }},
};

// The signed attributes of the only SignerInfo, decoded with libcrypto.
int SignedAttributeCount(const Bytes& certData) {
  // d2i functions advance the pointer they are given, so parsing works on a copy, and the second
  // attempt sets it back to the start.
  const unsigned char* p = certData.data();
  const long size = static_cast<long>(certData.size());
  // Stays -1 when neither form parses. libcrypto also counts a missing attribute stack as -1, so
  // callers should test for more than 0, not for equality with 0.
  int count = -1;
  // ContentInfo is tried first. Bare SignedData fails here, because its first element is an
  // INTEGER where the type OID is expected. The attributes belong to the parsed object and must be
  // counted before it is freed.
  if (PKCS7* p7 = d2i_PKCS7(nullptr, &p, size)) {
    count = sk_X509_ATTRIBUTE_num(
        PKCS7_get_signed_attributes(sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0)));
    PKCS7_free(p7);
  } else if (PKCS7_SIGNED* sd = d2i_PKCS7_SIGNED(nullptr, &(p = certData.data()), size)) {
    // Without the outer PKCS7 there is nothing to pass to PKCS7_get_signer_info, so the signer
    // list is read from the structure directly.
    count = sk_X509_ATTRIBUTE_num(
        PKCS7_get_signed_attributes(sk_PKCS7_SIGNER_INFO_value(sd->signer_info, 0)));
    PKCS7_SIGNED_free(sd);
  }
  return count;
}

// One signed write of "PK" per test: its message, CertData and AuthDigest.
class SignedDataForms : public ::testing::TestWithParam<Form> {
 protected:
  // The order matters: the message contains the payload, the signature covers the message, and the
  // digest is taken over that same message. The digest is computed apart from the tool, so a
  // difference between the two shows up as a refused signature.
  void SetUp() override {
    payload_ = testing::SignatureList(scratch_, "pk");
    message_ = testing::AuthMessage("PK", EFI_GLOBAL_VARIABLE, kAttributes,
                                    testing::TimestampBytes(), payload_);
    certData_ = GetParam().Sign(scratch_, message_, payload_);
    digest_ = GetParam().Digest(message_);
  }
  const SignatureService* S() { return service_.Protocol(); }

  // Keys and certificates come from one shared object, while the scratch directory and the service
  // are members and so are new for each test.
  const SignatureMaterial& m_ = SignatureMaterial::Get();
  testing::Scratch scratch_;
  HostSignatureService service_;
  Bytes payload_, message_, certData_, digest_;
};

TEST_P(SignedDataForms, TheToolSignsTheMessageTheDriverHashes) {
  // sign-efi-sig-list's own bundle is the message built here, byte for byte.
  EXPECT_TRUE(testing::SameBytes(testing::SignEfiSigListBundle(scratch_, "PK", payload_), message_));
  // The form is what the tool claims: bare SignedData starts with its
  // version INTEGER, a ContentInfo with the signedData OID.
  ASSERT_GT(certData_.size(), 5u);
  // A DER SEQUENCE with a two-byte length starts 30 82 hh ll, so index 4 is the tag of its first
  // element: 02 for INTEGER, 06 for OBJECT IDENTIFIER.
  EXPECT_EQ(certData_[4], GetParam().Expected == Encoding::Bare ? 0x02 : 0x06);
  // Comparing with 0 treats an absent attribute set (-1) and an empty one alike.
  EXPECT_EQ(SignedAttributeCount(certData_) > 0, GetParam().SignedAttributes);
}

TEST_P(SignedDataForms, EveryOperationAcceptsTheSignature) {
  const Bytes pk = m_.Der("pk");
  // This query takes neither a trusted certificate nor a digest: a caller can use it first to
  // learn which hash to compute for the other operations.
  auto alg = DigestAlgorithmCall(S(), certData_);
  ASSERT_EQ(alg.Status, EFI_SUCCESS);
  EXPECT_TRUE(testing::SameBytes(alg.Block, Bytes{GetParam().Algorithm}));

  // The chain and signer-certificate operations need a trusted certificate. The public-key and
  // identity operations below get nullptr and rest on the signature alone.
  EXPECT_EQ(SignedDataCall(S(), certData_, &pk, digest_, SIGNED_DATA_VERIFY_CHAIN).Status,
            EFI_SUCCESS);
  auto cert = SignedDataCall(S(), certData_, &pk, digest_, SIGNED_DATA_SIGNER_CERTIFICATE);
  ASSERT_EQ(cert.Status, EFI_SUCCESS);
  // Signer and trusted certificate are the same here, so this cannot tell which of them is
  // returned; the chain tests further down use different ones.
  EXPECT_TRUE(testing::SameBytes(cert.Block, pk));
  auto key = SignedDataCall(S(), certData_, nullptr, digest_, SIGNED_DATA_SIGNER_PUBLIC_KEY);
  ASSERT_EQ(key.Status, EFI_SUCCESS);
  EXPECT_TRUE(testing::SameBytes(key.Block, m_.Modulus("pk")));
  auto id = SignedDataCall(S(), certData_, nullptr, digest_, SIGNED_DATA_SIGNER_IDENTITY);
  ASSERT_EQ(id.Status, EFI_SUCCESS);
  // The signer carries no issuer, so its own certificate is also the top of the chain in the
  // expected identity.
  EXPECT_TRUE(testing::SameBytes(id.Block, m_.Identity("Test PK", "pk")));
}

TEST_P(SignedDataForms, WrongKeyTamperedContentWrongDigestAndDamagedDerAreRefused) {
  const Bytes pk = m_.Der("pk");
  const Bytes other = m_.Der("other");
  Bytes tamperedMessage = message_;
  // One flipped bit changes the whole digest. CertData stays as signed, so the cases using this
  // digest present a sound signature over different content.
  tamperedMessage.back() ^= 0x01;
  const Bytes tampered = GetParam().Digest(tamperedMessage);
  // The right content hashed with another algorithm (wrong size) and the
  // right size with the wrong algorithm's bytes.
  const Bytes otherSize = GetParam().Algorithm == SIGNED_DATA_SHA384 ? testing::Sha256(message_)
                                                                     : testing::Sha384(message_);
  // Cut to the expected length below: the first 32 of these 64 bytes for a SHA-256 form, the first
  // 48 for SHA-384.
  Bytes sameSizeWrong = testing::Sha512(message_);
  // For a SHA-512 form these 64 bytes would be the correct digest and the case would wrongly be
  // accepted, so the bytes must come from another hash.
  if (digest_.size() == sameSizeWrong.size()) {
    sameSizeWrong = testing::Sha256(message_);
    sameSizeWrong.insert(sameSizeWrong.end(), sameSizeWrong.begin(), sameSizeWrong.end());
  }
  sameSizeWrong.resize(digest_.size());
  Bytes badSignature = certData_;
  badSignature.back() ^= 0x01;  // the SignerInfo's signature ends the DER

  // The rows point at the locals above, which must therefore stay unchanged and alive until the
  // loop has run.
  struct Case {
    const char* Name;
    const Bytes* CertData;
    const Bytes* Trusted;
    const Bytes* Digest;
    UINT8 Operation;
  };
  const Case cases[] = {
      {"trusted certificate of another key, chain", &certData_, &other, &digest_,
       SIGNED_DATA_VERIFY_CHAIN},
      {"trusted certificate of another key, signer", &certData_, &other, &digest_,
       SIGNED_DATA_SIGNER_CERTIFICATE},
      {"tampered content, chain", &certData_, &pk, &tampered, SIGNED_DATA_VERIFY_CHAIN},
      {"tampered content, signer", &certData_, &pk, &tampered, SIGNED_DATA_SIGNER_CERTIFICATE},
      {"tampered content, identity", &certData_, nullptr, &tampered, SIGNED_DATA_SIGNER_IDENTITY},
      {"tampered content, key", &certData_, nullptr, &tampered, SIGNED_DATA_SIGNER_PUBLIC_KEY},
      {"digest of another size", &certData_, nullptr, &otherSize, SIGNED_DATA_SIGNER_PUBLIC_KEY},
      {"digest by another algorithm", &certData_, nullptr, &sameSizeWrong,
       SIGNED_DATA_SIGNER_IDENTITY},
      {"signature bytes changed", &badSignature, nullptr, &digest_, SIGNED_DATA_SIGNER_PUBLIC_KEY},
      {"signature bytes changed, chain", &badSignature, &pk, &digest_, SIGNED_DATA_VERIFY_CHAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto r = SignedDataCall(S(), *c.CertData, c.Trusted, *c.Digest, c.Operation);
    EXPECT_EQ(r.Status, EFI_SECURITY_VIOLATION);
    // The digest goes in through *Data, which a successful operation with a result redirects to
    // its own block. An unchanged pointer shows that no partial result was published.
    EXPECT_EQ(r.Data, c.Digest->data()) << "a refusal leaves *Data as it was";
  }

  // Truncated DER, from one byte to all but the last: refused by every
  // operation, the digest-algorithm one included.
  for (size_t cut : {size_t{1}, size_t{4}, certData_.size() / 2, certData_.size() - 1}) {
    // A cut of 1 leaves just the outer tag, and 4 leaves a tag with its two-byte length but no
    // content. The last cut drops only the final signature byte, so the outer length claims one
    // byte more than is there.
    SCOPED_TRACE(cut);
    const Bytes shortened(certData_.begin(), certData_.begin() + static_cast<long>(cut));
    EXPECT_EQ(DigestAlgorithmCall(S(), shortened).Status, EFI_SECURITY_VIOLATION);
    EXPECT_EQ(SignedDataCall(S(), shortened, &pk, digest_, SIGNED_DATA_VERIFY_CHAIN).Status,
              EFI_SECURITY_VIOLATION);
    EXPECT_EQ(SignedDataCall(S(), shortened, nullptr, digest_, SIGNED_DATA_SIGNER_IDENTITY).Status,
              EFI_SECURITY_VIOLATION);
  }
  // A damaged trusted certificate trusts nothing.
  const Bytes shortPk(pk.begin(), pk.end() - 1);
  // CertData and digest are the valid ones, so the refusal can come only from the shortened
  // certificate.
  EXPECT_EQ(SignedDataCall(S(), certData_, &shortPk, digest_, SIGNED_DATA_VERIFY_CHAIN).Status,
            EFI_SECURITY_VIOLATION);
}

// Runs the three tests above once for each of the seven forms, 21 in all, with the form's name at
// the end of the test name.
INSTANTIATE_TEST_SUITE_P(Tools, SignedDataForms, ::testing::ValuesIn(kForms), PrintForm);

// Chains: "Leaf Signer" is issued by "Test Intermediate CA", issued by
// "Test Root CA"; the leaf has expired.
class SignedDataChains : public ::testing::Test {
 protected:
  // carry names the certificates added to the signature. The signer's own need not be listed: with
  // an empty list the leaf is still found as an anchor.
  Bytes Sign(const std::string& signer, std::vector<std::string> carry) {
    return testing::SmimeSign(scratch_, message_, signer, {.Carry = std::move(carry)});
  }
  // Returns only the status, because verifying a chain yields no result block.
  EFI_STATUS Chain(const Bytes& certData, const std::string& trusted) {
    const Bytes der = m_.Der(trusted);
    return SignedDataCall(service_.Protocol(), certData, &der, digest_, SIGNED_DATA_VERIFY_CHAIN)
        .Status;
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failed call is recorded
  // here and the caller's comparison still runs on the returned block.
  Bytes Identity(const Bytes& certData) {
    auto r = SignedDataCall(service_.Protocol(), certData, nullptr, digest_,
                            SIGNED_DATA_SIGNER_IDENTITY);
    EXPECT_EQ(r.Status, EFI_SUCCESS);
    return r.Block;
  }

  const SignatureMaterial& m_ = SignatureMaterial::Get();
  testing::Scratch scratch_;
  HostSignatureService service_;
  const Bytes message_ = testing::AuthMessage("PrivateVar", {0x1234, 5, 6, {7, 8, 9, 10, 11, 12, 13, 14}},
                                              kAttributes, testing::TimestampBytes(),
                                              Bytes{1, 2, 3});
  // Members are initialised in the order of declaration, so this has to stay below message_.
  // SHA-256 matches Sign, which names no other digest.
  const Bytes digest_ = testing::Sha256(message_);
};

TEST_F(SignedDataChains, TheSignerChainsToAnyCertificateOfItsChainThroughCarriedIntermediates) {
  const Bytes viaInter = Sign("leaf", {"inter"});
  EXPECT_EQ(Chain(viaInter, "root"), EFI_SUCCESS) << "expired leaf: validity is not checked";
  // An anchor need not be self-signed or a root: the intermediate, and in the next line the signer
  // itself, are enough.
  EXPECT_EQ(Chain(viaInter, "inter"), EFI_SUCCESS);
  EXPECT_EQ(Chain(viaInter, "leaf"), EFI_SUCCESS);
  EXPECT_EQ(Chain(viaInter, "other"), EFI_SECURITY_VIOLATION);
  // Matching the issuer by name would accept this certificate; only checking the issuer's
  // signature with its key tells the two apart.
  EXPECT_EQ(Chain(viaInter, "fakeca"), EFI_SECURITY_VIOLATION) << "same name, other key";

  // Without the intermediate the root cannot be reached; the leaf itself
  // still is an anchor.
  const Bytes alone = Sign("leaf", {});
  // The root is trusted, but the leaf names the intermediate as its issuer, and nothing in
  // CertData or the arguments supplies that certificate.
  EXPECT_EQ(Chain(alone, "root"), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Chain(alone, "leaf"), EFI_SUCCESS);

  // Code 8 reports the signer, whatever anchor it chained to.
  const Bytes root = m_.Der("root");
  auto signer = SignedDataCall(service_.Protocol(), viaInter, &root, digest_,
                               SIGNED_DATA_SIGNER_CERTIFICATE);
  ASSERT_EQ(signer.Status, EFI_SUCCESS);
  // Trusted was the root, so a result equal to the leaf proves that the anchor is not what comes
  // back.
  EXPECT_TRUE(testing::SameBytes(signer.Block, m_.Der("leaf")));
}

TEST_F(SignedDataChains, TheIdentityIsTheSignersNameAndTheTopOfTheCarriedChain) {
  // The identity depends on what is carried, not only on the signer. The same leaf gives three
  // different ones here: topped by inter, by root when that is carried too, and by itself when
  // nothing is. A signer must therefore keep carrying the same chain to keep its identity.
  EXPECT_TRUE(testing::SameBytes(Identity(Sign("leaf", {"inter"})), m_.Identity("Leaf Signer", "inter")));
  EXPECT_TRUE(testing::SameBytes(Identity(Sign("leaf", {"inter", "root"})), m_.Identity("Leaf Signer", "root")));
  EXPECT_TRUE(testing::SameBytes(Identity(Sign("leaf", {})), m_.Identity("Leaf Signer", "leaf")));
  // Carrying unrelated certificates changes nothing.
  EXPECT_TRUE(testing::SameBytes(Identity(Sign("leaf", {"other", "inter"})), m_.Identity("Leaf Signer", "inter")));
}

TEST_F(SignedDataChains, ABorrowedIssuerNameDoesNotBorrowTheIdentity) {
  // "forged" has the legitimate leaf's name and names the real
  // intermediate as issuer, but that intermediate never signed it.
  const Bytes forged = Sign("forged", {"inter"});
  // The call succeeds because the forged certificate's own key did sign the content. What must
  // fail is the climb: the intermediate does not verify as issuer, so the top stays at the forged
  // certificate.
  const Bytes identity = Identity(forged);
  EXPECT_FALSE(testing::SameBytes(identity, m_.Identity("Leaf Signer", "inter")));
  EXPECT_TRUE(testing::SameBytes(identity, m_.Identity("Leaf Signer", "forged")));
  // The same broken link refuses the chain, although the trusted intermediate is carried and has
  // the expected name.
  EXPECT_EQ(Chain(forged, "inter"), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Chain(forged, "root"), EFI_SECURITY_VIOLATION);
}

TEST_F(SignedDataChains, ASignerWithoutCommonNameHasNoIdentity) {
  const Bytes certData = Sign("nocn", {});
  EXPECT_EQ(SignedDataCall(service_.Protocol(), certData, nullptr, digest_,
                           SIGNED_DATA_SIGNER_IDENTITY).Status,
            EFI_SECURITY_VIOLATION);
  // The same CertData passes an operation that needs no name, so the refusal above is about the
  // missing common name and not about the signature.
  EXPECT_EQ(SignedDataCall(service_.Protocol(), certData, nullptr, digest_,
                           SIGNED_DATA_SIGNER_PUBLIC_KEY).Status,
            EFI_SUCCESS);
}

TEST_F(SignedDataChains, SignaturesOverSha1AreNotAccepted) {
  const Bytes certData = testing::SmimeSign(scratch_, message_, "pk", {.Md = "sha1"});
  EXPECT_EQ(DigestAlgorithmCall(service_.Protocol(), certData).Status, EFI_UNSUPPORTED);
  const Bytes sha1Size(20, 0);
  // The 20 zero bytes have the size of a SHA-1 digest but not the content's value. EFI_UNSUPPORTED
  // instead of EFI_SECURITY_VIOLATION shows that the algorithm is rejected before the digest is
  // compared.
  EXPECT_EQ(SignedDataCall(service_.Protocol(), certData, nullptr, sha1Size,
                           SIGNED_DATA_SIGNER_PUBLIC_KEY).Status,
            EFI_UNSUPPORTED);
}

TEST_F(SignedDataChains, ExactlyOneSignerIsAccepted) {
  // Which of two signers would be the variable's? Neither: refused.
  const Bytes certData = testing::SmimeSign(scratch_, message_, "pk", {.CoSigners = {"other"}});
  EXPECT_EQ(DigestAlgorithmCall(service_.Protocol(), certData).Status, EFI_SECURITY_VIOLATION);
  const Bytes pk = m_.Der("pk");
  // "pk" really signed and is trusted, yet the second SignerInfo alone is enough for a refusal.
  EXPECT_EQ(SignedDataCall(service_.Protocol(), certData, &pk, digest_, SIGNED_DATA_VERIFY_CHAIN)
                .Status,
            EFI_SECURITY_VIOLATION);
}

TEST_F(SignedDataChains, ResultBlocksBelongToTheServiceAndFailuresLeaveTheCallersPointers) {
  const SignatureService* s = service_.Protocol();
  const Bytes certData = Sign("leaf", {"inter"});
  const Bytes root = m_.Der("root");

  // Code 1 has no result: *Data and *DataSize still describe the content.
  auto chain = SignedDataCall(s, certData, &root, digest_, SIGNED_DATA_VERIFY_CHAIN);
  ASSERT_EQ(chain.Status, EFI_SUCCESS);
  // Both still equal what was passed in, so a caller must not read them as a certificate or key
  // after this operation.
  EXPECT_EQ(chain.Data, digest_.data());
  EXPECT_EQ(chain.DataSize, digest_.size());

  // A result block may be handed straight back as the next call's input.
  const UINT8* data = nullptr;
  UINT64 size = 0;
  const Bytes zero{0};
  // Placeholder content for an operation that takes none. Its address serves to show later that
  // the pointer was replaced.
  data = zero.data();
  size = 1;
  ASSERT_EQ(s->SignedDataOperation(s, certData.data(), certData.size(), nullptr, 0, &data, &size,
                                   SIGNED_DATA_DIGEST_ALGORITHM, SIGNED_DATA_NO_CONTENT),
            EFI_SUCCESS);
  const UINT8* first = data;
  // data now points at the block from the first call, so the service gets its own memory back as
  // input and must still answer correctly.
  ASSERT_EQ(s->SignedDataOperation(s, certData.data(), certData.size(), nullptr, 0, &data, &size,
                                   SIGNED_DATA_DIGEST_ALGORITHM, SIGNED_DATA_NO_CONTENT),
            EFI_SUCCESS);
  ASSERT_EQ(size, 1u);
  EXPECT_EQ(*data, SIGNED_DATA_SHA256);
  // The first call redirected the pointer to a new block and did not write into the caller's
  // buffer.
  EXPECT_NE(first, zero.data());

  // Bad arguments.
  const Bytes* none = nullptr;
  // Pointer and size are separate fields so that a row can pair a null pointer with a non-zero
  // size, which a Bytes value cannot express.
  struct Case {
    const char* Name;
    const UINT8* SignedData;
    UINT64 SignedDataSize;
    const Bytes* Trusted;
    UINT64 TrustedSize;
    bool NullData;
    bool NullContent;
    UINT8 Operation;
    UINT32 Flags;
  };
  // A row spoils one aspect of an otherwise acceptable call, so EFI_INVALID_PARAMETER can be
  // traced to it. With a valid signature and digest in place, a skipped argument check would show
  // up as success or another status.
  const Case cases[] = {
      {"no SignedData", nullptr, 10, none, 0, false, false, SIGNED_DATA_SIGNER_IDENTITY, 2},
      {"empty SignedData", certData.data(), 0, none, 0, false, false, SIGNED_DATA_SIGNER_IDENTITY, 2},
      {"trusted size without certificate", certData.data(), certData.size(), none, 5, false, false,
       SIGNED_DATA_SIGNER_IDENTITY, 2},
      {"no data pointers", certData.data(), certData.size(), none, 0, true, false,
       SIGNED_DATA_SIGNER_IDENTITY, 2},
      {"no content", certData.data(), certData.size(), none, 0, false, true,
       SIGNED_DATA_SIGNER_PUBLIC_KEY, 2},
      {"unknown operation", certData.data(), certData.size(), none, 0, false, false, 2, 2},
      {"chain without trusted certificate", certData.data(), certData.size(), none, 0, false,
       false, SIGNED_DATA_VERIFY_CHAIN, 2},
      {"signer certificate without trusted certificate", certData.data(), certData.size(), none,
       0, false, false, SIGNED_DATA_SIGNER_CERTIFICATE, 2},
      {"identity without detached digest", certData.data(), certData.size(), none, 0, false,
       false, SIGNED_DATA_SIGNER_IDENTITY, SIGNED_DATA_NO_CONTENT},
      {"digest algorithm with unknown flags", certData.data(), certData.size(), none, 0, false,
       false, SIGNED_DATA_DIGEST_ALGORITHM, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const UINT8* in = c.NullContent ? nullptr : digest_.data();
    UINT64 inSize = digest_.size();
    const UINT8* trusted = c.Trusted ? c.Trusted->data() : nullptr;
    // Called directly and not through SignedDataCall, because some rows need null for the data
    // pointers themselves.
    EXPECT_EQ(s->SignedDataOperation(s, c.SignedData, c.SignedDataSize, trusted, c.TrustedSize,
                                     c.NullData ? nullptr : &in, c.NullData ? nullptr : &inSize,
                                     c.Operation, c.Flags),
              EFI_INVALID_PARAMETER);
    // A rejected call must not touch the caller's size either.
    EXPECT_EQ(inSize, digest_.size());
  }
}

}  // namespace
}  // namespace nvar::host
