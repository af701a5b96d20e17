#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "materials/Materials.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

CMyJsonValue* Member(const CMyJsonObj& object, const char* key) {
    CMyJsonValue* value = nullptr;
    return object.ValueEx(key, value, false) ? value : nullptr;
}

}  // namespace

bool ConvertPbrMaterials(CMyJsonObj& document, AppendedDataList& list, CKLString& message) {
    const CMyJsonValue* materialsValue = Member(document, "materials");
    if (!materialsValue || !materialsValue->IsObj()) return true;
    CMyJsonObj* materials = materialsValue->ValueObj();

    CKLString texturedTechniqueId;
    CKLString alphaMaskTechniqueId;
    CKLString constantColorTechniqueId;
    for (int i = 0; i < materials->ValueCount(); ++i) {
        CMyJsonValue* material = materials->ItemValue(i);
        // A material with "values" already has its technique (its own or a converted one).
        if (!material->IsObj() || Member(*material->ValueObj(), "values")) continue;
        if (!ConvertPbrMaterial(*material->ValueObj(), document, list, message, texturedTechniqueId,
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

    const CMyJsonValue* pbr = Member(material, "pbrMetallicRoughness");
    if (pbr && pbr->IsObj()) {
        const CMyJsonValue* texture = Member(*pbr->ValueObj(), "baseColorTexture");
        if (texture && texture->IsObj()) {
            const CMyJsonValue* index = Member(*texture->ValueObj(), "index");
            if (!index || !index->IsNumber()) {
                message = kMsgBaseColorTextureIndexMissing;
                return false;
            }
            textureId = IdentifierText(index->ValueNumber());
            alphaCutoff = Member(material, "alphaCutoff");
            if (alphaCutoff && alphaCutoff->IsNumber()) {
                variant = BuiltInVariant::AlphaMask;
            } else {
                variant = BuiltInVariant::Textured;
            }
        } else {
            const CMyJsonValue* factor = Member(*pbr->ValueObj(), "baseColorFactor");
            if (factor && factor->IsArr() && factor->ValueArrLength() == 4) {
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
