/*
 * Reads one subtree of an implicit tileset, either plain JSON or a binary container, and turns its
 * availability members into constants or into pointers at packed bits. ReadSubtree loads the file,
 * SplitSubtreeFile finds the JSON and the binary chunk, and ReadAvailabilities works out how many
 * bits each availability needs and fetches them through buffer views and buffers. The bits are not
 * copied: the Availability records point into byte vectors that end up in Subtree::m_buffers, so
 * they are valid only as long as those vectors live. MortonIndex gives the order of nodes within
 * one level.
 */
#include <cstring>

#include "json/Lookup.h"
#include "tiles/Tiles.h"
#include "uri/Uri.h"
#include "tileset/Implicit.h"
#include "tileset/Tileset.h"

namespace {

constexpr uint64_t kSubtreeHeaderLength = 24;
constexpr uint32_t kSubtreeMagic = 0x74627573;  // "subt" read as little-endian

// The low word comes first, whatever the byte order of the machine: words 5 and 1 give 5 + 2^32.
// Eight bytes must be readable at `bytes`.
uint64_t ReadUint64(const unsigned char* bytes) {
    return static_cast<uint64_t>(ReadUint32(bytes)) | static_cast<uint64_t>(ReadUint32(bytes + 4)) << 32;
}

// A non-negative integer member that a double holds exactly; false when absent or not one.
bool MemberCount(const CMyJsonObj* object, const char* key, uint64_t& value) {
    const CMyJsonValue* number = MemberNumber(object, key);
    if (number == nullptr) return false;
    const double d = number->ValueNumber();
    // The range is tested before the cast, because converting a negative or too large double to an
    // integer is undefined. `!(d >= 0)` also catches NaN, and the last comparison refuses
    // fractions: 2.5 becomes 2 and differs.
    if (!(d >= 0) || d > 9007199254740992.0 || d != static_cast<double>(static_cast<uint64_t>(d))) return false;
    value = static_cast<uint64_t>(d);
    return true;
}

// The parts of a subtree file and what has been read of its buffers.
struct SubtreeFile {
    std::string m_strPath;
    CMyJsonObj m_json;
    std::vector<unsigned char> m_bytes;
    // Meaningful only when m_bBinary is set, as is the length below.
    uint64_t m_nBinaryOffset = 0;  // where the binary chunk starts in m_bytes
    uint64_t m_nBinaryLength = 0;  // 0 for a JSON subtree
    bool m_bBinary = false;
};

// Expects m_bytes to be filled and sets the other members. A file without the magic number is
// taken as JSON from its first byte to its last, and one shorter than four bytes is never tested
// for it.
bool SplitSubtreeFile(SubtreeFile& file, std::string& error) {
    const std::vector<unsigned char>& bytes = file.m_bytes;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    uint64_t jsonLength = bytes.size();
    if (bytes.size() >= 4 && ReadUint32(bytes.data()) == kSubtreeMagic) {
        if (bytes.size() < kSubtreeHeaderLength) {
            error = "its header is cut short";
            return false;
        }
        if (ReadUint32(bytes.data() + 4) != 1) {
            error = "its version is " + std::to_string(ReadUint32(bytes.data() + 4)) + ", not 1";
            return false;
        }
        jsonLength = ReadUint64(bytes.data() + 8);
        const uint64_t binaryLength = ReadUint64(bytes.data() + 16);
        const uint64_t room = bytes.size() - kSubtreeHeaderLength;
        // The second test subtracts instead of adding the two lengths, since a sum of declared
        // 64-bit values could wrap around and pass. With 100 bytes of room, 60 of JSON leave 40,
        // so 50 binary bytes are refused. Bytes left over after both parts are accepted.
        if (jsonLength > room || binaryLength > room - jsonLength) {
            error = "it declares " + std::to_string(jsonLength) + " bytes of JSON and " + std::to_string(binaryLength) +
                    " binary bytes but holds " + std::to_string(room) + " after its header";
            return false;
        }
        text += kSubtreeHeaderLength;
        file.m_bBinary = true;
        // The binary chunk follows the JSON directly: 80 bytes of JSON put it at 24 + 80 = 104.
        file.m_nBinaryOffset = kSubtreeHeaderLength + jsonLength;
        file.m_nBinaryLength = binaryLength;
    }
    if (!file.m_json.Load(text, static_cast<size_t>(jsonLength))) {
        error = "its JSON is not valid: " + file.m_json.GetErrMsg().Bytes();
        return false;
    }
    return true;
}

// The bytes of buffer `index`: the binary chunk for a buffer without URI in a binary
// subtree, else the external file. Each buffer is read once.
bool LoadBuffer(const FileAccess& files, SubtreeFile& file, uint64_t index, Subtree& subtree,
                std::vector<int64_t>& loaded, const unsigned char*& data, uint64_t& length, std::string& error) {
    const CMyJsonValue* buffers = MemberArray(file.m_json, "buffers");
    // The index is compared with INT32_MAX before it is narrowed, or a huge value could turn into
    // the index of another buffer.
    const CMyJsonObj* buffer =
        buffers && index <= INT32_MAX ? ObjectOf(buffers->ValueArrItem(static_cast<int>(index))) : nullptr;
    uint64_t declared = 0;
    if (buffer == nullptr || index > INT32_MAX || !MemberCount(buffer, "byteLength", declared)) {
        error = "buffer " + std::to_string(index) + " does not exist or has no byteLength";
        return false;
    }
    std::string uri;
    if (!MemberText(buffer, "uri", uri)) {
        // Only buffer 0 of a binary subtree may go without a URI. It may be shorter than the
        // chunk, which can end in padding, but not longer.
        if (!file.m_bBinary || index != 0 || declared > file.m_nBinaryLength) {
            error = "buffer " + std::to_string(index) + " has no URI and " +
                    (file.m_bBinary && index == 0 ? "is longer than the binary chunk" : "is not the binary chunk");
            return false;
        }
        data = file.m_bytes.data() + file.m_nBinaryOffset;
        length = declared;
        return true;
    }
    // `loaded` maps a buffer's index to its place in m_buffers, with -1 for one not read yet. If
    // buffer 2 is the first one needed, it becomes {-1, -1, 0}.
    if (loaded.size() <= index) loaded.resize(static_cast<size_t>(index) + 1, -1);
    if (loaded[index] < 0) {
        std::string relative;
        std::filesystem::path located;
        std::vector<unsigned char> bytes;
        if (!ResolveRelativeUri(uri, RelativeDirOf(file.m_strPath), kTilesetRootName, relative, error) ||
            !files.Locate(relative, located, error) || !files.Read(located, bytes, error, kMaxModelLength))
            return false;
        // A file longer than declared is accepted, but the caller is told only the declared
        // length, so views cannot reach the rest.
        if (bytes.size() < declared) {
            error = "buffer " + std::to_string(index) + " declares " + std::to_string(declared) + " bytes but " +
                    PrintableText(uri) + " holds " + std::to_string(bytes.size());
            return false;
        }
        // The place is noted before the push, when the size still equals the index the new vector
        // will get.
        loaded[index] = static_cast<int64_t>(subtree.m_buffers.size());
        subtree.m_buffers.push_back(std::move(bytes));
    }
    // This pointer survives later pushes: when m_buffers grows, the inner vectors are moved and
    // keep their storage.
    data = subtree.m_buffers[static_cast<size_t>(loaded[index])].data();
    length = declared;
    return true;
}

// Serves all the availabilities of one subtree. They share m_loaded, so a buffer holding both tile
// and content bits is read from disk once.
struct AvailabilityReader {
    const FileAccess& m_files;
    SubtreeFile& m_file;
    Subtree& m_subtree;
    std::vector<int64_t> m_loaded;

    // `what` names the availability in messages; `bits` is how many it must cover.
    bool Read(const CMyJsonObj* object, const char* what, uint64_t bits, Availability& out, std::string& error) {
        if (object == nullptr) {
            error = std::string("its ") + what + " is missing or not an object";
            return false;
        }
        uint64_t value = 0;
        // A constant wins over a bitstream when both are given, and no buffer is touched for it.
        if (MemberCount(object, "constant", value)) {
            if (value > 1) {
                error = std::string("its ") + what + " constant is neither 0 nor 1";
                return false;
            }
            out = Availability{true, value == 1, nullptr, 0};
            return true;
        }
        uint64_t view = 0;
        // Either member name may hold the index of the buffer view; `bitstream` is tried first.
        if (!MemberCount(object, "bitstream", view) && !MemberCount(object, "bufferView", view)) {
            error = std::string("its ") + what + " has neither a constant nor a bitstream";
            return false;
        }
        return ReadView(view, what, bits, out, error);
    }

    bool ReadView(uint64_t index, const char* what, uint64_t bits, Availability& out, std::string& error) {
        const CMyJsonValue* views = MemberArray(m_file.m_json, "bufferViews");
        const CMyJsonObj* view = views && index <= INT32_MAX ? ObjectOf(views->ValueArrItem(static_cast<int>(index)))
                                                             : nullptr;
        uint64_t buffer = 0, offset = 0, length = 0;
        // byteOffset is optional and stays 0 when absent, but a number there that is not a whole,
        // non-negative count makes the view malformed.
        if (view == nullptr || !MemberCount(view, "buffer", buffer) || !MemberCount(view, "byteLength", length) ||
            (MemberNumber(view, "byteOffset") != nullptr && !MemberCount(view, "byteOffset", offset))) {
            error = std::string("the buffer view of its ") + what + " does not exist or is malformed";
            return false;
        }
        const unsigned char* data = nullptr;
        uint64_t bufferLength = 0;
        if (!LoadBuffer(m_files, m_file, buffer, m_subtree, m_loaded, data, bufferLength, error)) return false;
        // The offset is checked first so that the subtraction cannot go below zero. In a buffer of
        // 16 bytes, offset 8 with length 9 is refused because only 8 remain.
        if (offset > bufferLength || length > bufferLength - offset) {
            error = std::string("the buffer view of its ") + what + " leaves its buffer";
            return false;
        }
        // Rounds the bits up to whole bytes: 21 bits need 2 + 1 = 3 bytes, 64 bits need exactly 8.
        // A longer view is accepted.
        if (length < bits / 8 + (bits % 8 != 0 ? 1 : 0)) {
            error = std::string("its ") + what + " bitstream holds " + std::to_string(length) + " bytes, fewer than its " +
                    std::to_string(bits) + " bits";
            return false;
        }
        out = Availability{false, false, data + offset, bits};
        return true;
    }
};

// The metadata a subtree may carry, which has no explicit form.
// The files the subtree's buffers name, read or not: a viewer of the subtree would fetch them.
void NoteBufferFiles(const SubtreeFile& file, Subtree& subtree) {
    const CMyJsonValue* buffers = MemberArray(file.m_json, "buffers");
    for (int i = 0; buffers != nullptr && i < buffers->ValueArrLength(); ++i) {
        // `error` is discarded: a URI that does not resolve is left out of the list, and it does
        // not fail a subtree whose availabilities were read without that buffer.
        std::string uri, relative, error;
        if (MemberText(ObjectOf(buffers->ValueArrItem(i)), "uri", uri) &&
            ResolveRelativeUri(uri, RelativeDirOf(file.m_strPath), kTilesetRootName, relative, error))
            subtree.m_files.push_back(relative);
    }
}

// Records only the names of the members found, for the caller to report; their contents are not
// read.
void NoteDroppedMetadata(const CMyJsonObj& json, Subtree& subtree) {
    for (const char* key : {"tileMetadata", "contentMetadata", "subtreeMetadata", "propertyTables"}) {
        if (json.Has(key)) subtree.m_dropped.push_back(key);
    }
    if (const CMyJsonObj* extensions = MemberObject(json, "extensions")) {
        if (extensions->Has("3DTILES_metadata")) subtree.m_dropped.push_back("3DTILES_metadata");
    }
}

bool ReadAvailabilities(const FileAccess& files, SubtreeFile& file, unsigned childCount, unsigned levels,
                        size_t contentCount, Subtree& subtree, std::string& error) {
    // `children` ends as the number of nodes one level below the subtree, and `tiles` is the sum
    // of the geometric series over its own levels. A quadtree with 3 levels has 4^3 = 64 child
    // subtrees and (64 - 1) / 3 = 1 + 4 + 16 = 21 tiles. childCount must be above 1 for the
    // division.
    uint64_t children = 1;
    for (unsigned i = 0; i < levels; ++i) children *= childCount;
    const uint64_t tiles = (children - 1) / (childCount - 1);
    AvailabilityReader reader{files, file, subtree, {}};
    if (!reader.Read(MemberObject(file.m_json, "tileAvailability"), "tileAvailability", tiles, subtree.m_tiles, error))
        return false;
    subtree.m_contents.assign(contentCount, Availability{});
    const CMyJsonValue* contents = MemberValue(file.m_json, "contentAvailability");
    for (size_t i = 0; contents != nullptr && i < contentCount; ++i) {
        // A single object in place of an array describes content 0 alone. A content without an
        // entry keeps its default Availability and is no error, while tile and child subtree
        // availability must both be present.
        const CMyJsonObj* entry = contents->IsObj() ? (i == 0 ? contents->ValueObj() : nullptr)
                                                    : ObjectOf(contents->ValueArrItem(static_cast<int>(i)));
        if (entry == nullptr) continue;
        if (!reader.Read(entry, "contentAvailability", tiles, subtree.m_contents[i], error)) return false;
    }
    // Child subtrees take one bit for each node of the level below, 64 in the example above, not
    // the 21 of the tiles.
    if (!reader.Read(MemberObject(file.m_json, "childSubtreeAvailability"), "childSubtreeAvailability", children,
                     subtree.m_childSubtrees, error))
        return false;
    NoteDroppedMetadata(file.m_json, subtree);
    return true;
}

}  // namespace

// Interleaves the bits of the coordinates, x lowest, then y, then z for octrees. With 2 levels in
// a quadtree, x = 3 and y = 1 give 1 + 2 from the lowest bits and 4 from the next, so 7.
// Coordinate bits at or above `levels` are ignored.
uint64_t MortonIndex(unsigned childCount, unsigned levels, uint64_t x, uint64_t y, uint64_t z) {
    const unsigned axes = childCount == 8 ? 3 : 2;
    uint64_t index = 0;
    for (unsigned bit = 0; bit < levels; ++bit) {
        index |= (x >> bit & 1) << (bit * axes);
        index |= (y >> bit & 1) << (bit * axes + 1);
        if (axes == 3) index |= (z >> bit & 1) << (bit * axes + 2);
    }
    return index;
}

// Everything is gathered in `read` and moved to `subtree` only at the end, so a failure leaves the
// caller's object as it was. The steps rely on their order: the bytes must be split before an
// availability can refer to the binary chunk.
bool ReadSubtree(const FileAccess& files, const std::string& relativePath, unsigned childCount, unsigned subtreeLevels,
                 size_t contentCount, Subtree& subtree, std::string& error) {
    SubtreeFile file;
    file.m_strPath = relativePath;
    std::filesystem::path located;
    Subtree read;
    std::string reason;
    if (!files.Locate(relativePath, located, reason) || !files.Read(located, file.m_bytes, reason, kMaxModelLength) ||
        !SplitSubtreeFile(file, reason) ||
        !ReadAvailabilities(files, file, childCount, subtreeLevels, contentCount, read, reason)) {
        error = "subtree " + PrintableText(relativePath) + ": " + reason;
        return false;
    }
    // Bitstreams in the binary chunk point into the file's bytes: they move with the vector.
    if (file.m_bBinary) read.m_buffers.push_back(std::move(file.m_bytes));
    // The subtree file itself comes first in the list, followed by the files its buffers name.
    read.m_files.push_back(relativePath);
    NoteBufferFiles(file, read);
    subtree = std::move(read);
    return true;
}
