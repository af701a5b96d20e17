/*
 * Turns glTF 2.0 materials into glTF 1.0 ones that name a technique and carry the values it needs.
 * With shading options set, a first pass over the mesh primitives works out the features their
 * materials need and splits a material whose primitives disagree; a second pass over the materials
 * picks a variant, creates its technique on first use and rewrites the material. The first pass
 * must finish before the second, because it reads members that the rewrite removes. The technique
 * cache lives for one call, and an empty identifier in it means that the technique does not exist
 * yet.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "json/Lookup.h"
#include "materials/Materials.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

// The three fixed techniques and the generated ones of one conversion, by variant and features.
struct TechniqueCache {
    // Indexed by the numeric value of BuiltInVariant, so the initializers must list textured,
    // alpha mask and constant color in that order. The strings belong to the code that sets up the
    // cache, and new identifiers are written straight into them.
    CKLString* m_fixed[3];
    // The key is the variant number followed by the feature key: "2c4l" is the constant color
    // variant with a VEC4 vertex colour and lighting.
    std::map<std::string, CKLString> m_shaded;
};

bool ConvertWithCache(CMyJsonObj& material, CMyJsonObj& document, AppendedDataList& list, CKLString& message,
                      const ShadedFeatures& features, TechniqueCache& cache) {
    // Everything is read before anything is created or removed, so a refusal leaves the
    // material and the document as they were.
    BuiltInVariant variant = BuiltInVariant::ConstantColor;
    double color[4] = {0.8, 0.8, 0.8, 1.0};  // linear, like "baseColorFactor"
    CKLString textureId;
    const CMyJsonValue* alphaCutoff = nullptr;

    if (const CMyJsonObj* pbr = MemberObject(material, "pbrMetallicRoughness")) {
        if (const CMyJsonObj* texture = MemberObject(pbr, "baseColorTexture")) {
            const CMyJsonValue* index = MemberNumber(texture, "index");
            if (!index) {
                message = kMsgBaseColorTextureIndexMissing;
                return false;
            }
            textureId = IdentifierText(index->ValueNumber());
            // A numeric "alphaCutoff", read from the material itself and not from
            // "pbrMetallicRoughness", turns textured into alpha mask. The pointer leads into the
            // material, so it must be used before StripMaterial runs.
            alphaCutoff = MemberNumber(material, "alphaCutoff");
            variant = alphaCutoff ? BuiltInVariant::AlphaMask : BuiltInVariant::Textured;
        } else {
            const CMyJsonValue* factor = MemberArray(pbr, "baseColorFactor");
            // Only an array of exactly four elements counts, and a component that is not a number
            // keeps its default: [1, "x", 0, 1] gives 1, 0.8, 0, 1.
            if (factor && factor->ValueArrLength() == 4) {
                for (int k = 0; k < 4; ++k) {
                    const CMyJsonValue* component = factor->ValueArrItem(k);
                    if (component->IsNumber()) color[k] = component->ValueNumber();
                }
            }
        }
    }

    CKLString* techniqueId = cache.m_fixed[static_cast<int>(variant)];
    if (features.Any()) {
        // Looking up a new key adds an empty string, which the next line takes as the sign to
        // create the technique. Later materials with the same variant and features find the
        // identifier here.
        techniqueId = &cache.m_shaded[std::to_string(static_cast<int>(variant)) + features.Key()];
        if (techniqueId->IsEmpty()) AddShadedTechnique(document, list, variant, features, *techniqueId);
    } else if (techniqueId->IsEmpty()) {
        const bool added = variant == BuiltInVariant::AlphaMask ? AddAlphaMaskTechnique(document, list, *techniqueId, message)
                           : variant == BuiltInVariant::Textured
                               ? AddTexturedTechnique(document, list, *techniqueId, message)
                               : AddConstantColorTechnique(document, list, *techniqueId, message);
        if (!added) return false;
    }

    auto values = std::make_unique<CMyJsonObj>();
    // The value names have to match parameters of the technique. In the generated ones "tex",
    // "alphaMask" and "diffuse" have no semantic, so the material supplies them.
    switch (variant) {
        case BuiltInVariant::AlphaMask:
            // Cloned, because the material still owns the original and StripMaterial deletes it.
            values->AddItem("alphaMask", alphaCutoff->Clone());
            values->AddItem("tex", textureId.GetString());
            break;
        case BuiltInVariant::Textured:
            values->AddItem("tex", textureId.GetString());
            break;
        case BuiltInVariant::ConstantColor:
            // The shaders write "u_diffuse" to the screen as it is, and viewers take the screen
            // as sRGB: the linear colour is encoded here. Alpha is not a colour and stays.
            for (int k = 0; k < 3; ++k) color[k] = LinearToSrgb(color[k]);
            // The default 0.8, 0.8, 0.8, 1 arrives here as about 0.906, 0.906, 0.906, 1.
            values->AddItem("diffuse", color, 4);
            break;
    }

    // Stripping comes first: done later, it would take away the "technique" and "values" that are
    // set next.
    StripMaterial(material);
    SetStringItem(&material, "technique", techniqueId->GetString(), false, false);
    SetObjectItem(&material, "values", values.release(), false, false);
    return true;
}

// The features a primitive asks of its material.
ShadedFeatures FeaturesOf(const CMyJsonObj& document, const CMyJsonObj& primitive, const CMyJsonObj& material,
                          const ShadingOptions& shading) {
    ShadedFeatures features;
    const CMyJsonObj* attributes = MemberObject(primitive, "attributes");
    if (shading.m_bVertexColors) {
        const CMyJsonObj* color = EntryOf(document, "accessors", MemberString(attributes, "COLOR_0"));
        const char* type = MemberString(color, "type");
        if (type != nullptr && (std::strcmp(type, "VEC3") == 0 || std::strcmp(type, "VEC4") == 0)) {
            features.m_bVertexColor = true;
            // The comparison has let through only "VEC3" and "VEC4", so the fourth character is
            // the digit: '3' - '0' is 3.
            features.m_nColorComponents = type[3] - '0';
        }
    }
    if (shading.m_bLit) {
        const bool unlit = MemberObject(MemberObject(material, "extensions"), "KHR_materials_unlit") != nullptr;
        features.m_bLit = !unlit && MemberString(attributes, "NORMAL") != nullptr;
        const CMyJsonValue* doubleSided = MemberValue(material, "doubleSided");
        // Culling does not depend on the lighting result: an unlit material, or a primitive
        // without NORMAL, can still get it. A missing or non-boolean "doubleSided" counts as
        // false.
        features.m_bCullBackFaces = !(doubleSided && doubleSided->IsBool() && doubleSided->ValueBool());
    }
    return features;
}

}  // namespace

// The first primitive that uses a material settles the features of the original; a later one with
// other needs is moved to a twin. If material "0" is first wanted as "c4l" and then as "l", the
// second primitive gets a copy, and further primitives of "0" wanting "l" share it through the
// twins map.
std::map<std::string, ShadedFeatures> SplitMaterialsByFeatures(CMyJsonObj& document, const ShadingOptions& shading) {
    std::map<std::string, ShadedFeatures> features;
    std::map<std::string, std::string> twins;  // material identifier + feature key -> twin
    CMyJsonObj* materials = MemberObject(document, "materials");
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    // The null checks sit in the loop condition, so a document without materials or meshes gives
    // an empty map.
    for (int m = 0; materials != nullptr && meshes != nullptr && m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p));
            const char* materialText = MemberString(primitive, "material");
            const CMyJsonObj* material = EntryOf(document, "materials", materialText);
            if (material == nullptr || material->Has("values")) continue;
            const std::string id = materialText;
            const ShadedFeatures wanted = FeaturesOf(document, *primitive, *material, shading);
            auto known = features.find(id);
            if (known == features.end()) {
                features.emplace(id, wanted);
                continue;
            }
            // ShadedFeatures defines only operator!=, hence the double negation: equal needs keep
            // the original material.
            if (!(known->second != wanted)) continue;
            // The space keeps identifier and feature key apart: without it, "0c3" with no features
            // and "0" with "c3" would share a slot.
            std::string& twin = twins[id + " " + wanted.Key()];
            if (twin.empty()) {
                CKLString twinId;
                AddToDictionary(document, "materials", material->Clone(), twinId);
                twin = twinId.Bytes();
                // The twin is recorded like an ordinary material, so the conversion pass finds its
                // features under the new identifier.
                features.emplace(twin, wanted);
            }
            primitive->SetMember("material", new CMyJsonValue(twin.c_str()));
        }
    }
    return features;
}

bool ConvertPbrMaterials(CMyJsonObj& document, AppendedDataList& list, CKLString& message) {
    return ConvertPbrMaterials(document, list, message, ShadingOptions());
}

bool ConvertPbrMaterials(CMyJsonObj& document, AppendedDataList& list, CKLString& message,
                         const ShadingOptions& shading) {
    const bool anyShading = shading.m_bVertexColors || shading.m_bLit;
    const std::map<std::string, ShadedFeatures> features =
        anyShading ? SplitMaterialsByFeatures(document, shading) : std::map<std::string, ShadedFeatures>();
    CMyJsonObj* materials = MemberObject(document, "materials");
    if (!materials) return true;

    CKLString texturedTechniqueId;
    CKLString alphaMaskTechniqueId;
    CKLString constantColorTechniqueId;
    TechniqueCache cache{{&texturedTechniqueId, &alphaMaskTechniqueId, &constantColorTechniqueId}, {}};
    const ShadedFeatures none;
    // Twins added by the split are entries of "materials" too, so this loop converts them with the
    // rest.
    for (int i = 0; i < materials->ValueCount(); ++i) {
        CMyJsonObj* material = materials->ItemObj(i);
        // A material with "values" already has its technique (its own or a converted one).
        if (!material || material->Has("values")) continue;
        // A material that no primitive uses has no entry in the map and gets the fixed technique
        // of its variant, as happens when no shading is asked for.
        auto found = features.find(materials->ItemKey(i));
        if (!ConvertWithCache(*material, document, list, message, found != features.end() ? found->second : none,
                              cache)) {
            return false;
        }
    }
    return true;
}

bool ConvertPbrMaterial(CMyJsonObj& material, CMyJsonObj& document, AppendedDataList& list, CKLString& message,
                        CKLString& texturedTechniqueId, CKLString& alphaMaskTechniqueId,
                        CKLString& constantColorTechniqueId) {
    // The cache ends with this call but points at the caller's strings, so a caller that passes
    // the same three again reuses the techniques already created. Default features make Any()
    // false, so m_shaded stays empty.
    TechniqueCache cache{{&texturedTechniqueId, &alphaMaskTechniqueId, &constantColorTechniqueId}, {}};
    return ConvertWithCache(material, document, list, message, ShadedFeatures(), cache);
}

void StripMaterial(CMyJsonObj& material) {
    // Collected first: removing while walking would skip the member after each removal.
    std::vector<std::string> removed;
    for (int i = 0; i < material.ValueCount(); ++i) {
        const char* key = material.ItemKey(i);
        // The name is copied into a string, so the list does not depend on key text held by a
        // member about to be deleted.
        if (CKLString(key).CompareNoCase("name") != 0) removed.emplace_back(key);
    }
    for (const std::string& key : removed) material.DelItem(key.c_str());
}

double LinearToSrgb(double linear) {
    double c = linear;
    if (!(c > 0.0)) {
        c = 0.0;  // also NaN
    } else if (c > 1.0) {
        c = 1.0;
    }
    // The sRGB curve has a straight piece near black and a power curve above 0.0031308. For
    // example, 0.002 gives about 0.0258, 0.5 gives about 0.735, and 1 gives 1.055 - 0.055 = 1.
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
