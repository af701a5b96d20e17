/*
 * Recognises data: URIs and turns their base64 text into bytes. DecodeDataUri checks the scheme,
 * splits the URI at its first comma, requires the part before it to end in ";base64" and hands the
 * rest to DecodeBase64. Both decoders work on local copies and swap them into the caller's outputs
 * as the last step, so a failure changes only `error`.
 */
#include "model/Model.h"

#include <cctype>
#include <cstdint>

namespace {

// The value of a base64 digit, or -1.
int Base64Digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Only `text` is lowered, so `prefix` must be given in lower case or its capitals never match.
bool StartsWithNoCase(const std::string& text, size_t from, const char* prefix) {
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (from + i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[from + i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsDataUri(const std::string& uri) { return StartsWithNoCase(uri, 0, "data:"); }

bool DecodeBase64(const char* text, size_t length, std::vector<unsigned char>& bytes, std::string& error) {
    if (length % 4 != 0) {
        error = "invalid base64: its length " + std::to_string(length) + " is not a multiple of 4";
        return false;
    }
    size_t padding = 0;
    // "TWE=" has padding 1 and "TQ==" has 2. A "=" anywhere else is looked up as a digit below and
    // refused.
    if (length > 0 && text[length - 1] == '=') padding = (length > 1 && text[length - 2] == '=') ? 2 : 1;
    std::vector<unsigned char> decoded;
    decoded.reserve(length / 4 * 3);
    for (size_t group = 0; group < length; group += 4) {
        const bool last = group + 4 == length;
        // Padding places are not looked up; they add six zero bits each, so the last group also
        // fills 24 bits.
        const size_t digits = last ? 4 - padding : 4;
        uint32_t bits = 0;
        for (size_t i = 0; i < 4; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[group + i]);
            int value = 0;
            if (i < digits) {
                value = Base64Digit(c);
                if (value < 0) {
                    error = "invalid base64 character at position " + std::to_string(group + i);
                    return false;
                }
            }
            bits = bits << 6 | static_cast<uint32_t>(value);
        }
        // Padding stands only for whole bytes: the bits of the last digit that no byte
        // takes must be zero, so every text has exactly one decoding.
        if (last && padding == 1 && (bits & 0xFF) != 0) {
            error = "invalid base64: stray bits before the padding at position " + std::to_string(group + 2);
            return false;
        }
        // With two "=" only the top 8 of the 24 bits form a byte. "TQ==" gives 0x4D0000 and
        // decodes to 0x4D; "TR==" gives 0x4D1000 and is refused.
        if (last && padding == 2 && (bits & 0xFFFF) != 0) {
            error = "invalid base64: stray bits before the padding at position " + std::to_string(group + 1);
            return false;
        }
        // The casts keep the low 8 bits of each shift. "TWFu" gives 0x4D616E, hence 0x4D, 0x61,
        // 0x6E; a padded last group yields 3 - padding bytes.
        decoded.push_back(static_cast<unsigned char>(bits >> 16));
        if (!last || padding < 2) decoded.push_back(static_cast<unsigned char>(bits >> 8));
        if (!last || padding < 1) decoded.push_back(static_cast<unsigned char>(bits));
    }
    bytes.swap(decoded);
    return true;
}

bool DecodeDataUri(const std::string& uri, std::string& mediaType, std::vector<unsigned char>& bytes,
                   std::string& error) {
    if (!IsDataUri(uri)) {
        error = "not a data: URI";
        return false;
    }
    const size_t comma = uri.find(',');
    if (comma == std::string::npos) {
        error = "malformed data: URI: no comma before the data";
        return false;
    }
    // 5 is the length of "data:", which holds no comma, so `comma` is at least 5 here.
    const std::string header = uri.substr(5, comma - 5);
    const char* const marker = ";base64";
    const size_t markerLength = 7;
    // The size is tested first, since the subtraction would wrap for a shorter header.
    if (header.size() < markerLength || !StartsWithNoCase(header, header.size() - markerLength, marker)) {
        error = "unsupported data: URI: the data is not base64-encoded";
        return false;
    }
    std::string type = header.substr(0, header.size() - markerLength);
    const size_t parameters = type.find(';');
    if (parameters != std::string::npos) type.resize(parameters);
    std::vector<unsigned char> decoded;
    std::string base64Error;
    // Empty data after the comma succeeds with no bytes. Positions in `base64Error` count from
    // behind the comma.
    if (!DecodeBase64(uri.data() + comma + 1, uri.size() - comma - 1, decoded, base64Error)) {
        error = "malformed data: URI: " + base64Error;
        return false;
    }
    mediaType.swap(type);
    bytes.swap(decoded);
    return true;
}
