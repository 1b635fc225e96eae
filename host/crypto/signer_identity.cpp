/*
 * Builds one SHA-256 from two certificates: the name part comes from the signer and the encoded
 * body from the top certificate. Both parts are extracted before hashing starts, and failure of
 * either ends the computation. They are hashed in that order with no separator or length between
 * them, so changing either step changes the identities.
 */
#include "host/crypto/signer_identity.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstring>

#include "host/crypto/openssl_handles.h"

namespace nvar::host::crypto {
namespace {

// The UTF-8 bytes of the first commonName of the subject.
OpensslBytes CommonName(X509* certificate, size_t* size) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  // Starting at -1 makes the search include entry 0.
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return nullptr;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  OpensslBytes owned(utf8);
  if (length < 0 || utf8 == nullptr) return nullptr;
  *size = strnlen(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  return owned;
}

// The TBSCertificate, the first element of the Certificate SEQUENCE, as
// it is encoded inside the certificate's DER.
bool TbsCertificate(const unsigned char* der, long derSize, const unsigned char** tbs,
                    long* tbsSize) {
  const unsigned char* p = der;
  long length = 0;
  int tag = 0, cls = 0;
  // ASN1_get_object reports an error in bit 0x80. On success it moves p past the header, here to
  // the first element inside the Certificate.
  if ((ASN1_get_object(&p, &length, &tag, &cls, derSize) & 0x80) != 0 ||
      tag != V_ASN1_SEQUENCE) {
    return false;
  }
  // start stays on the element's own header, because the header is part of what gets hashed. With
  // a 4-byte header and 784 content bytes, tbsSize becomes 788.
  const unsigned char* start = p;
  const long remaining = derSize - (p - der);
  if ((ASN1_get_object(&p, &length, &tag, &cls, remaining) & 0x80) != 0 ||
      tag != V_ASN1_SEQUENCE) {
    return false;
  }
  *tbs = start;
  *tbsSize = (p - start) + length;
  return *tbsSize <= remaining;
}

}  // namespace

bool ComputeSignerIdentity(X509* signer, X509* top, const EVP_MD* sha256,
                           SignerIdentityDigest* identity) {
  if (signer == nullptr || top == nullptr || sha256 == nullptr || identity == nullptr) return false;
  size_t nameSize = 0;
  OpensslBytes name = CommonName(signer, &nameSize);
  if (!name) return false;

  unsigned char* der = nullptr;
  const int derSize = i2d_X509(top, &der);
  OpensslBytes ownedDer(der);
  const unsigned char* tbs = nullptr;
  long tbsSize = 0;
  // tbs points into der, so ownedDer has to stay alive until the hash is finished.
  if (derSize <= 0 || !TbsCertificate(der, derSize, &tbs, &tbsSize)) return false;

  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned int written = 0;
  return ctx && EVP_DigestInit_ex2(ctx.get(), sha256, nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), name.get(), nameSize) == 1 &&
         EVP_DigestUpdate(ctx.get(), tbs, static_cast<size_t>(tbsSize)) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), identity->data(), &written) == 1 &&
         written == identity->size();
}

}  // namespace nvar::host::crypto
