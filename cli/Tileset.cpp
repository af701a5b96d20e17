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
#include "cli/PathSafety.h"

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
bool PlanTilesetFolder(const fs::path& tilesetFile, const fs::path& skipFolder, unsigned jobs,
                       const TilesetOptions& options, fs::path& root, TilesetPlan& plan, std::string& error) {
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
    if (PlanTileset(files, canonicalFile.filename().generic_string(), loop, plan, error, options)) return true;
    error = PrintableText(tilesetFile.string()) + ": " + error;
    return false;
}

struct TaskResult {
    bool m_bDone = false;
    uint64_t m_nBytesIn = 0;
    uint64_t m_nBytesOut = 0;
    std::string m_strMessage;
    std::vector<std::string> m_warnings;  // what a converted tile lost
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
            options.m_strFeatureIdSet = command.m_strFeatureIdSet;
            if (!ConvertModel(input.data(), input.size(), FolderResourceReader(task.m_sourcePath.parent_path()),
                              options, converted, result.m_strMessage))
                return result;
            result.m_warnings = std::move(converted.m_warnings);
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

// The tileset file and the absolute output folder of `command`, or why the command cannot run.
bool CheckCommand(const TilesetCommand& command, fs::path& tilesetFile, fs::path& outputDir, std::string& error) {
    if (!FindTilesetFile(command.m_strInput, tilesetFile)) {
        error = PrintableText(command.m_strInput) + " is neither a tileset JSON file nor a folder holding tileset.json";
        return false;
    }
    if (command.m_strOutputDir.empty()) {
        error = "a tileset needs an output folder: -o OUT_DIR";
        return false;
    }
    if (command.m_nShardCount == 0 || command.m_nShardIndex >= command.m_nShardCount) {
        error = "the shard index must be below the shard count";
        return false;
    }
    std::error_code code;
    outputDir = fs::weakly_canonical(fs::absolute(command.m_strOutputDir), code);
    if (code) {
        error = "cannot use the output folder " + PrintableText(command.m_strOutputDir) + ": " + code.message();
        return false;
    }
    if (fs::exists(outputDir, code) && !fs::is_directory(outputDir, code)) {
        error = PrintableText(command.m_strOutputDir) + " is not a folder";
        return false;
    }
    return true;
}

// A planned run of this shard.
struct TilesetRun {
    fs::path m_outputDir;
    fs::path m_root;               // canonical folder of the root tileset
    TilesetPlan m_plan;            // this shard's part
    bool m_bFreshFolder = false;   // the output folder does not exist yet: nothing can be in the way
    std::set<std::string> m_inputs;  // every input of every shard, unless the folder is fresh
};

std::set<std::string> InputPaths(const TilesetRun& run) {
    std::set<std::string> inputs;
    for (const TileTask& task : run.m_plan.m_tiles) inputs.insert(task.m_sourcePath.native());
    for (const TileTask& task : run.m_plan.m_copies) inputs.insert(task.m_sourcePath.native());
    for (const PlannedTileset& tileset : run.m_plan.m_tilesets)
        inputs.insert((run.m_root / fs::u8path(tileset.m_strPath)).native());
    return inputs;
}

bool PlanRun(const TilesetCommand& command, const fs::path& tilesetFile, TilesetRun& run, std::string& error) {
    if (!PlanTilesetFolder(tilesetFile, run.m_outputDir, command.m_nJobs, command.m_options, run.m_root, run.m_plan,
                           error))
        return false;
    if (run.m_outputDir == run.m_root && !command.m_bInPlace) {
        error = "the output folder is the tileset's own folder (pass --in-place to convert it in place)";
        return false;
    }
    std::error_code code;
    run.m_bFreshFolder = !fs::exists(fs::symlink_status(run.m_outputDir, code));
    // Taken before sharding, since another shard's input is an input too.
    if (!run.m_bFreshFolder) run.m_inputs = InputPaths(run);
    KeepShard(run.m_plan, command.m_nShardIndex, command.m_nShardCount);
    return true;
}

// What the run writes, and for each output whether a file stands there already: known from
// the checks before the run, as asking again for every file would queue the threads on the
// folder's lock.
struct RunOutputs {
    std::vector<TileTask> m_tasks;        // the tiles, then the copies
    std::vector<char> m_taskReplaces;     // per task
    uint64_t m_nTiles = 0;                // tiles among the tasks
    bool m_bWriteTilesets = false;        // shard 0 writes the tileset files
    std::vector<char> m_tilesetReplaces;  // per tileset of the plan
};

// The outputs in the way, and the folders every output needs.
struct OutputCheck {
    size_t m_nExisting = 0;
    std::string m_strFirstExisting;
    std::set<std::string> m_folders;  // as text: comparing paths step by step costs more
};

// Sets `replaces` when the output of `target` exists. False with `error` when it is an
// input and the run is not in place.
bool CheckTarget(const TilesetCommand& command, const TilesetRun& run, const std::string& target, char& replaces,
                 OutputCheck& check, std::string& error) {
    const fs::path output = OutputPath(run.m_outputDir, target);
    check.m_folders.insert(output.parent_path().string());
    std::error_code code;
    if (run.m_bFreshFolder || !fs::exists(fs::symlink_status(output, code))) return true;
    replaces = 1;
    const fs::path canonical = fs::weakly_canonical(output, code);
    if (run.m_inputs.count(canonical.native()) != 0) {
        if (command.m_bInPlace) return true;
        error = "writing " + PrintableText(target) + " would overwrite an input (pass --in-place to allow it)";
        return false;
    }
    if (check.m_nExisting++ == 0) check.m_strFirstExisting = target;
    return true;
}

std::string ExistingOutputsMessage(const fs::path& outputDir, const OutputCheck& check) {
    const std::string first = PrintableText(OutputPath(outputDir, check.m_strFirstExisting).string());
    if (check.m_nExisting == 1) return "1 output file exists already: " + first + " (pass -f/--force to replace it)";
    return std::to_string(check.m_nExisting) + " output files exist already, the first " + first +
           " (pass -f/--force to replace them)";
}

bool CreateFolders(const std::set<std::string>& folders, std::string& error) {
    for (const std::string& folder : folders) {
        std::error_code code;
        fs::create_directories(folder, code);
        if (code) {
            error = "cannot create the folder " + PrintableText(folder) + ": " + code.message();
            return false;
        }
    }
    return true;
}

// Takes this shard's tasks from the plan, refuses outputs in the way (existing ones unless
// forced, inputs unless in place) and makes the folders they go into.
bool PrepareOutputs(const TilesetCommand& command, TilesetRun& run, RunOutputs& outputs, std::string& error) {
    if (!command.m_bTilesetOnly) {
        outputs.m_nTiles = run.m_plan.m_tiles.size();
        outputs.m_tasks = std::move(run.m_plan.m_tiles);
        outputs.m_tasks.insert(outputs.m_tasks.end(), run.m_plan.m_copies.begin(), run.m_plan.m_copies.end());
    }
    outputs.m_taskReplaces.assign(outputs.m_tasks.size(), 0);
    outputs.m_bWriteTilesets = command.m_nShardIndex == 0;
    outputs.m_tilesetReplaces.assign(run.m_plan.m_tilesets.size(), 0);
    OutputCheck check;
    for (size_t i = 0; i < outputs.m_tasks.size(); ++i) {
        if (!CheckTarget(command, run, outputs.m_tasks[i].m_strTarget, outputs.m_taskReplaces[i], check, error))
            return false;
    }
    for (size_t i = 0; outputs.m_bWriteTilesets && i < run.m_plan.m_tilesets.size(); ++i) {
        if (!CheckTarget(command, run, run.m_plan.m_tilesets[i].m_strPath, outputs.m_tilesetReplaces[i], check, error))
            return false;
    }
    if (check.m_nExisting > 0 && !command.m_bForce) {
        error = ExistingOutputsMessage(run.m_outputDir, check);
        return false;
    }
    check.m_folders.insert(run.m_outputDir.string());
    return CreateFolders(check.m_folders, error);
}

// Converts and copies on the command's threads, with progress; the plan's failures are told
// first.
std::vector<TaskResult> RunTasks(const TilesetCommand& command, const TilesetRun& run, const RunOutputs& outputs,
                                 FILE* messages) {
    const std::vector<TileTask>& tasks = outputs.m_tasks;
    uint64_t totalBytes = 0;
    for (const TileTask& task : tasks) totalBytes += task.m_nBytes;
    ProgressMeter meter(ProgressStyleFor(messages, command.m_bQuiet), messages, outputs.m_nTiles, totalBytes);
    for (const TileFailure& warning : run.m_plan.m_warnings) {
        meter.Print("gltf2to1: warning: " + PrintableText(warning.m_strPath) + ": " + PrintableText(warning.m_strMessage));
    }
    for (const TileFailure& failure : run.m_plan.m_failures) {
        meter.Print("gltf2to1: failed: " + PrintableText(failure.m_strPath) + ": " + PrintableText(failure.m_strMessage));
    }
    std::vector<TaskResult> results(tasks.size());
    meter.Start();
    ParallelFor(tasks.size(), ThreadCount(command.m_nJobs), [&](size_t i) {
        results[i] = RunTask(tasks[i], command, run.m_outputDir, outputs.m_taskReplaces[i] != 0);
        meter.Advance(tasks[i].m_nBytes, tasks[i].m_kind == TaskKind::Convert);
        for (const std::string& warning : results[i].m_warnings) {
            meter.Print("gltf2to1: warning: " + PrintableText(tasks[i].m_strSource) + ": " + PrintableText(warning));
        }
        if (!results[i].m_bDone) {
            meter.Print("gltf2to1: failed: " + PrintableText(tasks[i].m_strSource) + ": " +
                        PrintableText(results[i].m_strMessage));
        }
    });
    meter.Finish();
    return results;
}

// What the run did, for the summary and the report.
struct RunOutcome {
    RunTotals m_totals;
    std::vector<TileFailure> m_failures;
};

void CountResults(const RunOutputs& outputs, const std::vector<TaskResult>& results, RunOutcome& outcome) {
    RunTotals& totals = outcome.m_totals;
    for (size_t i = 0; i < outputs.m_tasks.size(); ++i) {
        const TaskResult& result = results[i];
        totals.m_nBytesIn += result.m_nBytesIn;
        totals.m_nBytesOut += result.m_nBytesOut;
        if (!result.m_bDone) {
            outcome.m_failures.push_back({outputs.m_tasks[i].m_strSource, "", result.m_strMessage});
        } else if (outputs.m_tasks[i].m_kind == TaskKind::Convert) {
            ++totals.m_nConverted;
        } else {
            ++totals.m_nCopied;
        }
    }
}

// Writes one tileset file: its new JSON when a URI changed, else its original bytes, which
// in place are already there.
void WriteTileset(const TilesetCommand& command, const TilesetRun& run, const PlannedTileset& tileset, bool replaces,
                  FILE* messages, RunOutcome& outcome) {
    const fs::path output = OutputPath(run.m_outputDir, tileset.m_strPath);
    if (!tileset.m_bRewritten && SameFile(run.m_root / fs::u8path(tileset.m_strPath), output)) {
        ++outcome.m_totals.m_nTilesets;
        return;
    }
    std::string text;
    if (tileset.m_bRewritten) {
        tileset.m_pDocument->CreateJson(true, text);
        text += '\n';
    } else {
        text.assign(tileset.m_original.begin(), tileset.m_original.end());
    }
    std::string reason;
    if (!WriteFileReplacing(output.string(), text.data(), text.size(), reason, replaces)) {
        outcome.m_failures.push_back({tileset.m_strPath, "", reason});
        if (!command.m_bQuiet) std::fprintf(messages, "gltf2to1: failed: %s\n", PrintableText(reason).c_str());
        return;
    }
    ++outcome.m_totals.m_nTilesets;
    outcome.m_totals.m_nBytesIn += tileset.m_original.size();
    outcome.m_totals.m_nBytesOut += text.size();
}

// Writes the report, prints the summary; the exit status.
int FinishRun(const TilesetCommand& command, const fs::path& outputDir, RunOutcome& outcome,
              std::chrono::steady_clock::time_point start, FILE* messages) {
    RunTotals& totals = outcome.m_totals;
    totals.m_nFailed = outcome.m_failures.size();
    totals.m_dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string report = ReportJson(totals, ShardText(command), outcome.m_failures);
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

}  // namespace

int RunTileset(const TilesetCommand& command, FILE* messages) {
    const auto start = std::chrono::steady_clock::now();
    fs::path tilesetFile;
    TilesetRun run;
    RunOutputs outputs;
    std::string error;
    if (!CheckCommand(command, tilesetFile, run.m_outputDir, error) || !PlanRun(command, tilesetFile, run, error) ||
        !PrepareOutputs(command, run, outputs, error)) {
        std::fprintf(messages, "gltf2to1: %s\n", error.c_str());
        return 1;
    }
    const std::vector<TaskResult> results = RunTasks(command, run, outputs, messages);
    RunOutcome outcome;
    outcome.m_failures = run.m_plan.m_failures;
    CountResults(outputs, results, outcome);
    for (size_t i = 0; outputs.m_bWriteTilesets && i < run.m_plan.m_tilesets.size(); ++i) {
        WriteTileset(command, run, run.m_plan.m_tilesets[i], outputs.m_tilesetReplaces[i] != 0, messages, outcome);
    }
    return FinishRun(command, run.m_outputDir, outcome, start, messages);
}
