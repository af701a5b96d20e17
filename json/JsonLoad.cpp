// CMyJsonObj::Load: RapidJSON's SAX reader in its iterative mode (no recursion, so deep input
// cannot exhaust the stack) feeding a builder that creates the document directly.
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "json/MyJson.h"

namespace {

// Containers nested deeper than this are refused, which bounds every later walk of a parsed
// document; the top-level object is level 1.
constexpr size_t kMaxDepth = 512;

const char kRootNotObject[] = "The document root must be an object.";
const char kTooDeep[] = "Nesting deeper than 512 levels.";
const char kNulInside[] = "NUL character inside the text.";

}  // namespace

struct JsonBuilder {
    explicit JsonBuilder(CMyJsonObj& root) : m_root(root) {}
    ~JsonBuilder() {
        // Only a failed parse leaves anything pending. A pending container owns no children
        // yet (they wait here), so deleting each value once is complete.
        std::vector<CMyJsonValue*> work;
        for (auto& member : m_members) {
            if (member.value) work.push_back(member.value);
        }
        for (CMyJsonValue* item : m_items) work.push_back(item);
        for (CMyJsonValue* value : work) delete value;
    }
    JsonBuilder(const JsonBuilder&) = delete;
    JsonBuilder& operator=(const JsonBuilder&) = delete;

    bool Null() { return Add(new CMyJsonValue()); }
    bool Bool(bool flag) { return Add(new CMyJsonValue(flag)); }
    bool Int(int number) { return Add(new CMyJsonValue(number)); }
    bool Uint(unsigned number) { return Add(new CMyJsonValue(static_cast<int64_t>(number))); }
    bool Int64(int64_t number) { return Add(new CMyJsonValue(number)); }
    bool Uint64(uint64_t number) {
        // Beyond int64 only a double can hold it (rounded).
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return Add(new CMyJsonValue(static_cast<double>(number)));
        }
        return Add(new CMyJsonValue(static_cast<int64_t>(number)));
    }
    bool Double(double number) { return Add(new CMyJsonValue(number)); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }  // not requested
    bool String(const char* text, rapidjson::SizeType length, bool) { return Add(new CMyJsonValue(text, length)); }

    bool StartObject() {
        if (m_frames.empty()) {
            m_frames.push_back({nullptr, m_members.size()});
            return true;
        }
        if (m_frames.size() >= kMaxDepth) return Fail(kTooDeep);
        std::unique_ptr<CMyJsonObj> object(new CMyJsonObj());
        CMyJsonValue* value = new CMyJsonValue(object.get());
        object.release();
        if (!Add(value)) return false;
        m_frames.push_back({value, m_members.size()});
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        m_members.push_back({std::string(text, length), nullptr});
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        const Frame frame = m_frames.back();
        CMyJsonObj& object = frame.container ? *frame.container->m_obj : m_root;
        object.m_members.assign(std::make_move_iterator(m_members.begin() + static_cast<std::ptrdiff_t>(frame.start)),
                                std::make_move_iterator(m_members.end()));
        m_members.resize(frame.start);
        m_frames.pop_back();
        object.MergeDuplicateKeys();
        return true;
    }
    bool StartArray() {
        if (m_frames.empty()) return Fail(kRootNotObject);
        if (m_frames.size() >= kMaxDepth) return Fail(kTooDeep);
        CMyJsonValue* value = CMyJsonValue::NewArray();
        if (!Add(value)) return false;
        m_frames.push_back({value, m_items.size()});
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        const Frame frame = m_frames.back();
        frame.container->m_arr->assign(m_items.begin() + static_cast<std::ptrdiff_t>(frame.start), m_items.end());
        m_items.resize(frame.start);
        m_frames.pop_back();
        return true;
    }

    const char* Failure() const { return m_failure; }

private:
    struct Frame {
        CMyJsonValue* container;  // null for the document itself
        size_t start;             // first pending member or element of this container
    };

    // Places a new value in the innermost open container; the builder owns it from here.
    bool Add(CMyJsonValue* value) {
        std::unique_ptr<CMyJsonValue> owned(value);
        if (m_frames.empty()) return Fail(kRootNotObject);
        const Frame& top = m_frames.back();
        if (!top.container || top.container->IsObj()) {
            m_members.back().value = owned.release();
        } else {
            m_items.push_back(owned.get());
            owned.release();
        }
        return true;
    }
    bool Fail(const char* message) {
        m_failure = message;
        return false;
    }

    CMyJsonObj& m_root;
    std::vector<Frame> m_frames;
    // Members and elements of the open containers, innermost last; moved into a container
    // in one piece when it closes, so each container's storage has exactly its size.
    std::vector<CMyJsonObj::Member> m_members;
    std::vector<CMyJsonValue*> m_items;
    const char* m_failure = nullptr;
};

namespace {

std::string PositionMessage(const char* text, size_t offset, const char* what) {
    size_t line = 1;
    size_t lineStart = 0;
    for (;;) {
        const void* newline = std::memchr(text + lineStart, '\n', offset - lineStart);
        if (!newline) break;
        ++line;
        lineStart = static_cast<size_t>(static_cast<const char*>(newline) - text) + 1;
    }
    char head[128];
    std::snprintf(head, sizeof(head), "JSON parse error at line %zu, column %zu (byte %zu): ", line,
                  offset - lineStart + 1, offset);
    return std::string(head) + what;
}

}  // namespace

bool CMyJsonObj::Load(const char* text) { return Load(text, text ? std::strlen(text) : 0); }

bool CMyJsonObj::Load(const char* text, size_t length) {
    Clear();
    if (!text) text = "";
    size_t start = 0;
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) start = 3;
    // RapidJSON takes NUL for the end of the text; a NUL before the real end is an error at
    // that byte (unless the text is already wrong before it).
    const void* nul = std::memchr(text + start, '\0', length - start);
    const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;

    size_t errorOffset = 0;
    std::string what;
    {
        JsonBuilder builder(*this);
        rapidjson::MemoryStream stream(text + start, end - start);
        rapidjson::Reader reader;
        const rapidjson::ParseResult result =
            reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(stream, builder);
        if (result.IsError()) {
            errorOffset = start + result.Offset();
            if (nul && errorOffset >= end) {
                errorOffset = end;
                what = kNulInside;
            } else if (result.Code() == rapidjson::kParseErrorTermination && builder.Failure()) {
                what = builder.Failure();
            } else {
                what = rapidjson::GetParseError_En(result.Code());
            }
        } else if (nul) {
            errorOffset = end;
            what = kNulInside;
        } else {
            return true;
        }
    }
    Clear();
    m_errMsg.reset(new std::string(PositionMessage(text, errorOffset, what.c_str())));
    return false;
}
