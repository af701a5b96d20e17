#include "cli/Tileset.h"

#include <exception>
#include <chrono>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/Convert.h"
#include "cli/FileIO.h"
#include "cli/FileWrite.h"
#include "cli/ParallelFor.h"
#include "cli/Progress.h"
#include "cli/TilesetFolder.h"
#include "cli/PathSafety.h"

namespace fs = std::filesystem;

namespace {

unsigned ThreadCount(unsigned requested) {
    const unsigned threads = requested != 0 ? requested : std::thread::hardware_concurrency();
    return threads != 0 ? threads : 1;
}

// The plan of the tileset at `tilesetFile`, whose folder made canonical is the `root` (the
// folder the user named, where a viewer resolves the URIs, even when the file itself is a link
// to elsewhere); the output folder `skipFolder` is left out of the copies.
bool PlanTilesetFolder(const fs::path& tilesetFile, const fs::path& skipFolder, unsigned jobs,
                       const TilesetOptions& options, fs::path& root, TilesetPlan& plan, std::string& error) {
    std::error_code code;
    const fs::path absolute = fs::absolute(tilesetFile, code);
    root = fs::canonical(absolute.parent_path(), code);
    if (code) {
        error = "cannot open " + PrintableText(tilesetFile.string()) + ": " + code.message();
        return false;
    }
    const fs::path canonicalFile = root / absolute.filename();
    FolderFileAccess files(root, skipFolder, canonicalFile.filename().generic_string());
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
    ContentKind m_kind = ContentKind::Other;  // of a converted content
    std::vector<std::string> m_warnings;  // what the conversion left out
};

fs::path OutputPath(const fs::path& outputDir, const std::string& relative) {
    return outputDir / fs::u8path(relative);
}

FileIdentity IdentityOf(const FileId& id) { return {id.m_nDevice, id.m_nInode}; }

std::string NameOf(const std::string& relative) {
    const size_t slash = relative.find_last_of('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// The identity of what stands at `relative` in the output folder, links followed; unset when
// nothing does.
FileIdentity OutputIdentity(const fs::path& outputDir, const std::string& relative) {
    FileIdentity identity;
    if (!IdentityOfPath(OutputPath(outputDir, relative).string(), identity)) return FileIdentity();
    return identity;
}

// Writes one output: its folders opened (and made) step by step below the output folder, none
// of them a link; a file that replaces another (existing before the run, or any with -f)
// reaches the disk before the rename, so that a crash leaves the old or the new one; a new one
// is left to the system, and never takes the place of a file that appeared meanwhile.
bool WriteOutput(const fs::path& outputDir, const std::string& relative, const FileContent& content, bool replacing,
                 bool force, std::string& error) {
    FolderHandle folder;
    if (!OpenFolderBelow(outputDir.string(), RelativeDirOf(relative), true, folder, error)) return false;
    const std::string shown = PrintableText(OutputPath(outputDir, relative).string());
    const WriteMode mode = replacing || force ? WriteMode::Replace : WriteMode::New;
    return WriteFileAt(folder.Fd(), NameOf(relative), shown, content, mode, replacing, error);
}

// The file copied as it is, by the kernel: opened refusing links and checked to be the one
// planned, never read into memory.
bool CopyTask(const TileTask& task, const fs::path& outputDir, const std::string& target, bool replacing, bool force,
              TaskResult& result) {
    struct stat status;
    const FileIdentity planned = IdentityOf(task.m_sourceId);
    const int fd = OpenInputFile(task.m_sourcePath.string(), planned.IsSet() ? &planned : nullptr, UINT64_MAX,
                                 status, result.m_strMessage);
    if (fd < 0) return false;
    FileContent content;
    content.m_nCopyFrom = fd;
    content.m_nCopyLength = static_cast<uint64_t>(status.st_size);
    const bool written = WriteOutput(outputDir, target, content, replacing, force, result.m_strMessage);
    close(fd);
    if (!written) return false;
    result.m_nBytesIn = result.m_nBytesOut = content.m_nCopyLength;
    return true;
}

bool ConvertTask(const TileTask& task, const TilesetCommand& command, const fs::path& root, const fs::path& outputDir,
                 bool replacing, TaskResult& result) {
    std::vector<unsigned char> input;
    const FileIdentity planned = IdentityOf(task.m_sourceId);
    const bool read = planned.IsSet()
                          ? ReadPlannedFile(task.m_sourcePath.string(), planned, input, result.m_strMessage, kMaxModelLength)
                          : ReadWholeFile(task.m_sourcePath.string(), input, result.m_strMessage, kMaxModelLength);
    if (!read) return false;
    result.m_nBytesIn = input.size();
    TileConversion options;
    options.m_model.m_strPrefix = command.m_bHasPrefix ? command.m_strPrefix : task.m_strSource;
    options.m_model.m_bEmbedImages = command.m_bEmbedImages;
    options.m_model.m_uriScope = {RelativeDirOf(task.m_strSource), kTilesetRootName};
    options.m_model.m_bLitShading = command.m_bLitShading;
    options.m_model.m_strFeatureIdSet = command.m_strFeatureIdSet;
    options.m_bModelUriKnown = task.m_bModelUriKnown;
    options.m_modelUris = task.m_modelUris;
    options.m_bModelOnly = task.m_bInstancedModel;
    ConvertedTile converted;
    // The tile's URIs resolve against its own folder, as a viewer resolves them, and may reach
    // anything inside the tileset root.
    if (!ConvertTileContent(input.data(), input.size(), RootResourceReader(root, RelativeDirOf(task.m_strSource)),
                            options, converted, result.m_strMessage))
        return false;
    result.m_kind = converted.m_kind;
    result.m_warnings = std::move(converted.m_warnings);
    const std::vector<unsigned char>& bytes = converted.m_bChanged ? converted.m_bytes : input;
    FileContent content;
    content.m_pieces = {{bytes.data(), bytes.size()}};
    if (!WriteOutput(outputDir, task.m_strTarget, content, replacing, command.m_bForce, result.m_strMessage))
        return false;
    result.m_nBytesOut = bytes.size();
    return true;
}

// `replacing`: the output exists already (known from the checks before the run: asking
// again for every file would queue the threads on the folder's lock).
TaskResult RunTask(const TileTask& task, const TilesetCommand& command, const fs::path& root, const fs::path& outputDir,
                   bool replacing) {
    TaskResult result;
    try {
        if (task.m_kind == TaskKind::Copy && replacing && OutputIdentity(outputDir, task.m_strTarget) == IdentityOf(task.m_sourceId)) {
            result.m_bDone = true;  // in place: the file is already where it belongs
            return result;
        }
        result.m_bDone = task.m_kind == TaskKind::Copy
                             ? CopyTask(task, outputDir, task.m_strTarget, replacing, command.m_bForce, result)
                             : ConvertTask(task, command, root, outputDir, replacing, result);
    } catch (const std::bad_alloc&) {
        result.m_bDone = false;
        result.m_strMessage = "out of memory";
    } catch (const std::exception& exception) {
        result.m_bDone = false;
        result.m_strMessage = exception.what();
    }
    return result;
}

std::string ShardText(const TilesetCommand& command) {
    if (command.m_nShardCount <= 1) return "";
    return std::to_string(command.m_nShardIndex) + "/" + std::to_string(command.m_nShardCount);
}

// The report's name: the usual one, or with a number added when a file of the run (an input,
// a tile, a copy, of any shard) has it, so that the report never replaces a file of the run.
std::string ReportName(const TilesetCommand& command, const std::set<std::string>& planned) {
    const std::string base = command.m_nShardCount <= 1
                                 ? "gltf2to1-report"
                                 : "gltf2to1-report-" + std::to_string(command.m_nShardIndex) + "-of-" +
                                       std::to_string(command.m_nShardCount);
    for (unsigned n = 1;; ++n) {
        const std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
        if (planned.count(name) == 0) return name;
    }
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
    std::set<FileIdentity> m_inputs;  // every input of every shard, unless the folder is fresh
    std::string m_strReportName;
};

std::set<FileIdentity> InputIdentities(const TilesetRun& run) {
    std::set<FileIdentity> inputs;
    for (const std::vector<TileTask>* tasks : {&run.m_plan.m_tiles, &run.m_plan.m_copies}) {
        for (const TileTask& task : *tasks) {
            if (task.m_sourceId.m_nDevice != 0 || task.m_sourceId.m_nInode != 0) inputs.insert(IdentityOf(task.m_sourceId));
        }
    }
    for (const PlannedTileset& tileset : run.m_plan.m_tilesets) {
        FileIdentity identity;
        if (IdentityOfPath((run.m_root / fs::u8path(tileset.m_strPath)).string(), identity)) inputs.insert(identity);
    }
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
    // Taken before sharding, since another shard's input or output is one of the run too.
    if (!run.m_bFreshFolder) run.m_inputs = InputIdentities(run);
    const std::vector<std::string> names = PlannedNames(run.m_plan);
    run.m_strReportName = ReportName(command, std::set<std::string>(names.begin(), names.end()));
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
    char m_reportReplaces = 0;
};

// The outputs in the way, and the folders every output goes into (relative to the output
// folder).
struct OutputCheck {
    size_t m_nExisting = 0;
    std::string m_strFirstExisting;
    std::set<std::string> m_folders;
};

// Sets `replaces` when something stands at the output `target`. False with `error` when it
// is an input and the run is not in place.
bool CheckTarget(const TilesetCommand& command, const TilesetRun& run, const std::string& target, char& replaces,
                 OutputCheck& check, std::string& error) {
    check.m_folders.insert(RelativeDirOf(target));
    struct stat status;
    if (run.m_bFreshFolder || lstat(OutputPath(run.m_outputDir, target).c_str(), &status) != 0) return true;
    replaces = 1;
    const FileIdentity identity = OutputIdentity(run.m_outputDir, target);
    if (identity.IsSet() && run.m_inputs.count(identity) != 0) {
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

// Removes what runs of this tool that were killed left in the folders the run writes into.
void RemoveLeftovers(const fs::path& outputDir, const std::set<std::string>& folders) {
    for (const std::string& relative : folders) {
        FolderHandle folder;
        std::string ignored;
        if (OpenFolderBelow(outputDir.string(), relative, false, folder, ignored)) RemoveLeftoverTemporaries(folder.Fd());
    }
}

// Takes this shard's tasks from the plan, refuses outputs in the way (existing ones unless
// forced, inputs unless in place), the report among them, and makes the output folder. The
// folders below it are made as each file is written, so that a link among them fails only
// the files below it.
bool PrepareOutputs(const TilesetCommand& command, TilesetRun& run, RunOutputs& outputs, std::string& error) {
    if (!command.m_bTilesetOnly) {
        outputs.m_nTiles = run.m_plan.m_tiles.size();
        outputs.m_tasks = run.m_plan.m_tiles;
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
    if (!CheckTarget(command, run, run.m_strReportName, outputs.m_reportReplaces, check, error)) return false;
    if (check.m_nExisting > 0 && !command.m_bForce) {
        error = ExistingOutputsMessage(run.m_outputDir, check);
        return false;
    }
    std::error_code code;
    fs::create_directories(run.m_outputDir, code);
    if (code) {
        error = "cannot create the folder " + PrintableText(run.m_outputDir.string()) + ": " + code.message();
        return false;
    }
    if (!run.m_bFreshFolder) RemoveLeftovers(run.m_outputDir, check.m_folders);
    return true;
}

// One task, whatever fails in it (its messages included) kept to its own result.
void RunOneTask(const TileTask& task, const TilesetCommand& command, const TilesetRun& run, bool replacing,
                ProgressMeter& meter, TaskResult& result) {
    try {
        result = RunTask(task, command, run.m_root, run.m_outputDir, replacing);
    } catch (...) {
        result.m_bDone = false;
        result.m_strMessage = "out of memory";  // short enough to need no allocation
    }
    try {
        meter.Advance(task.m_nBytes, task.m_kind == TaskKind::Convert);
        if (!result.m_bDone) {
            meter.Print("gltf2to1: failed: " + PrintableText(task.m_strSource) + ": " + PrintableText(result.m_strMessage));
        }
        for (const std::string& warning : result.m_warnings)
            meter.Print("gltf2to1: warning: " + PrintableText(task.m_strSource) + ": " + PrintableText(warning));
    } catch (...) {
        // The report still lists the failure.
    }
}

// Converts and copies on the command's threads, with progress; the plan's failures are told
// first.
std::vector<TaskResult> RunTasks(const TilesetCommand& command, const TilesetRun& run, const RunOutputs& outputs,
                                 FILE* messages) {
    const std::vector<TileTask>& tasks = outputs.m_tasks;
    uint64_t totalBytes = 0;
    for (const TileTask& task : tasks) totalBytes += task.m_nBytes;
    ProgressMeter meter(ProgressStyleFor(messages, command.m_bQuiet, command.m_bJsonProgress), messages,
                        outputs.m_nTiles, totalBytes);
    for (const TileFailure& warning : run.m_plan.m_warnings) {
        meter.Print("gltf2to1: warning: " + PrintableText(warning.m_strPath) + ": " + PrintableText(warning.m_strMessage));
    }
    for (const TileFailure& failure : run.m_plan.m_failures) {
        meter.Print("gltf2to1: failed: " + PrintableText(failure.m_strPath) + ": " + PrintableText(failure.m_strMessage));
    }
    std::vector<TaskResult> results(tasks.size());
    meter.Start();
    ParallelFor(tasks.size(), ThreadCount(command.m_nJobs), [&](size_t i) {
        RunOneTask(tasks[i], command, run, outputs.m_taskReplaces[i] != 0, meter, results[i]);
    });
    meter.Finish();
    return results;
}

// What the run did, for the summary and the report.
struct RunOutcome {
    RunTotals m_totals;
    std::vector<TileFailure> m_failures;
    std::vector<TileFailure> m_warnings;  // one message each, for the report
};

void CountResults(const RunOutputs& outputs, const std::vector<TaskResult>& results, RunOutcome& outcome) {
    RunTotals& totals = outcome.m_totals;
    for (size_t i = 0; i < outputs.m_tasks.size(); ++i) {
        const TaskResult& result = results[i];
        totals.m_nBytesIn += result.m_nBytesIn;
        totals.m_nBytesOut += result.m_nBytesOut;
        for (const std::string& warning : result.m_warnings)
            outcome.m_warnings.push_back({outputs.m_tasks[i].m_strSource, "", warning});
        if (!result.m_bDone) {
            outcome.m_failures.push_back({outputs.m_tasks[i].m_strSource, "", result.m_strMessage});
        } else if (outputs.m_tasks[i].m_kind == TaskKind::Convert) {
            ++totals.m_nConverted;
        } else {
            ++totals.m_nCopied;
        }
        if (result.m_bDone && outputs.m_tasks[i].m_bContent) {
            const bool converted = outputs.m_tasks[i].m_kind == TaskKind::Convert;
            ++totals.m_contents[static_cast<size_t>(converted ? result.m_kind : outputs.m_tasks[i].m_contentKind)];
        }
    }
}

// Outside in-place runs, a tile that failed is copied as it is (not counted as a copy: it is
// a failure), so that the output holds the file its tileset then names; in place it is still
// there.
void CopyFailedTiles(const TilesetCommand& command, const TilesetRun& run, const RunOutputs& outputs,
                     const std::vector<TaskResult>& results, RunOutcome& outcome) {
    if (command.m_bInPlace) return;
    for (size_t i = 0; i < outputs.m_tasks.size(); ++i) {
        const TileTask& task = outputs.m_tasks[i];
        if (results[i].m_bDone || task.m_kind != TaskKind::Convert) continue;
        const bool replacing = task.m_strSource == task.m_strTarget && outputs.m_taskReplaces[i] != 0;
        TaskResult copy;
        if (!CopyTask(task, run.m_outputDir, task.m_strSource, replacing, command.m_bForce, copy))
            outcome.m_failures.push_back({task.m_strSource, "", copy.m_strMessage});
    }
}

// Whether the new name of a tile that this run did not convert may stand in the tileset: in
// place only when the converted file is there already (from an earlier run or another shard),
// since the tileset then replaces the one naming the glb; otherwise the other shards, or the
// runs --tileset-only goes with, write it.
bool KeepNameOfTileNotRun(const TilesetCommand& command, const TilesetRun& run, const RenamedTile& tile) {
    if (!command.m_bInPlace) return true;
    struct stat status;
    return lstat(OutputPath(run.m_outputDir, tile.m_strTarget).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Gives back their old names to the URIs of glb tiles whose converted file is not there, so
// that a tileset names only files that exist.
void SettleTileNames(const TilesetCommand& command, TilesetRun& run, const RunOutputs& outputs,
                     const std::vector<TaskResult>& results) {
    std::map<std::string, bool> converted;  // source -> done, for the tiles of this run
    for (size_t i = 0; i < outputs.m_tasks.size(); ++i) {
        if (outputs.m_tasks[i].m_kind == TaskKind::Convert) converted[outputs.m_tasks[i].m_strSource] = results[i].m_bDone;
    }
    for (RenamedTile& tile : run.m_plan.m_renamed) {
        const auto found = converted.find(tile.m_strSource);
        const bool keep = found != converted.end() ? found->second : KeepNameOfTileNotRun(command, run, tile);
        if (!keep) RestoreTileUris(run.m_plan, tile);
    }
}

// Writes one tileset file: its new JSON when a URI changed, else its original bytes, which
// in place are already there.
void WriteTileset(const TilesetCommand& command, const TilesetRun& run, const PlannedTileset& tileset, bool replaces,
                  FILE* messages, RunOutcome& outcome) {
    FileIdentity source;
    if (!tileset.m_bRewritten && IdentityOfPath((run.m_root / fs::u8path(tileset.m_strPath)).string(), source) &&
        OutputIdentity(run.m_outputDir, tileset.m_strPath) == source) {
        ++outcome.m_totals.m_nTilesets;
        return;
    }
    std::vector<unsigned char> text;
    std::string reason;
    // The text as the file holds it (compressed again for a gzip tileset), then written.
    const bool made = TilesetFileBytes(tileset, text, reason);
    FileContent content;
    content.m_pieces = {{text.data(), text.size()}};
    if (!made || !WriteOutput(run.m_outputDir, tileset.m_strPath, content, replaces, command.m_bForce, reason)) {
        outcome.m_failures.push_back({tileset.m_strPath, "", reason});
        if (!command.m_bQuiet) std::fprintf(messages, "gltf2to1: failed: %s\n", PrintableText(reason).c_str());
        return;
    }
    ++outcome.m_totals.m_nTilesets;
    outcome.m_totals.m_nBytesIn += tileset.m_original.size();
    outcome.m_totals.m_nBytesOut += text.size();
}

// Writes the report, prints the summary; the exit status. When the report cannot be written,
// the failures are shown even in quiet runs: there is nowhere else they would be told.
int FinishRun(const TilesetCommand& command, const TilesetRun& run, const RunOutputs& outputs, RunOutcome& outcome,
              std::chrono::steady_clock::time_point start, FILE* messages) {
    RunTotals& totals = outcome.m_totals;
    totals.m_nFailed = outcome.m_failures.size();
    totals.m_dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string report = ReportJson(totals, ShardText(command), outcome.m_failures, GroupWarnings(outcome.m_warnings));
    const fs::path reportPath = OutputPath(run.m_outputDir, run.m_strReportName);
    std::string reason;
    FileContent content;
    content.m_pieces = {{report.data(), report.size()}};
    const bool reportWritten = WriteOutput(run.m_outputDir, run.m_strReportName, content,
                                           outputs.m_reportReplaces != 0, command.m_bForce, reason);
    if (!reportWritten) {
        std::fprintf(messages, "gltf2to1: cannot write the report: %s\n", PrintableText(reason).c_str());
        for (const TileFailure& failure : outcome.m_failures) {
            if (command.m_bQuiet)
                std::fprintf(messages, "gltf2to1: failed: %s: %s\n", PrintableText(failure.m_strPath).c_str(),
                             PrintableText(failure.m_strMessage).c_str());
        }
    }
    if (command.m_pReportCopy) std::fputs(report.c_str(), command.m_pReportCopy);
    if (!command.m_bQuiet) {
        const std::string summary = "gltf2to1: " + FormatSummary(totals);
        const bool json = ProgressStyleFor(messages, false, command.m_bJsonProgress) == ProgressStyle::JsonLines;
        std::fprintf(messages, "%s\n", json ? FormatMessageJson(summary).c_str() : summary.c_str());
        if (totals.m_nFailed > 0 && reportWritten) {
            const std::string where = "gltf2to1: failures are listed in " + PrintableText(reportPath.string());
            std::fprintf(messages, "%s\n", json ? FormatMessageJson(where).c_str() : where.c_str());
        }
    }
    return totals.m_nFailed == 0 && reportWritten ? 0 : 1;
}

int RunPlannedTileset(const TilesetCommand& command, TilesetRun& run, const RunOutputs& outputs,
                      std::chrono::steady_clock::time_point start, FILE* messages) {
    const std::vector<TaskResult> results = RunTasks(command, run, outputs, messages);
    RunOutcome outcome;
    outcome.m_failures = run.m_plan.m_failures;
    outcome.m_warnings = run.m_plan.m_warnings;
    CountResults(outputs, results, outcome);
    CopyFailedTiles(command, run, outputs, results, outcome);
    if (outputs.m_bWriteTilesets) SettleTileNames(command, run, outputs, results);
    for (size_t i = 0; outputs.m_bWriteTilesets && i < run.m_plan.m_tilesets.size(); ++i) {
        WriteTileset(command, run, run.m_plan.m_tilesets[i], outputs.m_tilesetReplaces[i] != 0, messages, outcome);
    }
    return FinishRun(command, run, outputs, outcome, start, messages);
}

}  // namespace

int RunTileset(const TilesetCommand& command, FILE* messages) {
    const auto start = std::chrono::steady_clock::now();
    try {
        fs::path tilesetFile;
        TilesetRun run;
        RunOutputs outputs;
        std::string error;
        if (!CheckCommand(command, tilesetFile, run.m_outputDir, error) || !PlanRun(command, tilesetFile, run, error) ||
            !PrepareOutputs(command, run, outputs, error)) {
            std::fprintf(messages, "gltf2to1: %s\n", error.c_str());
            return 1;
        }
        return RunPlannedTileset(command, run, outputs, start, messages);
    } catch (const std::bad_alloc&) {
        std::fprintf(messages, "gltf2to1: %s: out of memory\n", PrintableText(command.m_strInput).c_str());
    } catch (const std::exception& exception) {
        std::fprintf(messages, "gltf2to1: %s: %s\n", PrintableText(command.m_strInput).c_str(), exception.what());
    }
    return 1;
}
