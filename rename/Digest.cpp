/*
 * Derives a 32-character identifier by feeding the bytes of two strings to one MD5 context and
 * spelling the 16-byte result in hexadecimal.
 */
#include <cstdint>
#include <string>

#include <md5.h>

#include "rename/Rename.h"

CString MakeDigestId(const CString& prefix, const CString& oldId) {
    MD5_CTX context;
    MD5Init(&context);
    // Digesting the two parts one after the other is the digest of their concatenation.
    const std::string& head = prefix.Bytes();
    const std::string& tail = oldId.Bytes();
    MD5Update(&context, reinterpret_cast<const uint8_t*>(head.data()), head.size());
    MD5Update(&context, reinterpret_cast<const uint8_t*>(tail.data()), tail.size());
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &context);
    static const char kHexDigits[] = "0123456789abcdef";
    std::string text(2 * MD5_DIGEST_LENGTH, '0');
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
        // The high nibble comes first: a byte 0xA7 at index 3 puts 'a' in text[6] and '7' in
        // text[7].
        text[2 * i] = kHexDigits[digest[i] >> 4];
        text[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
    }
    return CString(text);
}
