#!/usr/bin/env node
"use strict";
// Checks a binary glTF 2.0 model (a .glb, or the model inside a .b3dm) with the Khronos glTF
// validator, as is: used to prove that the test fixtures are valid inputs.
//
//   node validate_gltf2.js [--verbose] [--report REPORT.json] MODEL.glb|MODEL.b3dm
//
// Exit status: 0 when the validator finds no error, 1 when it finds errors (they are printed),
// 2 when the model cannot be checked (unreadable container or not glTF 2.0).

const fs = require("fs");
const path = require("path");
const check = require("./gltf_check");

const USAGE = "node validate_gltf2.js [--verbose] [--report REPORT.json] MODEL.glb|MODEL.b3dm";

check.runMain(async () => {
  const options = check.parseArguments(process.argv.slice(2), USAGE);
  const model = check.readModel(options.file);
  if (model.version !== 2) {
    throw new check.InputError(`${options.file} holds binary glTF version ${model.version}, not 2`);
  }
  const report = await check.validateGlb(model.glb, path.basename(options.file));
  if (options.reportFile) {
    fs.writeFileSync(options.reportFile, JSON.stringify(report, null, 2));
  }
  check.printReport(report, `${path.basename(options.file)} (glTF 2.0 ${model.container})`, options.verbose ? 3 : 0);
  return report.issues.numErrors === 0 ? 0 : 1;
});
