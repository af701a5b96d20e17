#!/usr/bin/env node
// Converts the tileset fixtures (tests/data/tiles) with the built tool and draws each in
// CesiumJS through a copy of the real-client harness (tileset-probe.mjs beside this file):
// the original in the current release, the converted tileset in the current release and in
// the legacy releases installed in the harness. Files that are gzip streams are served with
// Content-Encoding: gzip, as the servers that keep them compressed do.
//
//   node tools/realclient/check-tilesets.mjs --harness HARNESS --tool build/cli/gltf2to1 WORKDIR
//        [--cesium 1.35.2 --cesium 1.96.0] [--only NAME,...]
//
// Each converted run must draw the original's triangles, at the same place (90 % of its
// silhouette and of the original's within a pixel of the other, no side of the box around it more than 2 % of
// the picture's width away), and pick the same features (batch id and batch table
// properties). Colours and shading are not compared: the legacy releases run the tile's own
// shaders, which light nothing and cull no faces, the current one does not run them. Prints one line
// per run and a JSON summary; pictures go to WORKDIR/png. Exit status 1 when a run fails.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, "..", "..", "tests", "data", "tiles");
const args = process.argv.slice(2);
const o = { cesium: [], rest: [] };
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--harness") o.harness = path.resolve(args[++i]);
  else if (args[i] === "--tool") o.tool = path.resolve(args[++i]);
  else if (args[i] === "--cesium") o.cesium.push(args[++i]);
  else if (args[i] === "--only") o.only = args[++i].split(",");
  else o.rest.push(args[i]);
}
if (!o.harness || !o.tool || o.rest.length !== 1) {
  console.error("usage: node check-tilesets.mjs --harness HARNESS --tool GLTF2TO1 WORKDIR [--cesium V]... [--only NAME,...]");
  process.exit(2);
}
if (o.cesium.length === 0) o.cesium = ["1.35.2", "1.96.0"];
const work = path.resolve(o.rest[0]);
const names = o.only || fs.readdirSync(fixtures).filter((n) => fs.existsSync(path.join(fixtures, n, "tileset.json"))).sort();

function probe(dir, png, extra) {
  const command = [path.join(here, "tileset-probe.mjs"), "--harness", o.harness, dir, png, "--gzip-encoding", "--pick", "24", ...extra];
  let text;
  try {
    text = execFileSync(process.execPath, command, { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
  } catch (error) {
    text = String(error.stdout || "");
  }
  const line = text.trim().split("\n").pop();
  try {
    return JSON.parse(line);
  } catch {
    return { errors: [`no summary: ${line}`] };
  }
}

const pickedKeys = (run) => (run.picked ? run.picked.features.map((f) => JSON.stringify([f.batchId, f.properties])).sort() : []);

function judge(original, run) {
  const problems = [];
  if (!run.tilesLoaded || (run.failed || []).length || (run.errors || []).length) problems.push(`not loaded: ${[...(run.failed || []), ...(run.errors || [])].join("; ")}`);
  if (run.triangles !== original.triangles) problems.push(`${run.triangles} triangles, the original ${original.triangles}`);
  if (!(run.silhouetteMatch >= 0.9)) problems.push(`silhouette match ${run.silhouetteMatch}`);
  if (!(run.boxShiftPixels <= 0.02 * (run.canvas ? run.canvas[0] : 640))) problems.push(`a side of the silhouette's box ${run.boxShiftPixels} px away`);
  const [a, b] = [pickedKeys(original), pickedKeys(run)];
  if (JSON.stringify(a) !== JSON.stringify(b)) problems.push(`picked ${b.length} features, the original ${a.length}`);
  return problems;
}

fs.mkdirSync(path.join(work, "png"), { recursive: true });
const rows = [];
let failures = 0;
for (const name of names) {
  const converted = path.join(work, "converted", name);
  fs.rmSync(converted, { recursive: true, force: true });
  execFileSync(o.tool, [path.join(fixtures, name), "-o", converted, "-q"], { stdio: "inherit" });
  const reference = path.join(work, "png", `${name}.original.png`);
  const original = probe(path.join(fixtures, name), reference, []);
  const originalLine = { fixture: name, viewer: "current", tileset: "original", triangles: original.triangles, coverage: original.coverage, picked: pickedKeys(original).length, problems: original.tilesLoaded ? [] : ["original not loaded"] };
  rows.push(originalLine);
  if (originalLine.problems.length) failures++;
  for (const cesium of ["current", ...o.cesium]) {
    const png = path.join(work, "png", `${name}.converted.${cesium}.png`);
    const run = probe(converted, png, [...(cesium === "current" ? [] : ["--cesium", cesium]), "--ref", reference]);
    const problems = judge(original, run);
    if (problems.length) failures++;
    rows.push({ fixture: name, viewer: cesium, tileset: "converted", triangles: run.triangles, coverage: run.coverage, silhouetteIoU: run.silhouetteIoU, silhouetteMatch: run.silhouetteMatch, centreShiftPixels: run.centreShiftPixels, boxShiftPixels: run.boxShiftPixels, picked: pickedKeys(run).length, pickedNames: run.picked ? run.picked.features.map((f) => f.properties.name ?? f.batchId) : [], gzipEncoded: run.served ? run.served.gzipEncoded.length : 0, problems });
  }
}
for (const row of rows) {
  const place = row.tileset === "converted" ? ` IoU ${row.silhouetteIoU} match ${row.silhouetteMatch} centre ${row.centreShiftPixels}px box ${row.boxShiftPixels}px` : "";
  console.log(`${row.problems.length ? "FAIL" : "ok  "} ${row.fixture.padEnd(10)} ${row.tileset.padEnd(9)} ${row.viewer.padEnd(7)} triangles ${row.triangles} coverage ${row.coverage}${place} picked ${row.picked}${row.problems.length ? " -- " + row.problems.join("; ") : ""}`);
}
console.log(JSON.stringify({ tool: "check-tilesets", runs: rows.length, failures, rows }));
process.exit(failures ? 1 : 0);
