/*
 * Loads the root tileset and, breadth first, every tileset reached from it, and gathers the
 * contents that are not tilesets for the planning that follows. Each tileset passes through the
 * same steps: load, expand the implicit tiles, rewrite the document, then visit its contents,
 * which may queue further tilesets. The queue and plan.m_tilesets are shared by these steps;
 * contents are recorded by tileset index and by pointer into that tileset's document.
 */
#include <deque>
#include <set>

#include "gzip/Gzip.h"
#include "tiles/Tiles.h"
#include "uri/Uri.h"
#include "tileset/TilesetDetail.h"

namespace {

// The tilesets still to load, each once however many URIs name it.
struct TilesetQueue {
    std::deque<std::string> m_pending;
    // Names stay here after they leave m_pending, so tilesets that name each other end the walk:
    // when B names A again, A is not queued a second time.
    std::set<std::string> m_queued;

    void Add(const std::string& relative) {
        if (m_queued.insert(relative).second) m_pending.push_back(relative);
    }
};

// On failure `tileset` may be half filled, and the caller drops it. m_original keeps the bytes as
// read, still compressed for a gzip file, with m_bGzip telling which.
bool LoadTileset(const FileAccess& files, const std::string& relative, PlannedTileset& tileset, std::string& error) {
    std::filesystem::path located;
    if (!files.Locate(relative, located, error)) return false;
    tileset.m_strPath = relative;
    if (!files.Read(located, tileset.m_original, error, kMaxModelLength)) return false;
    tileset.m_bGzip = IsGzip(tileset.m_original.data(), tileset.m_original.size());
    tileset.m_pDocument.reset(new CMyJsonObj());
    if (!LoadTilesetDocument(tileset.m_original, *tileset.m_pDocument, error)) return false;
    bool changed = false;
    if (!PrepareTilesetForLegacyViewers(*tileset.m_pDocument, changed, error)) return false;
    tileset.m_bRewritten = changed;
    return true;
}

// Every content of the tileset `index`: external tilesets into `queue`, the rest into `visits`.
void VisitContents(TilesetPlan& plan, size_t index, TilesetQueue& queue, std::vector<ContentVisit>& visits) {
    const std::string baseDir = RelativeDirOf(plan.m_tilesets[index].m_strPath);
    // Find is used unchecked: LoadTilesetDocument has refused loaded documents without a "root"
    // object.
    CMyJsonObj* rootTile = plan.m_tilesets[index].m_pDocument->Find("root")->ValueObj();
    ForEachContent(*rootTile, [&](CMyJsonObj& content) {
        // The index stays right when m_tilesets grows, where a pointer to the element would not.
        ContentVisit visit{{index, &content, "", ""}, "", ""};
        if (!FindContentUri(content, visit.m_reference.m_strKey, visit.m_reference.m_strUri)) return;
        const std::string& uri = visit.m_reference.m_strUri;
        // The suffix is tested without query or fragment, so "sub/a.json?v=1" is queued as a
        // tileset. A refused URI fails the first test whatever its suffix and goes into `visits`
        // with its refusal, which CollectTiles reports.
        if (ResolveRelativeUri(uri, baseDir, kTilesetRootName, visit.m_strTarget, visit.m_strRefusal) &&
            EndsWithNoCase(UriPathPart(uri), ".json")) {
            queue.Add(visit.m_strTarget);
            return;
        }
        visits.push_back(std::move(visit));
    });
}

}  // namespace

// Gzip data is expanded and handed to this same function, so the JSON and "root" checks below
// apply to both forms.
bool LoadTilesetDocument(const std::vector<unsigned char>& bytes, CMyJsonObj& document, std::string& error) {
    if (IsGzip(bytes.data(), bytes.size())) {
        std::vector<unsigned char> expanded;
        if (!Gunzip(bytes.data(), bytes.size(), expanded, error)) {
            error = "the tileset: " + error;
            return false;
        }
        return LoadTilesetDocument(expanded, document, error);
    }
    if (!document.Load(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        error = "the tileset is not valid JSON: " + document.GetErrMsg().Bytes();
        return false;
    }
    CMyJsonValue* rootTile = document.Find("root");
    if (rootTile == nullptr) {
        error = "the tileset has no \"root\" tile";
        return false;
    }
    if (rootTile->ValueObj() == nullptr) {
        error = "the tileset's \"root\" is not an object";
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
            // No tileset yet means that the root itself failed, which ends the walk. A later one
            // costs only an entry in the failures.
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
        // The expanded tilesets exist in memory already. Their names must be marked before any
        // contents are visited, or a URI naming one would queue it to be loaded from disk.
        for (size_t i = first; i < plan.m_tilesets.size(); ++i) queue.m_queued.insert(plan.m_tilesets[i].m_strPath);
        for (size_t i = first; i < plan.m_tilesets.size(); ++i) {
            PlannedTileset& planned = plan.m_tilesets[i];
            if (DowngradeTilesetDocument(*planned.m_pDocument, planned.m_strPath, plan.m_warnings))
                planned.m_bRewritten = true;
            // Again after the downgrade: the tiles and files it made get the 1.0 form too. What
            // it refuses was refused when the tileset was loaded.
            bool changed = false;
            std::string ignored;
            if (PrepareTilesetForLegacyViewers(*planned.m_pDocument, changed, ignored) && changed)
                planned.m_bRewritten = true;
            // Last, because `visits` keeps pointers to the content objects and the steps above may
            // still rewrite the document.
            VisitContents(plan, i, queue, visits);
        }
    }
    return true;
}
