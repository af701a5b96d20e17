/*
 * Replaces meshopt-compressed buffer views with their decoded bytes. For each view, the extension
 * is found, its fields are read and checked against the view and the body, the stream is decoded
 * into a new block, and then the view is edited and the block recorded on the appended list. The
 * checks run in a fixed order, because later ones rely on the ranges that earlier ones establish.
 * The first view that fails ends the walk.
 */
#include <meshoptimizer.h>

#include <cstring>
#include <memory>
#include <string>

#include "geometry/Geometry.h"
#include "json/Lookup.h"
#include "messages/Messages.h"

namespace {

// The order matters: a view that carries both is decoded from the first one found.
const char* const kExtensionNames[] = {"EXT_meshopt_compression", "KHR_meshopt_compression"};

enum class Mode { Attributes, Triangles, Indices };
enum class Filter { None, Octahedral, Quaternion, Exponential };

// What one view's extension says, read and checked before anything is allocated.
struct CompressedView {
    // Points into kExtensionNames, so it outlives the extension object and can still name the
    // member to delete.
    const char* extension = nullptr;
    Mode mode = Mode::Attributes;
    Filter filter = Filter::None;
    uint64_t count = 0;
    uint64_t stride = 0;
    // Borrowed from the body, not owned; set once the range has been checked.
    const unsigned char* bytes = nullptr;
    uint64_t length = 0;
};

// The extension object of the view and its name, or null.
const CMyJsonObj* FindExtension(const CMyJsonObj& view, const char*& name) {
    const CMyJsonObj* extensions = MemberObject(view, "extensions");
    for (const char* candidate : kExtensionNames) {
        if (const CMyJsonObj* extension = MemberObject(extensions, candidate)) {
            name = candidate;
            return extension;
        }
    }
    return nullptr;
}

// A whole number in [0, 2^32) into `number`.
bool ReadCount(const CMyJsonObj& object, const char* key, uint64_t& number) {
    const CMyJsonValue* value = MemberNumber(object, key);
    if (!value) return false;
    const double real = value->ValueNumber();
    // The negated comparison also refuses NaN. The range is tested before the cast, because
    // converting an out-of-range double to an integer is undefined. A fraction fails the last
    // test: 2.5 becomes 2, which differs.
    if (!(real >= 0) || real > 4294967295.0 || static_cast<double>(static_cast<uint64_t>(real)) != real) return false;
    number = static_cast<uint64_t>(real);
    return true;
}

// Mode and filter names into the view; `unsupported` names what this decoder does not know.
bool ReadModeAndFilter(const CMyJsonObj& extension, CompressedView& view, std::string& unsupported) {
    const std::string mode = MemberString(extension, "mode") ? MemberString(extension, "mode") : "";
    const std::string filter = MemberString(extension, "filter") ? MemberString(extension, "filter") : "NONE";
    if (mode == "ATTRIBUTES") view.mode = Mode::Attributes;
    else if (mode == "TRIANGLES") view.mode = Mode::Triangles;
    else if (mode == "INDICES") view.mode = Mode::Indices;
    else unsupported = "mode \"" + mode + "\"";
    // A missing filter was read as "NONE" above. When the mode is already unknown, its complaint
    // is kept and an unknown filter adds nothing.
    if (filter == "NONE") view.filter = Filter::None;
    else if (filter == "OCTAHEDRAL") view.filter = Filter::Octahedral;
    else if (filter == "QUATERNION") view.filter = Filter::Quaternion;
    else if (filter == "EXPONENTIAL") view.filter = Filter::Exponential;
    else if (unsupported.empty()) unsupported = "filter \"" + filter + "\"";
    return unsupported.empty();
}

// The strides the codecs and filters take (the library only asserts them).
const char* StrideProblem(const CompressedView& view) {
    // The result is the name of the member to blame, for use in the message, or null when the
    // combination suits the decoder.
    const uint64_t s = view.stride;
    if (view.mode != Mode::Attributes) {
        // Index streams decode to 2- or 4-byte integers and take no filter. Triangles come in
        // threes: a count of 10 leaves 1 over and is refused.
        if (s != 2 && s != 4) return "byteStride";
        if (view.filter != Filter::None) return "filter";
        if (view.mode == Mode::Triangles && view.count % 3 != 0) return "count";
        return nullptr;
    }
    // Vertex strides are multiples of 4 up to 256: 12 passes, 14 does not.
    if (s == 0 || s > 256 || s % 4 != 0) return "byteStride";
    // The octahedral filter works on four 8-bit or four 16-bit components, the quaternion filter
    // on four 16-bit ones, hence these sizes.
    if (view.filter == Filter::Octahedral && s != 4 && s != 8) return "filter";
    if (view.filter == Filter::Quaternion && s != 8) return "filter";
    return nullptr;
}

// The version nibble each codec writes after its marker.
bool KnownEncoding(const CompressedView& view, int& version) {
    if (view.length == 0) return false;
    // The high nibble identifies the codec and the low one its version: 0xE1 is a triangle stream
    // of version 1 and passes, while 0xA1 is a vertex stream of version 1 and is refused.
    const unsigned char header = view.bytes[0];
    version = header & 0x0F;
    switch (view.mode) {
        case Mode::Attributes: return (header & 0xF0) == 0xA0 && version == 0;
        case Mode::Triangles: return (header & 0xF0) == 0xE0 && version <= 1;
        case Mode::Indices: return (header & 0xF0) == 0xD0 && version == 0;
    }
    return false;
}

// The caller sets `out.extension` beforehand, since the messages here use it. `out` is fit for
// decoding only when this returns true.
bool ReadCompressedView(const CMyJsonObj& view, const CMyJsonObj& extension, const BinaryBody& body,
                        CompressedView& out, const char* id, CKLString& message) {
    std::string unsupported;
    if (!ReadModeAndFilter(extension, out, unsupported)) {
        message.Format(kMsgMeshoptUnsupported, id, out.extension, unsupported.c_str());
        return false;
    }
    uint64_t offset = 0, buffer = 0, viewLength = 0;
    // An absent "byteOffset" means 0; one that is present but not a whole number is refused.
    const bool hasOffset = !MemberValue(extension, "byteOffset") || ReadCount(extension, "byteOffset", offset);
    // Buffer 0 is required because the compressed bytes are taken from `body`.
    if (!ReadCount(extension, "buffer", buffer) || buffer != 0 || !hasOffset ||
        !ReadCount(extension, "byteLength", out.length) || !ReadCount(extension, "count", out.count) ||
        !ReadCount(extension, "byteStride", out.stride) || !ReadCount(view, "byteLength", viewLength)) {
        message.Format(kMsgMeshoptViewInvalid, id, out.extension, "buffer, byteOffset, byteLength, byteStride, count");
        return false;
    }
    if (const char* problem = StrideProblem(out)) {
        message.Format(kMsgMeshoptViewInvalid, id, out.extension, problem);
        return false;
    }
    // The product cannot overflow: the count is below 2^32 and StrideProblem has limited the
    // stride to 256, so it stays below 2^40.
    if (out.count * out.stride != viewLength) {
        message.Format(kMsgMeshoptViewInvalid, id, out.extension, "count * byteStride != bufferView byteLength");
        return false;
    }
    // Written as a subtraction after the offset is tested, so the remainder is not negative and no
    // sum can overflow. In a body of 100 bytes, offset 90 with length 20 fails because only 10
    // remain.
    if (offset > body.m_nLength || out.length > body.m_nLength - offset || !body.m_pData) {
        message.Format(kMsgMeshoptViewInvalid, id, out.extension, "byteOffset + byteLength > buffer");
        return false;
    }
    // No codec packs more than 256 decoded bytes into one compressed byte: a larger claim is
    // refused before it allocates anything.
    if (viewLength > 256 * out.length) {
        // Ten compressed bytes, for instance, may stand for at most 2560 decoded ones.
        message.Format(kMsgMeshoptViewInvalid, id, out.extension, "byteLength");
        return false;
    }
    // KnownEncoding reads the first byte through this pointer, so the range check has to come
    // first.
    out.bytes = body.m_pData + offset;
    int version = 0;
    if (!KnownEncoding(out, version)) {
        CKLString what;
        what.Format("encoding version %d", version);
        message.Format(kMsgMeshoptUnsupported, id, out.extension, what.GetString());
        return false;
    }
    return true;
}

// `destination` must hold count * stride bytes. The library's decoders return 0 on success.
bool DecodeInto(const CompressedView& view, unsigned char* destination) {
    const size_t count = static_cast<size_t>(view.count), stride = static_cast<size_t>(view.stride);
    const size_t length = static_cast<size_t>(view.length);
    switch (view.mode) {
        case Mode::Triangles: return meshopt_decodeIndexBuffer(destination, count, stride, view.bytes, length) == 0;
        case Mode::Indices: return meshopt_decodeIndexSequence(destination, count, stride, view.bytes, length) == 0;
        case Mode::Attributes: break;
    }
    // Filters rewrite the decoded vertices in place and report no failure, so they run after a
    // successful decode.
    if (meshopt_decodeVertexBuffer(destination, count, stride, view.bytes, length) != 0) return false;
    switch (view.filter) {
        case Filter::Octahedral: meshopt_decodeFilterOct(destination, count, stride); break;
        case Filter::Quaternion: meshopt_decodeFilterQuat(destination, count, stride); break;
        case Filter::Exponential: meshopt_decodeFilterExp(destination, count, stride); break;
        case Filter::None: break;
    }
    return true;
}

bool DecodeView(CMyJsonObj& view, const char* id, const BinaryBody& body, AppendedDataList& list,
                CKLString& message) {
    CompressedView compressed;
    const CMyJsonObj* extension = FindExtension(view, compressed.extension);
    if (!extension) return true;
    if (!ReadCompressedView(view, *extension, body, compressed, id, message)) return false;
    const uint64_t decoded = compressed.count * compressed.stride;
    // The appended record stores its length as an int32_t.
    if (decoded > INT32_MAX) {
        message.Format(kMsgMeshoptViewInvalid, id, compressed.extension, "byteLength");
        return false;
    }
    // An empty view skips the decoder but is still edited and recorded below, with length 0.
    std::unique_ptr<unsigned char[]> block(new unsigned char[decoded == 0 ? 1 : static_cast<size_t>(decoded)]);
    if (decoded > 0 && !DecodeInto(compressed, block.get())) {
        message.Format(kMsgMeshoptDecodeFailed, id, compressed.extension);
        return false;
    }
    // The view is edited only from here on, when nothing can fail any more, so a refused view
    // keeps its extension and offset.
    CMyJsonObj* extensions = MemberObject(view, "extensions");
    extensions->DelItem(compressed.extension);
    if (extensions->ValueCount() == 0) view.DelItem("extensions");
    // Told apart from the views of the body by lacking it; the rebuild writes the new one.
    view.DelItem("byteOffset");
    // The record takes the block and refers to the existing view. Its identifier stays the same,
    // so accessors that name it need no change.
    auto* record = new AppendedData(id, &view, block.release(), static_cast<int32_t>(decoded));
    record->m_bKeepByteStride = true;
    list.Append(record);
    return true;
}

}  // namespace

bool DecodeMeshoptViews(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& message) {
    CMyJsonObj* views = MemberObject(document, "bufferViews");
    for (int i = 0; views && i < views->ValueCount(); ++i) {
        CMyJsonObj* view = views->ItemObj(i);
        // DecodeView edits a view but adds or removes none, so the index walk stays valid. Entries
        // that are not objects are skipped.
        if (view && !DecodeView(*view, views->ItemKey(i), body, list, message)) return false;
    }
    return true;
}
