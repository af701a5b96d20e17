#include <map>
#include <set>
#include <string>
#include <vector>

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

// Whether a content must be converted: every kind that may hold glTF 2.0. A gzip stream is
// looked into by the conversion, which keeps what needs no change.
bool IsTile(const FileClass& file) {
    switch (file.m_format) {
        case FileFormat::B3dm:
        case FileFormat::Glb:
            return file.m_nGltfVersion != 1;
        case FileFormat::I3dm:
        case FileFormat::Cmpt:
        case FileFormat::Gltf:
        case FileFormat::Gzip:
            return true;
        case FileFormat::Pnts:
        case FileFormat::Other:
            break;
    }
    return false;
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
        tile.m_id = file.m_class.m_id;
        tile.m_kind = file.m_class.m_format;
        tile.m_bGlb = tile.m_kind == FileFormat::Glb || tile.m_kind == FileFormat::Gltf;
        tile.m_nSize = file.m_class.m_nSize;
        tile.m_references.push_back(reference);
    }
    return tiles;
}

// The new names glb tiles may take that neither the listing nor the tiles hold but that stand
// on disk once links are followed (a file reached through a folder link is no entry of the
// listing). Each is a lookup in the file system, of a free name nearly always, so they go
// through `loop` all at once: one thread asking them one by one kept the others of a run of
// a thousand glb tiles waiting.
std::set<std::string> NamesStandingThere(const FileAccess& files, const std::map<std::string, FoundTile>& tiles,
                                         const std::set<std::string>& taken, const ParallelLoop& loop) {
    std::vector<std::string> candidates;
    for (const auto& found : tiles) {
        if (!found.second.m_bGlb) continue;
        for (std::string& name : GlbTargetCandidates(found.first)) {
            if (taken.count(name) == 0) candidates.push_back(std::move(name));
        }
    }
    std::vector<char> standing(candidates.size(), 0);
    loop(candidates.size(), [&](size_t i) { standing[i] = files.NameTaken(candidates[i]) ? 1 : 0; });
    std::set<std::string> names;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (standing[i]) names.insert(std::move(candidates[i]));
    }
    return names;
}

// A task for every tile, glb tiles under their new names; a glb tile without a free name is a
// failure and left to be copied. A name is taken when listed, planned, or standing there.
void PlanTiles(const FileAccess& files, const std::map<std::string, FoundTile>& tiles, const Listing& listing,
               const ParallelLoop& loop, TilesetPlan& plan) {
    std::set<std::string> taken;
    for (const auto& file : listing) taken.insert(file.first);
    for (const auto& found : tiles) taken.insert(found.first);
    taken.merge(NamesStandingThere(files, tiles, taken, loop));
    for (const auto& found : tiles) {
        std::string target = found.first;
        if (found.second.m_bGlb) {
            RenamedTile renamed;
            std::string reason;
            if (!AssignGlbTarget(found.first, found.second, taken, plan.m_tilesets, renamed, reason)) {
                plan.m_failures.push_back({found.first, "", reason});
                continue;
            }
            target = renamed.m_strTarget;
            plan.m_renamed.push_back(std::move(renamed));
        }
        TileTask task = NewTask(TaskKind::Convert, found.first, target, found.second.m_path, found.second.m_nSize);
        task.m_sourceId = found.second.m_id;
        task.m_bContent = true;
        task.m_contentKind = found.second.m_kind;
        plan.m_tiles.push_back(std::move(task));
    }
}

// A copy of every listed file that is neither a tileset, a planned tile nor a subtree file of an
// expanded implicit tile, and of every other content under the name its URI gives it, when the
// listing has no file of that name; the contents among them with their kind.
void PlanCopies(const FileAccess& files, const Listing& listing, const ContentFiles& contents,
                const ParallelLoop& loop, TilesetPlan& plan) {
    std::set<std::string> planned = plan.m_withheld;
    for (const PlannedTileset& tileset : plan.m_tilesets) planned.insert(tileset.m_strPath);
    for (const TileTask& tile : plan.m_tiles) planned.insert(tile.m_strSource);
    for (const TileTask& tile : plan.m_tiles) planned.insert(tile.m_strTarget);
    std::map<std::string, fs::path> copies;
    for (const auto& file : listing) {
        if (planned.count(file.first) != 0) continue;
        // The expanded tree names no subtree file; one that a content names is still needed.
        if (plan.m_expandedSubtrees.count(file.first) != 0 && contents.m_index.count(file.first) == 0) continue;
        copies.emplace(file.first, file.second);
    }
    for (size_t i = 0; i < contents.m_names.size(); ++i) {
        const std::string& name = contents.m_names[i];
        const ContentFile& file = contents.m_files[i];
        if (file.m_bLocated && planned.count(name) == 0 && listing.count(name) == 0) copies.emplace(name, file.m_path);
    }
    for (const auto& copy : copies) {
        TileTask task = NewTask(TaskKind::Copy, copy.first, copy.first, copy.second, 0);
        const auto content = contents.m_index.find(copy.first);
        if (content != contents.m_index.end() && contents.m_files[content->second].m_bLocated) {
            task.m_bContent = true;
            task.m_contentKind = contents.m_files[content->second].m_class.m_format;
        }
        plan.m_copies.push_back(std::move(task));
    }
    loop(plan.m_copies.size(), [&](size_t i) {
        plan.m_copies[i].m_nBytes = files.SizeAndId(plan.m_copies[i].m_sourcePath, plan.m_copies[i].m_sourceId);
    });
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
    PlanTiles(files, CollectTiles(visits, contents, plan), listing, loop, plan);
    PlanInstancedModels(files, listing, loop, plan);
    PlanCopies(files, listing, contents, loop, plan);
    return true;
}
