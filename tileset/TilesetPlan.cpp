#include <map>
#include <set>

#include "tileset/TilesetDetail.h"

namespace fs = std::filesystem;

namespace {

// What is known about one content file.
struct ContentFile {
    bool m_bLocated = false;
    std::string m_strError;
    fs::path m_path;
    FileClass m_class;
};

// Every content file once, in the order the walk first met it.
struct ContentFiles {
    std::vector<std::string> m_names;
    std::map<std::string, size_t> m_index;  // name -> its place in m_names and m_files
    std::vector<ContentFile> m_files;
};

using Listing = std::map<std::string, fs::path>;

bool IsTile(const FileClass& file) {
    return (file.m_format == FileFormat::B3dm || file.m_format == FileFormat::Glb) && file.m_nGltfVersion != 1;
}

ContentFiles NameContentFiles(const std::vector<ContentVisit>& visits) {
    ContentFiles contents;
    for (const ContentVisit& visit : visits) {
        if (visit.m_strRefusal.empty() && contents.m_index.emplace(visit.m_strTarget, contents.m_names.size()).second)
            contents.m_names.push_back(visit.m_strTarget);
    }
    contents.m_files.resize(contents.m_names.size());
    return contents;
}

// Locates and classifies every content file and lists the root, all through `loop`: following
// links and reading headers is most of the planning. The listing is the first piece of work,
// so that it starts at once and goes on beside the looks at the contents; neither needs the
// other.
void LookAtFiles(FileAccess& files, const ParallelLoop& loop, ContentFiles& contents, Listing& listing) {
    files.PrepareLocating(contents.m_names);
    loop(contents.m_names.size() + 1, [&](size_t i) {
        if (i == 0) {
            listing = files.List();
            return;
        }
        ContentFile& file = contents.m_files[i - 1];
        file.m_bLocated = files.Locate(contents.m_names[i - 1], file.m_path, file.m_strError);
        if (file.m_bLocated) file.m_class = files.Classify(file.m_path);
    });
}

// The tiles among the contents, each with every URI naming it; refused and missing contents
// become failures, a missing file once however many URIs name it.
std::map<std::string, FoundTile> CollectTiles(const std::vector<ContentVisit>& visits, const ContentFiles& contents,
                                              TilesetPlan& plan) {
    std::map<std::string, FoundTile> tiles;
    std::set<std::string> reported;
    for (const ContentVisit& visit : visits) {
        const ContentReference& reference = visit.m_reference;
        if (!visit.m_strRefusal.empty()) {
            plan.m_failures.push_back({plan.m_tilesets[reference.m_nTileset].m_strPath, reference.m_strUri,
                                       visit.m_strRefusal});
            continue;
        }
        const ContentFile& file = contents.m_files[contents.m_index.at(visit.m_strTarget)];
        if (!file.m_bLocated) {
            if (reported.insert(visit.m_strTarget).second)
                plan.m_failures.push_back({visit.m_strTarget, reference.m_strUri, file.m_strError});
            continue;
        }
        if (!IsTile(file.m_class)) continue;
        FoundTile& tile = tiles[visit.m_strTarget];
        tile.m_path = file.m_path;
        tile.m_bGlb = file.m_class.m_format == FileFormat::Glb;
        tile.m_nSize = file.m_class.m_nSize;
        tile.m_references.push_back(reference);
    }
    return tiles;
}

// A task for every tile, glb tiles under their new names; a glb tile without a free name is a
// failure and left to be copied.
void PlanTiles(const std::map<std::string, FoundTile>& tiles, const Listing& listing, TilesetPlan& plan) {
    std::set<std::string> taken;
    for (const auto& file : listing) taken.insert(file.first);
    for (const auto& found : tiles) {
        std::string target = found.first;
        std::string reason;
        if (found.second.m_bGlb && !AssignGlbTarget(found.first, found.second, taken, plan.m_tilesets, target, reason)) {
            plan.m_failures.push_back({found.first, "", reason});
            continue;
        }
        plan.m_tiles.push_back({TaskKind::Convert, found.first, target, found.second.m_path, found.second.m_nSize});
    }
}

// A copy of every listed file that is neither a tileset nor a planned tile.
void PlanCopies(const FileAccess& files, const Listing& listing, const ParallelLoop& loop, TilesetPlan& plan) {
    std::set<std::string> planned;
    for (const PlannedTileset& tileset : plan.m_tilesets) planned.insert(tileset.m_strPath);
    for (const TileTask& tile : plan.m_tiles) planned.insert(tile.m_strSource);
    for (const auto& file : listing) {
        if (planned.count(file.first) != 0) continue;
        plan.m_copies.push_back({TaskKind::Copy, file.first, file.first, file.second, 0});
    }
    loop(plan.m_copies.size(), [&](size_t i) { plan.m_copies[i].m_nBytes = files.Size(plan.m_copies[i].m_sourcePath); });
}

}  // namespace

void RunInOrder(size_t count, const std::function<void(size_t)>& work) {
    for (size_t i = 0; i < count; ++i) work(i);
}

bool PlanTileset(FileAccess& files, const std::string& rootTileset, const ParallelLoop& loop, TilesetPlan& plan,
                 std::string& error, const TilesetOptions& options) {
    std::vector<ContentVisit> visits;
    if (!WalkTilesets(files, rootTileset, options, plan, visits, error)) return false;
    ContentFiles contents = NameContentFiles(visits);
    Listing listing;
    LookAtFiles(files, loop, contents, listing);
    PlanTiles(CollectTiles(visits, contents, plan), listing, plan);
    PlanCopies(files, listing, loop, plan);
    return true;
}
