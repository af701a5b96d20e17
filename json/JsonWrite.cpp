// CMyJsonObj::CreateJson: the serialiser. It walks the document with an explicit stack, so a
// document built by code to any depth is written without recursion.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "json/JsonDetail.h"
#include "json/MyJson.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Gives the whole free pages of the heap back to the system: glibc keeps the small blocks a
// released document leaves behind, however many, and a heap of them only shrinks at its top.
void ReturnFreedPages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
// Text written between two handings back of a document that is released as it is written.
constexpr size_t kTrimStep = size_t(16) << 20;

// For each byte: 0 to copy it as it is, otherwise the letter after the backslash ('u' for
// the \u00XX form). Bytes from 0x80 up pass unchanged: strings are arbitrary 8-bit text.
struct EscapeTable {
    char code[256];
    constexpr EscapeTable() : code() {
        for (int c = 0; c < 0x20; ++c) code[c] = 'u';
        Set('\b', 'b');
        Set('\f', 'f');
        Set('\n', 'n');
        Set('\r', 'r');
        Set('\t', 't');
        Set('"', '"');
        Set('\\', '\\');
    }
    constexpr void Set(char byte, char letter) { code[static_cast<unsigned char>(byte)] = letter; }
};
constexpr EscapeTable kEscape;

// Appends to a string, or to a byte vector behind the bytes it holds already, through a raw
// cursor. Callers make room first (Ensure), then write bytes with plain stores. Room for
// twice the length guessed from the loaded text is reserved at once: reserved pages that are
// never written are never touched, while a growth past the reservation copies the text and
// holds it twice for a moment. The room in use starts small and grows by a 32nd at a time,
// since each growth zero-fills it: zeroing the whole guess at once would hold that much
// before a byte is written.
//
// In blocks, the text goes behind the bytes of the first vector until it holds kBlockBytes of
// text, then into new vectors of that size appended to `more`, none of which ever grows past
// its reservation.
class OutBuffer {
public:
    static constexpr size_t kBlockBytes = size_t(1) << 20;

    OutBuffer(std::string& out, size_t guess) : m_text(&out) {
        out.clear();
        out.reserve(2 * guess);
        Grow(0);
    }
    OutBuffer(std::vector<unsigned char>& out, size_t guess) : m_bytes(&out), m_base(out.size()) {
        out.reserve(m_base + 2 * guess);
        Grow(0);
    }
    OutBuffer(std::vector<unsigned char>& out, std::vector<std::vector<unsigned char>>& more)
        : m_bytes(&out), m_base(out.size()), m_more(&more) {
        out.reserve(m_base + kBlockBytes);
        Grow(0);
    }
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;

    void Ensure(size_t count) {
        if (static_cast<size_t>(m_end - m_cursor) < count) Grow(count);
    }
    // Only after Ensure.
    void Put(char c) { *m_cursor++ = c; }
    void Put(const char* bytes, size_t count) {
        std::memcpy(m_cursor, bytes, count);
        m_cursor += count;
    }
    char*& Cursor() { return m_cursor; }
    size_t Written() const { return m_nEarlierBlocks + Used() - m_base; }
    bool InBlocks() const { return m_more != nullptr; }
    void Finish() { Resize(Used()); }

private:
    char* Data() { return m_text ? &(*m_text)[0] : reinterpret_cast<char*>(m_bytes->data()); }
    size_t Size() const { return m_text ? m_text->size() : m_bytes->size(); }
    void Resize(size_t size) {
        if (m_text) m_text->resize(size);
        else m_bytes->resize(size);
    }
    size_t Used() const { return m_cursor ? static_cast<size_t>(m_cursor - m_start) + m_base : m_base; }
    void Grow(size_t count) {
        if (m_more && Used() > m_base && Used() - m_base + count > kBlockBytes) NextBlock(count);
        const size_t used = Used();
        const size_t step = std::max<size_t>(65536, (Size() - m_base) / 32);
        size_t size = used + std::max(count, step);
        // A block grows within its reservation unless `count` needs more.
        if (m_more) size = std::min(size, std::max(m_bytes->capacity(), used + count));
        Resize(size);
        m_start = Data() + m_base;
        m_cursor = Data() + used;
        m_end = Data() + size;
    }

    // Ends the current block at the cursor and continues in a new one with room for `count`.
    void NextBlock(size_t count) {
        m_nEarlierBlocks += Used() - m_base;
        Resize(Used());
        m_more->emplace_back();
        m_bytes = &m_more->back();
        m_bytes->reserve(std::max(kBlockBytes, count));
        m_base = 0;
        m_start = m_cursor = m_end = nullptr;
    }

    std::string* m_text = nullptr;
    std::vector<unsigned char>* m_bytes = nullptr;  // in blocks, the current block
    size_t m_base = 0;  // bytes of the vector before the text
    std::vector<std::vector<unsigned char>>* m_more = nullptr;  // set when writing in blocks
    size_t m_nEarlierBlocks = 0;  // text in the blocks before the current one
    char* m_start = nullptr;
    char* m_cursor = nullptr;
    char* m_end = nullptr;
};

// The bytes of eight that need an escape (below 0x20, '"' or '\\') have their high bit set
// here, bytes from 0x80 up never. A borrow may also mark a byte above one that needs an escape,
// so a marked word is looked at byte by byte; an unmarked one needs no escape.
inline uint64_t EscapeMarks(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const auto anyZero = [&](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
    return control | anyZero(word ^ (kOnes * '"')) | anyZero(word ^ (kOnes * '\\'));
}
inline bool WordNeedsEscape(uint64_t word) { return EscapeMarks(word) != 0; }

// Appends the escaped form of one byte at the cursor (room for six made by the caller).
inline void PutEscaped(char*& cursor, unsigned char c, char code) {
    static const char kHex[] = "0123456789abcdef";
    cursor[0] = '\\';
    if (code == 'u') {
        cursor[1] = 'u';
        cursor[2] = '0';
        cursor[3] = '0';
        cursor[4] = kHex[c >> 4];
        cursor[5] = kHex[c & 15];
        cursor += 6;
    } else {
        cursor[1] = code;
        cursor += 2;
    }
}

// Room for a quoted text of up to 16 bytes, written whole or byte by byte.
constexpr size_t kShortTextRoom = 16 * 6 + 2;

#if defined(__SSE2__)
// Texts of up to 16 bytes (nearly every key, identifier and type name) are checked and copied
// as one 16-byte vector where the target has SSE2 (every x86-64).
//
// Writes the quoted text from a vector of its first `length` bytes (at most 16; the bytes
// after them are never looked at) and advances the cursor, unless one of them needs an
// escape: then false, and the cursor stays (bytes past it may be overwritten).
inline bool PutPlainVector(char*& cursor, __m128i bytes, size_t length) {
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
    if ((marks & ((1u << length) - 1)) != 0) return false;
    cursor[0] = '"';
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor + 1), bytes);
    cursor[1 + length] = '"';
    cursor += length + 2;
    return true;
}

// The first `length` bytes of a text (at most 16) as a vector, without reading past them.
inline __m128i LoadText(const char* text, size_t length) {
    uint64_t low, high = 0;
    if (length < 8) {
        low = jsondetail::LoadPartial(text, length);
    } else {
        std::memcpy(&low, text, 8);
        if (length > 8) {
            std::memcpy(&high, text + length - 8, 8);
            high >>= (16 - length) * 8;
        }
    }
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}
#endif

// Writes the escaped string. Short strings are checked for room once (an escape takes at
// most six bytes); long ones run by run so that room never needs six times their length.
void WriteString(OutBuffer& out, const char* text, size_t length) {
    constexpr size_t kShort = 64;
#if defined(__SSE2__)
    if (length <= 16) {
        out.Ensure(kShortTextRoom);
        if (PutPlainVector(out.Cursor(), LoadText(text, length), length)) return;
    }
#endif
    if (length <= kShort) {
        out.Ensure(length * 6 + 2);
        // A local cursor: stores through char* could alias the buffer's own cursor.
        char* cursor = out.Cursor();
        *cursor++ = '"';
        for (size_t i = 0; i < length;) {
            // Eight plain bytes at a time, the others one by one.
            if (i + 8 <= length) {
                uint64_t word;
                std::memcpy(&word, text + i, 8);
                if (!WordNeedsEscape(word)) {
                    std::memcpy(cursor, &word, 8);
                    cursor += 8;
                    i += 8;
                    continue;
                }
            }
            const unsigned char c = static_cast<unsigned char>(text[i++]);
            const char code = kEscape.code[c];
            if (code == 0) *cursor++ = static_cast<char>(c);
            else PutEscaped(cursor, c, code);
        }
        *cursor++ = '"';
        out.Cursor() = cursor;
        return;
    }
    out.Ensure(1);
    out.Put('"');
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        // Skip plain runs eight bytes at a time.
        while (i + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, text + i, 8);
            if (WordNeedsEscape(word)) break;
            i += 8;
        }
        if (i >= length) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char code = kEscape.code[c];
        if (code == 0) continue;
        out.Ensure(i - runStart + 6);
        out.Put(text + runStart, i - runStart);
        PutEscaped(out.Cursor(), c, code);
        runStart = i + 1;
    }
    out.Ensure(length - runStart + 1);
    out.Put(text + runStart, length - runStart);
    out.Put('"');
}

// A member's key: an inline key's 16 bytes (the key, zeros, the tag byte) are read in place.
void WriteKey(OutBuffer& out, const JsonMember& member) {
#if defined(__SSE2__)
    if (!member.HeapKey()) {
        out.Ensure(kShortTextRoom);
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(member.key));
        if (PutPlainVector(out.Cursor(), bytes, member.KeyLength())) return;
    }
#endif
    WriteString(out, member.KeyText(), member.KeyLength());
}

// A string held in a slot's payload: its bytes are the payload's, zero-padded.
void WriteShortString(OutBuffer& out, uint64_t payload) {
#if defined(__SSE2__)
    // No NUL inside: the text ends after the highest byte that is not zero.
    const size_t plain = payload ? static_cast<size_t>(71 - __builtin_clzll(payload)) / 8 : 0;
    out.Ensure(kShortTextRoom);
    if (PutPlainVector(out.Cursor(), _mm_set_epi64x(0, static_cast<long long>(payload)), plain)) return;
#endif
    char bytes[8];
    const size_t length = jsondetail::ShortStringBytes(payload, bytes);
    WriteString(out, bytes, length);
}

// Room for any number written below.
constexpr size_t kNumberRoom = 32;

void WriteInteger(OutBuffer& out, int64_t number) {
    char* cursor = out.Cursor();
    if (number >= 0 && number < 10) {
        *cursor = static_cast<char>('0' + number);
        out.Cursor() = cursor + 1;
        return;
    }
    out.Cursor() = std::to_chars(cursor, cursor + kNumberRoom, number).ptr;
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
    char* cursor = out.Cursor();
    out.Cursor() = std::to_chars(cursor, cursor + kNumberRoom, number).ptr;
}

}  // namespace

struct JsonWriter {
    JsonWriter(std::string& text, bool pretty, size_t guess) : m_out(text, guess), m_pretty(pretty) {}
    JsonWriter(std::vector<unsigned char>& bytes, bool pretty, size_t guess) : m_out(bytes, guess), m_pretty(pretty) {}
    JsonWriter(std::vector<unsigned char>& bytes, std::vector<std::vector<unsigned char>>& more)
        : m_out(bytes, more), m_pretty(false) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    // After a throw in the middle of a releasing write, the containers taken out of the
    // document and not yet released are still open frames.
    ~JsonWriter() {
        for (const Frame& frame : m_frames) {
            if (frame.owned) JsonTree::Release({jsondetail::FromPointer(frame.container), frame.tag});
        }
    }

    void WriteDocument(const CMyJsonObj& root) { Walk<false>(root); }

    // Writes the document and releases every part of it once written (see
    // CMyJsonObj::AppendJsonReleasing), in the same walk: a scalar or string right after its
    // text, a container when it closes. A container is taken out of its slot as it opens
    // (the slot holds null from then on), so that the document and the open frames never own
    // the same block, also when writing throws. Afterwards `root` holds only empty slots.
    void WriteDocumentReleasing(CMyJsonObj& root) { Walk<true>(root); }

private:
    struct Frame {
        const void* container;  // CMyJsonObj or JsonArrBlock (null for an empty array)
        uint8_t tag;            // kObject or kArray
        bool any;               // something written already
        bool owned;             // taken out of the document: released when it closes
        size_t next;            // next member or element
    };

    template <bool kReleasing>
    void Walk(const CMyJsonObj& root) {
        m_out.Ensure(1);
        Open(jsondetail::kObject, &root, false);
        while (!m_frames.empty()) {
            Frame& frame = m_frames.back();
            jsondetail::Content next{0, jsondetail::kDead};
            uint8_t* tag = nullptr;  // the slot written, for a releasing walk
            uint64_t* payload = nullptr;
            JsonMember* member = nullptr;
            // Room for a separator, an indent, a colon and any scalar but a string.
            m_out.Ensure(m_frames.size() + 8 + kNumberRoom);
            if (frame.tag == jsondetail::kObject) {
                const CMyJsonObj& object = *static_cast<const CMyJsonObj*>(frame.container);
                while (frame.next < object.m_size && object.m_members[frame.next].GetTag() == jsondetail::kDead) {
                    if (kReleasing) DropKey(object.m_members[frame.next]);
                    ++frame.next;
                }
                if (frame.next < object.m_size) {
                    member = &object.m_members[frame.next++];
                    Separator(frame);
                    WriteKey(m_out, *member);
                    if (kReleasing) DropKey(*member);
                    m_out.Ensure(2 + kNumberRoom);
                    if (m_pretty) m_out.Put(": ", 2);
                    else m_out.Put(':');
                    next = JsonTree::Resolve(member->GetTag(), member->payload);
                }
            } else {
                JsonArrBlock* block = const_cast<JsonArrBlock*>(static_cast<const JsonArrBlock*>(frame.container));
                if (block && frame.next < block->size) {
                    Separator(frame);
                    tag = &block->Tags()[frame.next];
                    payload = &block->Payloads()[frame.next];
                    next = JsonTree::Resolve(*tag, *payload);
                    ++frame.next;
                }
            }
            switch (next.tag) {
                case jsondetail::kNull: m_out.Put("null", 4); break;
                case jsondetail::kBool:
                    if (next.payload) m_out.Put("true", 4);
                    else m_out.Put("false", 5);
                    break;
                case jsondetail::kInteger: WriteInteger(m_out, static_cast<int64_t>(next.payload)); break;
                case jsondetail::kNumber: WriteNumber(m_out, jsondetail::ToDouble(next.payload)); break;
                case jsondetail::kShortString: WriteShortString(m_out, next.payload); break;
                case jsondetail::kString: {
                    const JsonStrBlock* text = jsondetail::ToPointer<JsonStrBlock>(next.payload);
                    WriteString(m_out, text->Text(), text->length);
                    break;
                }
                case jsondetail::kObject:
                case jsondetail::kArray:
                    Open(next.tag, jsondetail::ToPointer<const void>(next.payload), kReleasing);
                    // Taken out only once its frame is pushed: a failed push leaves it in place.
                    if (kReleasing) member ? OnMember<TakeOut>(*member) : TakeOut(*tag, *payload);
                    continue;
                default: Close(); continue;  // no member or element left
            }
            // A scalar or string just written.
            if (kReleasing) member ? OnMember<ReleaseWritten>(*member) : ReleaseWritten(*tag, *payload);
        }
        m_out.Finish();
    }

    void Open(uint8_t tag, const void* container, bool owned) {
        m_frames.push_back({container, tag, false, owned, 0});
        m_out.Put(tag == jsondetail::kObject ? '{' : '[');
    }
    void Close() {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        if (m_pretty && frame.any) Indent();
        m_out.Put(frame.tag == jsondetail::kObject ? '}' : ']');
        if (frame.owned) ReleaseClosed(frame);
    }
    void Separator(Frame& frame) {
        if (frame.any) m_out.Put(',');
        frame.any = true;
        if (m_pretty) Indent();
    }
    // A new line, then one tab per open container (room made by the caller).
    void Indent() {
        const size_t depth = m_frames.size();
        char* cursor = m_out.Cursor();
        *cursor = '\n';
        std::memset(cursor + 1, '\t', depth);
        m_out.Cursor() = cursor + 1 + depth;
    }

    // --- releasing walk --------------------------------------------------------------------

    // A written key goes at once; the member keeps an empty inline key.
    static void DropKey(JsonMember& member) noexcept {
        if (!member.HeapKey()) return;
        member.FreeKey();
        const uint8_t tag = member.GetTag();
        std::memset(member.key, 0, sizeof member.key);
        member.bits = tag;
    }
    // A handed-out value around a written scalar or string, or around a container opened,
    // goes with the document as it would at the end: its content comes back, the slot holds
    // null.
    static jsondetail::Content Empty(uint8_t& tag, uint64_t& payload) noexcept {
        jsondetail::Content content{payload, tag};
        tag = jsondetail::kNull;
        payload = 0;
        if (content.tag == jsondetail::kValue) {
            CMyJsonValue* value = jsondetail::ToPointer<CMyJsonValue>(content.payload);
            content = JsonTree::Of(*value);
            JsonTree::Set(*value, {0, jsondetail::kNull});
            delete value;
        }
        return content;
    }
    // An opened container leaves its slot; its frame owns it from now on.
    static void TakeOut(uint8_t& tag, uint64_t& payload) noexcept { Empty(tag, payload); }
    // A written scalar or string goes.
    static void ReleaseWritten(uint8_t& tag, uint64_t& payload) noexcept {
        const jsondetail::Content content = Empty(tag, payload);
        if (content.tag == jsondetail::kString) JsonStrBlock::Free(jsondetail::ToPointer<JsonStrBlock>(content.payload));
    }
    template <void (*kEmpty)(uint8_t&, uint64_t&)>
    static void OnMember(JsonMember& member) noexcept {
        uint8_t tag = member.GetTag();
        kEmpty(tag, member.payload);
        member.SetTag(tag);
    }
    // A closed container owns nothing any more but its own storage (and an object's index).
    // Once 16 MiB of text were written since the last time, the allocator hands the freed
    // pages back, so that the document shrinks about as fast as its text grows. Each handing
    // back walks the heap's free blocks; more often cost measurable time (4 MiB: 3.5 % of a
    // 50 MB tile's run) without lowering the run's peak, which is then the loading. Text
    // written in blocks takes the freed memory itself: handed back, it would only be faulted
    // in again by the next blocks (8 % of a 50 MB tile's page faults).
    void ReleaseClosed(const Frame& frame) noexcept {
        if (frame.tag == jsondetail::kObject) {
            CMyJsonObj* object = static_cast<CMyJsonObj*>(const_cast<void*>(frame.container));
            object->m_size = 0;
            delete object;
        } else {
            JsonArrBlock::Free(static_cast<JsonArrBlock*>(const_cast<void*>(frame.container)));
        }
        const size_t written = m_out.Written();
        if (m_out.InBlocks() || written - m_trimmedAt < kTrimStep) return;
        m_trimmedAt = written;
        ReturnFreedPages();
    }

    OutBuffer m_out;
    bool m_pretty;
    size_t m_trimmedAt = 0;
    std::vector<Frame> m_frames;
};

namespace {

// Pretty text is larger by its indentation; a tenth more covers compact growth in steps.
size_t GuessedLength(size_t loaded, bool pretty) { return loaded + loaded / (pretty ? 2 : 10); }

}  // namespace

void CMyJsonObj::CreateJson(bool pretty, std::string& out) const {
    JsonWriter writer(out, pretty, GuessedLength(m_extra ? m_extra->loadedSize : 0, pretty));
    writer.WriteDocument(*this);
}

void CMyJsonObj::AppendJson(bool pretty, std::vector<unsigned char>& out) const {
    JsonWriter writer(out, pretty, GuessedLength(m_extra ? m_extra->loadedSize : 0, pretty));
    writer.WriteDocument(*this);
}

namespace {

// Empties a document written by a releasing writer, also when writing throws. Handing the
// pages back pays only for a large document. For a small one it is all cost: malloc_trim
// walks and locks every thread's heap, and the tiles of a tileset run, each written this way
// on one of many threads, queued on it (a third of the speed-up lost).
struct ClearAtEnd {
    CMyJsonObj& document;
    const std::vector<unsigned char>& out;
    const size_t start;
    const std::vector<std::vector<unsigned char>>* more;
    ~ClearAtEnd() {
        document.Clear();
        size_t written = out.size() - start;
        if (more) {
            for (const std::vector<unsigned char>& block : *more) written += block.size();
        }
        if (written >= kTrimStep) ReturnFreedPages();
    }
};

}  // namespace

void CMyJsonObj::AppendJsonReleasing(std::vector<unsigned char>& out) {
    ClearAtEnd clearAtEnd{*this, out, out.size(), nullptr};
    JsonWriter writer(out, false, GuessedLength(m_extra ? m_extra->loadedSize : 0, false));
    writer.WriteDocumentReleasing(*this);
}

void CMyJsonObj::AppendJsonReleasing(std::vector<unsigned char>& out, std::vector<std::vector<unsigned char>>& more) {
    ClearAtEnd clearAtEnd{*this, out, out.size(), &more};
    JsonWriter writer(out, more);
    writer.WriteDocumentReleasing(*this);
}

CKLString CMyJsonObj::CreateJson(bool pretty) const {
    std::string text;
    CreateJson(pretty, text);
    return CKLString(std::move(text));
}
