/*
 * Formats text in two passes, one to measure and one to write, and compares without regard to case
 * by passing bytes and lengths to CompareBytesNoCase.
 */
#include "json/KLString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/NoCase.h"

void CKLString::Format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    // Measuring uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        m_str.clear();
        return;
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), pattern, again);
    va_end(again);
    text.resize(static_cast<size_t>(needed));
    // Swapped in last, so an argument may point into this string's own text.
    m_str.swap(text);
}

int CKLString::CompareNoCase(const char* other) const {
    const char* right = other ? other : "";
    return CompareBytesNoCase(m_str.data(), m_str.size(), right, std::strlen(right));
}

int CKLString::CompareNoCase(const CKLString& other) const {
    return CompareBytesNoCase(m_str.data(), m_str.size(), other.m_str.data(), other.m_str.size());
}
