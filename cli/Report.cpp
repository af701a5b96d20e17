/*
 * Builds the texts that close a run: readable sizes and durations, the one-line summary and the
 * JSON report. Warnings arrive one message at a time and are gathered by file before the report
 * takes them. Paths and messages can hold arbitrary bytes, so they pass through the UTF-8 repair
 * on their way into the JSON. Nothing here keeps state between calls.
 */
#include "cli/Report.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdio>

#include "json/MyJson.h"

namespace {

// The length of the UTF-8 sequence at `at`, or 0 when it is not one (overlong forms,
// surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t value = 0;
    // The lead bytes 0xC0 and 0xC1 could only begin overlong forms of ASCII, and those above 0xF4
    // only values beyond U+10FFFF, so both fall to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // `at` lies inside the text, so the subtraction cannot wrap. A sequence cut off by the end
    // counts as invalid.
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        value = value << 6 | (next & 0x3F);
    }
    // What the lead byte alone cannot tell: E0 80 80 has a valid shape but decodes to 0, which is
    // overlong for three bytes.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))) return 0;
    if (value >= 0xD800 && value <= 0xDFFF) return 0;
    return length;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string FormatBytes(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit, so 2048 TiB is shown as "2048.0 TiB" and the index stays inside the
    // array. 1536 bytes never enter the loop and give "1.5 KiB".
    while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string FormatDuration(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, becomes 0 as negative
    // values do.
    if (!(seconds >= 0)) seconds = 0;
    // 359999 s is 99:59:59. The cap also keeps infinity and huge estimates within what lround can
    // return.
    if (seconds > 359999) seconds = 359999;
    // Rounded before it is split, so 59.6 s gives 1:00 and not 0:60. 3723 s gives 1, 62 % 60 = 2
    // and 3: "1:02:03".
    const long total = static_cast<long>(std::lround(seconds));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

// "; contents: b3dm 3, pnts 1" for the kinds met; empty when none.
std::string ContentsText(const RunTotals& totals) {
    std::string text;
    for (size_t kind = 0; kind < kContentKindCount; ++kind) {
        if (totals.m_contents[kind] == 0) continue;
        text += (text.empty() ? "; contents: " : ", ") + std::string(ContentKindName(static_cast<ContentKind>(kind))) +
                " " + std::to_string(totals.m_contents[kind]);
    }
    return text;
}

std::string FormatSummary(const RunTotals& totals) {
    return "converted " + Plural(totals.m_nConverted, "tile", "tiles") + ", copied " +
           Plural(totals.m_nCopied, "file", "files") + ", wrote " + Plural(totals.m_nTilesets, "tileset", "tilesets") +
           ", " + std::to_string(totals.m_nFailed) + " failed; " + FormatBytes(totals.m_nBytesIn) + " in, " +
           FormatBytes(totals.m_nBytesOut) + " out; " + FormatDuration(totals.m_dSeconds) + ContentsText(totals);
}

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, as the next may start a valid sequence: in C3 41 the first
            // byte is replaced and the "A" is kept.
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::vector<FileWarnings> GroupWarnings(const std::vector<TileFailure>& warnings) {
    // The map's order sorts the files by path.
    std::map<std::string, FileWarnings> byPath;
    for (const TileFailure& warning : warnings) {
        FileWarnings& file = byPath[warning.m_strPath];
        file.m_strPath = warning.m_strPath;
        // A linear search keeps the messages in the order they came, where a set would reorder
        // them.
        if (std::find(file.m_messages.begin(), file.m_messages.end(), warning.m_strMessage) == file.m_messages.end())
            file.m_messages.push_back(warning.m_strMessage);
    }
    std::vector<FileWarnings> grouped;
    grouped.reserve(byPath.size());
    for (auto& file : byPath) grouped.push_back(std::move(file.second));
    return grouped;
}

std::string ReportJson(const RunTotals& totals, const std::string& shard, const std::vector<TileFailure>& failures,
                       const std::vector<FileWarnings>& warnings) {
    CMyJsonObj report;
    report.AddItem("converted", static_cast<int64_t>(totals.m_nConverted));
    report.AddItem("copied", static_cast<int64_t>(totals.m_nCopied));
    report.AddItem("tilesets", static_cast<int64_t>(totals.m_nTilesets));
    report.AddItem("failed", static_cast<int64_t>(totals.m_nFailed));
    report.AddItem("bytesIn", static_cast<int64_t>(totals.m_nBytesIn));
    report.AddItem("bytesOut", static_cast<int64_t>(totals.m_nBytesOut));
    // Rounded to milliseconds: 12.34567 is written as 12.346.
    report.AddItem("seconds", std::round(totals.m_dSeconds * 1000) / 1000);
    if (!shard.empty()) report.AddItem("shard", shard);
    CMyJsonObj* contents = new CMyJsonObj();
    // Kinds with a count of zero are written too, unlike in the summary line, so a reader finds
    // the same keys in every report.
    for (size_t kind = 0; kind < kContentKindCount; ++kind) {
        // A gzip stream is counted by what it holds.
        if (static_cast<ContentKind>(kind) == ContentKind::Gzip) continue;
        contents->AddItem(ContentKindName(static_cast<ContentKind>(kind)), static_cast<int64_t>(totals.m_contents[kind]));
    }
    report.AddItem("contents", contents);
    CMyJsonValue* list = CMyJsonValue::NewArray();
    // Attached while still empty and filled below through the same pointer, so this relies on
    // AddItem keeping that very array. The warnings and their messages are built the same way.
    report.AddItem("failures", list);
    for (const TileFailure& failure : failures) {
        CMyJsonObj* entry = new CMyJsonObj();
        entry->AddItem("path", ValidUtf8(failure.m_strPath));
        if (!failure.m_strUri.empty()) entry->AddItem("uri", ValidUtf8(failure.m_strUri));
        entry->AddItem("message", ValidUtf8(failure.m_strMessage));
        list->AddValueToArr(new CMyJsonValue(entry), -1);
    }
    CMyJsonValue* files = CMyJsonValue::NewArray();
    report.AddItem("warnings", files);
    for (const FileWarnings& file : warnings) {
        CMyJsonObj* entry = new CMyJsonObj();
        entry->AddItem("path", ValidUtf8(file.m_strPath));
        CMyJsonValue* messages = CMyJsonValue::NewArray();
        entry->AddItem("messages", messages);
        for (const std::string& message : file.m_messages) messages->AddValueToArr(new CMyJsonValue(ValidUtf8(message)), -1);
        files->AddValueToArr(new CMyJsonValue(entry), -1);
    }
    std::string text;
    report.CreateJson(true, text);
    text += '\n';
    return text;
}
