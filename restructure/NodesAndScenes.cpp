#include <memory>
#include <vector>

#include "json/Lookup.h"
#include "restructure/Restructure.h"

namespace {

using Values = std::vector<std::unique_ptr<CMyJsonValue>>;

// String values holding the identifier texts of the numeric elements of `array`, in order.
Values NumericIdentifiers(const CMyJsonValue& array) {
    Values identifiers;
    for (int i = 0; i < array.ValueArrLength(); ++i) {
        const CMyJsonValue* element = array.ValueArrItem(i);
        if (element != nullptr && element->IsNumber()) {
            identifiers.push_back(std::make_unique<CMyJsonValue>(IdentifierText(element->ValueNumber()).Bytes()));
        }
    }
    return identifiers;
}

// An array value that takes the values over.
CMyJsonValue* NewArray(Values& values) {
    auto* array = CMyJsonValue::NewArray();
    for (auto& value : values) array->AddValueToArr(value.release(), -1);
    values.clear();
    return array;
}

// The glTF 2.0 scene the source shows first: "scene" when it is a number that indexes
// "scenes", else the first scene. Null when there is no such scene object.
const CMyJsonObj* SourceDefaultScene(const CMyJsonObj& document) {
    const CMyJsonValue* scenes = MemberArray(document, "scenes");
    if (scenes == nullptr) return nullptr;
    int index = 0;
    const CMyJsonValue* scene = MemberValue(document, "scene");
    if (scene != nullptr && scene->IsNumber()) {
        const int32_t chosen = TruncateToInt32(scene->ValueNumber());
        if (chosen >= 0 && chosen < scenes->ValueArrLength()) index = chosen;
    }
    const CMyJsonValue* chosenScene = scenes->ValueArrItem(index);
    return chosenScene != nullptr && chosenScene->IsObj() ? chosenScene->ValueObj() : nullptr;
}

void ConvertNode(CMyJsonObj& node) {
    const CMyJsonValue* mesh = MemberValue(node, "mesh");
    if (mesh != nullptr && mesh->IsNumber()) {
        Values meshes;
        meshes.push_back(std::make_unique<CMyJsonValue>(IdentifierText(mesh->ValueNumber()).Bytes()));
        node.DelItemEx("mesh", false);
        node.SetItem("meshes", NewArray(meshes), false, false);
    }
    if (const CMyJsonValue* children = MemberArray(node, "children")) {
        Values identifiers = NumericIdentifiers(*children);
        // An array without numbers (empty, or identifiers already) stays as it was.
        if (!identifiers.empty()) node.SetItem("children", NewArray(identifiers), false, false);
    }
}

}  // namespace

void ConvertNodesAndScenes(CMyJsonObj& document) {
    // Read before "scene" and "scenes" are overwritten below.
    Values roots;
    if (const CMyJsonObj* source = SourceDefaultScene(document)) {
        if (const CMyJsonValue* nodes = MemberArray(*source, "nodes")) roots = NumericIdentifiers(*nodes);
    }
    // Without a usable source scene node "0" is the one root that may exist.
    if (roots.empty()) roots.push_back(std::make_unique<CMyJsonValue>("0"));
    document.SetItem("scene", new CMyJsonValue("defaultScene"), false, false);
    auto* scenes = new CMyJsonObj();
    document.SetItem("scenes", CMyJsonValue::Adopting(scenes), false, false);
    auto* scene = new CMyJsonObj();
    scenes->AddItem("defaultScene", scene);
    scene->AddItem("nodes", NewArray(roots));

    // A "nodes" member that is not an array of objects stays as it is; nothing to report.
    CKLString ignoredMessage;
    ArrayToDictionary(document, "nodes", nullptr, ignoredMessage);
    CMyJsonObj* nodes = MemberObject(document, "nodes");
    if (nodes == nullptr) return;
    for (int i = 0; i < nodes->ValueCount(); ++i) {
        if (CMyJsonObj* node = nodes->ItemObj(i)) ConvertNode(*node);
    }
}
