/*
 * Derives keys of a requested length from a password (PBKDF2) or from key material (HKDF) through
 * OpenSSL. Both derivations check their arguments, let OpenSSL write into a string sized
 * beforehand, and on a failed derivation wipe that string before returning nothing. No state is
 * kept between calls.
 */
#include "platform/crypto/Kdf.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace platform::crypto {

namespace {

// One deleter for both handle types: unique_ptr picks the overload, so the early returns in
// hkdfSha256 need no cleanup.
struct KdfFree {
    void operator()(EVP_KDF *kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX *ctx) const { EVP_KDF_CTX_free(ctx); }
};

} // namespace

std::optional<std::string> pbkdf2Sha256(std::string_view password, std::string_view salt,
                                        int iterations, std::size_t length) {
    if (iterations < 1 || length == 0)
        return std::nullopt;
    std::string out(length, '\0');
    int ok =
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(length), reinterpret_cast<unsigned char *>(out.data()));
    if (ok != 1) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> hkdfSha256(std::string_view keyMaterial, std::string_view salt,
                                      std::string_view info, std::size_t length) {
    if (length == 0)
        return std::nullopt;
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return std::nullopt;
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        return std::nullopt;
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker, five entries; without a salt only four
    // are filled. The entries hold pointers, not copies, so digest and the caller's bytes must
    // live until the derive call.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<char *>(keyMaterial.data()), keyMaterial.size());
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.data()), salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                    const_cast<char *>(info.data()), info.size());
    params[n] = OSSL_PARAM_construct_end();
    std::string out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), length, params) !=
        1) {
        // A failed derivation may have left some output bytes behind.
        wipe(out);
        return std::nullopt;
    }
    return out;
}

void wipe(std::string &secret) {
    // The length is kept, so twelve characters become twelve zero bytes.
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
}

} // namespace platform::crypto
