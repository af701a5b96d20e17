/*
 * Turns the document-level KHR_techniques_webgl extension into the top-level "shaders", "programs"
 * and "techniques" objects of glTF 1.0. Array positions become keys through IdentifierText, and
 * numeric references go through the same function, so both sides meet. Programs need the
 * techniques as well, because their attribute lists are gathered from there. The source arrays are
 * only read, and the extension that holds them is removed after the last step. A failure returns
 * false with a message and leaves the entries converted so far in the document.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "binary/Binary.h"
#include "json/Lookup.h"
#include "materials/Materials.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

// The techniques that name one program, gathered in a single walk over the techniques.
struct ProgramUse {
    // Index into the techniques array, with -1 for none, so that index 0 stays a valid finding.
    int firstTechniqueWithoutAttributes = -1;
    const CMyJsonObj* lastAttributes = nullptr;
};
}  // namespace

// A document without the extension is a success with nothing to do. The arrays found here point
// into the extension and are lent to all three steps.
bool ConvertTechniquesExtension(CMyJsonObj& document, CKLString& message) {
    CMyJsonObj* extensions = MemberObject(document, "extensions");
    CMyJsonObj* extension = MemberObject(extensions, "KHR_techniques_webgl");
    if (!extension) return true;

    // All three are looked up before any is judged, so the message names the last one missing.
    CMyJsonValue* shaders = GetExtensionArray(*extension, "shaders", message);
    CMyJsonValue* programs = GetExtensionArray(*extension, "programs", message);
    CMyJsonValue* techniques = GetExtensionArray(*extension, "techniques", message);
    if (!shaders || !programs || !techniques) return false;

    if (!ConvertShaders(document, *shaders, message)) return false;
    if (!ConvertPrograms(document, *programs, *techniques, message)) return false;
    if (!ConvertTechniques(document, *techniques, message)) return false;

    // Has to come last: shaders, programs and techniques still point into this member.
    extensions->DelItemEx("KHR_techniques_webgl", false);
    return true;
}

// Only the first element is judged, and a missing one fails too. Later elements that are not
// objects pass here and are skipped by the converters, which leaves a gap in the identifiers but
// does not shift them.
CMyJsonValue* GetExtensionArray(const CMyJsonObj& extension, const char* key, CKLString& message) {
    CMyJsonValue* array = MemberValue(extension, key);
    if (!array) {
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

// An object already present is returned with its members, so converted entries join it. A new one
// belongs to the parent after SetItem, and the returned pointer is for filling it in place.
CMyJsonObj* GetOrAddObject(CMyJsonObj& object, const char* key) {
    if (CMyJsonObj* present = MemberObject(object, key)) return present;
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
        // Handed to the document before the check below, so an early return leaves no clone
        // without an owner; shader goes on pointing at the adopted object.
        target->SetItem(IdentifierText(i), CMyJsonValue::Adopting(shader), false, false);

        const CMyJsonValue* bufferView = MemberNumber(shader, "bufferView");
        if (!bufferView) {
            message.Format(kMsgShaderBufferViewMissing, i + 1);
            return false;
        }
        // The identifier is made before the delete, since bufferView points at the member that is
        // about to go.
        const CKLString bufferViewId = IdentifierText(bufferView->ValueNumber());
        shader->DelItemEx("bufferView", false);
        // An empty data URI, because glTF 1.0 requires "uri" on a shader even when KHR_binary_glTF
        // supplies the text from a buffer view.
        shader->SetItem("uri", new CMyJsonValue("data:,"), false, false);
        // The backslashes in the key separate the three nested levels of the path.
        shader->SetItem("extensions\\KHR_binary_glTF\\bufferView", new CMyJsonValue(bufferViewId.GetString()), false,
                        false);
    }
    return true;
}

// Fails for a program that no technique names, since its attribute names could not be found. Where
// several techniques share a program, the attributes of the last one are used.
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
        const CMyJsonValue* program = MemberNumber(technique->ValueObj(), "program");
        if (!program) continue;
        // The lookup creates the entry even if this technique lacks "attributes", so its program
        // is later reported for the missing attributes and not as unused.
        ProgramUse& use = uses[TruncateToInt32(program->ValueNumber())];
        const CMyJsonObj* attributes = MemberObject(technique->ValueObj(), "attributes");
        if (!attributes) {
            // Keeps the earliest: if techniques 1 and 3 lack attributes, 1 is kept and the message
            // says 2.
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

        // Not null here: a technique that creates an entry sets one of its two fields, and the
        // case of missing attributes has just returned.
        const CMyJsonObj& attributes = *found->second.lastAttributes;
        // For an empty object no list is written, rather than an empty array.
        if (attributes.ValueCount() > 0) {
            std::unique_ptr<CMyJsonValue> names(CMyJsonValue::NewArray());
            for (int a = 0; a < attributes.ValueCount(); ++a) {
                names->AddValueToArr(new CMyJsonValue(attributes.ItemKey(a)), -1);
            }
            program->SetItem("attributes", names.release(), true, true);
        }
        // Works on the clone, which the document already owns, so the source program keeps its
        // numeric references.
        RewriteReferences(kProgramReferenceKeys, *program);
    }
    return true;
}

// Builds each technique anew from attributes, uniforms and program; other members of the source
// are not carried over. In glTF 1.0 attributes and uniforms name entries of "parameters", so a
// source attribute "a_pos" becomes parameter "a_pos" holding its description, and "a_pos": "a_pos"
// under attributes.
bool ConvertTechniques(CMyJsonObj& document, const CMyJsonValue& techniques, CKLString& message) {
    CMyJsonObj* target = GetOrAddObject(document, "techniques");
    for (int t = 0; t < techniques.ValueArrLength(); ++t) {
        const CMyJsonValue* sourceValue = techniques.ValueArrItem(t);
        if (!sourceValue->IsObj()) continue;
        const CMyJsonObj& source = *sourceValue->ValueObj();

        const CMyJsonObj* sourceAttributes = MemberObject(source, "attributes");
        // Not covered by ConvertPrograms, which reports this only for techniques whose number
        // matches a program in the array.
        if (!sourceAttributes) {
            message.Format(kMsgTechniqueAttributesMissing, t + 1);
            return false;
        }
        const CMyJsonObj* sourceUniforms = MemberObject(source, "uniforms");
        if (!sourceUniforms) {
            message.Format(kMsgTechniqueUniformsMissing, t + 1);
            return false;
        }
        const CMyJsonValue* program = MemberNumber(source, "program");
        if (!program) {
            message.Format(kMsgTechniqueProgramMissing, t + 1);
            return false;
        }

        // Created after the three checks, so a rejected technique leaves no entry behind.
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
        // Written for every technique, whatever states the source has.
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

// Clones each value, because the source goes away with the extension while the target stays. A
// member of the same name is replaced.
void CopyMembers(CMyJsonObj& target, const CMyJsonObj& source) {
    for (int i = 0; i < source.ValueCount(); ++i) {
        target.SetMember(source.ItemKey(i), source.ItemValue(i)->Clone());
    }
}

// Key and value are the same text because CopyMembers files the parameter under that very name.
void MapMembersToNames(CMyJsonObj& target, const CMyJsonObj& source) {
    for (int i = 0; i < source.ValueCount(); ++i) {
        const char* name = source.ItemKey(i);
        target.SetMember(name, new CMyJsonValue(name));
    }
}
