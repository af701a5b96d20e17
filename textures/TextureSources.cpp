/*
 * Settles which image a texture shows, then drops the images left without a texture.
 * ChooseTextureSources writes image identifiers into "source" as strings and RemoveUnusedImages
 * collects those strings, so it has to run second: run first, it would delete an image named only
 * by a WebP extension. Both change the document in place.
 */
#include <set>
#include <string>
#include <vector>

#include "json/Lookup.h"
#include "messages/TileMessages.h"
#include "restructure/Restructure.h"
#include "textures/Textures.h"

namespace {

// The numeric "source" of the texture's extension `name`, as an image identifier; empty when
// the extension or its source is missing.
CKLString ExtensionSource(const CMyJsonObj& texture, const char* name) {
    const CMyJsonValue* source = MemberNumber(MemberObject(MemberObject(texture, "extensions"), name), "source");
    return source != nullptr ? IdentifierText(source->ValueNumber()) : CKLString();
}

}  // namespace

bool ChooseTextureSources(CMyJsonObj& document, CKLString& message) {
    CMyJsonObj* textures = MemberObject(document, "textures");
    for (int i = 0; textures != nullptr && i < textures->ValueCount(); ++i) {
        CMyJsonObj* texture = textures->ItemObj(i);
        // A source of its own is the fallback: every viewer decodes it.
        if (texture == nullptr || texture->Has("source")) continue;
        // WebP is tried before KTX2, so a texture that carries both extensions takes its WebP
        // image and raises no error.
        const CKLString webp = ExtensionSource(*texture, "EXT_texture_webp");
        if (!webp.IsEmpty()) {
            texture->SetMember("source", new CMyJsonValue(webp.GetString()));
            continue;
        }
        if (!ExtensionSource(*texture, "KHR_texture_basisu").IsEmpty()) {
            message.Format(kMsgTextureKtx2WithoutFallback, textures->ItemKey(i));
            return false;
        }
    }
    return true;
}

void RemoveUnusedImages(CMyJsonObj& document) {
    CMyJsonObj* images = MemberObject(document, "images");
    if (images == nullptr) return;
    // Without "textures" this stays empty and every image goes.
    std::set<std::string> used;
    const CMyJsonObj* textures = MemberObject(document, "textures");
    for (int i = 0; textures != nullptr && i < textures->ValueCount(); ++i) {
        if (const char* source = MemberString(textures->ItemObj(i), "source")) used.insert(source);
    }
    // Identifiers are copied and deleted in a second pass, because deleting inside the index loop
    // would shift the entries still to be visited.
    std::vector<std::string> unused;
    for (int i = 0; i < images->ValueCount(); ++i) {
        if (used.count(images->ItemKey(i)) == 0) unused.emplace_back(images->ItemKey(i));
    }
    for (const std::string& id : unused) images->DelItem(id.c_str());
}
