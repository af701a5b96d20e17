/*
 * Rewrites a glTF 2.0 document in place so that its feature ids sit in _BATCHID attributes, and
 * collects what the batch table needs. ExtractFeatureMetadata drives two passes over the
 * primitives: the first picks a feature id set, checks its ids and attaches them, the second
 * strips the extensions. Between the two, the property table is converted, because it needs the
 * final batch length and still reads the extension objects. Implicit ids grow the model's body, so
 * byte ranges taken before that step must be fetched again afterwards. The lookup helpers at the
 * top check indices and byte ranges before anything is read.
 */
#include "tiles/FeatureMetadata.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "json/Lookup.h"
#include "tiles/FeatureMetadataDetail.h"

using Bytes = MetadataBytes;

// Reads a member as a whole number from 0 to 2^53, the range in which a double holds every integer
// exactly. On false `value` keeps what it had, and callers rely on that to preset defaults for
// optional members.
bool WholeMember(const CMyJsonObj* object, const char* key, uint64_t& value) {
    const CMyJsonValue* number = MemberNumber(object, key);
    if (number == nullptr) return false;
    const double d = number->ValueNumber();
    // The negated comparison also refuses NaN, which `d < 0` would let through to the cast.
    if (!(d >= 0) || d > 9007199254740992.0 || d != std::floor(d)) return false;
    value = static_cast<uint64_t>(d);
    return true;
}

// The index comes from the document and can exceed an int, so it is bounded before the cast; a
// larger one yields null like any missing entry.
CMyJsonObj* ArrayEntry(const CMyJsonObj& object, const char* key, uint64_t index) {
    const CMyJsonValue* array = MemberArray(object, key);
    return array != nullptr && index <= INT32_MAX ? ObjectOf(array->ValueArrItem(static_cast<int>(index))) : nullptr;
}

// The bytes of buffer view `index` in the merged body.
bool ViewBytes(const CMyJsonObj& document, const Bytes& body, uint64_t index, Bytes& out, std::string& error) {
    const CMyJsonObj* view = ArrayEntry(document, "bufferViews", index);
    // A missing byteOffset means 0, but one that is present and not a whole number is an error
    // rather than a silent 0.
    uint64_t offset = 0, length = 0;
    if (view == nullptr || !WholeMember(view, "byteLength", length) ||
        (MemberValue(view, "byteOffset") != nullptr && !WholeMember(view, "byteOffset", offset))) {
        error = "buffer view " + std::to_string(index) + " does not exist or is malformed";
        return false;
    }
    // Subtracting after the first test avoids the overflow that offset + length could have. With a
    // body of 100 bytes and offset 90, a length of 10 passes and 11 fails.
    if (offset > body.m_n || length > body.m_n - offset) {
        error = "buffer view " + std::to_string(index) + " leaves the body";
        return false;
    }
    // The result points into the body and owns nothing, so it holds only until the body's storage
    // changes.
    out = Bytes{body.m_p + offset, length};
    return true;
}

namespace {

// Bytes per component; 0 marks a type that ReadScalarAccessor refuses.
int GlComponentSize(uint64_t componentType) {
    switch (componentType) {
        case 5120: case 5121: return 1;
        case 5122: case 5123: return 2;
        case 5125: case 5126: return 4;
        default: return 0;
    }
}

// Widens one component to double, which represents each of these types exactly. The memcpy calls
// allow for elements at unaligned addresses. The default branch stands for 5126, since
// ReadScalarAccessor has already turned away unknown types.
double GlComponentAt(const unsigned char* p, uint64_t componentType) {
    switch (componentType) {
        case 5120: return static_cast<int8_t>(p[0]);
        case 5121: return p[0];
        case 5122: { int16_t v; std::memcpy(&v, p, 2); return v; }
        case 5123: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case 5125: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        default: { float v; std::memcpy(&v, p, 4); return v; }
    }
}

// A scalar accessor laid out in the body: where its elements start, their stride and count.
struct ScalarAccessor {
    const unsigned char* m_p = nullptr;
    uint64_t m_nStride = 0, m_nCount = 0, m_nComponentType = 0;
};

// Resolves an accessor to a pointer, stride and count whose elements all lie inside its buffer
// view. With `scalar` false other element types are let in as well: GiveBatchIds uses that for
// POSITION, of which it needs only the count.
bool ReadScalarAccessor(const CMyJsonObj& document, const Bytes& body, uint64_t index, bool scalar, ScalarAccessor& out,
                        std::string& error) {
    const CMyJsonObj* accessor = ArrayEntry(document, "accessors", index);
    uint64_t viewIndex = 0, offset = 0, count = 0, componentType = 0, stride = 0;
    std::string type;
    if (accessor == nullptr || !WholeMember(accessor, "bufferView", viewIndex) || !WholeMember(accessor, "count", count) ||
        !WholeMember(accessor, "componentType", componentType) || GlComponentSize(componentType) == 0 ||
        (MemberValue(accessor, "byteOffset") != nullptr && !WholeMember(accessor, "byteOffset", offset)) ||
        accessor->Has("sparse") || !MemberText(accessor, "type", type) || (scalar && type != "SCALAR")) {
        error = "accessor " + std::to_string(index) + " is no " + (scalar ? "scalar " : "") +
                "accessor with a buffer view this tool reads";
        return false;
    }
    Bytes view;
    if (!ViewBytes(document, body, viewIndex, view, error)) return false;
    const uint64_t size = static_cast<uint64_t>(GlComponentSize(componentType)) * (type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4);
    // Without a byteStride the value stays 0 and the elements are taken as tightly packed. The
    // view exists here, as ViewBytes has just found it.
    WholeMember(ArrayEntry(document, "bufferViews", viewIndex), "byteStride", stride);
    if (stride == 0) stride = size;
    // Only the start of the last element is limited by the stride; its end is covered by `size`.
    // For a view of 24 bytes, offset 4, size 4 and stride 8, (24 - 4 - 4) / 8 = 2, so a count of 3
    // fits (the last element covers bytes 20 to 23) and 4 does not. Dividing instead of
    // multiplying keeps a huge count from overflowing.
    if (count > 0 && (offset > view.m_n || size > view.m_n - offset || (count - 1) > (view.m_n - offset - size) / stride)) {
        error = "accessor " + std::to_string(index) + " leaves its buffer view";
        return false;
    }
    out = ScalarAccessor{view.m_p + offset, stride, count, componentType};
    return true;
}

// ---- Feature ids ----

const CMyJsonObj* ChooseFeatureIdSet(const CMyJsonValue* sets, const std::string& label) {
    // The first object in the list is the fallback when the label is empty or matches nothing;
    // entries that are no objects are skipped. Null comes back only if there is no object at all.
    const CMyJsonObj* first = nullptr;
    for (int i = 0; sets != nullptr && i < sets->ValueArrLength(); ++i) {
        const CMyJsonObj* set = ObjectOf(sets->ValueArrItem(i));
        if (set == nullptr) continue;
        if (first == nullptr) first = set;
        std::string name;
        if (!label.empty() && MemberText(set, "label", name) && name == label) return set;
    }
    return first;
}

// Reads every vertex's id, since a float attribute can hold fractions or NaN. With a featureCount
// of 10, 9 passes while 9.5, 10 and -1 are refused.
bool CheckIdsOfAttribute(const CMyJsonObj& document, const Bytes& body, uint64_t accessorIndex, const FeatureIdChoice& choice,
                         std::string& error) {
    ScalarAccessor accessor;
    if (!ReadScalarAccessor(document, body, accessorIndex, true, accessor, error)) return false;
    for (uint64_t i = 0; i < accessor.m_nCount; ++i) {
        const double id = GlComponentAt(accessor.m_p + i * accessor.m_nStride, accessor.m_nComponentType);
        if (!(id >= 0) || id != std::floor(id) || id >= static_cast<double>(choice.m_nFeatureCount)) {
            error = "feature id " + std::to_string(id) + " of vertex " + std::to_string(i) + " is not below featureCount " +
                    std::to_string(choice.m_nFeatureCount);
            return false;
        }
    }
    return true;
}

// Appends a float accessor of `count` ids (offset + vertex / repeat) behind the body: its index.
uint64_t AppendImplicitIds(Gltf2Model& model, uint64_t count, uint64_t offset, uint64_t repeat) {
    // A body held through m_pGlbBody is copied into m_body first, because only the vector can
    // grow. Clearing the pointer makes later calls skip the copy, which would otherwise overwrite
    // ids already appended.
    if (model.m_pGlbBody != nullptr) {
        model.m_body.assign(model.m_pGlbBody, model.m_pGlbBody + model.m_nGlbBodyLength);
        model.m_pGlbBody = nullptr;
        model.m_nGlbBodyLength = 0;
    }
    std::vector<unsigned char>& body = model.m_body;
    // Pads to a multiple of 4 so that the floats start aligned: 10 bytes become 12, and 12 stay
    // 12.
    body.resize((body.size() + 3) / 4 * 4, 0);
    const uint64_t start = body.size();
    body.resize(static_cast<size_t>(start + 4 * count));
    for (uint64_t v = 0; v < count; ++v) {
        // With offset 5 and repeat 3, vertices 0 to 2 get id 5 and vertices 3 to 5 get id 6. A
        // repeat of 0, also the value when it is missing, gives every vertex the offset itself.
        const float id = static_cast<float>(offset + (repeat != 0 ? v / repeat : 0));
        std::memcpy(body.data() + start + 4 * v, &id, 4);
    }
    CMyJsonObj& document = *model.m_pDocument;
    // Adds an entry to a top-level array, creating the array if needed, and returns the entry's
    // index, by which the next object refers to it.
    auto append = [&document](const char* key, CMyJsonObj* entry) {
        CMyJsonValue* array = MemberArray(document, key);
        if (array == nullptr) {
            document.SetMember(key, CMyJsonValue::NewArray());
            array = MemberArray(document, key);
        }
        array->AddValueToArr(CMyJsonValue::Adopting(entry), -1);
        return static_cast<uint64_t>(array->ValueArrLength() - 1);
    };
    // Each object held until the document adopts it, so a failed allocation leaks none.
    auto view = std::make_unique<CMyJsonObj>();
    view->AddItem("buffer", 0);
    view->AddItem("byteOffset", static_cast<int64_t>(start));
    view->AddItem("byteLength", static_cast<int64_t>(4 * count));
    const int64_t viewIndex = static_cast<int64_t>(append("bufferViews", view.release()));
    auto accessor = std::make_unique<CMyJsonObj>();
    accessor->AddItem("bufferView", viewIndex);
    accessor->AddItem("componentType", 5126);
    accessor->AddItem("count", static_cast<int64_t>(count));
    accessor->AddItem("type", "SCALAR");
    const uint64_t index = append("accessors", accessor.release());
    // The new view lies in buffer 0, so that buffer's byteLength has to cover the grown body; a
    // document without buffers gets one.
    if (CMyJsonObj* buffer = ArrayEntry(document, "buffers", 0)) {
        buffer->SetMember("byteLength", new CMyJsonValue(static_cast<int64_t>(body.size())));
    } else {
        auto made = std::make_unique<CMyJsonObj>();
        made->AddItem("byteLength", static_cast<int64_t>(body.size()));
        append("buffers", made.release());
    }
    return index;
}

// The _BATCHID of one primitive from its chosen feature id set.
bool GiveBatchIds(Gltf2Model& model, CMyJsonObj& primitive, const FeatureIdChoice& choice, FeatureTables& tables,
                  std::string& error) {
    CMyJsonObj& document = *model.m_pDocument;
    CMyJsonObj* attributes = MemberObject(primitive, "attributes");
    // Taken anew for each primitive, because an earlier one may have moved the body. It must not
    // be used after AppendImplicitIds below.
    const Bytes body{model.BodyData(), model.BodyLength()};
    uint64_t attribute = 0;
    // Counts as success: the primitive just stays without a _BATCHID and the extraction goes on.
    if (choice.m_pSet->Has("texture")) {
        tables.m_warnings.push_back("a feature id texture has no b3dm form and is removed");
        return true;
    }
    if (attributes == nullptr) return true;
    uint64_t accessorIndex = 0;
    if (WholeMember(choice.m_pSet, "attribute", attribute)) {
        const std::string name = "_FEATURE_ID_" + std::to_string(attribute);
        if (!WholeMember(attributes, name.c_str(), accessorIndex)) {
            error = "the feature id attribute " + name + " is missing";
            return false;
        }
        if (!CheckIdsOfAttribute(document, body, accessorIndex, choice, error)) return false;
        // The attribute becomes the batch ids: under its old name it would be an attribute no
        // technique takes, which viewers of the 1.0 era trip over.
        attributes->DelItem(name.c_str());
    } else {
        uint64_t positions = 0, offset = 0, repeat = 0;
        ScalarAccessor position;
        WholeMember(choice.m_pSet, "offset", offset);
        WholeMember(choice.m_pSet, "repeat", repeat);
        if (!WholeMember(attributes, "POSITION", positions) ||
            !ReadScalarAccessor(document, body, positions, false, position, error))
            return false;
        // Ids never fall as the vertex number rises, so checking the last one covers all. Ten
        // vertices with offset 2 and repeat 4 end at 2 + 9 / 4 = 4, which needs a featureCount of
        // at least 5. The check comes before the append, so refused ids add nothing to the body.
        const uint64_t last = position.m_nCount == 0 ? 0 : offset + (repeat != 0 ? (position.m_nCount - 1) / repeat : 0);
        if (position.m_nCount > 0 && last >= choice.m_nFeatureCount) {
            error = "the implicit feature id " + std::to_string(last) + " is not below featureCount " +
                    std::to_string(choice.m_nFeatureCount);
            return false;
        }
        accessorIndex = AppendImplicitIds(model, position.m_nCount, offset, repeat);
    }
    attributes->SetMember("_BATCHID", new CMyJsonValue(static_cast<int64_t>(accessorIndex)));
    return true;
}

// Both leave a document without the name exactly as it was.
void RemoveFromList(CMyJsonObj& document, const char* key, const char* name) {
    CMyJsonValue* list = MemberArray(document, key);
    bool removed = false;
    // Runs backwards so that a removal does not shift entries still to be visited.
    for (int i = list != nullptr ? list->ValueArrLength() - 1 : -1; i >= 0; --i) {
        const CMyJsonValue* item = list->ValueArrItem(i);
        if (item == nullptr || !item->IsStr() || std::strcmp(item->ValueStr(), name) != 0) continue;
        list->RemoveFromArr(i, true);
        removed = true;
    }
    // glTF does not allow an empty extension list, so one emptied here goes as a whole.
    if (removed && list->ValueArrLength() == 0) document.DelItem(key);
}

void RemoveExtension(CMyJsonObj& object, const char* name) {
    CMyJsonObj* extensions = MemberObject(object, "extensions");
    if (extensions == nullptr || !extensions->Has(name)) return;
    extensions->DelItem(name);
    if (extensions->ValueCount() == 0) object.DelItem("extensions");
}

// Skips meshes and primitives that are malformed. The visitor cannot stop the walk, so one that
// fails has to ignore the remaining calls itself.
template <typename Visit>
void ForEachPrimitive(CMyJsonObj& document, Visit visit) {
    const CMyJsonValue* meshes = MemberArray(document, "meshes");
    for (int m = 0; meshes != nullptr && m < meshes->ValueArrLength(); ++m) {
        const CMyJsonValue* primitives = MemberArray(ObjectOf(meshes->ValueArrItem(m)), "primitives");
        for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
            if (CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p))) visit(*primitive);
        }
    }
}

}  // namespace

// Picks the set and validates its numbers; `choice` is written only on success. Its m_pSet points
// into the document, so it must be used before the extension is removed.
bool ChooseFeatureIds(const CMyJsonValue* sets, const std::string& label, FeatureIdChoice& choice, std::string& error) {
    FeatureIdChoice chosen;
    chosen.m_pSet = ChooseFeatureIdSet(sets, label);
    uint64_t table = 0, nullId = 0;
    // The upper bound lets the count fit the 32-bit batch length it is cast to later.
    if (chosen.m_pSet == nullptr || !WholeMember(chosen.m_pSet, "featureCount", chosen.m_nFeatureCount) ||
        chosen.m_nFeatureCount == 0 || chosen.m_nFeatureCount > UINT32_MAX) {
        error = "a feature id set without a featureCount from 1 to 4294967295";
        return false;
    }
    // A null id at or above featureCount passes here, but a vertex that carries it is refused by
    // CheckIdsOfAttribute. With a featureCount of 10, a nullFeatureId of 3 fails at once, while 10
    // fails only if a vertex uses it.
    if (WholeMember(chosen.m_pSet, "nullFeatureId", nullId) && nullId < chosen.m_nFeatureCount) {
        error = "the null feature id " + std::to_string(nullId) + " is below featureCount, which a tile's batch ids cannot tell apart";
        return false;
    }
    if (WholeMember(chosen.m_pSet, "propertyTable", table)) chosen.m_nPropertyTable = static_cast<int64_t>(table);
    choice = chosen;
    return true;
}

bool ExtractFeatureMetadata(Gltf2Model& model, const std::string& featureIdSet, FeatureTables& tables,
                            std::string& error) {
    CMyJsonObj& document = *model.m_pDocument;
    // Results gather here and reach `tables` only at the end, so a failure leaves `tables` alone.
    // The model has no such protection: primitives handled before the failure stay rewritten.
    FeatureTables made;
    int64_t propertyTable = -1;
    bool ok = true;
    ForEachPrimitive(document, [&](CMyJsonObj& primitive) {
        const CMyJsonObj* features = MemberObject(MemberObject(primitive, "extensions"), "EXT_mesh_features");
        // Once one primitive has failed, the rest are passed over, which also keeps the first
        // error message.
        if (!ok || features == nullptr) return;
        FeatureIdChoice choice;
        if (!ChooseFeatureIds(MemberArray(features, "featureIds"), featureIdSet, choice, error)) {
            ok = false;
            return;
        }
        // Only sets that name a table are compared: tables 0, none and 0 agree, while 0 and then 1
        // fail.
        if (choice.m_nPropertyTable >= 0 && propertyTable >= 0 && choice.m_nPropertyTable != propertyTable) {
            error = "primitives name different property tables (" + std::to_string(propertyTable) + " and " +
                    std::to_string(choice.m_nPropertyTable) + "), and a b3dm holds one batch table";
            ok = false;
            return;
        }
        if (choice.m_nPropertyTable >= 0) propertyTable = choice.m_nPropertyTable;
        made.m_bHasFeatures = true;
        // Sets with featureCounts of 10 and 25 give 25, so every primitive's ids stay below the
        // batch length.
        made.m_nBatchLength = std::max<uint32_t>(made.m_nBatchLength, static_cast<uint32_t>(choice.m_nFeatureCount));
        ok = GiveBatchIds(model, primitive, choice, made, error);
    });
    if (!ok) {
        error = "feature ids: " + error;
        return false;
    }
    const CMyJsonObj* metadata = MemberObject(MemberObject(document, "extensions"), "EXT_structural_metadata");
    // Fetched only now, since appending implicit ids may have replaced or moved the body's
    // storage.
    const Bytes body{model.BodyData(), model.BodyLength()};
    if (metadata != nullptr && propertyTable >= 0 &&
        !PropertyTableToBatchTable(document, body, *metadata, static_cast<uint64_t>(propertyTable), made.m_nBatchLength,
                                   made, error)) {
        error = "property table " + std::to_string(propertyTable) + ": " + error;
        return false;
    }
    // These warnings must be gathered before the document's extension is removed below, as
    // `metadata` points into it.
    if (metadata != nullptr) {
        for (const char* key : {"propertyTextures", "propertyAttributes"}) {
            if (metadata->Has(key)) made.m_warnings.push_back(std::string("the ") + key + " have no b3dm form and are removed");
        }
    }
    bool primitiveMetadata = false;
    ForEachPrimitive(document, [&](CMyJsonObj& primitive) {
        RemoveExtension(primitive, "EXT_mesh_features");
        // Looked up before the removal that follows, so that the loss can be reported; one warning
        // serves for all primitives.
        if (MemberObject(MemberObject(primitive, "extensions"), "EXT_structural_metadata") != nullptr) primitiveMetadata = true;
        RemoveExtension(primitive, "EXT_structural_metadata");
    });
    if (primitiveMetadata) made.m_warnings.push_back("the property textures and attributes of primitives have no b3dm form and are removed");
    RemoveExtension(document, "EXT_structural_metadata");
    for (const char* name : {"EXT_mesh_features", "EXT_structural_metadata"}) {
        RemoveFromList(document, "extensionsUsed", name);
        RemoveFromList(document, "extensionsRequired", name);
    }
    tables = std::move(made);
    return true;
}
