#include "batchids/BatchIds.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "binary/Binary.h"
#include "json/Lookup.h"
#include "messages/TileMessages.h"

namespace {

const char* const kBatchIdAttribute = "_BATCHID";
const char* const kShaderViewPath = "extensions\\KHR_binary_glTF\\bufferView";
constexpr int kGlFloat = 5126;

// The first of base, base1, base2 ... that `taken` does not hold.
template <typename Taken>
std::string FreeName(const std::string& base, Taken taken) {
    if (!taken(base)) return base;
    for (unsigned suffix = 1;; ++suffix) {
        const std::string name = base + std::to_string(suffix);
        if (!taken(name)) return name;
    }
}

// The first decimal identifier from the member count up that the dictionary does not hold,
// the way the conversion names its own new entries.
std::string FreeDecimalId(const CMyJsonObj& dictionary) {
    return std::to_string(dictionary.FirstFreeNumber(dictionary.ValueCount()));
}

bool ContainsWord(const std::string& text, const std::string& word) {
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isWordChar(text[at - 1]);
        const bool endsWord = at + word.size() == text.size() || !isWordChar(text[at + word.size()]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

bool HasBatchIdParameter(const CMyJsonObj& technique) {
    CMyJsonValue* parameters = technique.Find("parameters");
    CMyJsonObj* dictionary = parameters != nullptr ? parameters->ValueObj() : nullptr;
    if (dictionary == nullptr) return false;
    for (int i = 0; i < dictionary->ValueCount(); ++i) {
        std::string semantic;
        if (MemberText(dictionary->ItemValue(i)->ValueObj(), "semantic", semantic) && semantic == kBatchIdAttribute)
            return true;
    }
    return false;
}

// The text of a shader kept under KHR_binary_glTF: in an appended block (the built-in
// techniques' shaders) or in the source body.
bool ShaderText(const CMyJsonObj& document, const BinaryBody& source, const AppendedDataList& list,
                const std::string& shaderId, std::string& text, CKLString& message) {
    CMyJsonObj* shader = MemberObject(MemberObject(document, "shaders"), shaderId.c_str());
    if (shader == nullptr) {
        message.Format(kMsgBatchIdShaderMissing, shaderId.c_str());
        return false;
    }
    CMyJsonValue* view = nullptr;
    if (!shader->ValueEx(kShaderViewPath, view, false) || !view->IsStr()) {
        message.Format(kMsgBatchIdShaderNoView, shaderId.c_str());
        return false;
    }
    if (const AppendedData* block = FindAppendedData(list, view->ValueStr())) {
        if (block->m_pData == nullptr && block->m_nLength > 0) {
            message.Format(kMsgBatchIdShaderOutsideBody, shaderId.c_str());
            return false;
        }
        text.assign(reinterpret_cast<const char*>(block->m_pData), static_cast<size_t>(block->m_nLength));
        return true;
    }
    int32_t length = 0;
    const unsigned char* data = GetBufferViewData(document, view->ValueStr(), source, length);
    if (data == nullptr) {
        message.Format(kMsgBatchIdShaderOutsideBody, shaderId.c_str());
        return false;
    }
    text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return true;
}

// Appends `text` as a block with a new buffer view, which the body rebuild lays behind the
// others and gives its "byteOffset".
std::string AppendTextBlock(CMyJsonObj& document, AppendedDataList& list, const std::string& text) {
    std::unique_ptr<unsigned char[]> block(new unsigned char[text.size() > 0 ? text.size() : 1]);
    std::memcpy(block.get(), text.data(), text.size());
    CMyJsonObj* view = new CMyJsonObj();
    view->AddItem("buffer", "binary_glTF");
    view->AddItem("byteLength", static_cast<int64_t>(text.size()));
    CKLString id;
    AddBufferView(document, id, view);
    list.Append(new AppendedData(id.Bytes().c_str(), view, block.release(), static_cast<int32_t>(text.size())));
    return id.Bytes();
}

struct BatchPrimitive {
    CMyJsonObj* m_pPrimitive;
    std::string m_strMaterial;
};

// What a technique needs: its program and the texts of that program's vertex shaders.
struct TechniquePlan {
    std::string m_strProgram;
    std::string m_strVertexShader;
    std::string m_strD3dVertexShader;  // empty when the program has none
};

// What AddBatchIdSemantic finds and checks before it changes anything, and what its changing
// steps have made so far, so that an entry reached by several techniques is copied and
// changed once.
struct BatchIdPlan {
    std::vector<BatchPrimitive> m_batched;
    std::set<std::string> m_plainMaterials;                    // used by primitives without batch ids
    std::map<std::string, std::string> m_techniqueOfMaterial;  // for the batch-id primitives' materials
    std::vector<std::string> m_techniquesToChange;             // in first-use order
    std::map<std::string, TechniquePlan> m_techniques;         // for each of m_techniquesToChange
    std::map<std::string, std::string> m_shaderTexts;          // vertex shaders of m_techniques
    std::string m_strAttribute;
    // What primitives without batch ids reach beyond their materials.
    std::set<std::string> m_plainTechniques, m_plainPrograms, m_plainShaders;
    // Made by the changing steps.
    std::map<std::string, std::string> m_techniqueCopies, m_programCopies, m_shaderCopies;
    std::set<std::string> m_changedPrograms, m_changedShaders;
};

// Whether the "_BATCHID" attribute of primitive `p` of `mesh` names a SCALAR accessor of a
// vertex component type.
bool CheckBatchIdAccessor(const CMyJsonObj& document, const CMyJsonObj& attributeMap, const char* mesh, int p,
                          CKLString& message) {
    std::string accessorId;
    if (!MemberText(&attributeMap, kBatchIdAttribute, accessorId)) {
        message.Format(kMsgBatchIdNotAccessor, mesh, p);
        return false;
    }
    const CMyJsonObj* accessor = FindAccessor(document, accessorId.c_str());
    if (accessor == nullptr) {
        message.Format(kMsgBatchIdAccessorMissing, mesh, p, accessorId.c_str());
        return false;
    }
    std::string type;
    if (!MemberText(accessor, "type", type) || type != "SCALAR") {
        message.Format(kMsgBatchIdNotScalar, mesh, p, accessorId.c_str());
        return false;
    }
    int32_t componentType = 0;
    CMyJsonValue* componentValue = accessor->Find("componentType");
    if (!GetIntValue(componentValue, componentType) ||
        (componentType != 5120 && componentType != 5121 && componentType != 5122 && componentType != 5123 &&
         componentType != kGlFloat)) {
        message.Format(kMsgBatchIdComponentType, mesh, p, accessorId.c_str());
        return false;
    }
    return true;
}

// The primitives of the document with and without batch ids, and the checks on the first.
bool CollectPrimitives(const CMyJsonObj& document, BatchIdPlan& plan, CKLString& message) {
    CMyJsonObj* meshes = MemberObject(document, "meshes");
    if (meshes == nullptr) return true;
    for (int m = 0; m < meshes->ValueCount(); ++m) {
        CMyJsonObj* mesh = meshes->ItemValue(m)->ValueObj();
        CMyJsonValue* primitives = mesh != nullptr ? mesh->Find("primitives") : nullptr;
        if (primitives == nullptr) continue;
        for (int p = 0; p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* primitive = primitives->ValueArrItem(p)->ValueObj();
            if (primitive == nullptr) continue;
            const char* const meshId = meshes->ItemKey(m);
            CMyJsonValue* attributes = primitive->Find("attributes");
            CMyJsonObj* attributeMap = attributes != nullptr ? attributes->ValueObj() : nullptr;
            std::string material;
            const bool hasMaterial = MemberText(primitive, "material", material);
            if (attributeMap == nullptr || attributeMap->Find(kBatchIdAttribute) == nullptr) {
                if (hasMaterial) plan.m_plainMaterials.insert(material);
                continue;
            }
            if (!CheckBatchIdAccessor(document, *attributeMap, meshId, p, message)) return false;
            if (!hasMaterial) {
                message.Format(kMsgBatchIdNoMaterial, meshId, p);
                return false;
            }
            plan.m_batched.push_back({primitive, material});
        }
    }
    return true;
}

bool PlanTechnique(const CMyJsonObj& document, const BinaryBody& source, const AppendedDataList& list,
                   const std::string& techniqueId, TechniquePlan& plan, std::map<std::string, std::string>& shaderTexts,
                   CKLString& message) {
    CMyJsonObj* technique = MemberObject(MemberObject(document, "techniques"), techniqueId.c_str());
    if (!MemberText(technique, "program", plan.m_strProgram)) {
        message.Format(kMsgBatchIdTechniqueNoProgram, techniqueId.c_str());
        return false;
    }
    CMyJsonObj* program = MemberObject(MemberObject(document, "programs"), plan.m_strProgram.c_str());
    if (program == nullptr) {
        message.Format(kMsgBatchIdProgramMissing, plan.m_strProgram.c_str(), techniqueId.c_str());
        return false;
    }
    if (!MemberText(program, "vertexShader", plan.m_strVertexShader)) {
        message.Format(kMsgBatchIdProgramNoVertexShader, plan.m_strProgram.c_str());
        return false;
    }
    MemberText(program, "d3dvs", plan.m_strD3dVertexShader);
    for (const std::string* shader : {&plan.m_strVertexShader, &plan.m_strD3dVertexShader}) {
        if (shader->empty() || shaderTexts.count(*shader) != 0) continue;
        std::string text;
        if (!ShaderText(document, source, list, *shader, text, message)) return false;
        shaderTexts[*shader] = text;
    }
    return true;
}

// The ids of entries of `dictionary` whose member `key` names one of `targets`.
std::set<std::string> ReferencedBy(const CMyJsonObj* dictionary, const std::set<std::string>& sources,
                                   std::initializer_list<const char*> keys) {
    std::set<std::string> referenced;
    for (const std::string& source : sources) {
        CMyJsonObj* entry = MemberObject(dictionary, source.c_str());
        for (const char* key : keys) {
            std::string id;
            if (MemberText(entry, key, id)) referenced.insert(id);
        }
    }
    return referenced;
}

CMyJsonObj* CloneInto(CMyJsonObj& dictionary, const std::string& id, const CMyJsonObj& original) {
    CMyJsonObj* copy = original.Clone();
    dictionary.SetMember(id.c_str(), new CMyJsonValue(copy));
    return copy;
}

void AppendToArray(CMyJsonObj& object, const char* key, const std::string& text) {
    CMyJsonValue* array = object.Find(key);
    if (array == nullptr || !array->IsArr()) {
        array = CMyJsonValue::NewArray();
        object.SetMember(key, array);
    }
    for (int i = 0; i < array->ValueArrLength(); ++i) {
        CMyJsonValue* item = array->ValueArrItem(i);
        if (item->IsStr() && text == item->ValueStr()) return;
    }
    array->AddValueToArr(new CMyJsonValue(text), -1);
}

CMyJsonObj* GetOrAddObjectMember(CMyJsonObj& object, const char* key) {
    CMyJsonValue* value = object.Find(key);
    if (value != nullptr && value->IsObj()) return value->ValueObj();
    CMyJsonObj* created = new CMyJsonObj();
    object.SetMember(key, new CMyJsonValue(created));
    return created;
}

// "TEXCOORDn" with the first n whose word the text does not hold. One pass collects the
// numbers of every such word, so a text full of them costs its length, not its length times
// their count.
std::string TexcoordSemantic(const std::string& hlsl) {
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const std::string stem = "TEXCOORD";
    std::set<unsigned> used;
    for (size_t at = hlsl.find(stem); at != std::string::npos; at = hlsl.find(stem, at + 1)) {
        if (at > 0 && isWordChar(hlsl[at - 1])) continue;
        size_t end = at + stem.size();
        while (end < hlsl.size() && std::isdigit(static_cast<unsigned char>(hlsl[end]))) ++end;
        const size_t digits = end - at - stem.size();
        if (end < hlsl.size() && isWordChar(hlsl[end])) continue;
        // Only the decimal text of a number is some "TEXCOORDn": no digits, a leading zero or
        // more digits than a count of words can reach name none.
        if (digits == 0 || digits > 9 || (digits > 1 && hlsl[at + stem.size()] == '0')) continue;
        used.insert(static_cast<unsigned>(std::stoul(hlsl.substr(at + stem.size(), digits))));
    }
    unsigned n = 0;
    while (used.count(n) != 0) ++n;
    return stem + std::to_string(n);
}

// The technique of every batch-id primitive's material, and the plan of each such technique
// that does not declare the batch id yet.
bool PlanTechniques(const CMyJsonObj& document, const BinaryBody& source, const AppendedDataList& list,
                    BatchIdPlan& plan, CKLString& message) {
    CMyJsonObj* materials = MemberObject(document, "materials");
    CMyJsonObj* techniques = MemberObject(document, "techniques");
    for (const BatchPrimitive& primitive : plan.m_batched) {
        const std::string& materialId = primitive.m_strMaterial;
        if (plan.m_techniqueOfMaterial.count(materialId) != 0) continue;
        CMyJsonObj* material = MemberObject(materials, materialId.c_str());
        if (material == nullptr) {
            message.Format(kMsgBatchIdMaterialMissing, materialId.c_str());
            return false;
        }
        std::string techniqueId;
        if (!MemberText(material, "technique", techniqueId)) {
            message.Format(kMsgBatchIdMaterialNoTechnique, materialId.c_str());
            return false;
        }
        CMyJsonObj* technique = MemberObject(techniques, techniqueId.c_str());
        if (technique == nullptr) {
            message.Format(kMsgBatchIdTechniqueMissing, techniqueId.c_str(), materialId.c_str());
            return false;
        }
        plan.m_techniqueOfMaterial[materialId] = techniqueId;
        if (HasBatchIdParameter(*technique) || plan.m_techniques.count(techniqueId) != 0) continue;
        TechniquePlan techniquePlan;
        if (!PlanTechnique(document, source, list, techniqueId, techniquePlan, plan.m_shaderTexts, message))
            return false;
        plan.m_techniques[techniqueId] = techniquePlan;
        plan.m_techniquesToChange.push_back(techniqueId);
    }
    return true;
}

// One attribute name for all techniques of the tile, free in each of them and in the
// vertex shaders that will declare it.
std::string ChooseAttributeName(const CMyJsonObj& document, const BatchIdPlan& plan) {
    CMyJsonObj* techniques = MemberObject(document, "techniques");
    return FreeName("a_batchId", [&](const std::string& name) {
        for (const std::string& techniqueId : plan.m_techniquesToChange) {
            CMyJsonValue* attributes = MemberObject(techniques, techniqueId.c_str())->Find("attributes");
            if (attributes != nullptr && attributes->ValueObj() != nullptr &&
                attributes->ValueObj()->Find(name.c_str()) != nullptr)
                return true;
        }
        for (const auto& shader : plan.m_shaderTexts) {
            if (ContainsWord(shader.second, name)) return true;
        }
        return false;
    });
}

// What primitives without batch ids reach: their materials, those materials' techniques,
// those techniques' programs, those programs' shaders. Whatever is in there is copied
// before it changes.
void FindPlainReach(const CMyJsonObj& document, BatchIdPlan& plan) {
    plan.m_plainTechniques = ReferencedBy(MemberObject(document, "materials"), plan.m_plainMaterials, {"technique"});
    plan.m_plainPrograms = ReferencedBy(MemberObject(document, "techniques"), plan.m_plainTechniques, {"program"});
    plan.m_plainShaders = ReferencedBy(MemberObject(document, "programs"), plan.m_plainPrograms,
                                       {"vertexShader", "fragmentShader", "d3dvs", "d3dfs"});
}

// A twin of each shared material whose technique changes, named by the batch-id primitives.
void TwinSharedMaterials(CMyJsonObj& document, BatchIdPlan& plan) {
    CMyJsonObj* materials = MemberObject(document, "materials");
    std::map<std::string, std::string> materialTwins;
    for (BatchPrimitive& primitive : plan.m_batched) {
        const std::string& materialId = primitive.m_strMaterial;
        if (plan.m_plainMaterials.count(materialId) == 0 ||
            plan.m_techniques.count(plan.m_techniqueOfMaterial.at(materialId)) == 0)
            continue;
        auto twin = materialTwins.find(materialId);
        if (twin == materialTwins.end()) {
            const std::string twinId = FreeName(materialId + "_batchId", [&](const std::string& id) {
                return materials->Find(id.c_str()) != nullptr;
            });
            CloneInto(*materials, twinId, *MemberObject(materials, materialId.c_str()));
            twin = materialTwins.emplace(materialId, twinId).first;
        }
        primitive.m_pPrimitive->SetMember("material", new CMyJsonValue(twin->second));
        primitive.m_strMaterial = twin->second;
    }
}

// The copy of entry `id` of `dictionary` under a new decimal identifier, made on the first
// call for `id` and remembered in `copies`.
std::string CopyOnce(CMyJsonObj& dictionary, std::map<std::string, std::string>& copies, const std::string& id) {
    auto copy = copies.find(id);
    if (copy == copies.end()) {
        const std::string copyId = FreeDecimalId(dictionary);
        CloneInto(dictionary, copyId, *MemberObject(dictionary, id.c_str()));
        copy = copies.emplace(id, copyId).first;
    }
    return copy->second;
}

// The technique to change for `techniqueId`: itself, or a copy named by the batch-id
// materials when primitives without batch ids use it too.
CMyJsonObj& CopySharedTechnique(CMyJsonObj& document, BatchIdPlan& plan, const std::string& techniqueId) {
    CMyJsonObj* techniques = MemberObject(document, "techniques");
    if (plan.m_plainTechniques.count(techniqueId) == 0) return *MemberObject(techniques, techniqueId.c_str());
    const std::string copyId = CopyOnce(*techniques, plan.m_techniqueCopies, techniqueId);
    CMyJsonObj* materials = MemberObject(document, "materials");
    std::set<std::string> batchMaterials;
    for (const BatchPrimitive& primitive : plan.m_batched) batchMaterials.insert(primitive.m_strMaterial);
    for (const std::string& materialId : batchMaterials) {
        CMyJsonObj* material = MemberObject(materials, materialId.c_str());
        std::string named;
        if (MemberText(material, "technique", named) && named == techniqueId)
            material->SetMember("technique", new CMyJsonValue(copyId));
    }
    return *MemberObject(techniques, copyId.c_str());
}

// The program to change for `technique`: `programId`, or a copy the technique then names
// when primitives without batch ids use the program too.
std::string CopySharedProgram(CMyJsonObj& document, BatchIdPlan& plan, CMyJsonObj& technique,
                              const std::string& programId) {
    if (plan.m_plainPrograms.count(programId) == 0) return programId;
    const std::string copyId = CopyOnce(*MemberObject(document, "programs"), plan.m_programCopies, programId);
    technique.SetMember("program", new CMyJsonValue(copyId));
    return copyId;
}

// `text` with the batch id declared as `attribute` (GLSL) or as a free input member (HLSL);
// false when an HLSL text lacks the input layout this tool knows how to extend.
bool DeclareInShaderText(const std::string& text, bool glsl, const std::string& attribute, std::string& out) {
    if (glsl) {
        out = DeclareGlslAttribute(text, attribute);
        return true;
    }
    const std::string member = FreeName("batchId", [&](const std::string& name) { return ContainsWord(text, name); });
    return DeclareHlslInput(text, member, out);
}

// Gives the vertex shader that `program` names under `role` the declaring text as a block of
// its own, in a copy of the shader when primitives without batch ids reach it.
void RewriteVertexShader(CMyJsonObj& document, AppendedDataList& list, BatchIdPlan& plan, CMyJsonObj& program,
                         const char* role) {
    std::string shaderId;
    if (!MemberText(&program, role, shaderId) || plan.m_shaderTexts.count(shaderId) == 0) return;
    std::string newText;
    const bool glsl = std::strcmp(role, "vertexShader") == 0;
    if (!DeclareInShaderText(plan.m_shaderTexts.at(shaderId), glsl, plan.m_strAttribute, newText)) return;
    CMyJsonObj* shaders = MemberObject(document, "shaders");
    std::string targetId = shaderId;
    if (plan.m_plainShaders.count(shaderId) != 0) {
        targetId = CopyOnce(*shaders, plan.m_shaderCopies, shaderId);
        program.SetMember(role, new CMyJsonValue(targetId));
    }
    if (!plan.m_changedShaders.insert(targetId).second) return;
    const std::string viewId = AppendTextBlock(document, list, newText);
    MemberObject(shaders, targetId.c_str())->SetItem(kShaderViewPath, new CMyJsonValue(viewId), false, false);
}

// The program lists the attribute and its vertex shaders declare it.
void DeclareInProgram(CMyJsonObj& document, AppendedDataList& list, BatchIdPlan& plan, CMyJsonObj& program) {
    AppendToArray(program, "attributes", plan.m_strAttribute);
    for (const char* role : {"vertexShader", "d3dvs"}) RewriteVertexShader(document, list, plan, program, role);
}

// The "_BATCHID" parameter under a free name and the binding of `attribute` to it.
void DeclareBatchIdParameter(CMyJsonObj& technique, const std::string& attribute) {
    CMyJsonObj* parameters = GetOrAddObjectMember(technique, "parameters");
    const std::string parameterName = FreeName("batchId", [&](const std::string& name) {
        return parameters->Find(name.c_str()) != nullptr;
    });
    CMyJsonObj* parameter = new CMyJsonObj();
    parameter->AddItem("semantic", kBatchIdAttribute);
    parameter->AddItem("type", kGlFloat);
    parameters->SetMember(parameterName.c_str(), new CMyJsonValue(parameter));
    GetOrAddObjectMember(technique, "attributes")->SetMember(attribute.c_str(), new CMyJsonValue(parameterName));
}

// A technique, its program and its vertex shaders: copied when shared, then made to declare
// the batch id.
void ChangeTechnique(CMyJsonObj& document, AppendedDataList& list, BatchIdPlan& plan, const std::string& techniqueId) {
    CMyJsonObj& technique = CopySharedTechnique(document, plan, techniqueId);
    const std::string programId =
        CopySharedProgram(document, plan, technique, plan.m_techniques.at(techniqueId).m_strProgram);
    if (plan.m_changedPrograms.insert(programId).second)
        DeclareInProgram(document, list, plan, *MemberObject(MemberObject(document, "programs"), programId.c_str()));
    DeclareBatchIdParameter(technique, plan.m_strAttribute);
}

}  // namespace

namespace {
constexpr double kLargestBatchId = 16777215.0;
}  // namespace

bool CountBatchIds(const CMyJsonObj& gltf1, const BinaryBody& body, uint32_t& batchLength, CKLString& message) {
    // Only the accessors matter here; a primitive without material still counts.
    CMyJsonObj* meshes = MemberObject(gltf1, "meshes");
    std::set<std::string> accessorIds;
    for (int m = 0; meshes != nullptr && m < meshes->ValueCount(); ++m) {
        CMyJsonObj* mesh = meshes->ItemValue(m)->ValueObj();
        CMyJsonValue* primitives = mesh != nullptr ? mesh->Find("primitives") : nullptr;
        for (int p = 0; primitives != nullptr && p < primitives->ValueArrLength(); ++p) {
            CMyJsonObj* primitive = primitives->ValueArrItem(p)->ValueObj();
            CMyJsonValue* attributes = primitive != nullptr ? primitive->Find("attributes") : nullptr;
            std::string accessorId;
            if (attributes != nullptr && MemberText(attributes->ValueObj(), kBatchIdAttribute, accessorId))
                accessorIds.insert(accessorId);
        }
    }
    const AppendedDataList noBlocks;
    double largest = -1;
    for (const std::string& id : accessorIds) {
        CB3DMAccessor accessor(gltf1, body, noBlocks, id.c_str());
        if (accessor.m_pAccessor != nullptr && accessor.m_nCount == 0) continue;
        if (accessor.m_pData == nullptr || accessor.m_nType != 0) {
            message.Format(kMsgBatchIdUnreadable, id.c_str());
            return false;
        }
        for (int32_t i = 0; i < accessor.m_nCount; ++i) {
            const unsigned char* at = accessor.m_pData + static_cast<size_t>(i) * static_cast<size_t>(accessor.m_nByteStride);
            double value = 0;
            switch (accessor.m_nComponentType) {
                case 5120: value = static_cast<int8_t>(at[0]); break;
                case 5121: value = at[0]; break;
                case 5122: { int16_t v; std::memcpy(&v, at, 2); value = v; break; }
                case 5123: { uint16_t v; std::memcpy(&v, at, 2); value = v; break; }
                case 5125: { uint32_t v; std::memcpy(&v, at, 4); value = v; break; }
                case kGlFloat: { float v; std::memcpy(&v, at, 4); value = v; break; }
                default:
                    message.Format(kMsgBatchIdUnknownComponentType, id.c_str(), accessor.m_nComponentType);
                    return false;
            }
            if (!std::isfinite(value) || value < 0 || std::floor(value) != value) {
                message.Format(kMsgBatchIdNotBatchId, id.c_str(), value, i);
                return false;
            }
            // The viewers read the id as a float: beyond 2^24 neighbouring ids become one, and
            // a BATCH_LENGTH that large asks them for a batch table no tile could fill.
            if (value > kLargestBatchId) {
                message.Format(kMsgBatchIdTooLarge, id.c_str(), value, i);
                return false;
            }
            if (value > largest) largest = value;
        }
    }
    batchLength = static_cast<uint32_t>(largest + 1);
    return true;
}

bool AddBatchIdSemantic(CMyJsonObj& gltf1, const BinaryBody& source, AppendedDataList& list, CKLString& message) {
    // Everything is found and checked first; the changes after that cannot fail, so a
    // refusal leaves the document and the list as they were.
    BatchIdPlan plan;
    if (!CollectPrimitives(gltf1, plan, message)) return false;
    if (plan.m_batched.empty()) return true;
    if (!PlanTechniques(gltf1, source, list, plan, message)) return false;
    if (plan.m_techniquesToChange.empty()) return true;
    plan.m_strAttribute = ChooseAttributeName(gltf1, plan);
    FindPlainReach(gltf1, plan);
    TwinSharedMaterials(gltf1, plan);
    for (const std::string& techniqueId : plan.m_techniquesToChange) ChangeTechnique(gltf1, list, plan, techniqueId);
    return true;
}

std::string DeclareGlslAttribute(const std::string& glsl, const std::string& name) {
    // #version must stay first and #extension lines must come before any declaration.
    size_t insertAt = 0;
    size_t lineStart = 0;
    while (lineStart < glsl.size()) {
        const size_t newline = glsl.find('\n', lineStart);
        const size_t lineEnd = newline == std::string::npos ? glsl.size() : newline;
        std::string line = glsl.substr(lineStart, lineEnd - lineStart);
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        const size_t next = newline == std::string::npos ? glsl.size() : newline + 1;
        if (line.rfind("#version", 0) == 0 || line.rfind("#extension", 0) == 0) {
            insertAt = next;
        } else if (!line.empty() && line.rfind("//", 0) != 0) {
            break;
        }
        lineStart = next;
    }
    std::string declaration = "attribute float " + name + ";\n";
    if (insertAt > 0 && glsl[insertAt - 1] != '\n') declaration.insert(0, "\n");
    return glsl.substr(0, insertAt) + declaration + glsl.substr(insertAt);
}

bool DeclareHlslInput(const std::string& hlsl, const std::string& name, std::string& out) {
    size_t structAt = std::string::npos;
    for (size_t at = hlsl.find("struct"); at != std::string::npos; at = hlsl.find("struct", at + 1)) {
        const size_t nameAt = hlsl.find_first_not_of(" \t\r\n", at + 6);
        if (nameAt != std::string::npos && nameAt > at + 6 && hlsl.compare(nameAt, 8, "VS_INPUT") == 0 &&
            (nameAt + 8 == hlsl.size() || !(std::isalnum(static_cast<unsigned char>(hlsl[nameAt + 8])) ||
                                             hlsl[nameAt + 8] == '_'))) {
            structAt = nameAt + 8;
            break;
        }
    }
    if (structAt == std::string::npos) return false;
    const size_t brace = hlsl.find_first_not_of(" \t\r\n", structAt);
    if (brace == std::string::npos || hlsl[brace] != '{') return false;
    std::string member = "float " + name + ": " + TexcoordSemantic(hlsl) + ";";
    size_t insertAt = brace + 1;
    if (insertAt < hlsl.size() && hlsl[insertAt] == '\n') {
        ++insertAt;
        member = "  " + member + "\n";
    } else {
        member = " " + member;
    }
    out = hlsl.substr(0, insertAt) + member + hlsl.substr(insertAt);
    return true;
}
