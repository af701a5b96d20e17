/*
 * Brings cameras into glTF 1.0 form together with the nodes that refer to them, and strips skins
 * and animations with the data that serves them. ConvertCameras finishes the camera dictionary
 * first, because a node keeps its reference only if the entry is found there, and it expects
 * "nodes" to be a dictionary. RemoveSkinsAndAnimations takes nodes and meshes as arrays or as
 * dictionaries, so it can run before or after they are restructured.
 */
#include <memory>
#include <string>
#include <vector>

#include "json/Lookup.h"
#include "restructure/Restructure.h"

namespace {

// glTF 1.0 requires a far plane; a glTF 2.0 perspective camera without one projects to
// infinity, which a far plane this many times the near one stands in for.
constexpr double kFarPerNear = 1.0e6;

void CompletePerspective(CMyJsonObj& camera) {
    CMyJsonObj* perspective = MemberObject(camera, "perspective");
    // A "zfar" that is not a number counts as missing and is overwritten.
    if (perspective == nullptr || MemberNumber(perspective, "zfar") != nullptr) return;
    const CMyJsonValue* znear = MemberNumber(perspective, "znear");
    // A missing, zero or negative "znear" is replaced by 0.01 for this calculation only, which
    // gives a "zfar" of 10000; a "znear" of 0.5 gives 500000.
    const double nearPlane = znear != nullptr && znear->ValueNumber() > 0 ? znear->ValueNumber() : 0.01;
    perspective->SetMember("zfar", new CMyJsonValue(nearPlane * kFarPerNear));
}

// Removes the attributes of the form PREFIX_n (JOINTS_0, WEIGHTS_1, ...) from a primitive.
void RemoveSkinAttributes(CMyJsonObj& primitive) {
    CMyJsonObj* attributes = MemberObject(primitive, "attributes");
    if (attributes == nullptr) return;
    // Names are copied first and deleted in a second pass, because deleting during a walk by index
    // could shift the later members and skip one.
    std::vector<std::string> removed;
    for (int i = 0; i < attributes->ValueCount(); ++i) {
        const std::string name = attributes->ItemKey(i);
        if (name.rfind("JOINTS_", 0) == 0 || name.rfind("WEIGHTS_", 0) == 0) removed.push_back(name);
    }
    for (const std::string& name : removed) attributes->DelItem(name.c_str());
}

// Calls `visit` for every primitive object of every mesh, whether "meshes" is still an array
// or already a dictionary.
template <typename Visit>
void ForEachPrimitive(CMyJsonObj& document, Visit visit) {
    auto visitMesh = [&](const CMyJsonObj* mesh) {
        const CMyJsonValue* primitives = MemberArray(mesh, "primitives");
        for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
            if (CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p))) visit(*primitive);
        }
    };
    if (const CMyJsonObj* meshes = MemberObject(document, "meshes")) {
        for (int m = 0; m < meshes->ValueCount(); ++m) visitMesh(meshes->ItemObj(m));
    } else if (const CMyJsonValue* array = MemberArray(document, "meshes")) {
        for (int m = 0; m < array->ValueArrLength(); ++m) visitMesh(ObjectOf(array->ValueArrItem(m)));
    }
}

}  // namespace

void ConvertCameras(CMyJsonObj& document) {
    // Cameras that are already a dictionary are left alone, and so are the node references to
    // them.
    if (MemberArray(document, "cameras") == nullptr) return;
    CKLString ignoredMessage;
    // The array is known to exist, so this fails only when an element is not an object, and the
    // message has no reader.
    if (!ArrayToDictionary(document, "cameras", nullptr, ignoredMessage)) {
        // Not an array of objects: nothing a glTF 1.0 viewer could use.
        document.DelItem("cameras");
    }
    if (CMyJsonObj* cameras = MemberObject(document, "cameras")) {
        for (int i = 0; i < cameras->ValueCount(); ++i) {
            if (CMyJsonObj* camera = cameras->ItemObj(i)) CompletePerspective(*camera);
        }
    }
    CMyJsonObj* nodes = MemberObject(document, "nodes");
    for (int i = 0; nodes != nullptr && i < nodes->ValueCount(); ++i) {
        CMyJsonObj* node = nodes->ItemObj(i);
        if (node == nullptr) continue;
        CMyJsonValue* camera = MemberValue(node, "camera");
        if (camera == nullptr) continue;
        // The lookup uses the same text that would be written. With two cameras, 1 becomes "1",
        // while 5 finds no entry and the member is removed instead of left dangling.
        if (camera->IsNumber() && EntryOf(document, "cameras", IdentifierText(camera->ValueNumber())) != nullptr) {
            ReplaceByIdentifier(*camera);
        } else {
            node->DelItem("camera");
        }
    }
}

bool RemoveSkinsAndAnimations(CMyJsonObj& document) {
    // Recorded before the deletions, which would destroy the evidence.
    bool removed = document.Has("skins") || document.Has("animations");
    document.DelItem("skins");
    document.DelItem("animations");
    auto dropFromNode = [&](CMyJsonObj* node) {
        if (node == nullptr || !node->Has("skin")) return;
        node->DelItem("skin");
        removed = true;
    };
    if (CMyJsonObj* nodes = MemberObject(document, "nodes")) {
        for (int i = 0; i < nodes->ValueCount(); ++i) dropFromNode(nodes->ItemObj(i));
    } else if (const CMyJsonValue* array = MemberArray(document, "nodes")) {
        for (int i = 0; i < array->ValueArrLength(); ++i) dropFromNode(ObjectOf(array->ValueArrItem(i)));
    }
    // A model with JOINTS_0 attributes but no skin or animation anywhere keeps them, as its
    // primitives are not visited.
    if (removed) ForEachPrimitive(document, RemoveSkinAttributes);
    return removed;
}
