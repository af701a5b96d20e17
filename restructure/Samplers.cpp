#include <string>

#include "json/Lookup.h"
#include "restructure/Restructure.h"

namespace {

// The first identifier from the member count on that `dictionary` does not hold yet.
CKLString FreeIdentifier(const CMyJsonObj& dictionary) {
    return CKLString(std::to_string(dictionary.FirstFreeNumber(dictionary.ValueCount())));
}

CMyJsonObj* NewDefaultSampler() {
    auto* sampler = new CMyJsonObj();
    sampler->AddItem("magFilter", 9729);   // LINEAR
    sampler->AddItem("minFilter", 9986);   // NEAREST_MIPMAP_LINEAR, the glTF 1.0 default
    sampler->AddItem("wrapS", 10497);      // REPEAT
    sampler->AddItem("wrapT", 10497);
    return sampler;
}

}  // namespace

void AddDefaultSamplers(CMyJsonObj& document) {
    CMyJsonObj* textures = MemberObject(document, "textures");
    if (textures == nullptr) return;
    // An array here means the sampler conversion failed; identifiers added to it would not
    // resolve, so the textures are better left as they are.
    if (MemberArray(document, "samplers") != nullptr) return;

    CKLString defaultSampler;
    for (int i = 0; i < textures->ValueCount(); ++i) {
        CMyJsonObj* texture = textures->ItemObj(i);
        if (texture == nullptr || texture->Has("sampler")) continue;
        if (defaultSampler.IsEmpty()) {
            CMyJsonObj* samplers = MemberObject(document, "samplers");
            if (samplers == nullptr) {
                samplers = new CMyJsonObj();
                document.SetMember("samplers", CMyJsonValue::Adopting(samplers));
            }
            defaultSampler = FreeIdentifier(*samplers);
            samplers->AddItem(defaultSampler, NewDefaultSampler());
        }
        texture->AddItem("sampler", defaultSampler.GetString());
    }
}
