/*
 * Decodes a PKCS#7 signature, finds its one signer and that signer's certificate, and checks the
 * RSA signature against a digest the caller computed. ParseSignedData brings both accepted
 * encodings into the same PKCS7 shape, so the other functions need not tell them apart. The signer
 * and certificate pointers handed out belong to the parsed object or to the caller's extra
 * certificate, which must outlive them. Whether the certificate chains to anything is not decided
 * here.
 */
#include "host/crypto/signed_data.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>

namespace nvar::host::crypto {
namespace {

// A ContentInfo whose content is a SignedData.
Pkcs7Ptr ParseContentInfo(const UINT8* bytes, long size) {
  const unsigned char* p = bytes;
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, size));
  // The type is tested before d.sign is read because d is a union whose valid member depends on
  // the type.
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return nullptr;
  return p7;
}

// A bare SignedData, given a ContentInfo around it so the PKCS7 accessors
// apply.
Pkcs7Ptr ParseBareSignedData(const UINT8* bytes, long size) {
  const unsigned char* p = bytes;
  PKCS7_SIGNED* sd = d2i_PKCS7_SIGNED(nullptr, &p, size);
  if (sd == nullptr) return nullptr;
  Pkcs7Ptr p7(PKCS7_new());
  if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1) {
    // p7 does not own sd yet, so this path has to free it by hand.
    PKCS7_SIGNED_free(sd);
    return nullptr;
  }
  // PKCS7_set_type has already allocated an empty SignedData. It is freed before the decoded one
  // takes its place, and from then on p7 frees sd.
  PKCS7_SIGNED_free(p7->d.sign);
  p7->d.sign = sd;
  return p7;
}

}  // namespace

Pkcs7Ptr ParseSignedData(const UINT8* bytes, size_t size) {
  if (bytes == nullptr || size == 0 || size > static_cast<size_t>(LONG_MAX)) return nullptr;
  const long length = static_cast<long>(size);
  Pkcs7Ptr p7 = ParseContentInfo(bytes, length);
  // A ContentInfo starts with an object identifier and a bare SignedData with a version INTEGER,
  // so the first decoder refuses the bare form and the second gets its turn.
  if (!p7) p7 = ParseBareSignedData(bytes, length);
  // Input with no signer or with several is refused here, so OnlySigner gives a non-null result on
  // what this function returns.
  if (!p7 || OnlySigner(p7.get()) == nullptr) return nullptr;
  return p7;
}

PKCS7_SIGNER_INFO* OnlySigner(PKCS7* signedData) {
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signedData);
  if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return nullptr;
  return sk_PKCS7_SIGNER_INFO_value(signers, 0);
}

const DigestAlgorithm* SignerDigest(PKCS7_SIGNER_INFO* signer) {
  if (signer == nullptr || signer->digest_alg == nullptr) return nullptr;
  return DigestByNid(OBJ_obj2nid(signer->digest_alg->algorithm));
}

STACK_OF(X509)* CarriedCertificates(PKCS7* signedData) { return signedData->d.sign->cert; }

X509* FindSignerCertificate(PKCS7* signedData, PKCS7_SIGNER_INFO* signer, X509* extra) {
  PKCS7_ISSUER_AND_SERIAL* id = signer->issuer_and_serial;
  if (id == nullptr || id->issuer == nullptr || id->serial == nullptr) return nullptr;
  // Carried certificates come first; extra is consulted only when none of them has the signer's
  // issuer and serial number.
  if (STACK_OF(X509)* carried = CarriedCertificates(signedData)) {
    if (X509* found = X509_find_by_issuer_and_serial(carried, id->issuer, id->serial)) {
      return found;
    }
  }
  if (extra != nullptr && X509_NAME_cmp(X509_get_issuer_name(extra), id->issuer) == 0 &&
      ASN1_INTEGER_cmp(X509_get0_serialNumber(extra), id->serial) == 0) {
    return extra;
  }
  return nullptr;
}

namespace {

// RSASSA-PKCS1-v1_5 over a precomputed digest.
bool VerifyDigestSignature(EVP_PKEY* key, const EVP_MD* md, const ASN1_OCTET_STRING* signature,
                           const UINT8* digest, size_t digestSize) {
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  // Nothing is hashed here: the digest goes in as it is. Naming md makes libcrypto also require
  // that the padded block states that same algorithm.
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature->data, static_cast<size_t>(signature->length),
                         digest, digestSize) == 1;
}

// RSASSA-PKCS1-v1_5 over the DER of the signed attributes (a SET OF).
bool VerifyAttributeSignature(EVP_PKEY* key, const EVP_MD* md,
                              STACK_OF(X509_ATTRIBUTE)* attributes,
                              const ASN1_OCTET_STRING* signature) {
  unsigned char* der = nullptr;
  // In the message the attributes carry a context-specific tag, but the signature is made over the
  // encoding with the universal SET tag. PKCS7_ATTR_VERIFY produces that second form.
  const int derSize = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &der,
                                    ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  OpensslBytes owned(der);
  if (derSize <= 0) return false;
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  return ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
         EVP_DigestVerify(ctx.get(), signature->data, static_cast<size_t>(signature->length),
                          der, static_cast<size_t>(derSize)) == 1;
}

}  // namespace

bool SignerSignatureValid(PKCS7_SIGNER_INFO* signer, X509* certificate, const EVP_MD* md,
                          const UINT8* contentDigest, size_t digestSize) {
  // The size must fit md exactly, for example 32 bytes for SHA-256, before the digest is compared
  // or verified.
  if (signer == nullptr || certificate == nullptr || md == nullptr || contentDigest == nullptr ||
      signer->enc_digest == nullptr || digestSize != static_cast<size_t>(EVP_MD_get_size(md))) {
    return false;
  }
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;

  STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signer);
  if (attributes == nullptr || sk_X509_ATTRIBUTE_num(attributes) == 0) {
    return VerifyDigestSignature(key, md, signer->enc_digest, contentDigest, digestSize);
  }
  // With attributes present the signature covers only them. This comparison ties them to the
  // content; without it a valid signature would be accepted for a different content digest.
  ASN1_OCTET_STRING* messageDigest = PKCS7_digest_from_attributes(attributes);
  if (messageDigest == nullptr || static_cast<size_t>(messageDigest->length) != digestSize ||
      std::memcmp(messageDigest->data, contentDigest, digestSize) != 0) {
    return false;
  }
  return VerifyAttributeSignature(key, md, attributes, signer->enc_digest);
}

}  // namespace nvar::host::crypto
