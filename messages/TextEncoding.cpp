#include "messages/TextEncoding.h"

#include <cerrno>
#include <iconv.h>

std::string GbkToUtf8(const std::string& gbk) {
    if (gbk.empty()) return gbk;
    iconv_t converter = iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) return gbk;
    // A GBK pair becomes at most three UTF-8 bytes and an ASCII byte stays one.
    std::string utf8(gbk.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    char* out = &utf8[0];
    size_t outLeft = utf8.size();
    bool ok = iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    // Flush any shift state; GBK has none, but the call is cheap and keeps iconv's contract.
    if (ok) ok = iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (!ok) return gbk;
    utf8.resize(utf8.size() - outLeft);
    return utf8;
}
