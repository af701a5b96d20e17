#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "json/Lookup.h"
#include "materials/Materials.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

bool ConvertPbrMaterials(CMyJsonObj& document, AppendedDataList& list, CKLString& message) {
    CMyJsonObj* materials = MemberObject(document, "materials");
    if (!materials) return true;

    CKLString texturedTechniqueId;
    CKLString alphaMaskTechniqueId;
    CKLString constantColorTechniqueId;
    for (int i = 0; i < materials->ValueCount(); ++i) {
        CMyJsonObj* material = materials->ItemObj(i);
        // A material with "values" already has its technique (its own or a converted one).
        if (!material || material->Has("values")) continue;
        if (!ConvertPbrMaterial(*material, document, list, message, texturedTechniqueId,
                                alphaMaskTechniqueId, constantColorTechniqueId)) {
            return false;
        }
    }
    return true;
}

bool ConvertPbrMaterial(CMyJsonObj& material, CMyJsonObj& document, AppendedDataList& list, CKLString& message,
                        CKLString& texturedTechniqueId, CKLString& alphaMaskTechniqueId,
                        CKLString& constantColorTechniqueId) {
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
            alphaCutoff = MemberNumber(material, "alphaCutoff");
            variant = alphaCutoff ? BuiltInVariant::AlphaMask : BuiltInVariant::Textured;
        } else {
            const CMyJsonValue* factor = MemberArray(pbr, "baseColorFactor");
            if (factor && factor->ValueArrLength() == 4) {
                for (int k = 0; k < 4; ++k) {
                    const CMyJsonValue* component = factor->ValueArrItem(k);
                    if (component->IsNumber()) color[k] = component->ValueNumber();
                }
            }
        }
    }

    auto values = std::make_unique<CMyJsonObj>();
    const CKLString* techniqueId = nullptr;
    switch (variant) {
        case BuiltInVariant::AlphaMask:
            if (alphaMaskTechniqueId.IsEmpty() && !AddAlphaMaskTechnique(document, list, alphaMaskTechniqueId, message))
                return false;
            values->AddItem("alphaMask", alphaCutoff->Clone());
            values->AddItem("tex", textureId.GetString());
            techniqueId = &alphaMaskTechniqueId;
            break;
        case BuiltInVariant::Textured:
            if (texturedTechniqueId.IsEmpty() && !AddTexturedTechnique(document, list, texturedTechniqueId, message))
                return false;
            values->AddItem("tex", textureId.GetString());
            techniqueId = &texturedTechniqueId;
            break;
        case BuiltInVariant::ConstantColor:
            if (constantColorTechniqueId.IsEmpty() &&
                !AddConstantColorTechnique(document, list, constantColorTechniqueId, message))
                return false;
            // The shaders write "u_diffuse" to the screen as it is, and viewers take the screen
            // as sRGB: the linear colour is encoded here. Alpha is not a colour and stays.
            for (int k = 0; k < 3; ++k) color[k] = LinearToSrgb(color[k]);
            values->AddItem("diffuse", color, 4);
            techniqueId = &constantColorTechniqueId;
            break;
    }

    StripMaterial(material);
    SetStringItem(&material, "technique", techniqueId->GetString(), false, false);
    SetObjectItem(&material, "values", values.release(), false, false);
    return true;
}

void StripMaterial(CMyJsonObj& material) {
    // Collected first: removing while walking would skip the member after each removal.
    std::vector<std::string> removed;
    for (int i = 0; i < material.ValueCount(); ++i) {
        const char* key = material.ItemKey(i);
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
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
