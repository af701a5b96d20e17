/*
 * Wraps a std::string of bytes for construction, joining and comparison, with a null pointer taken
 * as empty text throughout.
 */
#include "gltf2to1/platform/CString.h"

#include <cstring>

#include "platform/NoCase.h"

CString::CString(const char* text) : m_str(text ? text : "") {}

// Copies by count, so zero bytes inside are kept; a negative length gives empty text.
CString::CString(const char* bytes, int length)
    : m_str(bytes && length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string()) {}

CString& CString::operator=(const char* text) {
    m_str.assign(text ? text : "");
    return *this;
}

CString& CString::operator+=(const CString& other) {
    m_str += other.m_str;
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (text) m_str += text;
    return *this;
}

CString operator+(const CString& left, const CString& right) {
    CString result(left);
    result += right;
    return result;
}

bool operator==(const CString& left, const CString& right) { return left.m_str == right.m_str; }
bool operator!=(const CString& left, const CString& right) { return !(left == right); }

int CString::CompareNoCase(const char* other) const {
    // The left side counts its stored length, the right ends at its first zero byte.
    return CompareBytesNoCase(m_str.data(), m_str.size(), other ? other : "", other ? std::strlen(other) : 0);
}
