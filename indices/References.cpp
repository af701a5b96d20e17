#include <string>
#include <vector>

#include "indices/Indices.h"

namespace {

// The identifier a reference value names: a string as it is, a number as its "%d" text.
bool ReferenceText(const CMyJsonValue* value, std::string& id) {
    if (!value) return false;
    if (value->IsStr()) {
        id.assign(value->ValueStr(), value->ValueStrLength());
        return true;
    }
    if (value->IsNumber()) {
        id = std::to_string(TruncateToInt32(value->ValueNumber()));
        return true;
    }
    return false;
}

// Calls `visit` for every element of an array value or every member value of an object.
template <typename Visit>
void ForEachEntry(const CMyJsonValue* container, Visit visit) {
    if (!container) return;
    if (const CMyJsonObj* object = container->ValueObj()) {
        for (int i = 0; i < object->ValueCount(); ++i) visit(object->ItemValue(i));
    } else if (container->IsArr()) {
        for (int i = 0; i < container->ValueArrLength(); ++i) visit(container->ValueArrItem(i));
    }
}

// The accessors a primitive names, in the order "indices", "attributes", "targets".
std::vector<std::string> PrimitiveAccessors(const CMyJsonObj& primitive) {
    std::vector<std::string> ids;
    std::string id;
    if (ReferenceText(primitive.Find("indices"), id)) ids.push_back(id);
    ForEachEntry(primitive.Find("attributes"), [&](const CMyJsonValue* value) {
        if (ReferenceText(value, id)) ids.push_back(id);
    });
    ForEachEntry(primitive.Find("targets"), [&](const CMyJsonValue* target) {
        ForEachEntry(target, [&](const CMyJsonValue* value) {
            if (ReferenceText(value, id)) ids.push_back(id);
        });
    });
    return ids;
}

// Every "bufferView" reference inside `root`, at any depth. An explicit stack: the input
// decides how deep the document is.
std::vector<std::string> BufferViewsIn(const CMyJsonObj& root) {
    std::vector<std::string> ids;
    std::vector<const CMyJsonObj*> objects{&root};
    std::vector<const CMyJsonValue*> arrays;
    std::string id;
    auto push = [&](const CMyJsonValue* value) {
        if (!value) return;
        if (const CMyJsonObj* object = value->ValueObj()) {
            objects.push_back(object);
        } else if (value->IsArr()) {
            arrays.push_back(value);
        }
    };
    while (!objects.empty() || !arrays.empty()) {
        if (!objects.empty()) {
            const CMyJsonObj* object = objects.back();
            objects.pop_back();
            for (int i = 0; i < object->ValueCount(); ++i) {
                const CMyJsonValue* value = object->ItemValue(i);
                const char* key = object->ItemKey(i);
                if (key && std::string(key) == "bufferView" && ReferenceText(value, id)) ids.push_back(id);
                push(value);
            }
        } else {
            const CMyJsonValue* array = arrays.back();
            arrays.pop_back();
            for (int i = 0; i < array->ValueArrLength(); ++i) push(array->ValueArrItem(i));
        }
    }
    return ids;
}

int Lookup(const std::unordered_map<std::string, int>& counts, const char* id) {
    if (!id) return 0;
    const auto found = counts.find(id);
    return found == counts.end() ? 0 : found->second;
}

}  // namespace

void DocumentReferences::Count(const CMyJsonObj& document) {
    m_accessors.clear();
    m_bufferViews.clear();
    ForEachEntry(document.Find("meshes"), [&](const CMyJsonValue* mesh) {
        const CMyJsonObj* meshObject = mesh ? mesh->ValueObj() : nullptr;
        if (!meshObject) return;
        ForEachEntry(meshObject->Find("primitives"), [&](const CMyJsonValue* primitive) {
            if (primitive && primitive->ValueObj()) CountPrimitive(*primitive->ValueObj(), 1);
        });
    });
    std::string id;
    ForEachEntry(document.Find("skins"), [&](const CMyJsonValue* skin) {
        const CMyJsonObj* skinObject = skin ? skin->ValueObj() : nullptr;
        if (skinObject && ReferenceText(skinObject->Find("inverseBindMatrices"), id)) ++m_accessors[id];
    });
    ForEachEntry(document.Find("animations"), [&](const CMyJsonValue* animation) {
        const CMyJsonObj* animationObject = animation ? animation->ValueObj() : nullptr;
        if (!animationObject) return;
        ForEachEntry(animationObject->Find("samplers"), [&](const CMyJsonValue* sampler) {
            const CMyJsonObj* samplerObject = sampler ? sampler->ValueObj() : nullptr;
            if (!samplerObject) return;
            if (ReferenceText(samplerObject->Find("input"), id)) ++m_accessors[id];
            if (ReferenceText(samplerObject->Find("output"), id)) ++m_accessors[id];
        });
        ForEachEntry(animationObject->Find("parameters"), [&](const CMyJsonValue* parameter) {
            if (ReferenceText(parameter, id)) ++m_accessors[id];
        });
    });
    CountBufferViewsIn(document, 1);
}

int DocumentReferences::AccessorReferences(const char* id) const { return Lookup(m_accessors, id); }

int DocumentReferences::BufferViewReferences(const char* id) const { return Lookup(m_bufferViews, id); }

void DocumentReferences::CountAccessor(const char* id, int delta) {
    if (id) m_accessors[id] += delta;
}

void DocumentReferences::CountBufferView(const char* id, int delta) {
    if (id) m_bufferViews[id] += delta;
}

void DocumentReferences::CountPrimitive(const CMyJsonObj& primitive, int delta) {
    for (const std::string& id : PrimitiveAccessors(primitive)) m_accessors[id] += delta;
}

void DocumentReferences::CountBufferViewsIn(const CMyJsonObj& object, int delta) {
    for (const std::string& id : BufferViewsIn(object)) m_bufferViews[id] += delta;
}

void DocumentReferences::ReleaseBufferView(CMyJsonObj& document, const char* id, AppendedDataList& list) {
    if (!id || !*id) return;
    // The text may live in the document entry that goes below.
    const std::string viewId(id);
    int& count = m_bufferViews[viewId];
    if (--count > 0) return;
    count = 0;
    RemoveBufferView(document, viewId.c_str());
    RemoveAppendedData(list, viewId.c_str());
}

void DocumentReferences::ReleasePrimitive(CMyJsonObj& document, const CMyJsonObj& primitive, AppendedDataList& list) {
    for (const std::string& accessorId : PrimitiveAccessors(primitive)) {
        int& count = m_accessors[accessorId];
        if (--count > 0) continue;
        count = 0;
        const CMyJsonObj* accessor = FindAccessor(document, accessorId.c_str());
        if (!accessor) continue;
        const std::vector<std::string> views = BufferViewsIn(*accessor);
        if (CMyJsonObj* accessors = document.Find("accessors") ? document.Find("accessors")->ValueObj() : nullptr) {
            accessors->DelItem(accessorId.c_str());
        }
        for (const std::string& viewId : views) ReleaseBufferView(document, viewId.c_str(), list);
    }
}
