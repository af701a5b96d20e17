#include <memory>
#include <string>

#include "materials/Materials.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

bool ConvertTechniqueMaterials(CMyJsonObj& document, CKLString& message) {
    CMyJsonValue* materialsValue = nullptr;
    if (!document.ValueEx("materials", materialsValue, false) || !materialsValue->IsObj()) {
        message = kMsgMaterialsObjectMissing;
        return false;
    }
    CMyJsonObj* materials = materialsValue->ValueObj();
    for (int i = 0; i < materials->ValueCount(); ++i) {
        CMyJsonValue* material = materials->ItemValue(i);
        if (!material->IsObj()) continue;
        CMyJsonValue* extension = nullptr;
        if (!material->ValueObj()->ValueEx("extensions\\KHR_techniques_webgl", extension, false) ||
            !extension->IsObj()) {
            continue;
        }
        CMyJsonValue* technique = nullptr;
        if (!extension->ValueObj()->ValueEx("technique", technique, false) || !technique->IsNumber()) {
            message.Format(kMsgMaterialTechniqueMissing, i + 1);
            return false;
        }
        CMyJsonValue* values = nullptr;
        if (!extension->ValueObj()->ValueEx("values", values, false) || !values->IsObj()) {
            message.Format(kMsgMaterialValuesMissing, i + 1);
            return false;
        }

        auto replacement = std::make_unique<CMyJsonObj>();
        replacement->AddItem("name", materials->ItemKey(i));
        replacement->AddItem("technique", IdentifierText(technique->ValueNumber()).GetString());
        CMyJsonObj* valuesCopy = values->ValueObj()->Clone();
        replacement->AddItem("values", valuesCopy);

        // A texture value {"index": n, "texCoord": ...} becomes the texture's identifier.
        for (int v = 0; v < valuesCopy->ValueCount(); ++v) {
            const CMyJsonValue* value = valuesCopy->ItemValue(v);
            if (!value->IsObj()) continue;
            CMyJsonValue* index = nullptr;
            if (!value->ValueObj()->ValueEx("index", index, false) || !index->IsNumber()) continue;
            const CKLString textureId = IdentifierText(index->ValueNumber());
            const std::string name = valuesCopy->ItemKey(v);
            valuesCopy->SetMember(name.c_str(), new CMyJsonValue(textureId.GetString()));
        }

        // Copied into the material's own value, so it keeps its identifier and its place.
        const CMyJsonValue wrapped(replacement.release());
        material->CopyFrom(wrapped);
    }
    return true;
}
