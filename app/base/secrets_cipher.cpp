// AES-256-GCM through OpenSSL's EVP interface, and wiping of secret buffers.
#include "app/base/secrets_cipher.h"

#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vt_secrets {
namespace {

// Encrypts and authenticates byte strings with OpenSSL and overwrites buffers that held secrets.
// Seal draws a nonce from RandomBytes and returns nonce, ciphertext and tag as one vector; Open
// takes that layout apart and gives the text back only if the tag matches under the same key and
// associated data. Failures come back as nullopt without a cause. Each call makes its own cipher
// context, which CtxPtr frees on every return path.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* Data(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<std::vector<unsigned char>> RandomBytes(size_t count)
{
    std::vector<unsigned char> out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::vector<unsigned char>> Seal(const std::vector<unsigned char>& key, std::string_view plaintext,
                                               std::string_view aad)
{
    if (key.size() != kKeySize)
        return std::nullopt;
    auto nonce = RandomBytes(kNonceSize);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!nonce || !ctx)
        return std::nullopt;
    // GCM adds no padding, so the offsets are known in advance: 100 bytes of text give 12 + 100 +
    // 16 = 128.
    std::vector<unsigned char> out(kNonceSize + plaintext.size() + kTagSize);
    std::copy(nonce->begin(), nonce->end(), out.begin());
    int len = 0;
    unsigned char* ct = out.data() + kNonceSize;
    // The order matters: the cipher is chosen and the nonce length set before key and nonce are
    // given. The associated data goes in with a null output pointer, which authenticates it
    // without producing ciphertext, and the tag can be fetched only after the final call.
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce->data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, Data(aad), static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), ct, &len, Data(plaintext), static_cast<int>(plaintext.size())) == 1 &&
              static_cast<size_t>(len) == plaintext.size() &&
              EVP_EncryptFinal_ex(ctx.get(), ct + len, &len) == 1 && len == 0 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                                  out.data() + kNonceSize + plaintext.size()) == 1;
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<std::string> Open(const std::vector<unsigned char>& key, const std::vector<unsigned char>& sealed,
                                std::string_view aad)
{
    if (key.size() != kKeySize || sealed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    // Cannot wrap below zero, because the check above asks for at least 28 bytes.
    const size_t ctLen = sealed.size() - kNonceSize - kTagSize;
    std::string plain(ctLen, '\0');
    std::vector<unsigned char> tag(sealed.end() - kTagSize, sealed.end());
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, Data(aad), static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                sealed.data() + kNonceSize, static_cast<int>(ctLen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
    int tail = 0;
    // The tag is compared in the final call, so the text decrypted so far is unverified until
    // then; on a mismatch it is overwritten and not returned.
    if (!ok || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1) {
        Wipe(plain);
        return std::nullopt;
    }
    return plain;
}

void Wipe(std::string& s)
{
    // A compiler may drop a plain memset on a buffer that is not read again, which OPENSSL_cleanse
    // prevents. It must come before clear, which sets the size to 0.
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

void Wipe(std::vector<unsigned char>& v)
{
    if (!v.empty())
        OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

}  // namespace vt_secrets
