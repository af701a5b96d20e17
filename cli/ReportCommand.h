// `gltf2to1 report OUT_DIR`: the reports that the shards of one run wrote into a shared
// output folder, merged into the report and summary of the whole run.
#ifndef GLTF2TO1_CLI_REPORTCOMMAND_H
#define GLTF2TO1_CLI_REPORTCOMMAND_H

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Report.h"

struct MergedReport {
    RunTotals m_totals;                   // sums; seconds the longest shard's
    std::vector<TileFailure> m_failures;  // each once, sorted by path, URI, message
    std::vector<FileWarnings> m_warnings; // by file as GroupWarnings gathers them
    unsigned m_nShards = 0;               // N of the reports found
    std::vector<unsigned> m_missing;      // shards of 0..N-1 without a report
};

// Reads OUT_DIR/gltf2to1-report-I-of-N.json for every I (or OUT_DIR/gltf2to1-report.json
// of a run without shards) and merges them. A failure of the plan, which every shard reports,
// is counted once, so the merged report equals the report a single run would have written
// (but for the seconds). False with `error` when there are no reports, reports of different
// shard counts, or one that cannot be read.
bool MergeShardReports(const std::string& outputDir, MergedReport& merged, std::string& error);

// The command: its arguments after "report". Prints the summary (or, with
// --report-format json, the merged report) on `out`, the failures and missing shards on
// `messages`. The exit status: 0 when every shard reported and nothing failed, 1 otherwise,
// CLI11's codes for usage errors.
int RunReportCommand(int argc, char** argv, FILE* out, FILE* messages);

#endif
