// CMyJsonObj::Load: RapidJSON's SAX reader feeding a builder that creates the document
// directly. The builder refuses nesting past kMaxDepth levels, which bounds the reader's
// recursion. The recursive reader runs first (the faster: 15 % fewer instructions in Load);
// a text that nests kAskStackAt levels deep makes the builder ask whether the thread's stack
// has room for the rest many times over, and where it has not the text is read again by the
// iterative reader, which needs no stack per level. Asking costs a main thread a walk over
// the process's mappings, so the documents of glTF, a few levels deep, never ask. Both
// readers make the same document and messages.
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <cstdlib>
#include <system_error>

#include "json/JsonDetail.h"
#include "json/MyJson.h"
#include "platform/StackRoom.h"

namespace {

// The reader's own stack, allocated as operator new allocates: a failure throws
// std::bad_alloc, which the caller of Load meets as it meets any other, instead of the reader
// writing through a null pointer.
class ThrowingAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(size_t size) {
        if (size == 0) return nullptr;
        void* memory = std::malloc(size);
        if (memory == nullptr) throw std::bad_alloc();
        return memory;
    }
    void* Realloc(void* block, size_t, size_t newSize) {
        if (newSize == 0) {
            std::free(block);
            return nullptr;
        }
        void* memory = std::realloc(block, newSize);
        if (memory == nullptr) throw std::bad_alloc();
        return memory;
    }
    static void Free(void* block) noexcept { std::free(block); }
    bool operator==(const ThrowingAllocator&) const noexcept { return true; }
    bool operator!=(const ThrowingAllocator&) const noexcept { return false; }
};

using JsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

// Containers nested deeper than this are refused, which bounds every later walk of a parsed
// document; the top-level object is level 1.
constexpr size_t kMaxDepth = 512;
// The stack the recursive reader may take, many times what kMaxDepth levels were measured to
// need (between 96 and 160 KiB in release builds, less with the address sanitizer), and the
// nesting at which it is asked for (a few kilobytes of recursion).
constexpr size_t kRecursionRoom = size_t(1) << 20;
constexpr size_t kAskStackAt = 16;

const char kRootNotObject[] = "The document root must be an object.";
const char kTooDeep[] = "Nesting deeper than 512 levels.";
// The builder's answer when the recursive reader would need more stack than there is; never
// a message: the text is read again iteratively.
const char kNoStackForRecursion[] = "no stack for the recursive reader";
const char kNulInside[] = "NUL character inside the text.";
const char kControlInString[] = "Control character inside a string.";

// The value of a number text that lies beyond the doubles (from_chars said out of range):
// infinity when its first significant digit stands at a positive decimal exponent, else zero,
// with the text's sign; RapidJSON's own conversion gave the same.
double BeyondDoubles(const char* text, const char* end) {
    const bool negative = *text == '-';
    const char* at = negative ? text + 1 : text;
    int64_t digitsBeforePoint = 0;  // from the first significant digit on
    int64_t zerosAfterPoint = 0;    // before the first significant digit
    bool point = false;
    bool significant = false;
    for (; at < end && *at != 'e' && *at != 'E'; ++at) {
        if (*at == '.') {
            point = true;
        } else if (!point) {
            if (significant || *at != '0') {
                significant = true;
                ++digitsBeforePoint;
            }
        } else if (!significant) {
            if (*at == '0') ++zerosAfterPoint;
            else significant = true;
        }
    }
    int64_t exponent = 0;
    if (at < end) {
        ++at;
        const bool negativeExponent = at < end && *at == '-';
        if (at < end && (*at == '-' || *at == '+')) ++at;
        // An exponent too long for 64 bits is far beyond either end anyway.
        if (std::from_chars(at, end, exponent).ec != std::errc()) exponent = int64_t{1} << 40;
        if (negativeExponent) exponent = -exponent;
    }
    const int64_t magnitude = digitsBeforePoint > 0 ? digitsBeforePoint - 1 : -(zerosAfterPoint + 1);
    const double value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

}  // namespace

struct JsonBuilder {
    using Content = jsondetail::Content;

    // `recursive`: the recursive reader calls, and the stack is asked about at kAskStackAt.
    JsonBuilder(CMyJsonObj& root, bool recursive) : m_root(root), m_bRecursive(recursive) {}
    ~JsonBuilder() {
        // Only a failed parse leaves anything pending. A container's children wait here until
        // it closes, so releasing each pending content once is complete.
        for (JsonMember& member : m_members) {
            member.FreeKey();
            JsonTree::Release({member.payload, member.GetTag()});
        }
        for (const Content& item : m_items) JsonTree::Release(item);
    }
    JsonBuilder(const JsonBuilder&) = delete;
    JsonBuilder& operator=(const JsonBuilder&) = delete;

    bool Null() { return Add({0, jsondetail::kNull}); }
    bool Bool(bool flag) { return Add({flag ? 1u : 0u, jsondetail::kBool}); }
    bool Int(int number) { return Int64(number); }
    bool Uint(unsigned number) { return Int64(number); }
    bool Int64(int64_t number) { return Add({static_cast<uint64_t>(number), jsondetail::kInteger}); }
    bool Uint64(uint64_t number) {
        // Beyond int64 only a double can hold it (rounded).
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return Double(static_cast<double>(number));
        }
        return Int64(static_cast<int64_t>(number));
    }
    bool Double(double number) { return Add({jsondetail::FromDouble(number), jsondetail::kNumber}); }
    // Numbers arrive as their text (kParseNumbersAsStringsFlag), already checked for syntax,
    // and are converted here: RapidJSON 1.1's own conversion normalises a zero significand
    // with clz(0), which is undefined and turned "0e40" into 2.4e21, and it reads "-0" as
    // the integer 0, so the written "-0" of a negative zero did not read back.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const char* const end = text + length;
        // The syntax is checked, so after the sign the text is an integer exactly when it is
        // all digits. Nearly every number of a glTF is one of a few digits (offsets, counts,
        // identifiers), read in this same pass: up to 18 digits cannot overflow.
        const bool negative = *text == '-';
        const char* const digits = text + negative;
        const char* at = digits;
        uint64_t whole = 0;
        for (unsigned digit; at < end && (digit = static_cast<unsigned char>(*at) - static_cast<unsigned>('0')) <= 9; ++at)
            whole = whole * 10 + digit;  // wraps past 19 digits, unused there
        if (at == end) {
            if (end - digits <= 18) {
                if (!negative) return Int64(static_cast<int64_t>(whole));
                return whole == 0 ? Double(-0.0) : Int64(-static_cast<int64_t>(whole));
            }
            int64_t exact = 0;
            if (std::from_chars(text, end, exact).ec == std::errc()) return Int64(exact);
            uint64_t large = 0;
            if (!negative && std::from_chars(text, end, large).ec == std::errc()) return Uint64(large);
        }
        // from_chars rounds correctly and ignores the locale.
        double number = 0;
        if (std::from_chars(text, end, number).ec == std::errc::result_out_of_range) number = BeyondDoubles(text, end);
        return Double(number);
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return Add(jsondetail::MakeString(text, length));
    }

    bool StartObject() {
        if (!m_frames.empty() && !RoomForLevel()) return false;
        m_frames.push_back({true, m_members.size()});
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        m_members.emplace_back();
        m_members.back().Init(text, length, jsondetail::kNull, 0);
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        const Frame frame = m_frames.back();
        const size_t count = m_members.size() - frame.start;
        const bool root = m_frames.size() == 1;
        // A nested object gets its members in its own block; the document keeps a separate one.
        std::unique_ptr<CMyJsonObj> made(root ? nullptr : JsonTree::NewObject(count));
        CMyJsonObj& object = root ? m_root : *made;
        if (count > 0) {
            if (root) {
                object.m_members = static_cast<JsonMember*>(jsondetail::AllocateBytes(count * sizeof(JsonMember)));
                object.m_capacity = static_cast<uint32_t>(count);
            }
            std::memcpy(static_cast<void*>(object.m_members), &m_members[frame.start], count * sizeof(JsonMember));
            object.m_size = static_cast<uint32_t>(count);
            m_members.resize(frame.start);
        }
        m_frames.pop_back();
        JsonTree::MergeDuplicateKeys(object);
        if (root) return true;
        return Add({jsondetail::FromPointer(made.release()), jsondetail::kObject});
    }
    bool StartArray() {
        if (m_frames.empty()) return Fail(kRootNotObject);
        if (!RoomForLevel()) return false;
        m_frames.push_back({false, m_items.size()});
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        const Frame frame = m_frames.back();
        const size_t count = m_items.size() - frame.start;
        JsonArrBlock* block = nullptr;
        if (count > 0) {
            block = JsonArrBlock::Make(count);
            uint64_t* payloads = block->Payloads();
            uint8_t* tags = block->Tags();
            for (size_t i = 0; i < count; ++i) {
                payloads[i] = m_items[frame.start + i].payload;
                tags[i] = m_items[frame.start + i].tag;
            }
            block->size = static_cast<uint32_t>(count);
            m_items.resize(frame.start);
        }
        m_frames.pop_back();
        return Add({jsondetail::FromPointer(block), jsondetail::kArray});
    }

    const char* Failure() const { return m_failure; }

private:
    struct Frame {
        bool object;
        size_t start;  // first pending member or element of this container
    };

    // Whether a container may open below the open ones; false with the failure set.
    bool RoomForLevel() {
        if (m_frames.size() >= kMaxDepth) return Fail(kTooDeep);
        if (m_bRecursive && m_frames.size() == kAskStackAt && StackRoomLeft() < kRecursionRoom) {
            return Fail(kNoStackForRecursion);
        }
        return true;
    }

    // Places a finished content in the innermost open container; owned from here on.
    bool Add(Content content) {
        if (m_frames.empty()) {
            JsonTree::Release(content);
            return Fail(kRootNotObject);
        }
        if (m_frames.back().object) {
            JsonMember& member = m_members.back();
            member.payload = content.payload;
            member.SetTag(content.tag);
            return true;
        }
        try {
            m_items.push_back(content);
        } catch (...) {
            JsonTree::Release(content);
            throw;
        }
        return true;
    }
    bool Fail(const char* message) {
        m_failure = message;
        return false;
    }

    CMyJsonObj& m_root;
    std::vector<Frame> m_frames;
    // Members and elements of the open containers, innermost last; copied into a container
    // in one piece when it closes, so each container's storage has exactly its size.
    std::vector<JsonMember> m_members;
    std::vector<Content> m_items;
    const char* m_failure = nullptr;
    const bool m_bRecursive;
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

bool CMyJsonObj::Load(const char* text, size_t length) { return Load(text, length, std::function<void()>()); }

bool CMyJsonObj::Load(const char* text, size_t length, const std::function<void()>& textCopied) {
    Clear();
    if (!text) {
        text = "";
        length = 0;
    }
    size_t start = 0;
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) start = 3;
    size_t errorOffset = 0;
    std::string what;
    // The reader works in place on a NUL-terminated copy: numbers then reach the builder as
    // their text without being copied character by character, and strings are decoded where
    // they stand (measured: about a third less time in the reader).
    const size_t size = length - start;
    std::unique_ptr<char[]> copy(new char[size + 1]);
    const auto copyText = [&] {
        std::memcpy(copy.get(), text + start, size);
        copy[size] = '\0';
    };
    copyText();
    if (textCopied) textCopied();
    for (bool recursive = true;; recursive = false) {
        JsonBuilder builder(*this, recursive);
        rapidjson::InsituStringStream stream(copy.get());
        JsonReader reader;
        constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
        const rapidjson::ParseResult result = recursive
                                                  ? reader.Parse<kFlags>(stream, builder)
                                                  : reader.Parse<kFlags | rapidjson::kParseIterativeFlag>(stream, builder);
        if (builder.Failure() == kNoStackForRecursion) {
            copyText();  // the first reading wrote into it
            continue;
        }
        // RapidJSON takes NUL for the end of the text; a NUL before the real end is an error at
        // that byte (unless the text is already wrong before it). A reader that succeeded
        // stands on the first NUL, so the text is searched for one only after an error.
        if (result.IsError()) {
            const void* nul = std::memchr(text + start, '\0', length - start);
            const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
            errorOffset = start + result.Offset();
            if (nul && errorOffset >= end) {
                errorOffset = end;
                what = kNulInside;
            } else if (result.Code() == rapidjson::kParseErrorTermination && builder.Failure()) {
                what = builder.Failure();
                // The recursive reader has taken the refused bracket already, the iterative not.
                if (what == kTooDeep && recursive) --errorOffset;
                // The reader stands after a refused top-level value; point at its start.
                if (what == kRootNotObject) {
                    errorOffset = start;
                    while (errorOffset < end && std::strchr(" \t\r\n", text[errorOffset]) && text[errorOffset]) {
                        ++errorOffset;
                    }
                }
            } else if (result.Code() == rapidjson::kParseErrorStringEscapeInvalid && errorOffset < end &&
                       text[errorOffset] != '\\') {
                // The reader reports a raw control character as a bad escape; say what it is.
                what = kControlInString;
            } else {
                what = rapidjson::GetParseError_En(result.Code());
            }
        } else if (stream.Tell() < size) {
            errorOffset = start + stream.Tell();
            what = kNulInside;
        } else {
            if (!m_extra) m_extra.reset(new JsonObjExtra());
            m_extra->loadedSize = length;
            return true;
        }
        break;
    }
    Clear();
    m_extra.reset(new JsonObjExtra());
    m_extra->errMsg = PositionMessage(text, errorOffset, what.c_str());
    return false;
}
