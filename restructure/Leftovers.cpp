/*
 * Stands at both ends of the conversion: one check refuses a model that requires an extension
 * without a conversion, and the cleanup deletes glTF 2.0 members and extensions that glTF 1.0 has
 * no place for. The cleanup visits only top-level members that are dictionaries, so the arrays
 * must have been restructured before it. ListUsedExtensions judges by the content of the document
 * and not by its old list, so it belongs after the steps that change buffers, techniques or
 * top-level extensions.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "json/Lookup.h"
#include "messages/TileMessages.h"
#include "restructure/Restructure.h"

namespace {

// Extensions that some step turns into glTF 1.0 (or that a glTF 1.0 viewer reads as they
// are): a model requiring only these converts.
const char* const kConvertibleExtensions[] = {
    "KHR_binary_glTF",        "CESIUM_RTC",           "KHR_draco_mesh_compression", "KHR_techniques_webgl",
    "KHR_materials_unlit",    "KHR_texture_transform", "EXT_texture_webp",          "KHR_texture_basisu",
    "KHR_mesh_quantization",  "EXT_meshopt_compression", "KHR_meshopt_compression",
};

// The comparison is exact, including case, so "cesium_rtc" is not recognized here.
bool IsConvertible(const std::string& name) {
    for (const char* known : kConvertibleExtensions) {
        if (name == known) return true;
    }
    return false;
}

// Keeps, of an "extensions" object, only the members named in `kept` (null-ended); removes
// the object when nothing is left.
void KeepExtensions(CMyJsonObj& owner, const char* const* kept) {
    CMyJsonObj* extensions = MemberObject(owner, "extensions");
    if (extensions == nullptr) {
        owner.DelItem("extensions");  // absent, or not an object: no extension at all
        return;
    }
    // The keys are copied and deleted in a second pass, so the walk by index is not disturbed and
    // no key is read from a member already gone.
    std::vector<std::string> removed;
    for (int i = 0; i < extensions->ValueCount(); ++i) {
        const char* key = extensions->ItemKey(i);
        bool keep = false;
        for (const char* const* name = kept; *name != nullptr; ++name) keep = keep || std::strcmp(key, *name) == 0;
        if (!keep) removed.emplace_back(key);
    }
    for (const std::string& key : removed) extensions->DelItem(key.c_str());
    // This also removes an "extensions" object that was empty from the start.
    if (extensions->ValueCount() == 0) owner.DelItem("extensions");
}

void DeleteMembers(CMyJsonObj& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) object.DelItem(key);
}

// With no name before the null, KeepExtensions keeps nothing and the whole "extensions" object
// goes.
const char* const kNoExtension[] = {nullptr};
const char* const kBinaryOnly[] = {"KHR_binary_glTF", nullptr};
const char* const kTopLevelKept[] = {"CESIUM_RTC", nullptr};

// Applies `clean` to every object entry of the top-level dictionary `key`.
template <typename Clean>
void CleanEntries(CMyJsonObj& document, const char* key, Clean clean) {
    // When the member is absent or still an array there is no dictionary, and the call does
    // nothing.
    CMyJsonObj* dictionary = MemberObject(document, key);
    for (int i = 0; dictionary != nullptr && i < dictionary->ValueCount(); ++i) {
        if (CMyJsonObj* entry = dictionary->ItemObj(i)) clean(*entry);
    }
}

void CleanPrimitive(CMyJsonObj& primitive) {
    DeleteMembers(primitive, {"targets"});
    KeepExtensions(primitive, kNoExtension);
}

void CleanMesh(CMyJsonObj& mesh) {
    // Morph targets do not exist in glTF 1.0. Their parts go together: "targets" on primitives,
    // and the default "weights" here and on nodes.
    DeleteMembers(mesh, {"weights"});
    KeepExtensions(mesh, kNoExtension);
    // Primitives stay an array inside each mesh, out of reach of CleanEntries, so they are walked
    // here.
    const CMyJsonValue* primitives = MemberArray(mesh, "primitives");
    for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
        if (CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p))) CleanPrimitive(*primitive);
    }
}

void CleanImage(CMyJsonObj& image) {
    // A glTF 1.0 image names its type only inside KHR_binary_glTF.
    if (!image.Has("bufferView")) DeleteMembers(image, {"mimeType"});
    // The "mimeType" inside KHR_binary_glTF survives, because the deletion above touches only the
    // outer object.
    KeepExtensions(image, kBinaryOnly);
}

}  // namespace

// Must run while "extensionsRequired" is still in the document; once that list is deleted, every
// model passes. It stops at the first name without a conversion, so the message reports only that
// one.
bool RefuseUnconvertibleExtensions(const CMyJsonObj& document, CKLString& message) {
    const CMyJsonValue* required = MemberArray(document, "extensionsRequired");
    for (int i = 0; required != nullptr && i < required->ValueArrLength(); ++i) {
        const CMyJsonValue* name = required->ValueArrItem(i);
        if (name == nullptr || !name->IsStr()) continue;
        // Built with the full length, so a name with an embedded NUL is not mistaken for the known
        // name it begins with.
        const std::string text(name->ValueStr(), name->ValueStrLength());
        if (IsConvertible(text)) continue;
        message.Format(kMsgRequiredExtensionUnsupported, text.c_str());
        return false;
    }
    return true;
}

void RemoveGltf2Leftovers(CMyJsonObj& document) {
    DeleteMembers(document, {"extensionsRequired", "skins", "animations"});
    KeepExtensions(document, kTopLevelKept);
    CleanEntries(document, "meshes", CleanMesh);
    CleanEntries(document, "images", CleanImage);
    CleanEntries(document, "nodes", [](CMyJsonObj& node) {
        // A glTF 2.0 node has a single "mesh", a glTF 1.0 node a "meshes" array, so the reference
        // must have been carried over before this deletes it.
        DeleteMembers(node, {"weights", "mesh"});
        KeepExtensions(node, kNoExtension);
    });
    CleanEntries(document, "textures", [](CMyJsonObj& texture) { KeepExtensions(texture, kNoExtension); });
    CleanEntries(document, "materials", [](CMyJsonObj& material) { KeepExtensions(material, kNoExtension); });
    CleanEntries(document, "samplers", [](CMyJsonObj& sampler) { KeepExtensions(sampler, kNoExtension); });
    CleanEntries(document, "cameras", [](CMyJsonObj& camera) { KeepExtensions(camera, kNoExtension); });
    CleanEntries(document, "accessors", [](CMyJsonObj& accessor) { KeepExtensions(accessor, kNoExtension); });
    CleanEntries(document, "bufferViews", [](CMyJsonObj& view) { KeepExtensions(view, kNoExtension); });
}

namespace {

// Whether any technique has a parameter of the semantic CESIUM_RTC brings.
bool UsesRtcSemantic(const CMyJsonObj& document) {
    // The semantic lives in the parameters of a technique, so this finds a use of the extension
    // even when no top-level object declares it.
    const CMyJsonObj* techniques = MemberObject(document, "techniques");
    for (int t = 0; techniques != nullptr && t < techniques->ValueCount(); ++t) {
        const CMyJsonObj* parameters = MemberObject(techniques->ItemObj(t), "parameters");
        for (int p = 0; parameters != nullptr && p < parameters->ValueCount(); ++p) {
            const char* semantic = MemberString(parameters->ItemObj(p), "semantic");
            if (semantic != nullptr && std::strcmp(semantic, "CESIUM_RTC_MODELVIEW") == 0) return true;
        }
    }
    return false;
}

}  // namespace

void ListUsedExtensions(CMyJsonObj& document) {
    std::unique_ptr<CMyJsonValue> names(CMyJsonValue::NewArray());
    // This is the entry ConvertBuffers creates.
    if (MemberObject(MemberObject(document, "buffers"), "binary_glTF") != nullptr)
        names->AddValueToArr(new CMyJsonValue("KHR_binary_glTF"), -1);
    // Either sign is enough: the extension object or a shader parameter that relies on it. With
    // neither this nor the buffer entry, the list is written empty.
    if (MemberObject(MemberObject(document, "extensions"), "CESIUM_RTC") != nullptr || UsesRtcSemantic(document))
        names->AddValueToArr(new CMyJsonValue("CESIUM_RTC"), -1);
    document.SetItem("extensionsUsed", names.release(), false, false);
}

// In glTF 1.0 the stride belongs to the accessor, so strides have to be copied there before the
// views lose them.
void RemoveViewStrides(CMyJsonObj& document) {
    CleanEntries(document, "bufferViews", [](CMyJsonObj& view) { view.DelItem("byteStride"); });
}
