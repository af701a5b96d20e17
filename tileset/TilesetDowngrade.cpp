// Tilesets of the newer form brought to the form viewers of 3D Tiles 1.0 read: the version,
// metadata and its schema, content groups, the extension lists, and tiles with several
// contents, which become sibling tiles that draw together.
#include <cmath>
#include <memory>

#include "json/Lookup.h"
#include "uri/Uri.h"
#include "tileset/TilesetDetail.h"

namespace {

// Extensions whose members this form removes or makes explicit; they leave the lists.
const char* const kRemovedExtensions[] = {"3DTILES_implicit_tiling", "3DTILES_multiple_contents", "3DTILES_metadata",
                                          "3DTILES_content_gltf"};

struct Downgrade {
    const std::string& m_strPath;
    std::vector<TileFailure>& m_warnings;
    std::set<std::string> m_dropped;  // what was removed, each told once per tileset
    bool m_bChanged = false;

    void Drop(CMyJsonObj* object, const char* key, const char* what) {
        if (object == nullptr || !object->Has(key)) return;
        object->DelItem(key);
        m_bChanged = true;
        if (m_dropped.insert(what).second) {
            m_warnings.push_back({m_strPath, "", std::string(what) + ": no 3D Tiles 1.0 form, removed"});
        }
    }

    void DropExtension(CMyJsonObj* object, const char* name, const char* what) {
        CMyJsonObj* extensions = MemberObject(object, "extensions");
        Drop(extensions, name, what);
        if (extensions != nullptr && extensions->ValueCount() == 0) object->DelItem("extensions");
    }
};

// Removes the names of kRemovedExtensions from the list `key` of `document`, and the list
// when it is left empty.
bool FilterExtensionList(CMyJsonObj& document, const char* key) {
    CMyJsonValue* list = MemberArray(document, key);
    if (list == nullptr) return false;
    bool changed = false;
    for (int i = list->ValueArrLength() - 1; i >= 0; --i) {
        const CMyJsonValue* item = list->ValueArrItem(i);
        const std::string name = item != nullptr && item->IsStr() ? item->ValueStr() : "";
        for (const char* removed : kRemovedExtensions) {
            if (name != removed) continue;
            list->RemoveFromArr(i, true);
            changed = true;
            break;
        }
    }
    if (list->ValueArrLength() == 0) document.DelItem(key);
    return changed;
}

// Takes every content of a tile with a "contents" array or the extension's "content"
// array out of it: "content" first, then those. Contents lose their group and metadata. A
// tile with neither keeps its one content in place: nothing is taken.
std::vector<CMyJsonObj*> TakeContents(CMyJsonObj& tile, Downgrade& downgrade) {
    std::vector<CMyJsonObj*> taken;
    auto take = [&](const CMyJsonValue* value) {
        if (CMyJsonObj* content = ObjectOf(value)) {
            downgrade.Drop(content, "group", "the content groups");
            downgrade.Drop(content, "metadata", "the content metadata");
            downgrade.DropExtension(content, "3DTILES_metadata", "the content metadata");
            taken.push_back(content->Clone());
        }
    };
    const CMyJsonValue* contents = MemberArray(tile, "contents");
    CMyJsonObj* multiple = MemberObject(MemberObject(tile, "extensions"), "3DTILES_multiple_contents");
    if (contents == nullptr && multiple == nullptr) {
        // One content at most: cleaned where it is, so that the tile keeps its member order.
        if (CMyJsonObj* content = MemberObject(tile, "content")) {
            downgrade.Drop(content, "group", "the content groups");
            downgrade.Drop(content, "metadata", "the content metadata");
            downgrade.DropExtension(content, "3DTILES_metadata", "the content metadata");
        }
        return taken;
    }
    take(MemberValue(tile, "content"));
    if (contents == nullptr) contents = MemberArray(multiple, "content");
    for (int i = 0; contents != nullptr && i < contents->ValueArrLength(); ++i) take(contents->ValueArrItem(i));
    if (tile.Has("contents") || multiple != nullptr) downgrade.m_bChanged = true;
    tile.DelItem("content");
    tile.DelItem("contents");
    if (multiple != nullptr) {
        MemberObject(tile, "extensions")->DelItem("3DTILES_multiple_contents");
        if (MemberObject(tile, "extensions")->ValueCount() == 0) tile.DelItem("extensions");
    }
    return taken;
}

CMyJsonObj* EmptyTileLike(const CMyJsonObj& tile) {
    CMyJsonObj* empty = new CMyJsonObj();
    if (const CMyJsonObj* volume = MemberObject(tile, "boundingVolume")) empty->AddItem("boundingVolume", volume->Clone());
    empty->AddItem("geometricError", 0);
    return empty;
}

// The tiles that stand for `tile` (already without its contents) holding one of
// `contents` each: all with the tile's volume, error and refinement, so that a viewer
// selects them together; the last one keeps the children, the others, when children replace
// the tile, get one empty child so that they vanish when the tile would be refined.
std::vector<CMyJsonObj*> SplitTile(std::unique_ptr<CMyJsonObj> tile, const std::vector<CMyJsonObj*>& contents,
                                   const std::string& refine) {
    std::vector<CMyJsonObj*> tiles;
    const CMyJsonValue* children = MemberArray(*tile, "children");
    const bool refined = children != nullptr && children->ValueArrLength() > 0;
    for (size_t i = 0; i + 1 < contents.size(); ++i) {
        CMyJsonObj* sibling = tile->Clone();
        sibling->DelItem("children");
        sibling->SetMember("refine", new CMyJsonValue(refine));
        sibling->AddItem("content", contents[i]);
        if (refined && refine == "REPLACE") {
            CMyJsonValue* child = new CMyJsonValue(EmptyTileLike(*tile));
            sibling->AddItem("children", &child, 1);
        }
        tiles.push_back(sibling);
    }
    tile->SetMember("refine", new CMyJsonValue(refine));
    tile->AddItem("content", contents.back());
    tiles.push_back(tile.release());
    return tiles;
}

std::string RefineOf(const CMyJsonObj& tile, const std::string& inherited) {
    std::string refine;
    if (!MemberText(&tile, "refine", refine)) return inherited;
    for (char& c : refine) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return refine;
}

void DowngradeTile(CMyJsonObj& tile, Downgrade& downgrade) {
    downgrade.Drop(&tile, "metadata", "the tile metadata");
    downgrade.DropExtension(&tile, "3DTILES_metadata", "the tile metadata");
}

// Splits every child with several contents into siblings, depth first; the root is done by
// the caller.
void SplitChildren(CMyJsonObj& rootTile, const std::string& rootRefine, Downgrade& downgrade) {
    std::vector<std::pair<CMyJsonObj*, std::string>> pending{{&rootTile, rootRefine}};
    while (!pending.empty()) {
        CMyJsonObj* tile = pending.back().first;
        const std::string refine = pending.back().second;
        pending.pop_back();
        DowngradeTile(*tile, downgrade);
        CMyJsonValue* children = MemberArray(*tile, "children");
        for (int i = 0; children != nullptr && i < children->ValueArrLength(); ++i) {
            CMyJsonObj* child = ObjectOf(children->ValueArrItem(i));
            if (child == nullptr) continue;
            const std::string childRefine = RefineOf(*child, refine);
            std::vector<CMyJsonObj*> contents = TakeContents(*child, downgrade);
            if (contents.size() == 1) child->SetMember("content", new CMyJsonValue(contents[0]));
            if (contents.size() <= 1) {
                pending.push_back({child, childRefine});
                continue;
            }
            std::unique_ptr<CMyJsonObj> taken(child->Clone());
            children->RemoveFromArr(i, true);
            const std::vector<CMyJsonObj*> siblings = SplitTile(std::move(taken), contents, childRefine);
            for (size_t s = 0; s < siblings.size(); ++s) {
                children->AddValueToArr(new CMyJsonValue(siblings[s]), i + static_cast<int>(s));
            }
            pending.push_back({siblings.back(), childRefine});
            i += static_cast<int>(siblings.size()) - 1;
        }
    }
}

// A root with several contents: a new empty root, with the volume and transform, whose
// error is the tileset's (what decides whether the root is drawn at all), over the split.
void SplitRoot(CMyJsonObj& document, Downgrade& downgrade) {
    CMyJsonObj* root = MemberObject(document, "root");
    const std::string refine = RefineOf(*root, "REPLACE");
    std::vector<CMyJsonObj*> contents = TakeContents(*root, downgrade);
    if (contents.size() == 1) root->SetMember("content", new CMyJsonValue(contents[0]));
    if (contents.size() <= 1) return;
    std::unique_ptr<CMyJsonObj> taken(root->Clone());
    CMyJsonObj* top = EmptyTileLike(*taken);
    const CMyJsonValue* tilesetError = MemberNumber(document, "geometricError");
    const CMyJsonValue* tileError = MemberNumber(*taken, "geometricError");
    const double error = std::fmax(tilesetError ? tilesetError->ValueNumber() : 0, tileError ? tileError->ValueNumber() : 0);
    top->SetMember("geometricError", new CMyJsonValue(error));
    top->AddItem("refine", refine);
    if (CMyJsonValue* transform = MemberValue(*taken, "transform")) {
        top->AddItem("transform", transform->Clone());
        taken->DelItem("transform");
    }
    const std::vector<CMyJsonObj*> tiles = SplitTile(std::move(taken), contents, refine);
    std::vector<CMyJsonValue*> children;
    for (CMyJsonObj* tile : tiles) children.push_back(new CMyJsonValue(tile));
    top->AddItem("children", children.data(), static_cast<int>(children.size()));
    document.SetMember("root", new CMyJsonValue(top));
}

}  // namespace

bool DowngradeTilesetDocument(CMyJsonObj& document, const std::string& path, std::vector<TileFailure>& warnings) {
    Downgrade downgrade{path, warnings, {}, false};
    CMyJsonObj* asset = MemberObject(document, "asset");
    std::string version;
    if (asset != nullptr && MemberText(asset, "version", version) && version != "1.0") {
        asset->SetMember("version", new CMyJsonValue("1.0"));
        downgrade.m_bChanged = true;
    }
    downgrade.Drop(&document, "schema", "the metadata schema");
    downgrade.Drop(&document, "schemaUri", "the metadata schema");
    downgrade.Drop(&document, "metadata", "the tileset metadata");
    downgrade.Drop(&document, "groups", "the content groups");
    downgrade.Drop(&document, "statistics", "the metadata statistics");
    downgrade.DropExtension(&document, "3DTILES_metadata", "the tileset metadata and its schema");
    if (FilterExtensionList(document, "extensionsUsed")) downgrade.m_bChanged = true;
    if (FilterExtensionList(document, "extensionsRequired")) downgrade.m_bChanged = true;
    SplitRoot(document, downgrade);
    CMyJsonObj* root = MemberObject(document, "root");
    SplitChildren(*root, RefineOf(*root, "REPLACE"), downgrade);
    return downgrade.m_bChanged;
}
