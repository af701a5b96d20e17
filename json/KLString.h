// The 8-bit string the conversion steps use for identifiers and messages.
#ifndef GLTF2TO1_JSON_KLSTRING_H
#define GLTF2TO1_JSON_KLSTRING_H

#include <cstddef>
#include <string>

// Holds its text in one std::string with an explicit length, so NUL bytes can sit inside it; code
// reading it through a const char* sees only the part before the first one.
class CKLString {
public:
    CKLString() = default;
    CKLString(const char* text) : m_str(text ? text : "") {}  // NOLINT(google-explicit-constructor)
    // Copies exactly `length` bytes, NULs included, where the constructor above stops at the first
    // NUL and takes null as empty.
    CKLString(const char* bytes, size_t length) : m_str(bytes, length) {}
    CKLString(std::string bytes) : m_str(std::move(bytes)) {}  // NOLINT(google-explicit-constructor)

    CKLString& operator=(const char* text) {
        m_str.assign(text ? text : "");
        return *this;
    }
    CKLString& operator+=(const CKLString& other) {
        m_str += other.m_str;
        return *this;
    }
    CKLString& operator+=(const char* text) {
        // Null appends nothing, in line with construction and assignment.
        if (text) m_str += text;
        return *this;
    }
    friend CKLString operator+(const CKLString& left, const CKLString& right) {
        return CKLString(left.m_str + right.m_str);
    }
    friend bool operator==(const CKLString& left, const CKLString& right) { return left.m_str == right.m_str; }
    friend bool operator!=(const CKLString& left, const CKLString& right) { return left.m_str != right.m_str; }

    // Replaces the text with the printf-style formatting of the arguments.
    void Format(const char* pattern, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    bool IsEmpty() const { return m_str.empty(); }
    // Clears the text; IsEmpty is the test.
    void Empty() { m_str.clear(); }
    // Counts bytes, so a double-byte GBK character adds two.
    int GetLength() const { return static_cast<int>(m_str.size()); }
    // Like strcmp, folding ASCII letters; double-byte (GBK) pairs compare exactly.
    int CompareNoCase(const char* other) const;
    int CompareNoCase(const CKLString& other) const;

    // The pointer belongs to this string and holds only until the text is changed or the string
    // destroyed.
    const char* GetString() const { return m_str.c_str(); }
    operator const char*() const { return m_str.c_str(); }  // NOLINT(google-explicit-constructor)
    const std::string& Bytes() const { return m_str; }
    std::string& Bytes() { return m_str; }

private:
    std::string m_str;
};

#endif
