#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "binary/Binary.h"
#include "materials/Materials.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

// The techniques that name one program, gathered in a single walk over the techniques.
struct ProgramUse {
    int firstTechniqueWithoutAttributes = -1;
    const CMyJsonObj* lastAttributes = nullptr;
};

CMyJsonObj* ObjectMember(const CMyJsonObj& object, const char* key) {
    CMyJsonValue* value = nullptr;
    if (!object.ValueEx(key, value, false) || !value->IsObj()) return nullptr;
    return value->ValueObj();
}

}  // namespace

bool ConvertTechniquesExtension(CMyJsonObj& document, CKLString& message) {
    CMyJsonValue* extensionsValue = nullptr;
    if (!document.ValueEx("extensions", extensionsValue, true) || !extensionsValue->IsObj()) return true;
    CMyJsonObj* extensions = extensionsValue->ValueObj();
    CMyJsonObj* extension = ObjectMember(*extensions, "KHR_techniques_webgl");
    if (!extension) return true;

    // All three are looked up before any is judged, so the message names the last one missing.
    CMyJsonValue* shaders = GetExtensionArray(*extension, "shaders", message);
    CMyJsonValue* programs = GetExtensionArray(*extension, "programs", message);
    CMyJsonValue* techniques = GetExtensionArray(*extension, "techniques", message);
    if (!shaders || !programs || !techniques) return false;

    if (!ConvertShaders(document, *shaders, message)) return false;
    if (!ConvertPrograms(document, *programs, *techniques, message)) return false;
    if (!ConvertTechniques(document, *techniques, message)) return false;

    extensions->DelItemEx("KHR_techniques_webgl", false);
    return true;
}

CMyJsonValue* GetExtensionArray(const CMyJsonObj& extension, const char* key, CKLString& message) {
    CMyJsonValue* array = nullptr;
    if (!extension.ValueEx(key, array, false)) {
        message = kMsgTechniquesNotFound;
        message += key;
        return nullptr;
    }
    const CMyJsonValue* first = array->ValueArrItem(0);
    if (!array->IsArr() || !first || !first->IsObj()) {
        message = key;
        message += kMsgTechniquesNotObjectArray;
        return nullptr;
    }
    return array;
}

CMyJsonObj* GetOrAddObject(CMyJsonObj& object, const char* key) {
    if (CMyJsonObj* present = ObjectMember(object, key)) return present;
    auto* added = new CMyJsonObj;
    object.SetItem(key, CMyJsonValue::Adopting(added), false, false);
    return added;
}

bool ConvertShaders(CMyJsonObj& document, const CMyJsonValue& shaders, CKLString& message) {
    CMyJsonObj* target = GetOrAddObject(document, "shaders");
    for (int i = 0; i < shaders.ValueArrLength(); ++i) {
        const CMyJsonValue* source = shaders.ValueArrItem(i);
        if (!source->IsObj()) continue;
        CMyJsonObj* shader = source->ValueObj()->Clone();
        target->SetItem(IdentifierText(i), CMyJsonValue::Adopting(shader), false, false);

        CMyJsonValue* bufferView = nullptr;
        if (!shader->ValueEx("bufferView", bufferView, false) || !bufferView->IsNumber()) {
            message.Format(kMsgShaderBufferViewMissing, i + 1);
            return false;
        }
        const CKLString bufferViewId = IdentifierText(bufferView->ValueNumber());
        shader->DelItemEx("bufferView", false);
        shader->SetItem("uri", new CMyJsonValue("data:,"), false, false);
        shader->SetItem("extensions\\KHR_binary_glTF\\bufferView", new CMyJsonValue(bufferViewId.GetString()), false,
                        false);
    }
    return true;
}

bool ConvertPrograms(CMyJsonObj& document, const CMyJsonValue& programs, const CMyJsonValue& techniques,
                     CKLString& message) {
    CMyJsonObj* target = GetOrAddObject(document, "programs");

    // One walk over the techniques instead of one per program keeps a source with many
    // programs and techniques linear. For each program it keeps what a walk of its own would
    // find: the first using technique without "attributes" (the failure) and the last one with.
    std::unordered_map<int32_t, ProgramUse> uses;
    for (int t = 0; t < techniques.ValueArrLength(); ++t) {
        const CMyJsonValue* technique = techniques.ValueArrItem(t);
        if (!technique->IsObj()) continue;
        CMyJsonValue* program = nullptr;
        if (!technique->ValueObj()->ValueEx("program", program, false) || !program->IsNumber()) continue;
        ProgramUse& use = uses[TruncateToInt32(program->ValueNumber())];
        const CMyJsonObj* attributes = ObjectMember(*technique->ValueObj(), "attributes");
        if (!attributes) {
            if (use.firstTechniqueWithoutAttributes < 0) use.firstTechniqueWithoutAttributes = t;
        } else {
            use.lastAttributes = attributes;
        }
    }

    for (int p = 0; p < programs.ValueArrLength(); ++p) {
        const CMyJsonValue* source = programs.ValueArrItem(p);
        if (!source->IsObj()) continue;
        const auto found = uses.find(p);
        if (found == uses.end()) {
            message.Format(kMsgProgramUnused, p + 1);
            return false;
        }
        if (found->second.firstTechniqueWithoutAttributes >= 0) {
            message.Format(kMsgTechniqueAttributesMissing, found->second.firstTechniqueWithoutAttributes + 1);
            return false;
        }
        CMyJsonObj* program = source->ValueObj()->Clone();
        target->SetItem(IdentifierText(p), CMyJsonValue::Adopting(program), false, false);

        const CMyJsonObj& attributes = *found->second.lastAttributes;
        if (attributes.ValueCount() > 0) {
            std::unique_ptr<CMyJsonValue> names(CMyJsonValue::NewArray());
            for (int a = 0; a < attributes.ValueCount(); ++a) {
                names->AddValueToArr(new CMyJsonValue(attributes.ItemKey(a)), -1);
            }
            program->SetItem("attributes", names.release(), true, true);
        }
        RewriteReferences(kProgramReferenceKeys, *program);
    }
    return true;
}

bool ConvertTechniques(CMyJsonObj& document, const CMyJsonValue& techniques, CKLString& message) {
    CMyJsonObj* target = GetOrAddObject(document, "techniques");
    for (int t = 0; t < techniques.ValueArrLength(); ++t) {
        const CMyJsonValue* sourceValue = techniques.ValueArrItem(t);
        if (!sourceValue->IsObj()) continue;
        const CMyJsonObj& source = *sourceValue->ValueObj();

        const CMyJsonObj* sourceAttributes = ObjectMember(source, "attributes");
        if (!sourceAttributes) {
            message.Format(kMsgTechniqueAttributesMissing, t + 1);
            return false;
        }
        const CMyJsonObj* sourceUniforms = ObjectMember(source, "uniforms");
        if (!sourceUniforms) {
            message.Format(kMsgTechniqueUniformsMissing, t + 1);
            return false;
        }
        CMyJsonValue* program = nullptr;
        if (!source.ValueEx("program", program, false) || !program->IsNumber()) {
            message.Format(kMsgTechniqueProgramMissing, t + 1);
            return false;
        }

        auto* technique = new CMyJsonObj;
        target->SetItem(IdentifierText(t), CMyJsonValue::Adopting(technique), false, false);
        auto* attributes = new CMyJsonObj;
        auto* uniforms = new CMyJsonObj;
        auto* parameters = new CMyJsonObj;
        technique->AddItem("attributes", attributes);
        technique->AddItem("uniforms", uniforms);
        technique->AddItem("parameters", parameters);
        technique->AddItem("program", IdentifierText(program->ValueNumber()).GetString());
        auto* states = new CMyJsonObj;
        const int enable[] = {2929};  // DEPTH_TEST
        states->AddItem("enable", enable, 1);
        SetObjectItem(technique, "states", states, false, false);

        // Uniforms come second so that a uniform named like an attribute replaces its parameter.
        CopyMembers(*parameters, *sourceAttributes);
        CopyMembers(*parameters, *sourceUniforms);
        MapMembersToNames(*attributes, *sourceAttributes);
        MapMembersToNames(*uniforms, *sourceUniforms);
    }
    return true;
}

void CopyMembers(CMyJsonObj& target, const CMyJsonObj& source) {
    for (int i = 0; i < source.ValueCount(); ++i) {
        target.SetMember(source.ItemKey(i), source.ItemValue(i)->Clone());
    }
}

void MapMembersToNames(CMyJsonObj& target, const CMyJsonObj& source) {
    for (int i = 0; i < source.ValueCount(); ++i) {
        const char* name = source.ItemKey(i);
        target.SetMember(name, new CMyJsonValue(name));
    }
}
