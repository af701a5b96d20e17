/*
 * Rewrites each material that carries KHR_techniques_webgl into one with just a name, a technique
 * identifier and values. Materials without the extension are left as they are. The first faulty
 * material stops the walk with a message, and those before it stay converted.
 */
#include <memory>
#include <string>

#include "json/Lookup.h"
#include "materials/Materials.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

bool ConvertTechniqueMaterials(CMyJsonObj& document, CKLString& message) {
    CMyJsonObj* materials = MemberObject(document, "materials");
    if (!materials) {
        message = kMsgMaterialsObjectMissing;
        return false;
    }
    // Messages count from 1, so the material at index 0 is reported as 1.
    for (int i = 0; i < materials->ValueCount(); ++i) {
        CMyJsonValue* material = materials->ItemValue(i);
        if (!material->IsObj()) continue;
        const CMyJsonObj* extension =
            MemberObject(MemberObject(material->ValueObj(), "extensions"), "KHR_techniques_webgl");
        if (!extension) continue;
        const CMyJsonValue* technique = MemberNumber(extension, "technique");
        if (!technique) {
            message.Format(kMsgMaterialTechniqueMissing, i + 1);
            return false;
        }
        const CMyJsonObj* values = MemberObject(extension, "values");
        if (!values) {
            message.Format(kMsgMaterialValuesMissing, i + 1);
            return false;
        }

        auto replacement = std::make_unique<CMyJsonObj>();
        replacement->AddItem("name", materials->ItemKey(i));
        replacement->AddItem("technique", IdentifierText(technique->ValueNumber()).GetString());
        // Cloned because the original is lost when the material is overwritten; the loop below
        // edits this copy after it has joined the replacement.
        CMyJsonObj* valuesCopy = values->Clone();
        replacement->AddItem("values", valuesCopy);

        // A texture value {"index": n, "texCoord": ...} becomes the texture's identifier.
        for (int v = 0; v < valuesCopy->ValueCount(); ++v) {
            const CMyJsonValue* index = MemberNumber(valuesCopy->ItemObj(v), "index");
            if (!index) continue;
            const CKLString textureId = IdentifierText(index->ValueNumber());
            // Keeps the key in its own string while SetMember changes the object it came from.
            const std::string name = valuesCopy->ItemKey(v);
            valuesCopy->SetMember(name.c_str(), new CMyJsonValue(textureId.GetString()));
        }

        // Copied into the material's own value, so it keeps its identifier and its place.
        const CMyJsonValue wrapped(replacement.release());
        material->CopyFrom(wrapped);
    }
    return true;
}
