/*
 * Helpers that bring files, GBK text and JSON fixtures into a form the tests can check and print.
 * GbkToUtf8 serves LoadJson: when a fixture does not load, the parser's message is converted and
 * printed with the fixture's text. Bytes that cannot be converted show up escaped in the text, not
 * as an error.
 */
#include "TestUtil.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace testutil {

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes) {
    bytes.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

std::string GbkToUtf8(const std::string& gbk) {
    std::string out;
    iconv_t converter = iconv_open("UTF-8", "GBK");
    const bool usable = converter != reinterpret_cast<iconv_t>(-1);
    size_t i = 0;
    while (i < gbk.size()) {
        if (usable) {
            char* in = const_cast<char*>(gbk.data() + i);
            size_t inLeft = gbk.size() - i;
            char buffer[256];
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
            // inLeft counts what iconv did not consume, so i now stands on the first byte it could
            // not convert, or at the end.
            i = gbk.size() - inLeft;
            // A full buffer (E2BIG) is no bad byte: the next round converts the rest.
            if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
        }
        // Not GBK (or no converter): show the byte and go on behind it.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(gbk[i]));
        out += escaped;
        ++i;
    }
    if (usable) iconv_close(converter);
    return out;
}

::testing::AssertionResult LoadJson(CMyJsonObj& document, const std::string& text) {
    if (document.Load(text.data(), text.size())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "JSON fixture does not load: " << GbkToUtf8(document.GetErrMsg().Bytes())
                                         << "\n" << text;
}

}  // namespace testutil
