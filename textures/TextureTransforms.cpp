/*
 * Rewrites texture coordinates so that TEXCOORD_0 alone gives the placement a base colour texture
 * asks for. For each mesh primitive, BakeTextureTransforms looks up the material, PlacementOf
 * turns its texture info into a Placement, and AddPlacedCoordinates computes a new accessor when
 * there is a transform to apply. A map kept for one call hands the same accessor to primitives
 * with equal transform and source accessor. New bytes go to the AppendedDataList and the JSON
 * describing them into the document, tied together by the view identifier.
 */
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/Lookup.h"
#include "messages/TileMessages.h"
#include "restructure/Restructure.h"
#include "textures/Textures.h"

namespace {

// The placement of one texture: uv' = offset + rotation(rotation) * scale * uv, with the
// rotation matrix [cos sin; -sin cos] of glTF 2.0's texture transform.
struct Placement {
    double offset[2] = {0, 0};
    double rotation = 0;
    double scale[2] = {1, 1};
    // True while offset, rotation and scale have their defaults; the coordinate set is judged
    // separately, so an identity placement may still read set 1.
    bool identity = true;
    int set = 0;  // the coordinate set read

    // With 17 digits a double reads back exactly, so different transforms get different keys. Five
    // such numbers with their spaces take at most 125 of the 160 characters. `set` is left out
    // because the accessor identifier already tells which coordinates are read.
    std::string Key(const char* accessorId) const {
        char text[160];
        std::snprintf(text, sizeof text, "%.17g %.17g %.17g %.17g %.17g ", offset[0], offset[1], rotation, scale[0],
                      scale[1]);
        return text + std::string(accessorId);
    }
};

// Whatever is missing or unusable keeps the value already in `pair`: an array of another length
// changes nothing, and of [0.5, "x"] just the 0.5 is taken.
void ReadPair(const CMyJsonObj* object, const char* key, double pair[2]) {
    const CMyJsonValue* array = MemberArray(object, key);
    if (array == nullptr || array->ValueArrLength() != 2) return;
    for (int k = 0; k < 2; ++k) {
        const CMyJsonValue* number = array->ValueArrItem(k);
        if (number->IsNumber() && std::isfinite(number->ValueNumber())) pair[k] = number->ValueNumber();
    }
}

// The placement the material's base colour texture asks for; false when it has no texture.
bool PlacementOf(const CMyJsonObj* material, Placement& placement) {
    const CMyJsonObj* info = MemberObject(MemberObject(material, "pbrMetallicRoughness"), "baseColorTexture");
    if (info == nullptr) return false;
    int32_t set = 0;
    GetIntValue(MemberNumber(info, "texCoord"), set);
    if (const CMyJsonObj* transform = MemberObject(MemberObject(info, "extensions"), "KHR_texture_transform")) {
        // Read after the texture info's own "texCoord" so that the transform's value wins: 0
        // outside and 1 inside gives set 1.
        GetIntValue(MemberNumber(transform, "texCoord"), set);
        ReadPair(transform, "offset", placement.offset);
        ReadPair(transform, "scale", placement.scale);
        if (const CMyJsonValue* rotation = MemberNumber(transform, "rotation")) {
            if (std::isfinite(rotation->ValueNumber())) placement.rotation = rotation->ValueNumber();
        }
        // An exact comparison: a full turn given as 6.283185 still counts as a transform and gets
        // baked.
        placement.identity = placement.offset[0] == 0 && placement.offset[1] == 0 && placement.rotation == 0 &&
                             placement.scale[0] == 1 && placement.scale[1] == 1;
    }
    placement.set = set < 0 ? 0 : set;
    return true;
}

// Component k of element i as a number, normalized integers divided as glTF 2.0 defines.
double ReadComponent(const CB3DMAccessor& accessor, bool normalized, int32_t i, int k) {
    // The stride steps between elements, so interleaved data works; memcpy below copes with values
    // that lie unaligned.
    const unsigned char* at = accessor.m_pData + static_cast<size_t>(accessor.m_nByteStride) * i +
                              static_cast<size_t>(ComponentSize(accessor.m_nComponentType)) * k;
    switch (accessor.m_nComponentType) {
        case 5121: return normalized ? *at / 255.0 : *at;
        // -128 / 127 is about -1.008, so the smallest signed value is clamped to -1.
        case 5120: { int8_t v; std::memcpy(&v, at, 1); return normalized ? std::fmax(v / 127.0, -1.0) : v; }
        case 5123: { uint16_t v; std::memcpy(&v, at, 2); return normalized ? v / 65535.0 : v; }
        case 5122: { int16_t v; std::memcpy(&v, at, 2); return normalized ? std::fmax(v / 32767.0, -1.0) : v; }
        default: { float v; std::memcpy(&v, at, 4); return v; }
    }
}

// A new FLOAT VEC2 accessor with the placed coordinates of `sourceId`, in an appended view;
// its identifier in `id`. False when the source cannot be read.
bool AddPlacedCoordinates(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, const char* sourceId,
                          const Placement& placement, CKLString& id) {
    CB3DMAccessor source(document, body, list, sourceId);
    if (source.m_pData == nullptr || source.m_nType != 1 || source.m_nCount <= 0) return false;
    const bool normalized = MemberValue(source.m_pAccessor, "normalized") != nullptr &&
                            MemberValue(source.m_pAccessor, "normalized")->ValueBool();
    const int32_t count = source.m_nCount;
    // Keeps count * 8 within int32_t: 268435455 elements give 2147483640 bytes.
    if (count > 0x7FFFFFFF / 8) return false;
    std::unique_ptr<unsigned char[]> block(new unsigned char[static_cast<size_t>(count) * 8]);
    const double c = std::cos(placement.rotation), s = std::sin(placement.rotation);
    double low[2] = {DBL_MAX, DBL_MAX}, high[2] = {-DBL_MAX, -DBL_MAX};
    for (int32_t i = 0; i < count; ++i) {
        const double u = ReadComponent(source, normalized, i, 0) * placement.scale[0];
        const double v = ReadComponent(source, normalized, i, 1) * placement.scale[1];
        // Scale first, then rotation, then offset. With scale (2, 1), a rotation of pi/2 and
        // offset (0, 1), the pair (0.5, 0.25) is scaled to (1, 0.25), turned to (0.25, -1) and
        // moved to (0.25, 0).
        const float placed[2] = {static_cast<float>(c * u + s * v + placement.offset[0]),
                                 static_cast<float>(-s * u + c * v + placement.offset[1])};
        std::memcpy(block.get() + static_cast<size_t>(i) * 8, placed, 8);
        for (int k = 0; k < 2; ++k) {
            // Taken from the rounded floats rather than the doubles, so "min" and "max" match the
            // stored values exactly.
            low[k] = std::fmin(low[k], placed[k]);
            high[k] = std::fmax(high[k], placed[k]);
        }
    }
    auto ownedView = std::make_unique<CMyJsonObj>();
    ownedView->AddItem("buffer", "binary_glTF");
    ownedView->AddItem("byteLength", count * 8);
    ownedView->AddItem("target", 34962);
    // The raw pointer is taken before release() gives the object up to AddBufferView, since the
    // AppendedData entry needs it too.
    CMyJsonObj* view = ownedView.get();
    CKLString viewId;
    AddBufferView(document, viewId, ownedView.release());
    list.Append(std::unique_ptr<AppendedData>(new AppendedData(viewId.GetString(), view, block.release(), count * 8)));
    auto accessor = std::make_unique<CMyJsonObj>();
    accessor->AddItem("bufferView", viewId.GetString());
    accessor->AddItem("byteOffset", 0);
    accessor->AddItem("componentType", 5126);
    accessor->AddItem("count", count);
    accessor->AddItem("type", "VEC2");
    accessor->AddItem("min", low, 2);
    accessor->AddItem("max", high, 2);
    AddAccessor(document, id, accessor.release());
    return true;
}

}  // namespace

// On failure the primitives handled so far keep their new accessors, so the document may be partly
// rewritten when this returns false.
bool BakeTextureTransforms(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list,
                           CKLString& message) {
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    std::map<std::string, CKLString> made;  // placement and source accessor -> new accessor
    for (int m = 0; meshes != nullptr && m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p));
            CMyJsonObj* attributes = MemberObject(primitive, "attributes");
            Placement placement;
            if (attributes == nullptr ||
                !PlacementOf(EntryOf(document, "materials", MemberString(primitive, "material")), placement))
                continue;
            if (placement.identity && placement.set == 0) continue;
            const std::string setName = "TEXCOORD_" + std::to_string(placement.set);
            const char* sourceId = MemberString(attributes, setName.c_str());
            const CMyJsonObj* sourceAccessor = sourceId ? EntryOf(document, "accessors", sourceId) : nullptr;
            // An accessor without a view holds zeros: nothing to place.
            if (sourceAccessor == nullptr || !sourceAccessor->Has("bufferView")) continue;
            CKLString id;
            // Only the set differs: with "texCoord" 1 and no transform, TEXCOORD_0 simply names
            // the accessor of TEXCOORD_1 and no data is copied.
            if (placement.identity) {
                id = sourceId;
            } else {
                const std::string key = placement.Key(sourceId);
                auto found = made.find(key);
                if (found != made.end()) {
                    id = found->second;
                } else if (AddPlacedCoordinates(document, body, list, sourceId, placement, id)) {
                    made.emplace(key, id);
                } else {
                    message.Format(kMsgTexCoordUnreadable, sourceId);
                    return false;
                }
            }
            // Replaces the reference and not the source accessor, which other primitives may read
            // with another transform.
            attributes->SetMember("TEXCOORD_0", new CMyJsonValue(id.GetString()));
        }
    }
    return true;
}
