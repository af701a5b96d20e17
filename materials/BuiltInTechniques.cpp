/*
 * Builds glTF 1.0 techniques from a JSON template and four fixed shader texts and stores them in
 * the document. The variant picks a recipe, the template loses what that recipe drops, and the
 * technique enters "techniques"; its shaders follow with their buffer views, then the program that
 * joins them. Shader bytes stay out of the JSON: each text becomes a record on the list, tied to
 * its buffer view by identifier and pointer. AddToDictionary hands out identifiers as it stores,
 * so an object has to be stored before another can name it. The generated techniques go through
 * the same storing steps.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binary/Binary.h"
#include "json/Lookup.h"
#include "materials/Materials.h"
#include "materials/ShaderTexts.h"
#include "messages/Messages.h"

namespace {

// What sets one variant apart: the template members it drops, the attributes its program
// reads, and its four shader texts.
struct VariantRecipe {
    // A null entry in these three arrays marks an unused slot, which the loops in
    // AddBuiltInTechnique skip. The recipes are filled by position, so the order of the fields
    // must match their initializers.
    const char* removedUniforms[2];
    const char* removedParameters[2];
    const char* programAttributes[2];
    const char* glslVertex;
    const char* glslFragment;
    const char* hlslVertex;
    const char* hlslPixel;
};

const VariantRecipe kTexturedRecipe = {
    {"u_diffuse", "u_alphaMask"}, {"diffuse", "alphaMask"}, {"a_pos", "a_texc"},
    kGlslVertexTextured,          kGlslFragmentTextured,    kHlslVertexTextured, kHlslPixelTextured,
};
// Keeps "u_alphaMask" and its parameter, which the textured recipe drops, and shares that recipe's
// vertex shaders: only the fragment stage differs.
const VariantRecipe kAlphaMaskRecipe = {
    {"u_diffuse", nullptr}, {"diffuse", nullptr}, {"a_pos", "a_texc"},
    kGlslVertexTextured,    kGlslFragmentAlphaMask, kHlslVertexTextured, kHlslPixelAlphaMask,
};
const VariantRecipe kConstantColorRecipe = {
    {"u_tex", "u_alphaMask"},  {"alphaMask", nullptr},      {"a_pos", nullptr},
    kGlslVertexConstantColor, kGlslFragmentConstantColor, kHlslVertexConstantColor, kHlslPixelConstantColor,
};

const VariantRecipe& RecipeOf(BuiltInVariant variant) {
    switch (variant) {
        case BuiltInVariant::AlphaMask:
            return kAlphaMaskRecipe;
        case BuiltInVariant::ConstantColor:
            return kConstantColorRecipe;
        case BuiltInVariant::Textured:
            break;
    }
    // Textured leaves the switch by its break, so this return serves it and also gives a defined
    // result for a value outside the enumeration.
    return kTexturedRecipe;
}

// WebGL's numbers for the two shader stages, written as the "type" of a glTF 1.0 shader; the HLSL
// texts get the same two.
constexpr int kVertexShader = 35633;
constexpr int kFragmentShader = 35632;

}  // namespace

bool AddBuiltInTechnique(CMyJsonObj& document, AppendedDataList& list, BuiltInVariant variant,
                         const char* templateText, CKLString& techniqueId, CKLString& message) {
    const VariantRecipe& recipe = RecipeOf(variant);
    auto technique = std::make_unique<CMyJsonObj>();
    // Both refusals come before the document or the list is touched, and techniqueId is still as
    // the caller passed it. An empty identifier therefore stays empty, which ConvertWithCache
    // reads as a variant not yet created.
    if (!technique->Load(templateText)) {
        message = kMsgTechniqueTemplateLoadFailed;
        message += technique->GetErrMsg();
        return false;
    }
    CMyJsonObj* uniforms = MemberObject(*technique, "uniforms");
    CMyJsonObj* parameters = MemberObject(*technique, "parameters");
    if (!uniforms || !parameters) {
        message = kMsgTechniqueTemplateIncomplete;
        return false;
    }
    for (const char* name : recipe.removedUniforms) {
        if (name) uniforms->DelItem(name);
    }
    for (const char* name : recipe.removedParameters) {
        if (name) parameters->DelItem(name);
    }

    // The technique enters the document first and learns its program last, so the document
    // lists the technique, then each shader's buffer view and shader, then the program.
    CMyJsonObj* techniqueInDocument = technique.get();
    // AddToDictionary owns the technique from its first statement on; the pointer taken above
    // stays usable because the document keeps this same object.
    AddToDictionary(document, "techniques", technique.release(), techniqueId);

    CKLString glslVertexId, glslFragmentId, hlslVertexId, hlslPixelId;
    EmbedShaders(document, list, recipe.glslVertex, recipe.glslFragment, recipe.hlslVertex, recipe.hlslPixel,
                 glslVertexId, glslFragmentId, hlslVertexId, hlslPixelId);

    std::vector<std::string> attributes;
    for (const char* name : recipe.programAttributes) {
        if (name) attributes.emplace_back(name);
    }
    AddProgram(document, *techniqueInDocument, attributes, glslVertexId, glslFragmentId, hlslVertexId, hlslPixelId);
    return true;
}

// The program must be in its dictionary before the technique can name it, since AddToDictionary
// chooses the identifier at that moment. The shader identifiers are written as given, without a
// look into "shaders", so EmbedShaders has to run first.
void AddProgram(CMyJsonObj& document, CMyJsonObj& technique, const std::vector<std::string>& attributes,
                const CKLString& glslVertexId, const CKLString& glslFragmentId, const CKLString& hlslVertexId,
                const CKLString& hlslPixelId) {
    auto program = std::make_unique<CMyJsonObj>();
    // Owned here until the program takes it over, so an exception while the names are added frees
    // the array.
    std::unique_ptr<CMyJsonValue> names(CMyJsonValue::NewArray());
    for (const std::string& name : attributes) names->AddValueToArr(new CMyJsonValue(name), -1);
    program->AddItem("attributes", names.release());
    program->AddItem("vertexShader", glslVertexId.GetString());
    program->AddItem("fragmentShader", glslFragmentId.GetString());
    program->AddItem("d3dvs", hlslVertexId.GetString());
    program->AddItem("d3dfs", hlslPixelId.GetString());
    CKLString programId;
    AddToDictionary(document, "programs", program.release(), programId);
    SetStringItem(&technique, "program", programId.GetString(), false, false);
}

bool AddTexturedTechnique(CMyJsonObj& document, AppendedDataList& list, CKLString& techniqueId,
                          CKLString& message) {
    return AddBuiltInTechnique(document, list, BuiltInVariant::Textured, kBuiltInTechniqueTemplate, techniqueId,
                               message);
}

bool AddAlphaMaskTechnique(CMyJsonObj& document, AppendedDataList& list, CKLString& techniqueId,
                           CKLString& message) {
    return AddBuiltInTechnique(document, list, BuiltInVariant::AlphaMask, kBuiltInTechniqueTemplate, techniqueId,
                               message);
}

bool AddConstantColorTechnique(CMyJsonObj& document, AppendedDataList& list, CKLString& techniqueId,
                               CKLString& message) {
    return AddBuiltInTechnique(document, list, BuiltInVariant::ConstantColor, kBuiltInTechniqueTemplate,
                               techniqueId, message);
}

void EmbedShaders(CMyJsonObj& document, AppendedDataList& list, const char* glslVertex, const char* glslFragment,
                  const char* hlslVertex, const char* hlslPixel, CKLString& glslVertexId, CKLString& glslFragmentId,
                  CKLString& hlslVertexId, CKLString& hlslPixelId) {
    // The three arrays run in parallel: index k picks a text, its stage and the string that
    // receives its shader's identifier. All of them must keep the order GLSL vertex, GLSL
    // fragment, HLSL vertex, HLSL pixel.
    const char* const texts[4] = {glslVertex, glslFragment, hlslVertex, hlslPixel};
    const int types[4] = {kVertexShader, kFragmentShader, kVertexShader, kFragmentShader};
    CKLString* const shaderIds[4] = {&glslVertexId, &glslFragmentId, &hlslVertexId, &hlslPixelId};

    // AddBufferView adds nothing without a "bufferViews" object; a record must never name a
    // view that the document does not hold, since the body rebuild writes through it.
    GetOrAddObject(document, "bufferViews");

    for (int k = 0; k < 4; ++k) {
        // The terminating zero is neither counted nor copied: a text of 120 characters gives a
        // block and a "byteLength" of 120.
        const size_t length = std::strlen(texts[k]);
        std::unique_ptr<unsigned char[]> block(new unsigned char[length]);
        std::memcpy(block.get(), texts[k], length);

        auto ownedView = std::make_unique<CMyJsonObj>();
        ownedView->AddItem("buffer", "binary_glTF");
        ownedView->AddItem("byteLength", static_cast<int>(length));
        // Kept before the release below, because the record needs the view itself as well as its
        // identifier.
        CMyJsonObj* bufferView = ownedView.get();
        CKLString bufferViewId;
        AddBufferView(document, bufferViewId, ownedView.release());
        list.Append(std::unique_ptr<AppendedData>(
            new AppendedData(bufferViewId.GetString(), bufferView, block.release(), static_cast<int32_t>(length))));

        auto shader = std::make_unique<CMyJsonObj>();
        shader->AddItem("type", types[k]);
        // SetItem reads the backslashes as steps of a path, so this one call makes the nested
        // objects down to "bufferView".
        shader->SetItem("extensions\\KHR_binary_glTF\\bufferView", new CMyJsonValue(bufferViewId.GetString()), false,
                        false);
        AddToDictionary(document, "shaders", shader.release(), *shaderIds[k]);
    }
}

void AddToDictionary(CMyJsonObj& document, const char* key, CMyJsonObj* object, CKLString& id) {
    // Ownership is taken at once, so the object is freed if creating the dictionary throws.
    std::unique_ptr<CMyJsonObj> owned(object);
    CMyJsonObj* dictionary = MemberObject(document, key);
    if (!dictionary) {
        dictionary = new CMyJsonObj;
        SetObjectItem(&document, key, dictionary, false, false);
    }
    // The member count is only the first candidate, since existing keys need not run from 0
    // without gaps. With members "0" and "1" the count 2 is free and gives "2"; with "0" and "2"
    // it is taken and the result is "3".
    id = CKLString(std::to_string(dictionary->FirstFreeNumber(dictionary->ValueCount())));
    dictionary->AddItem(id.GetString(), owned.release());
}

// The child is wrapped in a value that owns it, so callers pass a released pointer and must not
// delete it. SetItem treats a backslash in the key as a path step, so the key should be a plain
// name.
void SetObjectItem(CMyJsonObj* object, const char* key, CMyJsonObj* child, bool flag1, bool flag2) {
    object->SetItem(key, CMyJsonValue::Adopting(child), flag1, flag2);
}
