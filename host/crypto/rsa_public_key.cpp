/*
 * Moves RSA public keys between libcrypto's EVP_PKEY and bare modulus bytes, one function for each
 * direction. Both use OpenSSL's named key parameters rather than an RSA structure, and the
 * intermediate objects sit in owning handles.
 */
#include "host/crypto/rsa_public_key.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>

namespace nvar::host::crypto {
namespace {

using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, LibcryptoFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, LibcryptoFree<OSSL_PARAM, OSSL_PARAM_free>>;

}  // namespace

bool RsaModulus(EVP_PKEY* key, std::vector<UINT8>* modulus) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return false;
  // n was null on entry, so the call allocated a new BIGNUM that must be freed here.
  BignumPtr owned(n);
  modulus->resize(static_cast<size_t>(BN_num_bytes(n)));
  return BN_bn2bin(n, modulus->data()) == static_cast<int>(modulus->size());
}

EvpPkeyPtr RsaKeyFromModulus(const UINT8* modulus, size_t size) {
  // The limit is in bytes and keeps the cast to int below exact.
  if (modulus == nullptr || size == 0 || size > 4096) return nullptr;
  BignumPtr n(BN_bin2bn(modulus, static_cast<int>(size), nullptr));
  BignumPtr e(BN_new());
  if (!n || !e || BN_set_word(e.get(), kRsaPublicExponent) != 1) return nullptr;
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  // The builder refers to n and e without copying them, so both must live until
  // OSSL_PARAM_BLD_to_param has run.
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return EvpPkeyPtr(key);
}

}  // namespace nvar::host::crypto
