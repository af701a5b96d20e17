/*
 * Rewrites the places where one glTF dictionary names an entry of another: texture sources,
 * sampler values in materials and the materials of mesh primitives. Each function that takes a
 * table walks its referring dictionary once, asks the table what a reference ends as, and replaces
 * the member only when the table returns an identifier. The single-rename overloads build a
 * one-entry table and delegate to these. Texture references need a detour through the techniques,
 * because only a technique tells which members of "values" hold textures, so "techniques" must
 * still be in the document at that point.
 */
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/NoCase.h"
#include "json/KLString.h"
#include "json/Lookup.h"
#include "rename/Rename.h"

namespace {

// A "type" truncated toward zero equals 35678 (SAMPLER_2D) exactly when it lies in
// [35678, 35679); comparing the double keeps hostile numbers away from an integer conversion.
bool IsSampler2DType(const CMyJsonValue& type) {
    // A "type" stored as text, such as "35678", is rejected here. Of the numbers, 35678.9 passes
    // and 35679 does not.
    if (!type.IsNumber()) return false;
    const double number = type.ValueNumber();
    return number >= 35678.0 && number < 35679.0;
}

void AppendSamplerParameters(const CMyJsonObj& technique, std::vector<std::string>& names) {
    const CMyJsonObj* parameters = MemberObject(technique, "parameters");
    if (!parameters) return;
    CKLString name;
    CMyJsonValue* parameterValue = nullptr;
    for (int i = 0; i < parameters->ValueCount(); ++i) {
        if (!parameters->Item(i, name, parameterValue) || !parameterValue->IsObj()) continue;
        CMyJsonValue* type = nullptr;
        if (parameterValue->ValueObj()->Value("type", type) && IsSampler2DType(*type)) names.push_back(name.Bytes());
    }
}

// Finds techniques by identifier ignoring case, the first object entry in member order
// winning, and keeps each technique's sampler parameter names once found.
class CTechniqueSamplers {
public:
    explicit CTechniqueSamplers(const CMyJsonObj& document) : m_pTechniques(MemberObject(document, "techniques")) {
        if (m_pTechniques == nullptr) return;
        CKLString key;
        CMyJsonValue* value = nullptr;
        for (int i = 0; i < m_pTechniques->ValueCount(); ++i) {
            // Only object entries are indexed, so SamplerNames can use ValueObj on a candidate
            // without testing its kind again. Positions are appended in ascending order, which
            // makes the first match within a bucket the first in member order.
            if (!m_pTechniques->Item(i, key, value) || !value->IsObj()) continue;
            m_byFoldedId[FoldIdentifier(key.Bytes().data(), key.Bytes().size())].push_back(i);
        }
    }

    // The distinct sampler parameter names of the technique `techniqueId` names, in member
    // order; empty when it names none or the technique has no sampler parameter.
    const std::vector<std::string>& SamplerNames(const char* techniqueId, size_t length) {
        // The result is a reference, so the misses need an empty vector that outlives the call.
        static const std::vector<std::string> kNone;
        const auto candidates = m_byFoldedId.find(FoldIdentifier(techniqueId, length));
        if (candidates == m_byFoldedId.end()) return kNone;
        for (const int index : candidates->second) {
            CKLString key;
            CMyJsonValue* value = nullptr;
            m_pTechniques->Item(index, key, value);
            // Sharing a folded key is not yet a match: folding works byte by byte and also
            // lower-cases a GBK trail byte that lies in the ASCII letter range, so two different
            // characters can meet in one bucket.
            if (CompareBytesNoCase(techniqueId, length, key.Bytes().data(), key.Bytes().size()) != 0) continue;
            auto cached = m_namesByIndex.find(index);
            if (cached == m_namesByIndex.end()) {
                std::vector<std::string> names;
                AppendSamplerParameters(*value->ValueObj(), names);
                // A name listed twice would be one member of "values" rewritten twice.
                std::unordered_set<std::string> seen;
                std::vector<std::string> distinct;
                for (std::string& name : names) {
                    // The insert copies the name into the set before the move takes it, so the
                    // order of the two matters. The names a, b, a come out as a, b.
                    if (seen.insert(name).second) distinct.push_back(std::move(name));
                }
                // An empty list is stored too, so a technique without sampler parameters is not
                // scanned again for the next material that uses it.
                cached = m_namesByIndex.emplace(index, std::move(distinct)).first;
            }
            // References to elements of an unordered_map survive a rehash, so this one stays valid
            // while later calls add other techniques.
            return cached->second;
        }
        return kNone;
    }

private:
    // Borrowed from the document, and null when it has no "techniques" object; the index is then
    // empty and SamplerNames returns before using the pointer. The positions kept below hold only
    // as long as the techniques are not added to, removed or reordered.
    const CMyJsonObj* m_pTechniques;
    std::unordered_map<std::string, std::vector<int>> m_byFoldedId;
    // Keyed by position in the techniques, not by the spelling asked for, so materials that write
    // the same identifier in different case share one list.
    std::unordered_map<int, std::vector<std::string>> m_namesByIndex;
};

CRenameTable SingleRename(const CString& oldId, const CString& newId) {
    CRenameTable renames;
    renames.Add(oldId.Bytes(), newId.Bytes());
    return renames;
}

}  // namespace

bool UpdateImageReferences(CMyJsonObj& document, const CRenameTable& renames) {
    CMyJsonObj* textures = MemberObject(document, "textures");
    if (textures == nullptr) return false;
    // Tested after the lookup above, so the result tells whether "textures" exists even when there
    // is nothing to rename.
    if (renames.IsEmpty()) return true;
    for (int i = 0; i < textures->ValueCount(); ++i) {
        CMyJsonObj* texture = textures->ItemObj(i);
        if (texture == nullptr) continue;
        CMyJsonValue* source = nullptr;
        if (!texture->Value("source", source) || !source->IsStr()) continue;
        const std::string* renamed = renames.Resolve(source->ValueStr(), source->ValueStrLength());
        // The identifier points into the rename table and not into the old string, so it stays
        // valid while the old value is replaced.
        if (renamed != nullptr) texture->SetItem("source", new CMyJsonValue(*renamed), true, true);
    }
    return true;
}

bool UpdateImageReferences(CMyJsonObj& document, const CString& oldId, const CString& newId) {
    return UpdateImageReferences(document, SingleRename(oldId, newId));
}

bool UpdateTextureReferences(CMyJsonObj& document, const CRenameTable& renames) {
    CMyJsonObj* materials = MemberObject(document, "materials");
    if (materials == nullptr) return false;
    // Indexing the techniques costs a pass over all of them, so it is skipped when no material or
    // no rename could use it.
    if (renames.IsEmpty() || materials->ValueCount() == 0) return true;
    CTechniqueSamplers techniques(document);
    for (int i = 0; i < materials->ValueCount(); ++i) {
        CMyJsonObj* material = materials->ItemObj(i);
        if (material == nullptr) continue;
        CMyJsonValue* technique = nullptr;
        if (!material->Value("technique", technique) || !technique->IsStr()) continue;
        const std::vector<std::string>& samplers =
            techniques.SamplerNames(technique->ValueStr(), technique->ValueStrLength());
        if (samplers.empty()) continue;
        CMyJsonObj* values = MemberObject(material, "values");
        if (values == nullptr) continue;
        for (const std::string& sampler : samplers) {
            // Parameter names come from the input: looked up and set as names, never as paths.
            CMyJsonValue* value = nullptr;
            // A material need not give a value for each parameter of its technique, and a value
            // that is not a string cannot name a texture.
            if (!values->Value(sampler.c_str(), value) || !value->IsStr()) continue;
            const std::string* renamed = renames.Resolve(value->ValueStr(), value->ValueStrLength());
            if (renamed != nullptr) values->SetMember(sampler.c_str(), new CMyJsonValue(*renamed));
        }
    }
    return true;
}

bool UpdateTextureReferences(CMyJsonObj& document, const CString& oldId, const CString& newId) {
    return UpdateTextureReferences(document, SingleRename(oldId, newId));
}

bool UpdateMaterialReferences(CMyJsonObj& document, const CRenameTable& renames) {
    CMyJsonObj* meshes = MemberObject(document, "meshes");
    if (meshes == nullptr) return false;
    if (renames.IsEmpty()) return true;
    for (int i = 0; i < meshes->ValueCount(); ++i) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(i), "primitives");
        if (primitives == nullptr) continue;
        for (int p = 0; p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* primitive = ObjectOf(primitives->ValueArrItem(p));
            if (primitive == nullptr) continue;
            // A primitive without a string "material" names "" and so matches only an empty
            // identifier.
            CMyJsonValue* material = nullptr;
            const bool named = primitive->Value("material", material) && material->IsStr();
            const std::string* renamed = named ? renames.Resolve(material->ValueStr(), material->ValueStrLength())
                                               : renames.Resolve("", 0);
            if (renamed != nullptr) primitive->SetItem("material", new CMyJsonValue(*renamed), true, true);
        }
    }
    return true;
}

bool UpdateMaterialReferences(CMyJsonObj& document, const CString& oldId, const CString& newId) {
    return UpdateMaterialReferences(document, SingleRename(oldId, newId));
}

bool CollectSamplerParameters(const CMyJsonObj& document, const CString& techniqueId,
                              std::vector<std::string>& names) {
    // Cleared before the first return, so a failed call does not leave the names of an earlier one
    // behind.
    names.clear();
    const CMyJsonObj* techniques = MemberObject(document, "techniques");
    if (techniques == nullptr) return false;
    CKLString key;
    CMyJsonValue* value = nullptr;
    // A plain scan, enough for a single lookup. Unlike CTechniqueSamplers it keeps a name that is
    // listed twice.
    for (int i = 0; i < techniques->ValueCount(); ++i) {
        if (!techniques->Item(i, key, value) || !value->IsObj()) continue;
        if (CompareBytesNoCase(techniqueId.Bytes().data(), techniqueId.Bytes().size(), key.Bytes().data(),
                               key.Bytes().size()) != 0) {
            continue;
        }
        AppendSamplerParameters(*value->ValueObj(), names);
        // The first match ends the search even when it has no sampler parameter; a later entry
        // that differs only in case is not consulted.
        break;
    }
    return !names.empty();
}
