#!/usr/bin/env node
"use strict";
// Checks a binary glTF 1.0 model (a .glb, or the model inside a .b3dm) with public tools:
// gltf-pipeline upgrades it to glTF 2.0, then the Khronos glTF validator checks the upgrade.
// Before that, gltf1_checks.js checks what the upgrade would hide (32-bit components, the
// technique, program and shader references).
//
//   node validate_gltf1.js [--verbose] [--report REPORT.json] [--upgraded OUT.glb] MODEL.glb|MODEL.b3dm
//
// Exit status: 0 when neither finds an error, 1 when either finds errors (they are printed),
// 2 when the model cannot be checked: unreadable container, not glTF 1.0, or the upgrade failed.
// --verbose also prints warnings, infos and hints and the upgrade's log; --report writes the
// validator's full report as JSON; --upgraded writes the glTF 2.0 upgrade that was validated.
// The upgrade turns techniques into PBR materials (a uniform such as u_diffuse becomes the base
// colour), so programs and shader texts are not checked here.

const fs = require("fs");
const path = require("path");
const check = require("./gltf_check");
const { checkGltf1 } = require("./gltf1_checks");

const USAGE = "node validate_gltf1.js [--verbose] [--report REPORT.json] [--upgraded OUT.glb] MODEL.glb|MODEL.b3dm";

check.runMain(async () => {
  const options = check.parseArguments(process.argv.slice(2), USAGE);
  const model = check.readModel(options.file);
  if (model.version !== 1) {
    throw new check.InputError(`${options.file} holds binary glTF version ${model.version}, not 1`);
  }
  const gltf1 = checkGltf1(model.glb);
  console.log(`${path.basename(options.file)} (glTF 1.0 checks): ${gltf1.errors.length} errors, ${gltf1.warnings.length} warnings`);
  for (const error of gltf1.errors) {
    console.log(`  error ${error}`);
  }
  for (const warning of gltf1.warnings) {
    console.log(`  warning ${warning}`);
  }
  const upgraded = await check.upgradeToGltf2(model.glb);
  if (options.verbose) {
    for (const message of upgraded.messages) {
      console.log(`  gltf-pipeline: ${message}`);
    }
  }
  if (options.upgradedFile) {
    fs.writeFileSync(options.upgradedFile, upgraded.glb);
  }
  const report = await check.validateGlb(upgraded.glb, path.basename(options.file));
  if (options.reportFile) {
    fs.writeFileSync(options.reportFile, JSON.stringify(report, null, 2));
  }
  const label = `${path.basename(options.file)} (glTF 1.0 ${model.container}, upgraded by gltf-pipeline)`;
  check.printReport(report, label, options.verbose ? 3 : 0);
  return report.issues.numErrors === 0 && gltf1.errors.length === 0 ? 0 : 1;
});
