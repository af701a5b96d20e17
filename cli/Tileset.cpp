#include "cli/Tileset.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <set>
#include <thread>

#include "cli/Convert.h"
#include "cli/FileIO.h"
#include "cli/Progress.h"
#include "cli/TilesetFolder.h"
#include "tileset/PathSafety.h"

namespace fs = std::filesystem;

namespace {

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

// The plan of the tileset at `tilesetFile`, whose canonical folder is the `root`; the
// output folder `skipFolder` is left out of the copies.
bool PlanTilesetFolder(const fs::path& tilesetFile, const fs::path& skipFolder, unsigned jobs, fs::path& root,
                       TilesetPlan& plan, std::string& error) {
    std::error_code code;
    const fs::path canonicalFile = fs::canonical(tilesetFile, code);
    if (code) {
        error = "cannot open " + PrintableText(tilesetFile.string()) + ": " + code.message();
        return false;
    }
    root = canonicalFile.parent_path();
    FolderFileAccess files(root, skipFolder);
    const unsigned threads = ThreadCount(jobs);
    const ParallelLoop loop = [threads](size_t count, const std::function<void(size_t)>& work) {
        ParallelFor(count, threads, work);
    };
    if (PlanTileset(files, canonicalFile.filename().generic_string(), loop, plan, error)) return true;
    error = PrintableText(tilesetFile.string()) + ": " + error;
    return false;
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
    fs::path root;
    std::string error;
    if (!PlanTilesetFolder(tilesetFile, outputDir, command.m_nJobs, root, plan, error)) return fatal(error);
    if (outputDir == root && !command.m_bInPlace) {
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
            inputs.insert((root / fs::u8path(tileset.m_strPath)).native());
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
        if (!tileset.m_bRewritten && SameFile(root / fs::u8path(tileset.m_strPath), output)) {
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
