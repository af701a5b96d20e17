#include "cli/Tileset.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <cerrno>
#include <map>
#include <new>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/B3dm.h"
#include "cli/Bytes.h"
#include "cli/Convert.h"
#include "cli/FileIO.h"
#include "cli/Glb.h"
#include "tileset/PathSafety.h"
#include "cli/Progress.h"

namespace fs = std::filesystem;

namespace {

const char* const kRootName = "the tileset root";

enum class TileFileKind { Convertible, Gltf1, Other };

// Larger models cannot be converted: the containers count in 32 bits.
constexpr uint64_t kMaxModelLength = UINT32_MAX;

// Reads up to `count` bytes at `offset`; the number read.
size_t ReadAt(int fd, uint64_t offset, unsigned char* out, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

TileFileKind ClassifyOpenTileFile(int fd, bool& glb) {
    unsigned char header[kB3dmHeaderLength];
    const size_t got = ReadAt(fd, 0, header, sizeof header);
    glb = got >= 4 && ReadUint32(header) == kGlbMagic;
    if (glb) return got >= 8 && ReadUint32(header + 4) == 1 ? TileFileKind::Gltf1 : TileFileKind::Convertible;
    if (got < 4 || ReadUint32(header) != kB3dmMagic) return TileFileKind::Other;
    B3dmHeader tile;
    std::string ignored;
    // A malformed tile is converted all the same, so that the conversion reports why.
    if (!ParseB3dmHeader(header, got, tile, ignored)) return TileFileKind::Convertible;
    unsigned char inner[8];
    if (ReadAt(fd, tile.GlbOffset(), inner, sizeof inner) == sizeof inner && ReadUint32(inner) == kGlbMagic &&
        ReadUint32(inner + 4) == 1)
        return TileFileKind::Gltf1;
    return TileFileKind::Convertible;
}

// What a content file is, from its first bytes (and, for a b3dm, the header of the glTF it
// holds); `glb` tells a GLB from a b3dm, `size` is the file's length. A file that cannot be
// read is Other: it is then copied, and the copy reports it. One open file answers all, as
// planning looks at every content of a tileset before anything is converted.
TileFileKind ClassifyTileFile(const fs::path& path, bool& glb, uint64_t& size) {
    glb = false;
    size = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TileFileKind::Other;
    struct stat status;
    if (fstat(fd, &status) == 0) size = static_cast<uint64_t>(status.st_size);
    const TileFileKind kind = ClassifyOpenTileFile(fd, glb);
    close(fd);
    return kind;
}

struct ContentReference {
    size_t m_nTileset;
    CMyJsonObj* m_pContent;
    std::string m_strKey;  // "uri" or "url"
    std::string m_strUri;
};

struct FoundTile {
    fs::path m_path;
    bool m_bGlb = false;
    uint64_t m_nSize = 0;
    std::vector<ContentReference> m_references;
};

// A content URI met on the walk, in walk order.
struct ContentVisit {
    ContentReference m_reference;
    std::string m_strTarget;   // the file it names, relative to the root
    std::string m_strRefusal;  // why the URI itself was refused; empty when it was not
};

// What is known about one content file.
struct ContentFile {
    bool m_bLocated = false;
    std::string m_strError;
    fs::path m_path;
    TileFileKind m_kind = TileFileKind::Other;
    bool m_bGlb = false;
    uint64_t m_nSize = 0;
};

unsigned ThreadCount(unsigned requested) {
    const unsigned threads = requested != 0 ? requested : std::thread::hardware_concurrency();
    return threads != 0 ? threads : 1;
}

// Runs work(i) for every i below `count` on up to `threads` threads, this one among them.
template <typename Work>
void ParallelFor(size_t count, unsigned threads, Work work) {
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    };
    std::vector<std::thread> pool;
    try {
        for (size_t j = 1; j < threads && j < count; ++j) pool.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones started and this one share the work.
    }
    run();
    for (std::thread& thread : pool) thread.join();
}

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

bool LoadTileset(const fs::path& root, const std::string& relative, PlannedTileset& tileset, std::string& error) {
    fs::path located;
    if (!LocateInsideRoot(root, relative, kRootName, located, error)) return false;
    tileset.m_strPath = relative;
    if (!ReadWholeFile(located.string(), tileset.m_original, error, kMaxModelLength)) return false;
    tileset.m_pDocument.reset(new CMyJsonObj());
    if (!tileset.m_pDocument->Load(reinterpret_cast<const char*>(tileset.m_original.data()), tileset.m_original.size())) {
        error = "the tileset is not valid JSON: " + tileset.m_pDocument->GetErrMsg().Bytes();
        return false;
    }
    CMyJsonValue* rootTile = tileset.m_pDocument->Find("root");
    if (rootTile == nullptr || rootTile->ValueObj() == nullptr) {
        error = "the tileset has no \"root\" tile";
        return false;
    }
    return true;
}

// Every regular file below the root, except what lies in `skipFolder`; symbolic links are
// neither followed nor listed.
std::map<std::string, fs::path> ListFiles(const fs::path& root, const fs::path& skipFolder) {
    std::map<std::string, fs::path> files;
    const size_t prefixLength = root.native().size() + (!root.native().empty() && root.native().back() == '/' ? 0 : 1);
    std::error_code code;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, code);
    for (const fs::recursive_directory_iterator end; !code && walk != end; walk.increment(code)) {
        const fs::directory_entry& entry = *walk;
        // The types come from the listing itself where the file system gives them, without
        // a look at each file; a link is asked about as a link, never followed.
        std::error_code typeCode;
        if (entry.is_symlink(typeCode) || typeCode) continue;
        if (entry.is_directory(typeCode)) {
            if (!skipFolder.empty() && entry.path() == skipFolder) walk.disable_recursion_pending();
            continue;
        }
        if (!entry.is_regular_file(typeCode)) continue;
        // Every entry's path begins with the root's own: cutting it off is the relative path.
        files[entry.path().native().substr(prefixLength)] = entry.path();
    }
    return files;
}

uint64_t FileSize(const fs::path& path) {
    std::error_code code;
    const uintmax_t size = fs::file_size(path, code);
    return code ? 0 : static_cast<uint64_t>(size);
}

// The name a glb tile gets, and its URIs rewritten to it.
bool AssignGlbTarget(const std::string& relative, FoundTile& tile, std::set<std::string>& taken,
                     std::vector<PlannedTileset>& tilesets, std::string& target, std::string& error) {
    bool urisEndInGlb = EndsWithNoCase(relative, ".glb");
    for (const ContentReference& reference : tile.m_references) {
        urisEndInGlb = urisEndInGlb && EndsWithNoCase(UriPathPart(reference.m_strUri), ".glb");
    }
    const std::string replaced = relative.substr(0, relative.size() - (urisEndInGlb ? 4 : 0)) + ".b3dm";
    const std::string appended = relative + ".b3dm";
    const bool replace = urisEndInGlb && taken.count(replaced) == 0;
    if (!replace && taken.count(appended) != 0) {
        error = "no free name for the converted tile: " + PrintableText(appended) + " exists already";
        return false;
    }
    target = replace ? replaced : appended;
    taken.insert(target);
    for (const ContentReference& reference : tile.m_references) {
        const std::string path = UriPathPart(reference.m_strUri);
        const std::string rest = reference.m_strUri.substr(path.size());
        const std::string uri = (replace ? path.substr(0, path.size() - 4) : path) + ".b3dm" + rest;
        reference.m_pContent->SetMember(reference.m_strKey.c_str(), new CMyJsonValue(uri));
        tilesets[reference.m_nTileset].m_bRewritten = true;
    }
    return true;
}

struct TaskResult {
    bool m_bDone = false;
    uint64_t m_nBytesIn = 0;
    uint64_t m_nBytesOut = 0;
    std::string m_strMessage;
};

fs::path OutputPath(const fs::path& outputDir, const std::string& relative) {
    return outputDir / fs::u8path(relative);
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code code;
    return fs::equivalent(a, b, code) && !code;
}

// `replacing`: the output exists already (known from the checks before the run: asking
// again for every file would queue the threads on the folder's lock).
TaskResult RunTask(const TileTask& task, const TilesetCommand& command, const fs::path& outputDir, bool replacing) {
    TaskResult result;
    const fs::path output = OutputPath(outputDir, task.m_strTarget);
    try {
        if (task.m_kind == TaskKind::Copy && SameFile(task.m_sourcePath, output)) {
            result.m_bDone = true;  // in place: the file is already where it belongs
            return result;
        }
        std::vector<unsigned char> input;
        const uint64_t limit = task.m_kind == TaskKind::Convert ? kMaxModelLength : UINT64_MAX;
        if (!ReadWholeFile(task.m_sourcePath.string(), input, result.m_strMessage, limit)) return result;
        result.m_nBytesIn = input.size();
        const unsigned char* bytes = input.data();
        size_t length = input.size();
        ConvertedModel converted;
        if (task.m_kind == TaskKind::Convert) {
            ModelConversion options;
            options.m_strPrefix = command.m_bHasPrefix ? command.m_strPrefix : task.m_strSource;
            options.m_output = OutputContainer::B3dm;
            options.m_bEmbedImages = command.m_bEmbedImages;
            if (!ConvertModel(input.data(), input.size(), FolderResourceReader(task.m_sourcePath.parent_path()),
                              options, converted, result.m_strMessage))
                return result;
            bytes = converted.m_bytes.data();
            length = converted.m_bytes.size();
        }
        // As for a single model: a file that replaces another (in place, or forced) reaches the
        // disk before the rename, so that a crash leaves the old or the new one; a new file is
        // left to the system, as a copy's would be. One flush of the whole file system at the
        // end waited for every other program's writes too, alone on one thread.
        if (replacing ? !WriteFileReplacing(output.string(), bytes, length, result.m_strMessage, true)
                      : !WriteNewFile(output.string(), bytes, length, result.m_strMessage))
            return result;
        result.m_nBytesOut = length;
        result.m_bDone = true;
    } catch (const std::bad_alloc&) {
        result.m_strMessage = "out of memory";
    } catch (const std::exception& exception) {
        result.m_strMessage = exception.what();
    }
    return result;
}

std::string ShardText(const TilesetCommand& command) {
    if (command.m_nShardCount <= 1) return "";
    return std::to_string(command.m_nShardIndex) + "/" + std::to_string(command.m_nShardCount);
}

std::string ReportName(const TilesetCommand& command) {
    if (command.m_nShardCount <= 1) return kReportFileName;
    return "gltf2to1-report-" + std::to_string(command.m_nShardIndex) + "-of-" +
           std::to_string(command.m_nShardCount) + ".json";
}

}  // namespace

bool FindTilesetFile(const std::string& input, fs::path& tilesetFile) {
    std::error_code code;
    const fs::path path(input);
    if (fs::is_directory(path, code)) {
        const fs::path inside = path / "tileset.json";
        if (!fs::is_regular_file(inside, code)) return false;
        tilesetFile = inside;
        return true;
    }
    if (!fs::is_regular_file(path, code)) return false;
    std::vector<unsigned char> bytes;
    std::string error;
    if (!ReadWholeFile(input, bytes, error)) return false;
    if (DetectModelContainer(bytes.data(), bytes.size()) != ModelContainer::GltfJson) return false;
    CMyJsonObj document;
    if (!document.Load(reinterpret_cast<const char*>(bytes.data()), bytes.size())) return false;
    CMyJsonValue* root = document.Find("root");
    if (root == nullptr || !root->IsObj()) return false;
    tilesetFile = path;
    return true;
}

bool PlanTileset(const fs::path& tilesetFile, const fs::path& skipFolder, unsigned jobs, TilesetPlan& plan,
                 std::string& error) {
    std::error_code code;
    const fs::path canonicalFile = fs::canonical(tilesetFile, code);
    if (code) {
        error = "cannot open " + PrintableText(tilesetFile.string()) + ": " + code.message();
        return false;
    }
    plan.m_root = canonicalFile.parent_path();
    const std::string rootTileset = canonicalFile.filename().generic_string();

    // The tilesets one after the other (each names the next ones), collecting their contents.
    std::deque<std::string> queue{rootTileset};
    std::set<std::string> queued{rootTileset};
    std::vector<ContentVisit> visits;
    while (!queue.empty()) {
        const std::string relative = queue.front();
        queue.pop_front();
        PlannedTileset tileset;
        std::string reason;
        if (!LoadTileset(plan.m_root, relative, tileset, reason)) {
            if (relative == rootTileset && plan.m_tilesets.empty()) {
                error = PrintableText(tilesetFile.string()) + ": " + reason;
                return false;
            }
            plan.m_failures.push_back({relative, "", reason});
            continue;
        }
        const size_t index = plan.m_tilesets.size();
        CMyJsonObj* rootTile = tileset.m_pDocument->Find("root")->ValueObj();
        plan.m_tilesets.push_back(std::move(tileset));
        const std::string baseDir = RelativeDirOf(relative);
        ForEachContent(*rootTile, [&](CMyJsonObj& content) {
            std::string key = "uri";
            CMyJsonValue* uriValue = content.Find("uri");
            if (uriValue == nullptr || !uriValue->IsStr()) {
                key = "url";
                uriValue = content.Find("url");
            }
            if (uriValue == nullptr || !uriValue->IsStr()) return;
            ContentVisit visit{{index, &content, key, std::string(uriValue->ValueStr(), uriValue->ValueStrLength())},
                               "", ""};
            if (!ResolveRelativeUri(visit.m_reference.m_strUri, baseDir, kRootName, visit.m_strTarget,
                                    visit.m_strRefusal)) {
                visits.push_back(std::move(visit));
                return;
            }
            if (EndsWithNoCase(UriPathPart(visit.m_reference.m_strUri), ".json")) {
                if (queued.insert(visit.m_strTarget).second) queue.push_back(visit.m_strTarget);
                return;
            }
            visits.push_back(std::move(visit));
        });
    }

    // Every content file once, looked at on all threads: following links and reading
    // headers is most of the planning.
    std::map<std::string, size_t> fileIndex;
    std::vector<std::string> names;
    for (const ContentVisit& visit : visits) {
        if (visit.m_strRefusal.empty() && fileIndex.emplace(visit.m_strTarget, names.size()).second)
            names.push_back(visit.m_strTarget);
    }
    // The listing of the root goes on beside the look at the contents: neither needs the other.
    std::future<std::map<std::string, fs::path>> listing;
    try {
        listing = std::async(std::launch::async, ListFiles, plan.m_root, skipFolder);
    } catch (const std::system_error&) {
        // No thread for it: listed below, after the contents.
    }
    std::vector<ContentFile> contentFiles(names.size());
    const RootLocator locator(plan.m_root, kRootName, names);
    ParallelFor(names.size(), ThreadCount(jobs), [&](size_t i) {
        ContentFile& file = contentFiles[i];
        file.m_bLocated = locator.Locate(names[i], file.m_path, file.m_strError);
        if (!file.m_bLocated) return;
        file.m_kind = ClassifyTileFile(file.m_path, file.m_bGlb, file.m_nSize);
    });

    std::map<std::string, FoundTile> tiles;
    std::set<std::string> reported;
    for (const ContentVisit& visit : visits) {
        if (!visit.m_strRefusal.empty()) {
            plan.m_failures.push_back(
                {plan.m_tilesets[visit.m_reference.m_nTileset].m_strPath, visit.m_reference.m_strUri, visit.m_strRefusal});
            continue;
        }
        const ContentFile& file = contentFiles[fileIndex[visit.m_strTarget]];
        if (!file.m_bLocated) {
            if (reported.insert(visit.m_strTarget).second)
                plan.m_failures.push_back({visit.m_strTarget, visit.m_reference.m_strUri, file.m_strError});
            continue;
        }
        if (file.m_kind != TileFileKind::Convertible) continue;
        FoundTile& tile = tiles[visit.m_strTarget];
        tile.m_path = file.m_path;
        tile.m_bGlb = file.m_bGlb;
        tile.m_nSize = file.m_nSize;
        tile.m_references.push_back(visit.m_reference);
    }

    const std::map<std::string, fs::path> files = listing.valid() ? listing.get() : ListFiles(plan.m_root, skipFolder);
    std::set<std::string> taken;
    for (const auto& file : files) taken.insert(file.first);
    std::set<std::string> planned;
    for (const PlannedTileset& tileset : plan.m_tilesets) planned.insert(tileset.m_strPath);
    for (auto& found : tiles) {
        std::string target = found.first;
        std::string reason;
        if (found.second.m_bGlb && !AssignGlbTarget(found.first, found.second, taken, plan.m_tilesets, target, reason)) {
            plan.m_failures.push_back({found.first, "", reason});
            continue;
        }
        plan.m_tiles.push_back({TaskKind::Convert, found.first, target, found.second.m_path, found.second.m_nSize});
        planned.insert(found.first);
    }
    for (const auto& file : files) {
        if (planned.count(file.first) != 0) continue;
        plan.m_copies.push_back({TaskKind::Copy, file.first, file.first, file.second, 0});
    }
    ParallelFor(plan.m_copies.size(), ThreadCount(jobs),
                [&](size_t i) { plan.m_copies[i].m_nBytes = FileSize(plan.m_copies[i].m_sourcePath); });
    return true;
}

bool ParseShard(const std::string& text, unsigned& index, unsigned& count, std::string& error) {
    const size_t slash = text.find('/');
    auto parse = [](const std::string& digits, unsigned& value) {
        if (digits.empty() || digits.size() > 6) return false;
        value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return true;
    };
    unsigned i = 0, n = 0;
    if (slash == std::string::npos || !parse(text.substr(0, slash), i) || !parse(text.substr(slash + 1), n) || n == 0 ||
        i >= n) {
        error = "--shard takes I/N with 0 <= I < N (for example 0/4), not \"" + PrintableText(text) + "\"";
        return false;
    }
    index = i;
    count = n;
    return true;
}

void KeepShard(TilesetPlan& plan, unsigned index, unsigned count) {
    if (count <= 1) return;
    auto keep = [index, count](std::vector<TileTask>& tasks) {
        std::vector<TileTask> kept;
        for (size_t i = index; i < tasks.size(); i += count) kept.push_back(std::move(tasks[i]));
        tasks.swap(kept);
    };
    keep(plan.m_tiles);
    keep(plan.m_copies);
}

int RunTileset(const TilesetCommand& command, FILE* messages) {
    const auto start = std::chrono::steady_clock::now();
    auto fatal = [messages](const std::string& message) {
        std::fprintf(messages, "gltf2to1: %s\n", message.c_str());
        return 1;
    };
    fs::path tilesetFile;
    if (!FindTilesetFile(command.m_strInput, tilesetFile)) {
        return fatal(PrintableText(command.m_strInput) + " is neither a tileset JSON file nor a folder holding tileset.json");
    }
    if (command.m_strOutputDir.empty()) return fatal("a tileset needs an output folder: -o OUT_DIR");
    if (command.m_nShardCount == 0 || command.m_nShardIndex >= command.m_nShardCount) {
        return fatal("the shard index must be below the shard count");
    }
    std::error_code code;
    const fs::path outputDir = fs::weakly_canonical(fs::absolute(command.m_strOutputDir), code);
    if (code) return fatal("cannot use the output folder " + PrintableText(command.m_strOutputDir) + ": " + code.message());
    if (fs::exists(outputDir, code) && !fs::is_directory(outputDir, code)) {
        return fatal(PrintableText(command.m_strOutputDir) + " is not a folder");
    }

    TilesetPlan plan;
    std::string error;
    if (!PlanTileset(tilesetFile, outputDir, command.m_nJobs, plan, error)) return fatal(error);
    if (outputDir == plan.m_root && !command.m_bInPlace) {
        return fatal("the output folder is the tileset's own folder (pass --in-place to convert it in place)");
    }

    // Every input, to refuse outputs that would overwrite one; taken before sharding, since
    // another shard's input is an input too.
    // In a folder that does not exist yet nothing can be in the way.
    const bool freshFolder = !fs::exists(fs::symlink_status(outputDir, code));
    std::set<std::string> inputs;
    if (!freshFolder) {
        for (const TileTask& task : plan.m_tiles) inputs.insert(task.m_sourcePath.native());
        for (const TileTask& task : plan.m_copies) inputs.insert(task.m_sourcePath.native());
        for (const PlannedTileset& tileset : plan.m_tilesets)
            inputs.insert((plan.m_root / fs::u8path(tileset.m_strPath)).native());
    }
    KeepShard(plan, command.m_nShardIndex, command.m_nShardCount);

    std::vector<TileTask> tasks;
    if (!command.m_bTilesetOnly) {
        tasks = plan.m_tiles;
        tasks.insert(tasks.end(), plan.m_copies.begin(), plan.m_copies.end());
    }
    const bool writeTilesets = command.m_nShardIndex == 0;
    std::vector<std::string> targets;
    for (const TileTask& task : tasks) targets.push_back(task.m_strTarget);
    if (writeTilesets) {
        for (const PlannedTileset& tileset : plan.m_tilesets) targets.push_back(tileset.m_strPath);
    }
    size_t existing = 0;
    std::string firstExisting;
    std::vector<char> replaces(targets.size(), 0);  // per target: the output exists already
    std::set<std::string> folders;  // as text: comparing paths step by step costs more
    for (size_t k = 0; k < targets.size(); ++k) {
        const std::string& target = targets[k];
        const fs::path output = OutputPath(outputDir, target);
        folders.insert(output.parent_path().string());
        if (freshFolder || !fs::exists(fs::symlink_status(output, code))) continue;
        replaces[k] = 1;
        const fs::path canonical = fs::weakly_canonical(output, code);
        if (inputs.count(canonical.native()) != 0) {
            if (command.m_bInPlace) continue;
            return fatal("writing " + PrintableText(target) + " would overwrite an input (pass --in-place to allow it)");
        }
        if (existing++ == 0) firstExisting = target;
    }
    if (existing > 0 && !command.m_bForce) {
        const std::string first = PrintableText(OutputPath(outputDir, firstExisting).string());
        if (existing == 1) return fatal("1 output file exists already: " + first + " (pass -f/--force to replace it)");
        return fatal(std::to_string(existing) + " output files exist already, the first " + first +
                     " (pass -f/--force to replace them)");
    }
    folders.insert(outputDir.string());
    for (const std::string& folder : folders) {
        fs::create_directories(folder, code);
        if (code) return fatal("cannot create the folder " + PrintableText(folder) + ": " + code.message());
    }

    uint64_t totalBytes = 0;
    for (const TileTask& task : tasks) totalBytes += task.m_nBytes;
    const uint64_t tileCount = command.m_bTilesetOnly ? 0 : plan.m_tiles.size();
    ProgressMeter meter(ProgressStyleFor(messages, command.m_bQuiet), messages, tileCount, totalBytes);
    for (const TileFailure& failure : plan.m_failures) {
        meter.Print("gltf2to1: failed: " + PrintableText(failure.m_strPath) + ": " + PrintableText(failure.m_strMessage));
    }
    std::vector<TaskResult> results(tasks.size());
    meter.Start();
    ParallelFor(tasks.size(), ThreadCount(command.m_nJobs), [&](size_t i) {
        results[i] = RunTask(tasks[i], command, outputDir, replaces[i] != 0);
        meter.Advance(tasks[i].m_nBytes, tasks[i].m_kind == TaskKind::Convert);
        if (!results[i].m_bDone) {
            meter.Print("gltf2to1: failed: " + PrintableText(tasks[i].m_strSource) + ": " +
                        PrintableText(results[i].m_strMessage));
        }
    });
    meter.Finish();

    RunTotals totals;
    std::vector<TileFailure> failures = plan.m_failures;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const TaskResult& result = results[i];
        totals.m_nBytesIn += result.m_nBytesIn;
        totals.m_nBytesOut += result.m_nBytesOut;
        if (!result.m_bDone) {
            failures.push_back({tasks[i].m_strSource, "", result.m_strMessage});
        } else if (tasks[i].m_kind == TaskKind::Convert) {
            ++totals.m_nConverted;
        } else {
            ++totals.m_nCopied;
        }
    }
    for (size_t i = 0; writeTilesets && i < plan.m_tilesets.size(); ++i) {
        const PlannedTileset& tileset = plan.m_tilesets[i];
        const fs::path output = OutputPath(outputDir, tileset.m_strPath);
        std::string text;
        if (tileset.m_bRewritten) {
            tileset.m_pDocument->CreateJson(true, text);
            text += '\n';
        } else {
            text.assign(tileset.m_original.begin(), tileset.m_original.end());
        }
        std::string reason;
        if (!tileset.m_bRewritten && SameFile(plan.m_root / fs::u8path(tileset.m_strPath), output)) {
            ++totals.m_nTilesets;  // in place and unchanged
            continue;
        }
        if (!WriteFileReplacing(output.string(), text.data(), text.size(), reason, replaces[tasks.size() + i] != 0)) {
            failures.push_back({tileset.m_strPath, "", reason});
            if (!command.m_bQuiet) std::fprintf(messages, "gltf2to1: failed: %s\n", PrintableText(reason).c_str());
            continue;
        }
        ++totals.m_nTilesets;
        totals.m_nBytesIn += tileset.m_original.size();
        totals.m_nBytesOut += text.size();
    }
    totals.m_nFailed = failures.size();
    totals.m_dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string report = ReportJson(totals, ShardText(command), failures);
    const fs::path reportPath = outputDir / ReportName(command);
    std::string reason;
    const bool reportWritten = WriteFileReplacing(reportPath.string(), report.data(), report.size(), reason);
    if (!reportWritten) std::fprintf(messages, "gltf2to1: cannot write the report: %s\n", PrintableText(reason).c_str());
    if (!command.m_bQuiet) {
        std::fprintf(messages, "gltf2to1: %s\n", FormatSummary(totals).c_str());
        if (totals.m_nFailed > 0 && reportWritten) {
            std::fprintf(messages, "gltf2to1: failures are listed in %s\n", PrintableText(reportPath.string()).c_str());
        }
    }
    return totals.m_nFailed == 0 && reportWritten ? 0 : 1;
}
