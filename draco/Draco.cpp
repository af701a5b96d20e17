#include "draco/Draco.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "draco/DracoStreamGuard.h"
#include "json/Lookup.h"
#include "messages/Messages.h"

namespace {

constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
// Record lengths and "byteLength" are signed 32-bit.
constexpr uint64_t kMaxBlockBytes = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// What ReadDracoExtension found on a compressed primitive; all held by the document.
struct DracoPrimitive {
    CMyJsonObj* indexAccessor = nullptr;
    CMyJsonObj* attributes = nullptr;           // the primitive's "attributes"
    CMyJsonObj* extensionAttributes = nullptr;  // the extension's "attributes"
    int32_t bufferView = 0;
};

enum class DracoExtension { NotCompressed, Failed, Found };

// The decoded mesh between decoding and writing. Owns every block until it passes to a
// record; whatever is left (an attribute that no member names) goes with it.
struct DecodedDracoMesh {
    int32_t vertexCount = 0;
    std::vector<int32_t> codes;                            // one per unique id
    std::vector<std::unique_ptr<unsigned char[]>> blocks;  // vertexCount x element size of codes[k]
    bool indices16 = false;
    int32_t indexCount = 0;
    std::unique_ptr<unsigned char[]> indexBlock;
    uint32_t smallestIndex = 0;  // bounds of the indices, when indexCount > 0
    uint32_t largestIndex = 0;
};

uint64_t BlockBytes(int32_t vertexCount, int32_t code) {
    return static_cast<uint64_t>(vertexCount) * DracoFormatElementSize(code);
}


// ---- Accessor bounds ----

template <typename T>
void FindBounds(const unsigned char* data, int32_t count, int components, double* smallest, double* largest) {
    bool seen[4] = {false, false, false, false};
    for (int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < components; ++c) {
            T value;
            std::memcpy(&value, data + (static_cast<uint64_t>(i) * components + c) * sizeof(T), sizeof(T));
            const double number = static_cast<double>(value);
            // JSON has no NaN or infinity; such values cannot bound anything.
            if (!std::isfinite(number)) continue;
            if (!seen[c] || number < smallest[c]) smallest[c] = number;
            if (!seen[c] || number > largest[c]) largest[c] = number;
            seen[c] = true;
        }
    }
}

CMyJsonValue* NumberArray(const double* numbers, int count, bool integral) {
    std::unique_ptr<CMyJsonValue> array(CMyJsonValue::NewArray());
    for (int c = 0; c < count; ++c) {
        array->AddValueToArr(integral ? new CMyJsonValue(static_cast<int64_t>(numbers[c]))
                                      : new CMyJsonValue(numbers[c]),
                             -1);
    }
    return array.release();
}

void ReplaceBounds(CMyJsonObj& accessor, const double* smallest, const double* largest, int components,
                   bool integral) {
    if (accessor.Has("min")) accessor.SetItem("min", NumberArray(smallest, components, integral), false, false);
    if (accessor.Has("max")) accessor.SetItem("max", NumberArray(largest, components, integral), false, false);
}

// Decoded values differ from the source's by the quantisation, so bounds that the accessor
// declares are recomputed from the elements as the accessor's "componentType" reads them.
void UpdateAttributeBounds(CMyJsonObj& accessor, const unsigned char* data, int32_t count, int components) {
    if (count <= 0 || components < 1 || components > 4) return;
    if (!accessor.Has("min") && !accessor.Has("max")) return;
    int32_t componentType = 0;
    if (!GetIntValue(accessor.Find("componentType"), componentType)) return;
    double smallest[4] = {0, 0, 0, 0};
    double largest[4] = {0, 0, 0, 0};
    switch (componentType) {
        case 5120: FindBounds<int8_t>(data, count, components, smallest, largest); break;
        case 5121: FindBounds<uint8_t>(data, count, components, smallest, largest); break;
        case 5122: FindBounds<int16_t>(data, count, components, smallest, largest); break;
        case 5123: FindBounds<uint16_t>(data, count, components, smallest, largest); break;
        case 5125: FindBounds<uint32_t>(data, count, components, smallest, largest); break;
        case 5126: FindBounds<float>(data, count, components, smallest, largest); break;
        default: return;
    }
    ReplaceBounds(accessor, smallest, largest, components, componentType != 5126);
}

// ---- Writing the decoded blocks ----

CMyJsonObj* NewBufferView(int32_t byteLength, int target) {
    std::unique_ptr<CMyJsonObj> view(new CMyJsonObj());
    view->AddItem("buffer", "binary_glTF");
    view->AddItem("byteLength", byteLength);
    view->AddItem("target", target);
    return view.release();
}

// A new buffer view under a fresh identifier and a record for `block` at the end of the list.
CKLString AppendBlock(CMyJsonObj& document, AppendedDataList& list, std::unique_ptr<unsigned char[]> block,
                      int32_t byteLength, int target) {
    CMyJsonObj* view = NewBufferView(byteLength, target);
    CKLString id;
    AddBufferView(document, id, view);
    auto record = std::make_unique<AppendedData>(id, view, nullptr, byteLength);
    record->m_pData = block.release();
    list.Append(std::move(record));
    return id;
}

// ---- Sub-steps, in the order DecodeDracoPrimitive runs them ----

// The primitive's and the extension's "attributes" name the same attributes.
bool CheckDracoAttributeNames(const CMyJsonObj& attributes, const CMyJsonObj& extensionAttributes) {
    const int count = attributes.ValueCount();
    if (count != extensionAttributes.ValueCount()) return false;
    for (int i = 0; i < count; ++i) {
        if (!extensionAttributes.Has(attributes.ItemKey(i))) return false;
    }
    return true;
}

DracoExtension ReadDracoExtension(const CMyJsonObj& document, const CMyJsonObj& primitive, DracoPrimitive& parts,
                                  CKLString& error) {
    const char* indices = MemberString(primitive, "indices");
    if (!indices) return DracoExtension::NotCompressed;
    // Checked before the extension is looked at: it holds for uncompressed primitives too.
    parts.indexAccessor = FindAccessor(document, indices);
    if (!parts.indexAccessor) {
        error.Format(kMsgDracoIndexAccessorMissing, indices);
        return DracoExtension::Failed;
    }
    parts.attributes = MemberObject(primitive, "attributes");
    if (!parts.attributes) return DracoExtension::NotCompressed;
    const CMyJsonObj* extension = MemberObject(MemberObject(primitive, "extensions"), "KHR_draco_mesh_compression");
    if (!extension) return DracoExtension::NotCompressed;
    parts.extensionAttributes = MemberObject(extension, "attributes");
    if (!parts.extensionAttributes) {
        error = kMsgDracoExtensionAttributesMissing;
        return DracoExtension::Failed;
    }
    if (!CheckDracoAttributeNames(*parts.attributes, *parts.extensionAttributes)) {
        error = kMsgDracoAttributeNamesMismatch;
        return DracoExtension::Failed;
    }
    if (!GetIntValue(extension->Find("bufferView"), parts.bufferView)) {
        error = kMsgDracoBufferViewMissing;
        return DracoExtension::Failed;
    }
    return DracoExtension::Found;
}

bool AcceptsDataType(int32_t componentType, int32_t dataType) {
    switch (componentType) {
        case 5120:
        case 5121: return dataType == kDracoInt8 || dataType == kDracoUint8;
        case 5122:
        case 5123: return dataType == kDracoInt16 || dataType == kDracoUint16;
        case 5125: return dataType == kDracoInt32 || dataType == kDracoUint32;
        case 5126: return dataType == kDracoFloat32;
        default: return false;
    }
}

// Each member of the extension's "attributes" names a decoded attribute whose format its
// accessor can describe.
bool CheckDracoAttributeTypes(const CMyJsonObj& document, const CMyJsonObj& attributes,
                              const CMyJsonObj& extensionAttributes, const std::vector<int32_t>& codes,
                              bool acceptVec4, CKLString& error) {
    const int64_t attributeCount = static_cast<int64_t>(codes.size());
    for (int i = 0; i < extensionAttributes.ValueCount(); ++i) {
        const char* name = extensionAttributes.ItemKey(i);
        int32_t uniqueId = 0;
        if (!GetIntValue(extensionAttributes.ItemValue(i), uniqueId)) {
            error = kMsgDracoAttributeIdNotNumber;
            return false;
        }
        if (uniqueId < 0 || uniqueId >= attributeCount) {
            error = kMsgDracoAttributeIdInvalid;
            return false;
        }
        const char* id = MemberString(attributes, name);
        if (!id) {
            error.Format(kMsgDracoAttributeNotAccessor, name);
            return false;
        }
        const CMyJsonObj* accessor = FindAccessor(document, id);
        if (!accessor) {
            error.Format(kMsgDracoAttributeAccessorMissing, name, id);
            return false;
        }
        int32_t componentType = 0;
        const char* type = MemberString(accessor, "type");
        if (!MemberInt(accessor, "componentType", componentType) || !type) {
            error.Format(kMsgDracoAccessorInvalid, name, id);
            return false;
        }
        const int32_t typeCode = AccessorTypeCode(type);
        if (typeCode < 0 || typeCode > (acceptVec4 ? 3 : 2)) {  // SCALAR, VEC2, VEC3 (and VEC4)
            error.Format(kMsgDracoAccessorTypeInvalid, name, id);
            return false;
        }
        const int32_t code = codes[static_cast<size_t>(uniqueId)];
        const int components = typeCode + 1;
        if (components != DracoFormatComponents(code)) {
            error.Format(kMsgDracoAccessorTypeMismatch, name, id, components, DracoFormatComponents(code));
            return false;
        }
        if (!AcceptsDataType(componentType, DracoFormatDataType(code))) {
            switch (componentType) {
                case 5120:
                case 5121: error.Format(kMsgDracoComponentByteMismatch, name, id, code); break;
                case 5122:
                case 5123: error.Format(kMsgDracoComponentShortMismatch, name, id, code); break;
                case 5125: error.Format(kMsgDracoComponentUintMismatch, name, id, code); break;
                case 5126: error.Format(kMsgDracoComponentFloatMismatch, name, id, code); break;
                default: error.Format(kMsgDracoComponentTypeInvalid, name, id, componentType); break;
            }
            return false;
        }
    }
    return true;
}

template <typename Index>
void FindIndexBounds(const unsigned char* data, int32_t count, uint32_t& smallest, uint32_t& largest) {
    uint32_t low = std::numeric_limits<uint32_t>::max();
    uint32_t high = 0;
    for (int32_t i = 0; i < count; ++i) {
        Index index;
        std::memcpy(&index, data + static_cast<uint64_t>(i) * sizeof(Index), sizeof(Index));
        low = index < low ? index : low;
        high = index > high ? index : high;
    }
    smallest = low;
    largest = high;
}

// What every decoder's output passes before a block is taken: as many attributes as the
// extension names, of types its accessors take, and blocks whose lengths fit a record. Each
// term is below 2^37, so the sum cannot wrap; `attributeBytes` is the attributes' total.
bool CheckDecodedShape(const CMyJsonObj& document, const CMyJsonObj& attributes, const CMyJsonObj& extensionAttributes,
                       const std::vector<int32_t>& codes, int32_t vertexCount, uint64_t indexBytes, bool acceptVec4,
                       uint64_t& attributeBytes, CKLString& error) {
    if (static_cast<int64_t>(codes.size()) != extensionAttributes.ValueCount()) {
        error = kMsgDracoAttributeCountMismatch;
        return false;
    }
    if (!CheckDracoAttributeTypes(document, attributes, extensionAttributes, codes, acceptVec4, error)) return false;
    attributeBytes = 0;
    for (int32_t code : codes) {
        if (BlockBytes(vertexCount, code) > kMaxBlockBytes) {
            error = kMsgDracoDecodedTooLarge;
            return false;
        }
        attributeBytes += BlockBytes(vertexCount, code);
    }
    if (indexBytes > kMaxBlockBytes) {
        error = kMsgDracoDecodedTooLarge;
        return false;
    }
    return true;
}

// Runs a decoder of klMeshDracoDecode's contract and copies its joined attribute block into
// blocks that `mesh` owns, one per attribute; the decoder's handles are freed on every exit.
// Its counts are checked against the sizes it handed back before anything is read.
bool DecodeThroughContract(const CMyJsonObj& document, const unsigned char* bytes, int32_t length,
                           const CMyJsonObj& attributes, const CMyJsonObj& extensionAttributes,
                           DracoDecodeFunction decode, bool acceptVec4, DecodedDracoMesh& mesh,
                           CDecoderMemory& indexData, CKLString& error) {
    CDecoderMemory attributeData;
    CDecoderMemory attributeCodes;
    CDecoderMemory attributeExtra;
    int32_t attributeCount = 0;
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    bool indices16 = false;
    if (!decode(bytes, length, attributeData, attributeCodes, attributeExtra, attributeCount, vertexCount, indexData,
                indices16, indexCount)) {
        error = kMsgDracoDecodeFailed;
        return false;
    }
    attributeExtra.Free();  // never read

    if (attributeCount < 0 || vertexCount < 0 || indexCount < 0 ||
        attributeCodes.Size() / sizeof(int32_t) < static_cast<uint64_t>(attributeCount)) {
        error = kMsgDracoDecodedSizeMismatch;
        return false;
    }
    mesh.codes.resize(static_cast<size_t>(attributeCount));
    if (attributeCount > 0) std::memcpy(mesh.codes.data(), attributeCodes.Lock(), mesh.codes.size() * sizeof(int32_t));
    attributeCodes.Unlock();
    attributeCodes.Free();

    const uint64_t indexBytes = static_cast<uint64_t>(indexCount) * (indices16 ? 2 : 4);
    uint64_t attributeBytes = 0;
    if (!CheckDecodedShape(document, attributes, extensionAttributes, mesh.codes, vertexCount, indexBytes, acceptVec4,
                           attributeBytes, error)) {
        return false;
    }
    if (attributeBytes > attributeData.Size() || indexBytes > indexData.Size()) {
        error = kMsgDracoDecodedSizeMismatch;
        return false;
    }

    const unsigned char* source = attributeData.Lock();
    mesh.blocks.resize(mesh.codes.size());
    for (size_t k = 0; k < mesh.codes.size(); ++k) {
        const uint64_t size = BlockBytes(vertexCount, mesh.codes[k]);
        mesh.blocks[k].reset(new unsigned char[size]);
        if (size > 0) std::memcpy(mesh.blocks[k].get(), source, size);
        source += size;
    }
    attributeData.Unlock();
    attributeData.Free();
    mesh.vertexCount = vertexCount;
    mesh.indices16 = indices16;
    mesh.indexCount = indexCount;
    return true;
}

// The default decoder, whose attributes come in blocks of their own: each becomes the
// attribute's block as it is.
bool DecodeApart(const CMyJsonObj& document, const unsigned char* bytes, int32_t length, const CMyJsonObj& attributes,
                 const CMyJsonObj& extensionAttributes, bool acceptVec4, DecodedDracoMesh& mesh,
                 CDecoderMemory& indexData, CKLString& error) {
    DracoDecodedMesh decoded;
    if (!DecodeDracoStreamApart(bytes, length, decoded)) {
        error = kMsgDracoDecodeFailed;
        return false;
    }
    const uint64_t indexBytes = static_cast<uint64_t>(decoded.indexCount) * (decoded.indices16 ? 2 : 4);
    uint64_t attributeBytes = 0;
    if (!CheckDecodedShape(document, attributes, extensionAttributes, decoded.codes, decoded.vertexCount, indexBytes,
                           acceptVec4, attributeBytes, error)) {
        return false;
    }
    mesh.codes = std::move(decoded.codes);
    mesh.blocks.resize(decoded.attributes.size());
    for (size_t k = 0; k < decoded.attributes.size(); ++k) mesh.blocks[k] = decoded.attributes[k].Release();
    indexData = std::move(decoded.indices);
    mesh.vertexCount = decoded.vertexCount;
    mesh.indices16 = decoded.indices16;
    mesh.indexCount = decoded.indexCount;
    return true;
}

// Runs the decoder into blocks that `mesh` owns (the default decoder's own blocks, or copies
// of another's joined one), then finds the bounds of the indices, which the steps after this
// one gather vertices through.
bool DecodeDracoBuffer(const CMyJsonObj& document, const unsigned char* bytes, int32_t length,
                       const CMyJsonObj& attributes, const CMyJsonObj& extensionAttributes,
                       DracoDecodeFunction decode, bool acceptVec4, DecodedDracoMesh& mesh, CKLString& error) {
    CDecoderMemory indexData;
    const bool decoded =
        decode == DecodeDracoStream
            ? DecodeApart(document, bytes, length, attributes, extensionAttributes, acceptVec4, mesh, indexData, error)
            : DecodeThroughContract(document, bytes, length, attributes, extensionAttributes, decode, acceptVec4, mesh,
                                    indexData, error);
    if (!decoded) return false;
    // The decoder's block holds at least the indices (checked): it becomes the index block.
    mesh.indexBlock = indexData.Release();
    if (!mesh.indexBlock) mesh.indexBlock.reset(new unsigned char[0]);  // a decoder that handed back none
    if (mesh.indexCount > 0) {
        if (mesh.indices16) {
            FindIndexBounds<uint16_t>(mesh.indexBlock.get(), mesh.indexCount, mesh.smallestIndex, mesh.largestIndex);
        } else {
            FindIndexBounds<uint32_t>(mesh.indexBlock.get(), mesh.indexCount, mesh.smallestIndex, mesh.largestIndex);
        }
        if (mesh.largestIndex >= static_cast<uint32_t>(mesh.vertexCount)) {
            error.Format(kMsgDracoDecodedIndexInvalid, mesh.largestIndex, mesh.vertexCount);
            return false;
        }
    }
    return true;
}

// ---- The stream's headers against the document ----

// The "count" of an accessor, when it has a usable one.
bool AccessorCount(const CMyJsonObj* accessor, int32_t& count) {
    return accessor && GetIntValue(accessor->Find("count"), count) && count >= 0;
}

// Before the library allocates anything: the counts that the stream's headers declare must be
// plausible for its bytes (CheckDracoStream), and the accessors must be able to hold them. The
// decoded triangles are exactly the declared ones; the decoded vertices are at least the
// declared ones (exactly, for the sequential method), and the accessors name the decoded
// counts, or more where the encoder merged vertices. So a stream that declares more triangles
// than the index accessor's "count" holds, or more vertices than an attribute accessor's,
// cannot be the primitive's. Accessors without a "count", and the index accessor of a
// primitive that is not a triangle list, bound nothing here. Streams that the headers do not
// describe (not Draco, another version) are left to the decoder, which refuses them.
bool CheckDracoStreamCounts(const CMyJsonObj& document, const CMyJsonObj& primitive, const DracoPrimitive& parts,
                            const unsigned char* bytes, int32_t length, CKLString& error) {
    DracoStreamCounts declared;
    const DracoStreamVerdict verdict = CheckDracoStream(bytes, static_cast<size_t>(length), declared);
    if (verdict == DracoStreamVerdict::kImplausible) {
        error.Format(kMsgDracoStreamImplausible, static_cast<unsigned long long>(declared.triangles),
                     static_cast<unsigned long long>(declared.vertices), length);
        return false;
    }
    if (verdict != DracoStreamVerdict::kPlausible) return true;

    int32_t mode = 4;
    const CMyJsonValue* modeValue = primitive.Find("mode");
    const bool triangleList = !modeValue || (GetIntValue(modeValue, mode) && mode == 4);
    int32_t count = 0;
    if (triangleList && AccessorCount(parts.indexAccessor, count) &&
        3 * declared.triangles > static_cast<uint64_t>(count)) {
        error.Format(kMsgDracoStreamTrianglesExceedIndices, static_cast<unsigned long long>(declared.triangles),
                     MemberString(primitive, "indices"), count);
        return false;
    }
    const CMyJsonObj& extensionAttributes = *parts.extensionAttributes;
    for (int i = 0; i < extensionAttributes.ValueCount(); ++i) {
        const char* name = extensionAttributes.ItemKey(i);
        const char* accessorId = MemberString(parts.attributes, name);
        if (!accessorId) continue;  // reported once the stream is decoded
        if (AccessorCount(FindAccessor(document, accessorId), count) &&
            declared.vertices > static_cast<uint64_t>(count)) {
            error.Format(kMsgDracoStreamVerticesExceedAccessor, static_cast<unsigned long long>(declared.vertices),
                         name, accessorId, count);
            return false;
        }
    }
    return true;
}

// Which message a buffer view that GetBufferViewData did not give gets: one that has its
// numbers but does not lie inside the body is told apart from one that is missing.
bool HasByteRange(const CMyJsonObj& document, const char* id) {
    const CMyJsonObj* view = FindBufferView(document, id);
    int32_t number = 0;
    return view && GetIntValue(view->Find("byteOffset"), number) && GetIntValue(view->Find("byteLength"), number);
}

bool DecodeDracoPrimitive(CMyJsonObj& document, const BinaryBody& body, CMyJsonObj& primitive,
                          AppendedDataList& list, CKLString& error, DracoDecodeFunction decode, bool acceptVec4) {
    DracoPrimitive parts;
    const DracoExtension found = ReadDracoExtension(document, primitive, parts, error);
    if (found == DracoExtension::NotCompressed) return true;
    if (found == DracoExtension::Failed) return false;

    CKLString viewId;
    viewId.Format("%d", parts.bufferView);
    int32_t length = 0;
    const unsigned char* bytes = GetBufferViewData(document, viewId, body, length);
    if (!bytes) {
        error.Format(HasByteRange(document, viewId) ? kMsgDracoBufferViewOutOfBody : kMsgDracoBufferViewData,
                     parts.bufferView);
        return false;
    }
    // The bytes stay readable in the caller's body; the rebuilt body leaves them out.
    RemoveBufferView(document, viewId);
    if (!CheckDracoStreamCounts(document, primitive, parts, bytes, length, error)) return false;

    DecodedDracoMesh mesh;
    if (!DecodeDracoBuffer(document, bytes, length, *parts.attributes, *parts.extensionAttributes, decode, acceptVec4, mesh,
                           error)) {
        return false;
    }

    const int32_t indexBytes = mesh.indexCount * (mesh.indices16 ? 2 : 4);  // checked while decoding
    const CKLString indexViewId =
        AppendBlock(document, list, std::move(mesh.indexBlock), indexBytes, kElementArrayBuffer);
    CMyJsonObj* indexAccessor = parts.indexAccessor;
    SetStringItem(indexAccessor, "bufferView", indexViewId, false, false);
    SetIntItem(indexAccessor, "byteOffset", 0, false, false);
    SetIntItem(indexAccessor, "componentType", mesh.indices16 ? 5123 : 5125, false, false);
    SetIntItem(indexAccessor, "count", mesh.indexCount, false, false);
    SetStringItem(indexAccessor, "type", "SCALAR", false, false);
    if (mesh.indexCount > 0) {
        const double smallest = mesh.smallestIndex;
        const double largest = mesh.largestIndex;
        ReplaceBounds(*indexAccessor, &smallest, &largest, 1, true);
    }

    // Where each unique id's block went, for a second member that names the same id.
    std::vector<const unsigned char*> handedOut(mesh.blocks.size(), nullptr);
    const CMyJsonObj& extensionAttributes = *parts.extensionAttributes;
    for (int i = 0; i < extensionAttributes.ValueCount(); ++i) {
        const char* name = extensionAttributes.ItemKey(i);
        int32_t uniqueId = 0;
        GetIntValue(extensionAttributes.ItemValue(i), uniqueId);  // a valid id, checked while decoding
        const size_t k = static_cast<size_t>(uniqueId);
        const int32_t code = mesh.codes[k];
        const uint64_t size = BlockBytes(mesh.vertexCount, code);
        std::unique_ptr<unsigned char[]> block = std::move(mesh.blocks[k]);
        if (!block) {
            // A record owns its block alone: a second name for the same id gets a copy.
            block.reset(new unsigned char[size]);
            if (size > 0) std::memcpy(block.get(), handedOut[k], size);
        }
        const unsigned char* data = block.get();
        handedOut[k] = data;
        const CKLString attributeViewId =
            AppendBlock(document, list, std::move(block), static_cast<int32_t>(size), kArrayBuffer);

        CMyJsonObj* accessor = FindAccessor(document, MemberString(parts.attributes, name));
        if (!accessor) continue;  // found while decoding; the steps since add no accessor
        SetStringItem(accessor, "bufferView", attributeViewId, false, false);
        SetIntItem(accessor, "byteOffset", 0, false, false);
        SetIntItem(accessor, "count", mesh.vertexCount, false, false);
        UpdateAttributeBounds(*accessor, data, mesh.vertexCount, DracoFormatComponents(code));
    }

    // Any other extension of the primitive goes with it.
    primitive.DelItemEx("extensions", true);
    return true;
}

}  // namespace

bool DecodeDraco(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& error) {
    return DecodeDraco(document, body, list, error, DecodeDracoStream);
}

bool DecodeDraco(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& error,
                 DracoDecodeFunction decode, bool acceptVec4) {
    if (!decode) decode = DecodeDracoStream;
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    if (!meshes) {
        error = kMsgDracoMeshesMissing;
        return false;
    }
    // Counts are read afresh each round, as the loops edit the objects they walk.
    for (int m = 0; m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        if (!primitives) continue;
        for (int p = 0; p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p));
            if (!primitive) continue;
            if (!DecodeDracoPrimitive(document, body, *primitive, list, error, decode, acceptVec4)) return false;
        }
    }
    return true;
}
