// Whole tilesets through the command line: the plan of tileset/ over the real folder, run on
// a pool of threads into an output folder.
#ifndef GLTF2TO1_CLI_TILESET_H
#define GLTF2TO1_CLI_TILESET_H

#include <cstdio>
#include <string>

#include "cli/Report.h"
#include "cli/TilesetFolder.h"
#include "tileset/Tileset.h"

inline const char* const kReportFileName = "gltf2to1-report.json";

struct TilesetCommand {
    std::string m_strInput;      // a tileset JSON file, or a folder holding tileset.json
    std::string m_strOutputDir;
    unsigned m_nJobs = 0;        // 0: one per core
    TilesetOptions m_options;    // how the newer forms become 3D Tiles 1.0
    unsigned m_nShardIndex = 0;  // this run converts the tiles i with i % count == index
    unsigned m_nShardCount = 1;
    bool m_bTilesetOnly = false;
    bool m_bForce = false;
    bool m_bInPlace = false;
    bool m_bEmbedImages = false;   // else the images stay files, copied with the tree
    bool m_bLitShading = false;
    std::string m_strFeatureIdSet;  // the label of the feature id set giving the batch ids
    bool m_bQuiet = false;
    bool m_bJsonProgress = false;   // progress and messages as JSON lines when `messages` is no terminal
    FILE* m_pReportCopy = nullptr;  // also gets the report's JSON text (stdout for --report-format json)
    std::string m_strPrefix;
    bool m_bHasPrefix = false;   // without: each tile's path relative to the tileset root
};

// Runs the command: plans, refuses outputs that exist (unless forced) or that are inputs
// (unless in place), converts and copies on `m_nJobs` threads with progress on `messages`,
// writes the tileset files, the summary and the report into the output folder. One failing
// tile never stops the others. Returns the exit status: 0 when everything succeeded, 1
// otherwise.
int RunTileset(const TilesetCommand& command, FILE* messages);

#endif
