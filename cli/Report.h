// The end of a tileset run: the summary line and the JSON report of failed tiles.
#ifndef GLTF2TO1_CLI_REPORT_H
#define GLTF2TO1_CLI_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/ContentKind.h"
#include "tileset/Tileset.h"

struct RunTotals {
    uint64_t m_nConverted = 0;  // tiles converted
    uint64_t m_nCopied = 0;     // other files copied unchanged
    uint64_t m_nTilesets = 0;   // tileset JSON files written
    uint64_t m_nFailed = 0;
    uint64_t m_nBytesIn = 0;
    uint64_t m_nBytesOut = 0;
    double m_dSeconds = 0;
    // Contents written, by kind (ContentKind; a gzip-compressed content by what it holds).
    uint64_t m_contents[kContentKindCount] = {};
};

// "1,000 bytes" style sizes: "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string FormatBytes(uint64_t bytes);

// "0:07", "12:34", "1:02:03".
std::string FormatDuration(double seconds);

// One line: "converted 998 tiles, copied 12 files, wrote 3 tilesets, 2 failed; 12.3 MiB in,
// 10.1 MiB out; 0:03", then the contents by kind when there are any: "; contents: b3dm 990,
// i3dm 8, pnts 12".
std::string FormatSummary(const RunTotals& totals);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so that a report
// stays valid JSON text for any file name or message.
std::string ValidUtf8(const std::string& text);

// What the run left out of one file (a tile's model, a tileset's metadata): told as warnings.
struct FileWarnings {
    std::string m_strPath;                // relative to the tileset root, "/"-separated
    std::vector<std::string> m_messages;  // each once, in the order first told
};

// `warnings` (one message each) gathered by file, the files sorted by path: the same list
// whatever order the threads, or the shards, told them in.
std::vector<FileWarnings> GroupWarnings(const std::vector<TileFailure>& warnings);

// The report: the totals, the shard ("I/N", omitted when empty) and "failures", an array of
// {"path", "uri" (when set), "message"}, "warnings", an array of {"path", "messages"} (the
// files with warnings), and "contents", the contents by kind (b3dm, i3dm, cmpt, glb, gltf,
// pnts, other; zeros included), indented, every text valid UTF-8.
std::string ReportJson(const RunTotals& totals, const std::string& shard, const std::vector<TileFailure>& failures,
                       const std::vector<FileWarnings>& warnings = {});

#endif
