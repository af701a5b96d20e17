/*
 * Brings a tileset document down to what viewers of 3D Tiles 1.0 accept, and produces the bytes to
 * write for it. PrepareTilesetForLegacyViewers edits the document in place, settling extensions
 * first, then the version, then the content URIs, and reports whether anything changed.
 * TilesetFileBytes later serializes a rewritten document or hands back the original bytes.
 */
#include <algorithm>
#include <cstring>
#include <iterator>
#include <cstring>

#include "gzip/Gzip.h"
#include "json/Lookup.h"
#include "messages/TileMessages.h"
#include "tileset/TilesetDetail.h"

namespace {

// The extension whose contents (glb and .gltf) the tool turns into b3dm tiles, so that a
// tileset no longer needs it.
const char* const kContentGltfExtension = "3DTILES_content_gltf";

// Drops `name` from the array `key` of `document`; true when it was there.
bool RemoveName(CMyJsonObj& document, const char* key, const char* name) {
    CMyJsonValue* names = MemberArray(document, key);
    bool removed = false;
    // Runs backwards because a removal shifts the entries after it; this way none is skipped and
    // repeated names all go.
    for (int i = names != nullptr ? names->ValueArrLength() - 1 : -1; i >= 0; --i) {
        const CMyJsonValue* item = names->ValueArrItem(i);
        if (item != nullptr && item->IsStr() && std::strcmp(item->ValueStr(), name) == 0) {
            names->RemoveFromArr(i, true);
            removed = true;
        }
    }
    if (names != nullptr && names->ValueArrLength() == 0) document.DelItem(key);
    return removed;
}

// Returns false when the version is already 1.0, so that an unchanged document is not marked for
// rewriting.
bool SetLegacyVersion(CMyJsonObj& document) {
    CMyJsonObj* asset = MemberObject(document, "asset");
    const char* version = MemberString(asset, "version");
    if (version != nullptr && std::strcmp(version, "1.0") == 0) return false;
    if (asset == nullptr) {
        document.SetMember("asset", new CMyJsonValue(new CMyJsonObj()));
        // Fetched again, since the pointer was null and the new object now belongs to the
        // document.
        asset = MemberObject(document, "asset");
    }
    asset->SetMember("version", new CMyJsonValue("1.0"));
    return true;
}

}  // namespace

// `uri` wins over `url` when both are present. After a failure `key` is left as "url" and means
// nothing.
bool FindContentUri(CMyJsonObj& content, std::string& key, std::string& uri) {
    key = "uri";
    if (MemberText(&content, "uri", uri)) return true;
    key = "url";
    return MemberText(&content, "url", uri);
}

// Writes both names: viewers older than 1.0 read `url`, later ones `uri`.
void SetContentUri(CMyJsonObj& content, const std::string& uri) {
    content.SetMember("uri", new CMyJsonValue(uri));
    content.SetMember("url", new CMyJsonValue(uri));
}

// On failure the document may already be partly edited, so the caller should not use it as if it
// were untouched. The glTF content extension has to be removed before the required extensions are
// checked, because it is not in the list of converted ones and would be refused there.
bool PrepareTilesetForLegacyViewers(CMyJsonObj& document, bool& changed, std::string& error) {
    changed = false;
    if (RemoveName(document, "extensionsRequired", kContentGltfExtension)) changed = true;
    if (RemoveName(document, "extensionsUsed", kContentGltfExtension)) changed = true;
    if (CMyJsonObj* extensions = MemberObject(document, "extensions")) {
        if (extensions->Has(kContentGltfExtension)) {
            extensions->DelItem(kContentGltfExtension);
            if (extensions->ValueCount() == 0) document.DelItem("extensions");
            changed = true;
        }
    }
    // The newer form's own extensions are brought down to 1.0 by the walk (implicit tiles
    // expanded, several contents made sibling tiles, metadata dropped); any other is refused.
    const char* const converted[] = {"3DTILES_implicit_tiling", "3DTILES_multiple_contents", "3DTILES_metadata"};
    const CMyJsonValue* required = MemberArray(document, "extensionsRequired");
    for (int i = 0; required != nullptr && i < required->ValueArrLength(); ++i) {
        const CMyJsonValue* name = required->ValueArrItem(i);
        // An entry that is not a string becomes "?", matches no known name and is refused like an
        // unknown extension.
        const char* text = name != nullptr && name->IsStr() ? name->ValueStr() : "?";
        if (std::find_if(std::begin(converted), std::end(converted),
                         [&](const char* known) { return std::strcmp(known, text) == 0; }) != std::end(converted))
            continue;
        error = TileMessage(kMsgRequiredExtension, text);
        return false;
    }
    if (SetLegacyVersion(document)) changed = true;
    CMyJsonObj* rootTile = MemberObject(document, "root");
    if (rootTile == nullptr) return true;
    ForEachContent(*rootTile, [&](CMyJsonObj& content) {
        std::string key, uri, other;
        if (!FindContentUri(content, key, uri)) return;
        // Skipped only when both names exist and agree. A content with just "uri": "a.b3dm" gains
        // the same "url", and one whose two values differ takes that of `uri`.
        if (MemberText(&content, key == "uri" ? "url" : "uri", other) && other == uri) return;
        SetContentUri(content, uri);
        changed = true;
    });
    return true;
}

bool TilesetFileBytes(const PlannedTileset& tileset, std::vector<unsigned char>& bytes, std::string& error) {
    if (!tileset.m_bRewritten) {
        // The original bytes are passed on untouched, which keeps their formatting and any
        // compression.
        bytes = tileset.m_original;
        return true;
    }
    std::string text;
    tileset.m_pDocument->CreateJson(true, text);
    text += '\n';
    // A rewritten tileset is compressed only when m_bGzip says so; a failure of Gzip goes to the
    // caller through `error`.
    if (!tileset.m_bGzip) {
        bytes.assign(text.begin(), text.end());
        return true;
    }
    return Gzip(reinterpret_cast<const unsigned char*>(text.data()), text.size(), bytes, error);
}
