#include <deque>
#include <set>

#include "tiles/Tiles.h"
#include "uri/Uri.h"
#include "tileset/TilesetDetail.h"

namespace {

// The tilesets still to load, each once however many URIs name it.
struct TilesetQueue {
    std::deque<std::string> m_pending;
    std::set<std::string> m_queued;

    void Add(const std::string& relative) {
        if (m_queued.insert(relative).second) m_pending.push_back(relative);
    }
};

// The walk over one tileset document: every content of every tile.
template <typename Visit>
void ForEachContent(CMyJsonObj& rootTile, Visit visit) {
    std::vector<CMyJsonObj*> pending{&rootTile};
    while (!pending.empty()) {
        CMyJsonObj* tile = pending.back();
        pending.pop_back();
        CMyJsonValue* content = tile->Find("content");
        if (content != nullptr && content->ValueObj() != nullptr) visit(*content->ValueObj());
        CMyJsonValue* contents = tile->Find("contents");
        for (int i = 0; contents != nullptr && i < contents->ValueArrLength(); ++i) {
            CMyJsonObj* entry = contents->ValueArrItem(i)->ValueObj();
            if (entry != nullptr) visit(*entry);
        }
        CMyJsonValue* children = tile->Find("children");
        // Pushed last child first, so that tiles are visited in document order.
        for (int i = children != nullptr ? children->ValueArrLength() - 1 : -1; i >= 0; --i) {
            CMyJsonObj* child = children->ValueArrItem(i)->ValueObj();
            if (child != nullptr) pending.push_back(child);
        }
    }
}

// The URI of a content and the key it is written under: "uri", else the legacy "url".
bool FindContentUri(CMyJsonObj& content, std::string& key, std::string& uri) {
    key = "uri";
    CMyJsonValue* value = content.Find("uri");
    if (value == nullptr || !value->IsStr()) {
        key = "url";
        value = content.Find("url");
    }
    if (value == nullptr || !value->IsStr()) return false;
    uri.assign(value->ValueStr(), value->ValueStrLength());
    return true;
}

bool LoadTileset(const FileAccess& files, const std::string& relative, PlannedTileset& tileset, std::string& error) {
    std::filesystem::path located;
    if (!files.Locate(relative, located, error)) return false;
    tileset.m_strPath = relative;
    if (!files.Read(located, tileset.m_original, error, kMaxModelLength)) return false;
    tileset.m_pDocument.reset(new CMyJsonObj());
    return LoadTilesetDocument(tileset.m_original, *tileset.m_pDocument, error);
}

// Every content of the tileset `index`: external tilesets into `queue`, the rest into `visits`.
void VisitContents(TilesetPlan& plan, size_t index, TilesetQueue& queue, std::vector<ContentVisit>& visits) {
    const std::string baseDir = RelativeDirOf(plan.m_tilesets[index].m_strPath);
    CMyJsonObj* rootTile = plan.m_tilesets[index].m_pDocument->Find("root")->ValueObj();
    ForEachContent(*rootTile, [&](CMyJsonObj& content) {
        ContentVisit visit{{index, &content, "", ""}, "", ""};
        if (!FindContentUri(content, visit.m_reference.m_strKey, visit.m_reference.m_strUri)) return;
        const std::string& uri = visit.m_reference.m_strUri;
        if (ResolveRelativeUri(uri, baseDir, kTilesetRootName, visit.m_strTarget, visit.m_strRefusal) &&
            EndsWithNoCase(UriPathPart(uri), ".json")) {
            queue.Add(visit.m_strTarget);
            return;
        }
        visits.push_back(std::move(visit));
    });
}

}  // namespace

bool LoadTilesetDocument(const std::vector<unsigned char>& bytes, CMyJsonObj& document, std::string& error) {
    if (!document.Load(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        error = "the tileset is not valid JSON: " + document.GetErrMsg().Bytes();
        return false;
    }
    CMyJsonValue* rootTile = document.Find("root");
    if (rootTile == nullptr || rootTile->ValueObj() == nullptr) {
        error = "the tileset has no \"root\" tile";
        return false;
    }
    return true;
}

bool WalkTilesets(const FileAccess& files, const std::string& rootTileset, const TilesetOptions& options,
                  TilesetPlan& plan, std::vector<ContentVisit>& visits, std::string& error) {
    // The tilesets one after the other (each names the next ones), collecting their contents.
    TilesetQueue queue;
    queue.Add(rootTileset);
    while (!queue.m_pending.empty()) {
        const std::string relative = queue.m_pending.front();
        queue.m_pending.pop_front();
        PlannedTileset tileset;
        std::string reason;
        if (!LoadTileset(files, relative, tileset, reason)) {
            if (plan.m_tilesets.empty()) {
                error = reason;
                return false;
            }
            plan.m_failures.push_back({relative, "", reason});
            continue;
        }
        plan.m_tilesets.push_back(std::move(tileset));
        // The tileset and the files its implicit tiles expand into, in the 1.0 form.
        const size_t first = plan.m_tilesets.size() - 1;
        ExpandImplicitTiles(files, options.m_implicit, plan, first);
        for (size_t i = first; i < plan.m_tilesets.size(); ++i) queue.m_queued.insert(plan.m_tilesets[i].m_strPath);
        for (size_t i = first; i < plan.m_tilesets.size(); ++i) {
            PlannedTileset& planned = plan.m_tilesets[i];
            if (DowngradeTilesetDocument(*planned.m_pDocument, planned.m_strPath, plan.m_warnings))
                planned.m_bRewritten = true;
            VisitContents(plan, i, queue, visits);
        }
    }
    return true;
}
