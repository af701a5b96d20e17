#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "rename/Rename.h"

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// OpenSSL 3 looks EVP_md5() up in its provider tables on every EVP_DigestInit_ex, under a
// process-wide write lock: threads converting models at once queued on it. Fetched once, the
// algorithm is shared by all calls (the fetched object is immutable and thread-safe).
const EVP_MD* Md5() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md5 != nullptr ? md5 : EVP_md5();
#else
    return EVP_md5();
#endif
}

}  // namespace

void PrepareDigests() {
    OPENSSL_init_crypto(0, nullptr);
    (void)Md5();
}

CString MakeDigestId(const CString& prefix, const CString& oldId) {
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Digesting the two parts one after the other is the digest of their concatenation.
    if (EVP_DigestInit_ex(context.get(), Md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), prefix.Bytes().data(), prefix.Bytes().size()) != 1 ||
        EVP_DigestUpdate(context.get(), oldId.Bytes().data(), oldId.Bytes().size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1 || digestLength != 16) {
        throw std::runtime_error("MD5 digest unavailable");
    }
    static const char kHexDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (unsigned int i = 0; i < 16; ++i) {
        text[2 * i] = kHexDigits[digest[i] >> 4];
        text[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
    }
    return CString(text);
}
