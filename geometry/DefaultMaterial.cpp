/*
 * Gives primitives that name no material one shared default material. It is created when the first
 * such primitive is met, so a document without one is left unchanged, and later primitives reuse
 * its index.
 */
#include <memory>

#include "geometry/Geometry.h"
#include "json/Lookup.h"

namespace {

// glTF 2.0's default material: white, opaque, metallic 1, roughness 1.
CMyJsonObj* NewDefaultMaterial() {
    std::unique_ptr<CMyJsonObj> material(new CMyJsonObj());
    const double white[] = {1, 1, 1, 1};
    std::unique_ptr<CMyJsonObj> pbr(new CMyJsonObj());
    pbr->AddItem("baseColorFactor", white, 4);
    pbr->AddItem("metallicFactor", 1.0);
    pbr->AddItem("roughnessFactor", 1.0);
    material->AddItem("pbrMetallicRoughness", pbr.release());
    return material.release();
}

}  // namespace

void AddDefaultMaterial(CMyJsonObj& document) {
    const CMyJsonObj* meshes = MemberObject(document, "meshes");
    // Negative until the material has been added.
    int materialIndex = -1;
    for (int m = 0; meshes && m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives && p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p));
            if (!primitive || primitive->Has("material")) continue;
            if (materialIndex < 0) {
                CMyJsonValue* materials = MemberArray(document, "materials");
                if (!materials) {
                    document.SetMember("materials", CMyJsonValue::NewArray());
                    // Looked up again so that the append works on the array the document now
                    // holds.
                    materials = MemberArray(document, "materials");
                }
                materials->AddValueToArr(CMyJsonValue::Adopting(NewDefaultMaterial()), -1);
                // The index is taken after the append: with three materials already present, the
                // default one is number 3.
                materialIndex = materials->ValueArrLength() - 1;
            }
            primitive->SetMember("material", new CMyJsonValue(materialIndex));
        }
    }
}
