#!/usr/bin/env node
"use strict";
// Writes the tileset fixtures of every 3D Tiles 1.0 content kind into tests/data/tiles:
//
//   node tests/data/tiles/make_tile_fixtures.js [OUTDIR]      (OUTDIR defaults to this folder)
//
//   city/       four b3dm buildings (two boxes each, one feature per box) whose feature
//               tables place them with RTC_CENTER at Earth-centred coordinates
//   instanced/  an i3dm with its model embedded, and two i3dm naming one model (tree.glb) by
//               URI; RTC_CENTER and per-instance positions, batch ids and a batch table
//   composite/  a cmpt holding a b3dm, an i3dm and a nested cmpt with another b3dm; a .gltf
//               content with its buffer and image beside it; a pnts point cloud
//   gzip/       the tileset, an external tileset and one tile stored gzip-compressed
//   nested/     i3dm naming one model by URI from inside composites and gzip streams
//   rotated/    two b3dm placed by RTC_CENTER under a root whose transform rotates (east-north-up)
//
// The models are written by glTF-Transform (@gltf-transform/core, from tools/node); the
// containers are laid out here and then read back by CesiumJS's own b3dm, i3dm and pnts
// parsers (@cesium/engine), which must find in each the tables and the model put in, every
// inner tile of a composite too. The same tool versions give the same bytes.

const fs = require("fs");
const path = require("path");
const zlib = require("zlib");

const nodeModules = path.join(__dirname, "..", "..", "..", "tools", "node", "node_modules");
const { Document, NodeIO } = require(path.join(nodeModules, "@gltf-transform", "core"));

const outDir = path.resolve(process.argv[2] || __dirname);

// ---------------------------------------------------------------------------------------------
// Models.

// Axis-aligned boxes (24 vertices each, own normals), box i with _BATCHID i when `batchIds`.
function boxes(doc, buffer, list, batchIds, colour) {
  const positions = [], normals = [], ids = [], indices = [];
  const faces = [[0, 1], [0, -1], [1, 1], [1, -1], [2, 1], [2, -1]];
  list.forEach(([cx, cy, cz, sx, sy, sz], box) => {
    for (const [axis, sign] of faces) {
      const u = (axis + 1) % 3, v = (axis + 2) % 3;
      const base = positions.length / 3;
      for (const [a, b] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
        const p = [0, 0, 0];
        p[axis] = sign;
        p[u] = a;
        p[v] = b;
        positions.push(cx + p[0] * sx / 2, cy + p[1] * sy / 2, cz + p[2] * sz / 2);
        const n = [0, 0, 0];
        n[axis] = sign;
        normals.push(...n);
        ids.push(box);
      }
      indices.push(...(sign > 0 ? [base, base + 1, base + 2, base, base + 2, base + 3] : [base, base + 2, base + 1, base, base + 3, base + 2]));
    }
  });
  const accessor = (name, type, array) => doc.createAccessor(name).setType(type).setArray(array).setBuffer(buffer);
  const prim = doc
    .createPrimitive()
    .setAttribute("POSITION", accessor("position", "VEC3", new Float32Array(positions)))
    .setAttribute("NORMAL", accessor("normal", "VEC3", new Float32Array(normals)))
    .setIndices(accessor("indices", "SCALAR", new Uint16Array(indices)));
  if (batchIds) prim.setAttribute("_BATCHID", accessor("batchId", "SCALAR", new Float32Array(ids)));
  prim.setMaterial(doc.createMaterial("walls").setBaseColorFactor(colour).setMetallicFactor(0).setRoughnessFactor(1));
  const mesh = doc.createMesh("boxes").addPrimitive(prim);
  doc.createScene("scene").addChild(doc.createNode("boxes").setMesh(mesh));
}

async function boxesGlb(list, { batchIds = true, colour = [0.8, 0.7, 0.5, 1] } = {}) {
  const doc = new Document();
  boxes(doc, doc.createBuffer("body"), list, batchIds, colour);
  return Buffer.from(await new NodeIO().writeBinary(doc));
}

// ---------------------------------------------------------------------------------------------
// Containers.

function padded(bytes, multiple, fill) {
  const rest = (multiple - (bytes.length % multiple)) % multiple;
  return Buffer.concat([bytes, Buffer.alloc(rest, fill)]);
}

const json = (object) => Buffer.from(JSON.stringify(object), "utf8");

// The four tables behind a header of `headerLength` bytes, each section ending at a multiple of 8.
function tableSections(headerLength, featureJson, featureBinary, batchJson, batchBinary) {
  const sections = [];
  let at = headerLength;
  for (const [bytes, fill] of [[featureJson, 0x20], [featureBinary, 0], [batchJson, 0x20], [batchBinary, 0]]) {
    const end = Math.ceil((at + bytes.length) / 8) * 8;
    sections.push(Buffer.concat([bytes, Buffer.alloc(end - at - bytes.length, fill)]));
    at = end;
  }
  return sections;
}

function tile(magic, headerLength, extra, sections, body) {
  const header = Buffer.alloc(headerLength);
  header.write(magic, 0, "latin1");
  header.writeUInt32LE(1, 4);
  const total = headerLength + sections.reduce((sum, s) => sum + s.length, 0) + body.length;
  header.writeUInt32LE(total, 8);
  sections.forEach((s, i) => header.writeUInt32LE(s.length, 12 + 4 * i));
  extra.forEach((value, i) => header.writeUInt32LE(value, 28 + 4 * i));
  return Buffer.concat([header, ...sections, body]);
}

function b3dm(glb, featureTable, batchTable) {
  return tile("b3dm", 28, [], tableSections(28, json(featureTable), Buffer.alloc(0), json(batchTable), Buffer.alloc(0)), padded(glb, 8, 0));
}

// Instances at `positions` (relative to RTC_CENTER), batch id i each, named in the batch table.
function i3dm(gltfFormat, model, rtcCenter, positions) {
  const binary = Buffer.alloc(positions.length * 12 + positions.length * 2);
  positions.forEach((p, i) => p.forEach((v, c) => binary.writeFloatLE(v, i * 12 + c * 4)));
  positions.forEach((_, i) => binary.writeUInt16LE(i, positions.length * 12 + i * 2));
  const featureTable = {
    INSTANCES_LENGTH: positions.length,
    RTC_CENTER: rtcCenter,
    EAST_NORTH_UP: true,
    POSITION: { byteOffset: 0 },
    BATCH_ID: { byteOffset: positions.length * 12, componentType: "UNSIGNED_SHORT" },
  };
  const batchTable = { name: positions.map((_, i) => `tree ${i}`) };
  const body = gltfFormat === 1 ? padded(model, 8, 0) : padded(Buffer.from(model, "utf8"), 8, 0x20);
  return tile("i3dm", 32, [gltfFormat], tableSections(32, json(featureTable), binary, json(batchTable), Buffer.alloc(0)), body);
}

function cmpt(tiles) {
  const header = Buffer.alloc(16);
  header.write("cmpt", 0, "latin1");
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(16 + tiles.reduce((sum, t) => sum + t.length, 0), 8);
  header.writeUInt32LE(tiles.length, 12);
  return Buffer.concat([header, ...tiles]);
}

// Eight coloured points around the origin, RTC_CENTER at `center`.
function pnts(center) {
  const count = 8;
  const binary = Buffer.alloc(count * 12 + count * 3 + 4);
  for (let i = 0; i < count; ++i) {
    [(i & 1) * 4 - 2, ((i >> 1) & 1) * 4 - 2, ((i >> 2) & 1) * 4 - 2].forEach((v, c) => binary.writeFloatLE(v, i * 12 + c * 4));
    [255, (i * 32) & 255, 64].forEach((v, c) => (binary[count * 12 + i * 3 + c] = v));
  }
  const featureTable = { POINTS_LENGTH: count, RTC_CENTER: center, POSITION: { byteOffset: 0 }, RGB: { byteOffset: count * 12 } };
  return tile("pnts", 28, [], tableSections(28, json(featureTable), binary, Buffer.alloc(0), Buffer.alloc(0)), Buffer.alloc(0));
}

// ---------------------------------------------------------------------------------------------
// Places: Earth-centred coordinates of a longitude, latitude and height (WGS84).

function ecef(lonDeg, latDeg, height) {
  const a = 6378137, e2 = 6.69437999014e-3;
  const lon = (lonDeg * Math.PI) / 180, lat = (latDeg * Math.PI) / 180;
  const n = a / Math.sqrt(1 - e2 * Math.sin(lat) ** 2);
  return [(n + height) * Math.cos(lat) * Math.cos(lon), (n + height) * Math.cos(lat) * Math.sin(lon), (n * (1 - e2) + height) * Math.sin(lat)];
}

const round = (values) => values.map((v) => Math.round(v * 1000) / 1000);

function tileset(children, { sphere, geometricError = 100 }) {
  return JSON.stringify(
    { asset: { version: "1.0" }, geometricError, root: { boundingVolume: { sphere }, geometricError, refine: "ADD", children } },
    null,
    2,
  ) + "\n";
}

const child = (uri, sphere) => ({ boundingVolume: { sphere }, geometricError: 0, content: { uri } });

// ---------------------------------------------------------------------------------------------
// The check: CesiumJS's parsers must find what was put in.

async function parsers() {
  const scene = path.join(nodeModules, "@cesium", "engine", "Source", "Scene");
  const load = async (name) => (await import(path.join(scene, name + ".js"))).default;
  return { b3dm: await load("B3dmParser"), i3dm: await load("I3dmParser"), pnts: await load("PntsParser") };
}

function parseAny(p, bytes, name) {
  const copy = new Uint8Array(bytes).buffer;
  const magic = Buffer.from(bytes).toString("latin1", 0, 4);
  if (magic === "cmpt") {
    const view = Buffer.from(bytes);
    if (view.readUInt32LE(8) !== view.length) throw new Error(`${name}: cmpt byteLength`);
    const inner = [];
    let at = 16;
    for (let i = 0; i < view.readUInt32LE(12); ++i) {
      const length = view.readUInt32LE(at + 8);
      inner.push(parseAny(p, view.subarray(at, at + length), `${name}[${i}]`));
      at += length;
    }
    if (at !== view.length) throw new Error(`${name}: inner tiles end at ${at} of ${view.length}`);
    return { magic, inner };
  }
  const parsed = { b3dm: p.b3dm, i3dm: p.i3dm, pnts: p.pnts }[magic].parse(copy);
  return { magic, parsed };
}

function expectModel(parsed, name, version = 2) {
  const gltf = Buffer.from(parsed.gltf);
  if (gltf.toString("latin1", 0, 4) !== "glTF" || gltf.readUInt32LE(4) !== version) throw new Error(`${name}: no glTF ${version} inside`);
}

// ---------------------------------------------------------------------------------------------

async function main() {
  const p = await parsers();
  const write = (name, bytes) => {
    fs.mkdirSync(path.dirname(path.join(outDir, name)), { recursive: true });
    fs.writeFileSync(path.join(outDir, name), bytes);
  };

  // A city block: four buildings 60 m apart along the local east and north, each a b3dm with
  // a house and a tower (two features) and its own RTC_CENTER.
  const base = [-75.612, 40.042];
  const metresPerDegree = 111320;
  const cityCenters = [[0, 0], [60, 0], [0, 60], [60, 60]].map(([east, north]) =>
    round(ecef(base[0] + east / (metresPerDegree * Math.cos((base[1] * Math.PI) / 180)), base[1] + north / metresPerDegree, 10)));
  const citySphere = [...round(ecef(base[0] + 30 / (metresPerDegree * 0.765), base[1] + 30 / metresPerDegree, 20)), 90];
  const cityChildren = [];
  for (let i = 0; i < 4; ++i) {
    const glb = await boxesGlb([[0, 5, 0, 16, 10, 16], [6, 15, 6, 6, 30, 6]], { colour: [0.9 - i * 0.15, 0.6, 0.3 + i * 0.15, 1] });
    const bytes = b3dm(glb, { BATCH_LENGTH: 2, RTC_CENTER: cityCenters[i] }, { name: [`house ${i}`, `tower ${i}`], height: [10, 30] });
    const parsed = parseAny(p, bytes, `building${i}.b3dm`).parsed;
    if (parsed.featureTableJson.BATCH_LENGTH !== 2 || JSON.stringify(parsed.featureTableJson.RTC_CENTER) !== JSON.stringify(cityCenters[i]))
      throw new Error(`building${i}.b3dm: feature table`);
    expectModel(parsed, `building${i}.b3dm`);
    write(`city/building${i}.b3dm`, bytes);
    cityChildren.push(child(`building${i}.b3dm`, [...cityCenters[i], 40]));
  }
  write("city/tileset.json", tileset(cityChildren, { sphere: citySphere }));

  // Trees: one model embedded, one model named by two tiles.
  const treeCenter = round(ecef(base[0], base[1] + 0.002, 0));
  const treeSphere = [...treeCenter, 80];
  const tree = await boxesGlb([[0, 4, 0, 1, 8, 1], [0, 10, 0, 5, 5, 5]], { batchIds: false, colour: [0.2, 0.6, 0.2, 1] });
  write("instanced/tree.glb", tree);
  const rows = (y) => [[-30, y, 0], [-10, y, 0], [10, y, 0], [30, y, 0]];
  const embedded = i3dm(1, tree, treeCenter, rows(-20));
  const byUriA = i3dm(0, "tree.glb", treeCenter, rows(0));
  const byUriB = i3dm(0, "./tree.glb", treeCenter, rows(20));
  for (const [name, bytes, format] of [["embedded.i3dm", embedded, 1], ["by_uri_a.i3dm", byUriA, 0], ["by_uri_b.i3dm", byUriB, 0]]) {
    const parsed = parseAny(p, bytes, name).parsed;
    if (parsed.gltfFormat !== format || parsed.featureTableJson.INSTANCES_LENGTH !== 4) throw new Error(`${name}: feature table`);
    if (format === 1) expectModel(parsed, name);
    write(`instanced/${name}`, bytes);
  }
  write("instanced/tileset.json", tileset(["embedded.i3dm", "by_uri_a.i3dm", "by_uri_b.i3dm"].map((u) => child(u, treeSphere)), { sphere: treeSphere }));

  // A composite of every kind it may hold, a .gltf content and a point cloud.
  const compCenter = round(ecef(base[0] + 0.003, base[1], 0));
  const compSphere = [...compCenter, 120];
  const house = await boxesGlb([[0, 5, 0, 12, 10, 12]]);
  const inner = b3dm(house, { BATCH_LENGTH: 1, RTC_CENTER: compCenter }, { name: ["composite house"] });
  const shed = await boxesGlb([[25, 2, 0, 4, 4, 4]]);
  const nested = cmpt([b3dm(shed, { BATCH_LENGTH: 1, RTC_CENTER: compCenter }, { name: ["nested shed"] })]);
  const composite = cmpt([inner, i3dm(1, tree, compCenter, [[-25, 20, 0], [-25, -20, 0]]), nested]);
  const parsedComposite = parseAny(p, composite, "composite.cmpt");
  if (parsedComposite.inner.map((t) => t.magic).join() !== "b3dm,i3dm,cmpt") throw new Error("composite.cmpt: inner tiles");
  write("composite/composite.cmpt", composite);
  const gltfDoc = new Document();
  const gltfBuffer = gltfDoc.createBuffer("body").setURI("kiosk.bin");
  boxes(gltfDoc, gltfBuffer, [[0, 1.5, -30, 3, 3, 3]], true, [0.9, 0.2, 0.2, 1]);
  const gltfFiles = await new NodeIO().writeJSON(gltfDoc);
  write("composite/kiosk.gltf", JSON.stringify(gltfFiles.json, null, 2) + "\n");
  write("composite/kiosk.bin", Buffer.from(gltfFiles.resources["kiosk.bin"]));
  const points = pnts(compCenter);
  parseAny(p, points, "points.pnts");
  write("composite/points.pnts", points);
  const compositeTileset = JSON.parse(tileset(["composite.cmpt", "points.pnts"].map((u) => child(u, compSphere)), { sphere: compSphere }));
  // The .gltf content sits in a tile of its own, placed where the composite is.
  const [cx, cy, cz] = compCenter;
  compositeTileset.root.children.push({
    boundingVolume: { sphere: [0, 0, 0, 40] }, geometricError: 0,
    transform: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, cx, cy, cz, 1],
    content: { uri: "kiosk.gltf" },
  });
  compositeTileset.asset.version = "1.1";
  write("composite/tileset.json", JSON.stringify(compositeTileset, null, 2) + "\n");

  const gz = (bytes) => zlib.gzipSync(bytes, { level: 9, mtime: 0 });

  // Instanced tiles naming one model (tree.glb, glTF 2.0) by URI from inside a composite, a
  // composite nested in it, a gzip-compressed i3dm and, one folder down, a gzip-compressed
  // composite.
  const nestedCenter = round(ecef(base[0], base[1] - 0.002, 0));
  const nestedSphere = [...nestedCenter, 80];
  write("nested/tree.glb", tree);
  const nestedShed = await boxesGlb([[0, 2, -40, 6, 4, 6]]);
  const nestedFiles = {
    "composite.cmpt": cmpt([
      i3dm(0, "tree.glb", nestedCenter, rows(-20)),
      cmpt([i3dm(0, "./tree.glb", nestedCenter, rows(0)), b3dm(nestedShed, { BATCH_LENGTH: 1, RTC_CENTER: nestedCenter }, { name: ["shed"] })]),
    ]),
    "packed.i3dm": gz(i3dm(0, "tree.glb", nestedCenter, rows(20))),
    "sub/packed.cmpt": gz(cmpt([i3dm(0, "../tree.glb", nestedCenter, rows(40))])),
  };
  const nestedKinds = { "composite.cmpt": "i3dm:tree.glb,i3dm:./tree.glb,b3dm", "packed.i3dm": "i3dm:tree.glb", "sub/packed.cmpt": "i3dm:../tree.glb" };
  const flatten = (tile) => (tile.inner ? tile.inner.flatMap(flatten) : [tile]);
  for (const [name, bytes] of Object.entries(nestedFiles)) {
    const parsed = parseAny(p, name === "composite.cmpt" ? bytes : zlib.gunzipSync(bytes), name);
    const kinds = flatten(parsed).map((t) => (t.magic === "i3dm" && t.parsed.gltfFormat === 0 ? `i3dm:${Buffer.from(t.parsed.gltf).toString("utf8").trimEnd()}` : t.magic));
    if (kinds.join() !== nestedKinds[name]) throw new Error(`nested/${name}: inner tiles ${kinds.join()}`);
    write(`nested/${name}`, bytes);
  }
  write("nested/tileset.json", tileset(Object.keys(nestedFiles).map((u) => child(u, nestedSphere)), { sphere: nestedSphere }));

  // A block under a rotated tile transform, as real city tilesets place theirs: the root's
  // transform is the east-north-up frame at a place, each building's RTC_CENTER a local offset
  // in that frame.
  const enuOrigin = ecef(base[0] + 0.006, base[1] + 0.003, 0);
  const [lon, lat] = [((base[0] + 0.006) * Math.PI) / 180, ((base[1] + 0.003) * Math.PI) / 180];
  const east = [-Math.sin(lon), Math.cos(lon), 0];
  const north = [-Math.sin(lat) * Math.cos(lon), -Math.sin(lat) * Math.sin(lon), Math.cos(lat)];
  const up = [Math.cos(lat) * Math.cos(lon), Math.cos(lat) * Math.sin(lon), Math.sin(lat)];
  const enu = [...east, 0, ...north, 0, ...up, 0, ...enuOrigin, 1].map((v) => Math.round(v * 1e9) / 1e9);
  const rotatedChildren = [];
  for (const [i, offset] of [[40, 25, 0], [-40, -25, 0]].entries()) {
    const glb = await boxesGlb([[0, 5, 0, 16, 10, 16], [6, 15, 6, 6, 30, 6]], { colour: [0.9, 0.3 + i * 0.5, 0.2, 1] });
    const bytes = b3dm(glb, { BATCH_LENGTH: 2, RTC_CENTER: offset }, { name: [`house ${i}`, `tower ${i}`], height: [10, 30] });
    parseAny(p, bytes, `rotated/building${i}.b3dm`);
    write(`rotated/building${i}.b3dm`, bytes);
    rotatedChildren.push({ boundingVolume: { box: [offset[0], offset[1], 15, 12, 0, 0, 0, 12, 0, 0, 0, 15] }, geometricError: 0, content: { uri: `building${i}.b3dm` } });
  }
  write("rotated/tileset.json", JSON.stringify({
    asset: { version: "1.0" }, geometricError: 100,
    root: { boundingVolume: { box: [0, 0, 15, 55, 0, 0, 0, 40, 0, 0, 0, 15] }, geometricError: 100, refine: "ADD", transform: enu, children: rotatedChildren },
  }, null, 2) + "\n");

  // gzip: the tileset, an external tileset and one tile compressed; another tile plain.
  const gzCenter = round(ecef(base[0] - 0.003, base[1], 0));
  const gzSphere = [...gzCenter, 60];
  const plain = await boxesGlb([[0, 5, 0, 10, 10, 10]]);
  const packed = await boxesGlb([[20, 5, 0, 10, 10, 10]]);
  write("gzip/plain.b3dm", b3dm(plain, { BATCH_LENGTH: 1, RTC_CENTER: gzCenter }, { name: ["plain"] }));
  write("gzip/packed.b3dm", gz(b3dm(packed, { BATCH_LENGTH: 1, RTC_CENTER: gzCenter }, { name: ["packed"] })));
  write("gzip/external.json", gz(tileset([child("packed.b3dm", gzSphere)], { sphere: gzSphere, geometricError: 10 })));
  write("gzip/tileset.json", gz(tileset([child("plain.b3dm", gzSphere), child("external.json", gzSphere)], { sphere: gzSphere })));
  parseAny(p, zlib.gunzipSync(fs.readFileSync(path.join(outDir, "gzip/packed.b3dm"))), "gzip/packed.b3dm");
}

module.exports = { parsers, parseAny };

if (require.main === module) {
  main().catch((error) => {
    console.error(error.stack || String(error));
    process.exit(1);
  });
}
