// Portable stand-in for the 8-bit string the entry points exchange with their host.
// It holds arbitrary bytes (GBK messages, UTF-8 JSON, embedded NULs included) and offers
// the handful of operations the host side relies on.
#ifndef GLTF2TO1_PLATFORM_CSTRING_H
#define GLTF2TO1_PLATFORM_CSTRING_H

#include <string>
#include <utility>

#include "Export.h"

class GLTF2TO1_API CString {
public:
    CString() = default;
    CString(const char* text);  // NOLINT(google-explicit-constructor): mirrors the host string
    CString(const char* bytes, int length);
    CString(std::string bytes) : m_str(std::move(bytes)) {}  // NOLINT(google-explicit-constructor)

    CString& operator=(const char* text);
    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    friend GLTF2TO1_API CString operator+(const CString& left, const CString& right);
    friend GLTF2TO1_API bool operator==(const CString& left, const CString& right);
    friend GLTF2TO1_API bool operator!=(const CString& left, const CString& right);

    int GetLength() const { return static_cast<int>(m_str.size()); }
    const char* GetString() const { return m_str.c_str(); }
    operator const char*() const { return m_str.c_str(); }  // NOLINT(google-explicit-constructor)
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    // Byte-wise comparison ignoring ASCII letter case: <0, 0 or >0 like strcmp.
    int CompareNoCase(const char* other) const;

    // The bytes as a standard string, for code of this library that needs one.
    const std::string& Bytes() const { return m_str; }
    std::string& Bytes() { return m_str; }

private:
    std::string m_str;
};

#endif
