#!/usr/bin/env node
"use strict";
// Converts each tileset fixture of this folder with the built tool and reads what the output
// names back with CesiumJS's own b3dm, i3dm and pnts parsers (@cesium/engine, tools/node):
//
//   node tests/data/tiles/check_converted.js GLTF2TO1 WORKDIR
//
// Every tileset (gzip-compressed ones expanded as a server would) must be version 1.0 with
// each content under "uri" and "url" alike; every tile, inner tiles of composites too, must
// parse, and every model inside a tile or named by an i3dm must be binary glTF 1.0.

const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const { execFileSync } = require("child_process");
const { parsers, parseAny } = require("./make_tile_fixtures.js");

const [tool, work] = process.argv.slice(2);
const problems = [];

function expanded(file) {
  const bytes = fs.readFileSync(file);
  return bytes[0] === 0x1f && bytes[1] === 0x8b ? zlib.gunzipSync(bytes) : bytes;
}

function glbVersion(bytes) {
  const b = Buffer.from(bytes);
  return b.toString("latin1", 0, 4) === "glTF" ? b.readUInt32LE(4) : 0;
}

function checkTile(p, dir, name, tile) {
  if (tile.inner) return tile.inner.forEach((inner, i) => checkTile(p, dir, `${name}[${i}]`, inner));
  if (tile.magic === "pnts") return;
  const parsed = tile.parsed;
  if (tile.magic === "i3dm" && parsed.gltfFormat === 0) {
    const uri = Buffer.from(parsed.gltf).toString("utf8");
    if (uri !== uri.trimEnd()) problems.push(`${name}: the model URI carries padding`);
    const model = path.join(dir, decodeURIComponent(uri.trimEnd()));
    if (glbVersion(fs.readFileSync(model)) !== 1) problems.push(`${name}: the model it names is not binary glTF 1.0`);
    return;
  }
  if (glbVersion(parsed.gltf) !== 1) problems.push(`${name}: no binary glTF 1.0 inside`);
}

function checkTileset(p, root, relative, seen) {
  if (seen.has(relative)) return;
  seen.add(relative);
  const tileset = JSON.parse(expanded(path.join(root, relative)));
  if (tileset.asset.version !== "1.0") problems.push(`${relative}: asset.version ${tileset.asset.version}`);
  const dir = path.dirname(path.join(root, relative));
  const visit = (tile) => {
    if (tile.content) {
      const { uri, url } = tile.content;
      if (uri !== url) problems.push(`${relative}: content uri ${uri} and url ${url}`);
      const file = path.join(dir, decodeURIComponent(uri));
      if (uri.endsWith(".json")) checkTileset(p, root, path.relative(root, file), seen);
      else {
        try {
          checkTile(p, path.dirname(file), path.relative(root, file), parseAny(p, expanded(file), uri));
        } catch (error) {
          problems.push(`${uri}: ${error.message}`);
        }
      }
    }
    (tile.children || []).forEach(visit);
  };
  visit(tileset.root);
}

async function main() {
  const p = await parsers();
  for (const name of ["city", "instanced", "composite", "gzip", "nested", "rotated"]) {
    const out = path.join(work, name);
    fs.rmSync(out, { recursive: true, force: true });
    execFileSync(tool, [path.join(__dirname, name), "-o", out, "-q"], { stdio: "inherit" });
    checkTileset(p, out, "tileset.json", new Set());
  }
  if (problems.length > 0) {
    console.error(problems.join("\n"));
    process.exit(1);
  }
  console.log("every converted tileset reads back as glTF 1.0 through the viewer's parsers");
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
