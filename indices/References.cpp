#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "indices/Indices.h"

namespace {

// The identifier a reference value names: a string as it is, a number as its "%d" text
// (written into `scratch`, which must outlive the use of the result).
struct ReferenceId {
    const char* m_pText = nullptr;
    size_t m_nLength = 0;
};

bool ReferenceText(const CMyJsonValue* value, ReferenceId& id, char (&scratch)[16]) {
    if (!value) return false;
    if (value->IsStr()) {
        id = ReferenceId{value->ValueStr(), value->ValueStrLength()};
        return true;
    }
    if (value->IsNumber()) {
        const auto written = std::to_chars(scratch, scratch + sizeof scratch, TruncateToInt32(value->ValueNumber()));
        id = ReferenceId{scratch, static_cast<size_t>(written.ptr - scratch)};
        return true;
    }
    return false;
}

bool ReferenceText(const CMyJsonValue* value, std::string& id) {
    char scratch[16];
    ReferenceId found;
    if (!ReferenceText(value, found, scratch)) return false;
    id.assign(found.m_pText, found.m_nLength);
    return true;
}

// The number a decimal identifier names (DecimalIdentifierNumber) when it has at most 9 digits,
// which keeps the tables indexed by it small; else -1.
int64_t IdentifierNumber(const char* id, size_t length) {
    return length > 9 ? -1 : DecimalIdentifierNumber(id, length);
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

// Calls `visit` with each accessor a primitive names, in the order "indices",
// "attributes", "targets".
template <typename Visit>
void ForEachPrimitiveAccessor(const CMyJsonObj& primitive, Visit visit) {
    char scratch[16];
    ReferenceId id;
    if (ReferenceText(primitive.Find("indices"), id, scratch)) visit(id);
    ForEachEntry(primitive.Find("attributes"), [&](const CMyJsonValue* value) {
        if (ReferenceText(value, id, scratch)) visit(id);
    });
    ForEachEntry(primitive.Find("targets"), [&](const CMyJsonValue* target) {
        ForEachEntry(target, [&](const CMyJsonValue* value) {
            if (ReferenceText(value, id, scratch)) visit(id);
        });
    });
}

// The accessors a primitive names, as ForEachPrimitiveAccessor visits them.
std::vector<std::string> PrimitiveAccessors(const CMyJsonObj& primitive) {
    std::vector<std::string> ids;
    ForEachPrimitiveAccessor(primitive, [&](const ReferenceId& id) { ids.emplace_back(id.m_pText, id.m_nLength); });
    return ids;
}

// Whether a member name is "bufferView"; the first byte decides for nearly every other name.
bool IsBufferViewKey(const char* key) { return key && key[0] == 'b' && std::strcmp(key, "bufferView") == 0; }

// Objects up to this many members have their "bufferView" found by one lookup, which compares
// each member's name in a few word operations; larger ones (dictionaries, whose members are
// nearly all objects) have the names of their scalar members read instead, so that the walk
// builds no lookup index for them.
constexpr int kLookedUpMembers = 8;

// Calls `visit` with every "bufferView" reference inside `root`, at any depth. An explicit
// stack: the input decides how deep the document is. The walk covers the whole document, so
// of most members only the kind is asked: an object has at most one member of a name, and a
// reference is a string or a number. Only references and containers are handed out as
// values, and every value handed out stays allocated with the document.
template <typename Visit>
void ForEachBufferViewIn(const CMyJsonObj& root, Visit visit) {
    std::vector<const CMyJsonObj*> objects{&root};
    std::vector<const CMyJsonValue*> arrays;
    char scratch[16];
    ReferenceId id;
    const auto visitReference = [&](const CMyJsonValue* value) {
        if (value && ReferenceText(value, id, scratch)) visit(id);
    };
    const auto visitMembers = [&](const CMyJsonObj& object) {
        // Nothing here changes the object, so its count stays.
        const int count = object.ValueCount();
        const bool lookUp = count <= kLookedUpMembers;
        if (lookUp) visitReference(object.Find("bufferView"));
        for (int i = 0; i < count; ++i) {
            const CMyJsonValue::Kind kind = object.ItemKind(i);
            if (kind == CMyJsonValue::Object) {
                objects.push_back(object.ItemObj(i));
            } else if (kind == CMyJsonValue::Array) {
                arrays.push_back(object.ItemValue(i));
            } else if (!lookUp && (kind == CMyJsonValue::String || kind == CMyJsonValue::Integer ||
                                   kind == CMyJsonValue::Number) &&
                       IsBufferViewKey(object.ItemKey(i))) {
                visitReference(object.ItemValue(i));
            }
        }
    };
    const auto visitElements = [&](const CMyJsonValue& array) {
        const int length = array.ValueArrLength();
        for (int i = 0; i < length; ++i) {
            const CMyJsonValue::Kind kind = array.ValueArrItemKind(i);
            if (kind == CMyJsonValue::Object) {
                objects.push_back(array.ValueArrItem(i)->ValueObj());
            } else if (kind == CMyJsonValue::Array) {
                arrays.push_back(array.ValueArrItem(i));
            }
        }
    };
    while (!objects.empty() || !arrays.empty()) {
        if (!objects.empty()) {
            const CMyJsonObj* object = objects.back();
            objects.pop_back();
            visitMembers(*object);
        } else {
            const CMyJsonValue* array = arrays.back();
            arrays.pop_back();
            visitElements(*array);
        }
    }
}

std::vector<std::string> BufferViewsIn(const CMyJsonObj& root) {
    std::vector<std::string> ids;
    ForEachBufferViewIn(root, [&](const ReferenceId& id) { ids.emplace_back(id.m_pText, id.m_nLength); });
    return ids;
}

size_t MembersOf(const CMyJsonObj& document, const char* key) {
    const CMyJsonObj* dictionary = document.FindObj(key);
    return dictionary ? static_cast<size_t>(dictionary->ValueCount()) : 0;
}

}  // namespace

void DocumentReferences::Counts::Reset(size_t numberBound) {
    m_byNumber.clear();
    m_nNumberBound = numberBound;
    m_byText.clear();
}

int& DocumentReferences::Counts::At(const char* id, size_t length) {
    const int64_t number = IdentifierNumber(id, length);
    if (number >= 0 && static_cast<uint64_t>(number) < m_nNumberBound) {
        const size_t at = static_cast<size_t>(number);
        if (at >= m_byNumber.size()) {
            m_byNumber.resize(std::min(std::max(at + 1, m_byNumber.size() * 2), m_nNumberBound), 0);
        }
        return m_byNumber[at];
    }
    return m_byText[std::string(id, length)];
}

int DocumentReferences::Counts::Get(const char* id, size_t length) const {
    const int64_t number = IdentifierNumber(id, length);
    if (number >= 0 && static_cast<uint64_t>(number) < m_nNumberBound) {
        const size_t at = static_cast<size_t>(number);
        return at < m_byNumber.size() ? m_byNumber[at] : 0;
    }
    const auto found = m_byText.find(std::string(id, length));
    return found == m_byText.end() ? 0 : found->second;
}

void DocumentReferences::Count(const CMyJsonObj& document) {
    CountAccessors(document);
    CountBufferViews(document);
}

void DocumentReferences::CountAccessors(const CMyJsonObj& document) {
    // New entries of the step get numbers from the member count on, so twice the members
    // (and some room for small documents) covers nearly every identifier the run meets,
    // while a huge number in the input cannot make the table huge.
    m_accessors.Reset(2 * MembersOf(document, "accessors") + 1024);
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
        if (skinObject && ReferenceText(skinObject->Find("inverseBindMatrices"), id)) {
            ++m_accessors.At(id.data(), id.size());
        }
    });
    ForEachEntry(document.Find("animations"), [&](const CMyJsonValue* animation) {
        const CMyJsonObj* animationObject = animation ? animation->ValueObj() : nullptr;
        if (!animationObject) return;
        ForEachEntry(animationObject->Find("samplers"), [&](const CMyJsonValue* sampler) {
            const CMyJsonObj* samplerObject = sampler ? sampler->ValueObj() : nullptr;
            if (!samplerObject) return;
            if (ReferenceText(samplerObject->Find("input"), id)) ++m_accessors.At(id.data(), id.size());
            if (ReferenceText(samplerObject->Find("output"), id)) ++m_accessors.At(id.data(), id.size());
        });
        ForEachEntry(animationObject->Find("parameters"), [&](const CMyJsonValue* parameter) {
            if (ReferenceText(parameter, id)) ++m_accessors.At(id.data(), id.size());
        });
    });
}

void DocumentReferences::CountBufferViews(const CMyJsonObj& document) {
    // As for the accessors; views are added for new accessors too.
    m_bufferViews.Reset(2 * (MembersOf(document, "bufferViews") + MembersOf(document, "accessors")) + 1024);
    CountBufferViewsIn(document, 1);
}

int DocumentReferences::AccessorReferences(const char* id) const {
    return id ? m_accessors.Get(id, std::strlen(id)) : 0;
}

int DocumentReferences::BufferViewReferences(const char* id) const {
    return id ? m_bufferViews.Get(id, std::strlen(id)) : 0;
}

void DocumentReferences::CountAccessor(const char* id, int delta) {
    if (id) m_accessors.At(id, std::strlen(id)) += delta;
}

void DocumentReferences::CountBufferView(const char* id, int delta) {
    if (id) m_bufferViews.At(id, std::strlen(id)) += delta;
}

void DocumentReferences::CountPrimitive(const CMyJsonObj& primitive, int delta) {
    ForEachPrimitiveAccessor(primitive,
                             [&](const ReferenceId& id) { m_accessors.At(id.m_pText, id.m_nLength) += delta; });
}

void DocumentReferences::CountBufferViewsIn(const CMyJsonObj& object, int delta) {
    ForEachBufferViewIn(object, [&](const ReferenceId& id) { m_bufferViews.At(id.m_pText, id.m_nLength) += delta; });
}

bool DocumentReferences::DropBufferViewReference(CMyJsonObj& document, const std::string& id) {
    int& count = m_bufferViews.At(id.data(), id.size());
    if (--count > 0) return false;
    count = 0;
    RemoveBufferView(document, id.c_str());
    return true;
}

void DocumentReferences::ReleaseBufferView(CMyJsonObj& document, const char* id, AppendedDataList& list) {
    if (!id || !*id) return;
    // The text may live in the document entry that goes below.
    const std::string viewId(id);
    if (DropBufferViewReference(document, viewId)) RemoveAppendedData(list, viewId.c_str());
}

void DocumentReferences::ReleaseUnrecordedBufferView(CMyJsonObj& document, const char* id) {
    if (!id || !*id) return;
    DropBufferViewReference(document, std::string(id));
}

void DocumentReferences::ReleasePrimitive(CMyJsonObj& document, const CMyJsonObj& primitive, AppendedDataList& list) {
    for (const std::string& accessorId : PrimitiveAccessors(primitive)) {
        int& count = m_accessors.At(accessorId.data(), accessorId.size());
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

void CountAccessorsOnce(const CMyJsonObj& document, IndexReductionContext& context) {
    if (context.m_bAccessorsCounted) return;
    context.m_references.CountAccessors(document);
    context.m_bAccessorsCounted = true;
}
