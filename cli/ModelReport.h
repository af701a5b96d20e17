// The report of a single model for programs (--report-format json): the shape of a tileset's
// report, so that a pipeline reads both alike.
#ifndef GLTF2TO1_CLI_MODELREPORT_H
#define GLTF2TO1_CLI_MODELREPORT_H

#include <string>

#include "cli/Convert.h"

// {"converted": 1 or 0, "failed": 0 or 1, "bytesIn", "bytesOut", "seconds", "input",
//  "output" (once chosen), "format" ("glb" or "b3dm", once chosen), "failures": [] or
//  [{"path": the input, "message"}]}, indented, every text valid UTF-8.
std::string ModelReportJson(const std::string& input, bool converted, const ModelFileOutcome& outcome,
                            const std::string& error, double seconds);

#endif
