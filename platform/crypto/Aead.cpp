/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP interface. Both directions check
 * the lengths, have gcmBegin() prepare a context with key, nonce and authenticated data, pass the
 * whole text through in one update and then finish. Sealing reads the tag after finishing; opening
 * must supply it before, because finishing is what compares it. Each call owns its context, so
 * calls share nothing.
 */
#include "platform/crypto/Aead.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace platform::crypto {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char *gcmBytes(std::string_view s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Key and nonce must have their exact sizes. The text and the authenticated data are held to
// INT_MAX because EVP_CipherUpdate takes its length as an int, and the casts would otherwise
// change larger sizes.
bool gcmLengthsFit(std::string_view key, std::string_view nonce, std::string_view text,
                   std::string_view aad) {
    return key.size() == kGcmKeyBytes && nonce.size() == kGcmNonceBytes &&
           text.size() <= static_cast<std::size_t>(INT_MAX) &&
           aad.size() <= static_cast<std::size_t>(INT_MAX);
}

// Sets up a context for one direction with key and nonce, and feeds the
// authenticated data.
CipherCtx gcmBegin(bool seal, std::string_view key, std::string_view nonce, std::string_view aad) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return nullptr;
    int enc = seal ? 1 : 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce given, since the nonce is read at the length set before.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, gcmBytes(key), gcmBytes(nonce), enc) != 1)
        return nullptr;
    int len = 0;
    // A null output buffer tells OpenSSL that these bytes are authenticated only, not encrypted.
    // This has to come before any text is passed in.
    if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &len, gcmBytes(aad),
                                         static_cast<int>(aad.size())) != 1)
        return nullptr;
    return ctx;
}

} // namespace

std::optional<GcmSealed> aes256GcmSeal(std::string_view key, std::string_view nonce,
                                       std::string_view plaintext, std::string_view aad) {
    if (!gcmLengthsFit(key, nonce, plaintext, aad))
        return std::nullopt;
    CipherCtx ctx = gcmBegin(true, key, nonce, aad);
    if (!ctx)
        return std::nullopt;
    GcmSealed out;
    out.ciphertext.resize(plaintext.size());
    int len = 0;
    // Empty text skips the update but still gets a tag, which then covers the authenticated data
    // alone.
    if (!plaintext.empty() &&
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.ciphertext.data()), &len,
                         gcmBytes(plaintext), static_cast<int>(plaintext.size())) != 1)
        return std::nullopt;
    // GCM leaves no last block to write, so this only gives the finishing call a valid place to
    // point at.
    unsigned char tail[16];
    int tailLen = 0;
    if (EVP_CipherFinal_ex(ctx.get(), tail, &tailLen) != 1)
        return std::nullopt;
    out.tag.resize(kGcmTagBytes);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes),
                            out.tag.data()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> aes256GcmOpen(std::string_view key, std::string_view nonce,
                                         std::string_view ciphertext, std::string_view tag,
                                         std::string_view aad) {
    if (!gcmLengthsFit(key, nonce, ciphertext, aad) || tag.size() != kGcmTagBytes)
        return std::nullopt;
    CipherCtx ctx = gcmBegin(false, key, nonce, aad);
    if (!ctx)
        return std::nullopt;
    // Filled by the update below before the tag has been compared, so it must not leave this
    // function until the finishing call succeeds.
    std::string plain(ciphertext.size(), '\0');
    int len = 0;
    if (!ciphertext.empty() &&
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len,
                         gcmBytes(ciphertext), static_cast<int>(ciphertext.size())) != 1)
        return std::nullopt;
    // A copy, because the control call takes a pointer to non-const data and `tag` is a read-only
    // view.
    std::string expected(tag);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes),
                            expected.data()) != 1)
        return std::nullopt;
    unsigned char tail[16];
    int tailLen = 0;
    if (EVP_CipherFinal_ex(ctx.get(), tail, &tailLen) != 1)
        return std::nullopt; // the tag does not match: nothing of the plaintext is given
    return plain;
}

} // namespace platform::crypto
