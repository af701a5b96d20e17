// The command line as the tool reads it: one struct for every option, parsed by CLI11.
#ifndef GLTF2TO1_CLI_OPTIONS_H
#define GLTF2TO1_CLI_OPTIONS_H

#include <string>

#include "cli/Convert.h"
#include "cli/Tileset.h"

struct CommandLine {
    std::string m_strInput;
    std::string m_strOutput;
    std::string m_strFormat;      // model: "glb", "b3dm" or empty
    std::string m_strJsonOutput;  // model: empty for none
    std::string m_strPrefix;
    bool m_bHasPrefix = false;
    std::string m_strShard;       // tileset: "I/N", "auto/N" or empty
    std::string m_strReportFormat = "text";  // "text" or "json": the report on stdout too
    bool m_bJsonProgress = false; // tileset: progress as JSON lines on stderr when it is no terminal
    unsigned m_nJobs = 0;         // tileset: 0 for one per core
    uint64_t m_nMaxImplicitTiles = kDefaultMaxImplicitTiles;  // tileset
    bool m_bForce = false;
    bool m_bInPlace = false;
    bool m_bEmbedImages = false;
    bool m_bKeepExternalImages = false;
    std::string m_strShading = "unlit";  // "unlit" or "lit"
    std::string m_strFeatureIdSet;  // both: the label of the feature id set giving the batch ids
    bool m_bTilesetOnly = false;
    bool m_bQuiet = false;
    // The options given that only one kind of input takes, for the refusal that names them.
    std::string m_strModelOnlyGiven;    // "--format" or "--json"
    std::string m_strTilesetOnlyGiven;  // "--jobs", "--shard", "--tileset-only", "--progress-format" or "--max-implicit-tiles"
};

// Parses the arguments into `options`. False when the run ends here: `status` is then CLI11's
// exit code (0 for --help and --version, 105 to 109 for usage errors) after its message.
bool ParseCommandLine(int argc, char** argv, CommandLine& options, int& status);

// The commands the two kinds of input run.
ModelFileCommand ModelCommandOf(const CommandLine& options);
TilesetCommand TilesetCommandOf(const CommandLine& options);

#endif
