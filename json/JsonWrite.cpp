// CMyJsonObj::CreateJson: the serialiser. It walks the document with an explicit stack, so a
// document built by code to any depth is written without recursion.
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/MyJson.h"

namespace {

// For each byte: 0 to copy it as it is, otherwise the letter after the backslash ('u' for
// the \u00XX form). Bytes from 0x80 up pass unchanged: strings are arbitrary 8-bit text.
struct EscapeTable {
    char code[256];
    constexpr EscapeTable() : code() {
        for (int c = 0; c < 0x20; ++c) code[c] = 'u';
        code['\b'] = 'b';
        code['\f'] = 'f';
        code['\n'] = 'n';
        code['\r'] = 'r';
        code['\t'] = 't';
        code['"'] = '"';
        code['\\'] = '\\';
    }
};
constexpr EscapeTable kEscape;

// Appends to a string through a raw cursor; grows geometrically.
class OutBuffer {
public:
    explicit OutBuffer(std::string& out) : m_out(out) {
        m_out.clear();
        Grow(4096);
    }
    ~OutBuffer() { m_out.resize(m_used); }
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;

    char* Reserve(size_t count) {
        if (m_out.size() - m_used < count) Grow(count);
        return &m_out[m_used];
    }
    void Commit(size_t count) { m_used += count; }
    void Put(char c) {
        *Reserve(1) = c;
        ++m_used;
    }
    void Put(const char* bytes, size_t count) {
        if (count == 0) return;
        std::memcpy(Reserve(count), bytes, count);
        m_used += count;
    }

private:
    void Grow(size_t count) {
        size_t size = m_out.size() < 4096 ? 4096 : m_out.size();
        while (size - m_used < count) size *= 2;
        m_out.resize(size);
    }

    std::string& m_out;
    size_t m_used = 0;
};

void WriteString(OutBuffer& out, const char* text, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    out.Put('"');
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char code = kEscape.code[c];
        if (code == 0) continue;
        out.Put(text + runStart, i - runStart);
        runStart = i + 1;
        if (code == 'u') {
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.Put(escaped, 6);
        } else {
            const char escaped[2] = {'\\', code};
            out.Put(escaped, 2);
        }
    }
    out.Put(text + runStart, length - runStart);
    out.Put('"');
}

void WriteInteger(OutBuffer& out, int64_t number) {
    char* cursor = out.Reserve(24);
    out.Commit(static_cast<size_t>(std::to_chars(cursor, cursor + 24, number).ptr - cursor));
}

// Integral values below 2^53 are written as integers; other finite values in the shortest
// form that reads back to the same double; NaN and infinities, which JSON cannot carry, as null.
void WriteNumber(OutBuffer& out, double number) {
    if (!std::isfinite(number)) {
        out.Put("null", 4);
        return;
    }
    if (std::fabs(number) < 9007199254740992.0 && std::trunc(number) == number) {
        if (number == 0 && std::signbit(number)) {
            out.Put("-0", 2);
            return;
        }
        WriteInteger(out, static_cast<int64_t>(number));
        return;
    }
    char* cursor = out.Reserve(32);
    out.Commit(static_cast<size_t>(std::to_chars(cursor, cursor + 32, number).ptr - cursor));
}

}  // namespace

struct JsonWriter {
    JsonWriter(std::string& text, bool pretty) : m_out(text), m_pretty(pretty) {}

    void WriteDocument(const CMyJsonObj& root) {
        Open(nullptr, &root);
        while (!m_frames.empty()) {
            Frame& frame = m_frames.back();
            const CMyJsonValue* next = nullptr;
            if (frame.object) {
                const auto& members = frame.object->m_members;
                while (frame.next < members.size() && !members[frame.next].value) ++frame.next;
                if (frame.next < members.size()) {
                    const CMyJsonObj::Member& member = members[frame.next++];
                    Separator(frame);
                    WriteString(m_out, member.key.data(), member.key.size());
                    if (m_pretty) m_out.Put(": ", 2);
                    else m_out.Put(':');
                    next = member.value;
                }
            } else {
                const auto& items = *frame.array->m_arr;
                if (frame.next < items.size()) {
                    next = items[frame.next++];
                    Separator(frame);
                }
            }
            if (!next) {
                Close();
                continue;
            }
            switch (next->m_kind) {
                case CMyJsonValue::Null: m_out.Put("null", 4); break;
                case CMyJsonValue::Bool:
                    if (next->m_bool) m_out.Put("true", 4);
                    else m_out.Put("false", 5);
                    break;
                case CMyJsonValue::Integer: WriteInteger(m_out, next->m_int); break;
                case CMyJsonValue::Number: WriteNumber(m_out, next->m_number); break;
                case CMyJsonValue::String: WriteString(m_out, next->m_str->data(), next->m_str->size()); break;
                case CMyJsonValue::Object: Open(nullptr, next->m_obj); break;
                case CMyJsonValue::Array: Open(next, nullptr); break;
            }
        }
    }

private:
    struct Frame {
        const CMyJsonObj* object;    // the object being written, or null
        const CMyJsonValue* array;   // the array being written, or null
        size_t next;                 // next member or element
        bool any;                    // something written already
    };

    void Open(const CMyJsonValue* array, const CMyJsonObj* object) {
        m_out.Put(object ? '{' : '[');
        m_frames.push_back({object, array, 0, false});
    }
    void Close() {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        if (m_pretty && frame.any) Indent();
        m_out.Put(frame.object ? '}' : ']');
    }
    void Separator(Frame& frame) {
        if (frame.any) m_out.Put(',');
        frame.any = true;
        if (m_pretty) Indent();
    }
    // A new line, then one tab per open container.
    void Indent() {
        const size_t depth = m_frames.size();
        char* cursor = m_out.Reserve(depth + 1);
        cursor[0] = '\n';
        std::memset(cursor + 1, '\t', depth);
        m_out.Commit(depth + 1);
    }

    OutBuffer m_out;
    bool m_pretty;
    std::vector<Frame> m_frames;
};

void CMyJsonObj::CreateJson(bool pretty, std::string& out) const {
    JsonWriter writer(out, pretty);
    writer.WriteDocument(*this);
}

CKLString CMyJsonObj::CreateJson(bool pretty) const {
    std::string text;
    CreateJson(pretty, text);
    return CKLString(std::move(text));
}
