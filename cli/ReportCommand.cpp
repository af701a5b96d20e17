/*
 * Joins the JSON reports that the shards of one run left in a folder and prints the result. File
 * names tell which shard a report belongs to; the newest readable file for each shard is chosen,
 * and its counts, failures and warnings are added up. Reports with different shard counts are
 * refused, while a shard without a report is listed as missing and the merge goes on. The command
 * writes the result to one stream and everything else to another, and its exit status tells
 * whether the run was complete and without failures.
 */
#include "cli/ReportCommand.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include <CLI/CLI.hpp>

#include "cli/FileIO.h"
#include "cli/Tileset.h"
#include "json/Lookup.h"
#include "json/MyJson.h"
#include "uri/Uri.h"

namespace fs = std::filesystem;

namespace {

// A report is a few lines per failed tile: a tileset of millions of failed tiles stays below.
constexpr uint64_t kMaxReportLength = uint64_t(1) << 30;

// "gltf2to1-report-I-of-N.json" into I and N, "gltf2to1-report.json" into 0 and 1. Either may
// carry "-K" before ".json": the run numbers its report so when a file of the run has the name.
bool ShardOfReportName(const std::string& name, unsigned& index, unsigned& count, unsigned& copy) {
    const std::string head = "gltf2to1-report", tail = ".json", middle = "-of-";
    // The length is tested first, so that head and tail cannot overlap in a short name and the
    // subtraction below cannot wrap.
    if (name.size() < head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::vector<std::string> numbers;
    // Splits what lies between head and tail at the dashes: "-0-of-4-2" gives "0", "of", "4" and
    // "2". A name that goes on without a dash, such as gltf2to1-reports.json, is turned down at
    // the first character.
    for (size_t at = head.size(); at < name.size() - tail.size();) {
        if (name[at] != '-') return false;
        // The last part has no dash behind it: find then returns npos, and the minimum ends the
        // part where ".json" begins.
        const size_t end = std::min(name.find('-', at + 1), name.size() - tail.size());
        numbers.push_back(name.substr(at + 1, end - at - 1));
        at = end;
    }
    const auto isNumber = [](const std::string& text) {
        // Nine digits at most, so the value fits an unsigned int and stoul cannot throw.
        return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), ::isdigit);
    };
    if (numbers.size() >= 3 && isNumber(numbers[0]) && numbers[1] == "of" && isNumber(numbers[2]) &&
        (numbers.size() == 3 || (numbers.size() == 4 && isNumber(numbers[3])))) {
        // A name without a number counts as copy 1, which puts it behind numbered copies of the
        // same age.
        copy = numbers.size() == 4 ? static_cast<unsigned>(std::stoul(numbers[3])) : 1;
        std::string error;
        // The index and count are judged by ParseShard, so a file name is held to the rules of
        // that parser: "0-of-4" is passed on as "0/4".
        return ParseShard(numbers[0] + "/" + numbers[2], index, count, error);
    }
    // One number alone is a copy number, not a shard: gltf2to1-report-3.json is copy 3 of shard 0
    // of 1.
    if (numbers.size() <= 1 && (numbers.empty() || isNumber(numbers[0]))) {
        copy = numbers.empty() ? 1 : static_cast<unsigned>(std::stoul(numbers[0]));
        index = 0;
        count = 1;
        return true;
    }
    return false;
}

uint64_t CountOf(const CMyJsonObj& report, const char* key) {
    const CMyJsonValue* number = MemberNumber(report, key);
    const double value = number ? number->ValueNumber() : 0;
    // The upper bound lies just below 2^64, about 1.845e19, because converting a larger double
    // would be undefined. Missing, negative, NaN and too large values count as 0.
    return value > 0 && value < 1.8e19 ? static_cast<uint64_t>(value) : 0;
}

// The report's warnings, one message each, behind `warnings`.
void ReadWarnings(const CMyJsonObj& report, std::vector<TileFailure>& warnings) {
    const CMyJsonValue* files = MemberArray(report, "warnings");
    for (int i = 0; files && i < files->ValueArrLength(); ++i) {
        const CMyJsonObj* entry = ObjectOf(files->ValueArrItem(i));
        const CMyJsonValue* messages = MemberArray(entry, "messages");
        TileFailure warning;
        // Without a path there is no file to list the messages under, so the entry is dropped.
        if (!MemberText(entry, "path", warning.m_strPath)) continue;
        for (int m = 0; messages && m < messages->ValueArrLength(); ++m) {
            const CMyJsonValue* message = messages->ValueArrItem(m);
            if (!message->IsStr()) continue;
            warning.m_strMessage = message->ValueStr();
            // The same object is copied for each message, with only its text replaced, which gives
            // GroupWarnings the flat list it takes.
            warnings.push_back(warning);
        }
    }
}

// A report the tool wrote: a JSON object with its counts and list of failures; else null and why.
std::unique_ptr<CMyJsonObj> ReadReport(const fs::path& path, std::string& error) {
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path.string(), bytes, error, kMaxReportLength)) return nullptr;
    auto report = std::make_unique<CMyJsonObj>();
    if (!report->Load(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        error = PrintableText(path.string()) + " is not a report: " + report->GetErrMsg().Bytes();
        return nullptr;
    }
    // Valid JSON is not enough, since another file may carry the name. These two members, which
    // ReportJson writes even for a run without failures, tell a report apart.
    if (!MemberArray(*report, "failures") || !MemberNumber(*report, "converted")) {
        error = PrintableText(path.string()) + " is not a report: it has no counts and failures";
        return nullptr;
    }
    return report;
}

// Adds one shard's report to the running totals. The report's own "failed" count is not read,
// because the merged number is taken from the list of failures once duplicates are gone.
void AddReport(const CMyJsonObj& report, MergedReport& merged, std::vector<TileFailure>& warnings) {
    RunTotals& totals = merged.m_totals;
    totals.m_nConverted += CountOf(report, "converted");
    totals.m_nCopied += CountOf(report, "copied");
    totals.m_nTilesets += CountOf(report, "tilesets");
    totals.m_nBytesIn += CountOf(report, "bytesIn");
    totals.m_nBytesOut += CountOf(report, "bytesOut");
    const CMyJsonObj* contents = MemberObject(report, "contents");
    for (size_t kind = 0; contents && kind < kContentKindCount; ++kind) {
        totals.m_contents[kind] += CountOf(*contents, ContentKindName(static_cast<ContentKind>(kind)));
    }
    const CMyJsonValue* seconds = MemberNumber(report, "seconds");
    // The longest time is kept, not the sum: shards of 40, 55 and 50 s give 55 s.
    if (seconds) totals.m_dSeconds = std::max(totals.m_dSeconds, seconds->ValueNumber());
    const CMyJsonValue* failures = MemberArray(report, "failures");
    for (int i = 0; failures && i < failures->ValueArrLength(); ++i) {
        const CMyJsonObj* entry = ObjectOf(failures->ValueArrItem(i));
        if (!entry) continue;
        TileFailure failure;
        // The results are not tested, so an entry that lacks one of these texts is still listed
        // and counted as a failure.
        MemberText(entry, "path", failure.m_strPath);
        MemberText(entry, "uri", failure.m_strUri);
        MemberText(entry, "message", failure.m_strMessage);
        merged.m_failures.push_back(std::move(failure));
    }
    ReadWarnings(report, warnings);
}

// One candidate file for a shard. The time and then the copy number decide between candidates; the
// report stays null until the file has won that comparison and been read.
struct FoundReport {
    fs::file_time_type m_time;
    unsigned m_nCopy = 0;
    std::unique_ptr<CMyJsonObj> m_report;
};
using FoundReports = std::map<unsigned, std::map<unsigned, FoundReport>>;
using RejectedReports = std::map<unsigned, std::map<unsigned, std::string>>;  // why each is none

// The reports in the folder by shard count, then index. Where several files could be the report
// of one shard (the run took a numbered name because a file of the run had the usual one, or an
// older run left one), the newest is taken, as a run writes its report last, and among equally
// new ones the highest number. Files of a report's name that are no report are passed over
// (a user's file, a tileset that happens to be called so) into `rejected`.
bool FindReports(const fs::path& folder, FoundReports& found, RejectedReports& rejected, std::string& error) {
    std::error_code code;
    fs::directory_iterator entries(folder, code);
    if (code) {
        error = "cannot read the folder " + PrintableText(folder.string()) + ": " + code.message();
        return false;
    }
    for (const fs::directory_entry& entry : entries) {
        unsigned index = 0, count = 0, copy = 0;
        if (!ShardOfReportName(entry.path().filename().string(), index, count, copy) || !entry.is_regular_file(code))
            continue;
        FoundReport candidate{entry.last_write_time(code), copy, nullptr};
        // The time may be unreadable, for instance when the file has just been removed. Such a
        // file is passed over without a reason being noted.
        if (code) continue;
        // Indexing with the count creates an entry for it even if no file of that count proves to
        // be a report. The last loop of this function removes such empty entries.
        const auto seen = found[count].find(index);
        // Compared before reading, so an older file is not parsed at all. The order in which the
        // folder lists its files is unspecified, and this test makes the choice independent of it.
        if (seen != found[count].end() &&
            std::tie(seen->second.m_time, seen->second.m_nCopy) > std::tie(candidate.m_time, candidate.m_nCopy))
            continue;
        std::string why;
        candidate.m_report = ReadReport(entry.path(), why);
        // A broken file never displaces a readable one, even when it is newer: the earlier choice
        // stays in `found`, and only the reason goes into `rejected`.
        if (candidate.m_report) {
            found[count][index] = std::move(candidate);
        } else {
            rejected[count][index] = why;
        }
    }
    // Without this, a stray file named for 8 shards that is no report would leave an empty run
    // beside the real one of 4, and the caller would refuse the folder for mixed shard counts.
    for (auto run = found.begin(); run != found.end();) run = run->second.empty() ? found.erase(run) : std::next(run);
    return true;
}

void SortAndDeduplicate(std::vector<TileFailure>& failures) {
    // Both the order and the equality use this key. std::unique only drops neighbours, so the sort
    // has to bring equal failures together first.
    const auto key = [](const TileFailure& f) { return std::tie(f.m_strPath, f.m_strUri, f.m_strMessage); };
    std::sort(failures.begin(), failures.end(),
              [&](const TileFailure& a, const TileFailure& b) { return key(a) < key(b); });
    failures.erase(std::unique(failures.begin(), failures.end(),
                               [&](const TileFailure& a, const TileFailure& b) { return key(a) == key(b); }),
                   failures.end());
}

}  // namespace

// Adds to `merged` rather than resetting it, so the caller passes a fresh one. All refusals come
// before the first write to it, so it is unchanged when false is returned. Missing shards are no
// refusal: they are listed and the result is true.
bool MergeShardReports(const std::string& outputDir, MergedReport& merged, std::string& error) {
    FoundReports found;
    RejectedReports rejected;
    if (!FindReports(fs::u8path(outputDir), found, rejected, error)) return false;
    // A run without shards, its report beside those of shards, would be counted twice.
    if (found.size() > 1) {
        std::string counts;
        for (const auto& run : found) counts += (counts.empty() ? "" : ", ") + std::to_string(run.first);
        error = PrintableText(outputDir) + " holds the reports of runs with different shard counts (" + counts +
                "): remove the stale ones";
        return false;
    }
    if (found.empty()) {
        // A reason why a file was turned down says more than that none was found. With several,
        // the one of the lowest shard count and index is given.
        error = !rejected.empty() ? rejected.begin()->second.begin()->second
                                  : "no gltf2to1-report-I-of-N.json or " + std::string(kReportFileName) + " in " +
                                        PrintableText(outputDir);
        return false;
    }
    // A shard whose only report is broken is not merely missing.
    for (const auto& shard : rejected[found.begin()->first]) {
        // A rejected file matters only if no readable report took its place; a broken copy beside
        // a good one is ignored.
        if (found.begin()->second.count(shard.first) == 0) {
            error = shard.second;
            return false;
        }
    }
    merged.m_nShards = found.begin()->first;
    const std::map<unsigned, FoundReport>& reports = found.begin()->second;
    // The plan's warnings, told by every shard, are listed once.
    std::vector<TileFailure> warnings;
    // Walks the indexes from 0 to the count less one, not the reports found, so that gaps show:
    // reports 0, 1 and 3 of 4 leave shard 2 missing.
    for (unsigned i = 0; i < merged.m_nShards; ++i) {
        const auto report = reports.find(i);
        if (report == reports.end()) {
            merged.m_missing.push_back(i);
        } else {
            AddReport(*report->second.m_report, merged, warnings);
        }
    }
    SortAndDeduplicate(merged.m_failures);
    merged.m_warnings = GroupWarnings(warnings);
    // Counted after the duplicates are removed, so a failure told by several shards with the same
    // path, URI and message counts once.
    merged.m_totals.m_nFailed = merged.m_failures.size();
    return true;
}

int RunReportCommand(int argc, char** argv, FILE* out, FILE* messages) {
    CLI::App app{"Merges the reports that the shards of a tileset run wrote into OUT_DIR into one summary.",
                 "gltf2to1 report"};
    std::string outputDir, format = "text";
    app.add_option("folder", outputDir, "the output folder the shards wrote into")->required();
    app.add_option("--report-format", format, "text: the summary line; json: the merged report")
        ->check(CLI::IsMember({"text", "json"}));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& failure) {
        // CLI11 prints its own message here, and its code becomes the exit status, 0 when only the
        // help was asked for.
        return app.exit(failure);
    }
    MergedReport merged;
    std::string error;
    if (!MergeShardReports(outputDir, merged, error)) {
        std::fprintf(messages, "gltf2to1: %s\n", error.c_str());
        return 1;
    }
    // Paths and messages come from the report files, so they go through PrintableText before they
    // reach the messages stream. The JSON output below gets them without that step.
    for (const TileFailure& failure : merged.m_failures) {
        std::fprintf(messages, "gltf2to1: failed: %s: %s\n", PrintableText(failure.m_strPath).c_str(),
                     PrintableText(failure.m_strMessage).c_str());
    }
    for (const FileWarnings& file : merged.m_warnings) {
        for (const std::string& message : file.m_messages)
            std::fprintf(messages, "gltf2to1: warning: %s: %s\n", PrintableText(file.m_strPath).c_str(),
                         PrintableText(message).c_str());
    }
    // The merged JSON has no member for missing shards, so only these lines and the exit status
    // tell of them.
    for (unsigned shard : merged.m_missing) {
        std::fprintf(messages, "gltf2to1: shard %u/%u wrote no report (not run, still running or stopped)\n", shard,
                     merged.m_nShards);
    }
    if (format == "json") {
        // The empty shard text makes ReportJson leave out "shard", as the merged report covers all
        // of them.
        std::fputs(ReportJson(merged.m_totals, "", merged.m_failures, merged.m_warnings).c_str(), out);
    } else {
        std::fprintf(out, "gltf2to1: %s\n", FormatSummary(merged.m_totals).c_str());
    }
    // 0 needs a report from every shard and no failure in any of them. Warnings alone do not
    // change the status.
    return merged.m_missing.empty() && merged.m_totals.m_nFailed == 0 ? 0 : 1;
}
