// Owning handles for libcrypto objects: each frees its object with the
// matching libcrypto function, so no path of the service can leak one.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace nvar::host::crypto {

template <typename T, void (*Free)(T*)>
struct LibcryptoFree {
  void operator()(T* p) const { Free(p); }
};

using Pkcs7Ptr = std::unique_ptr<PKCS7, LibcryptoFree<PKCS7, PKCS7_free>>;
using X509Ptr = std::unique_ptr<X509, LibcryptoFree<X509, X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, LibcryptoFree<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr =
    std::unique_ptr<X509_STORE_CTX, LibcryptoFree<X509_STORE_CTX, X509_STORE_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, LibcryptoFree<EVP_PKEY, EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, LibcryptoFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, LibcryptoFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EvpMdPtr = std::unique_ptr<EVP_MD, LibcryptoFree<EVP_MD, EVP_MD_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, LibcryptoFree<BIGNUM, BN_free>>;

// Frees memory libcrypto allocated with OPENSSL_malloc (i2d output, ...).
struct OpensslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using OpensslBytes = std::unique_ptr<unsigned char, OpensslFree>;

}  // namespace nvar::host::crypto
