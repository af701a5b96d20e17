#!/usr/bin/env node
"use strict";
// Writes the container fixtures of the command-line tests into tests/data/cli:
//
//   node tests/data/cli/make_cli_fixtures.js [OUTDIR]      (OUTDIR defaults to this folder)
//
// The models are written by glTF-Transform (@gltf-transform/core), from the npm tools of
// tools/node (npm ci --prefix tools/node); the data: URI model is its .gltf with the files
// put into its URIs. The b3dm containers around them are
// laid out here, byte by byte, and then read back by CesiumJS's own b3dm parser (the npm
// package cesium), which must find in each the tables and the binary glTF put in; the legacy
// layouts are the two older headers that parser still accepts. Running it again gives the
// same bytes with the same tool versions (pinned in tools/node/package-lock.json).

const fs = require("fs");
const path = require("path");
const zlib = require("zlib");

const nodeModules = path.join(__dirname, "..", "..", "..", "tools", "node", "node_modules");
const { Document, NodeIO } = require(path.join(nodeModules, "@gltf-transform", "core"));

const outDir = path.resolve(process.argv[2] || __dirname);

// ---------------------------------------------------------------------------------------------
// A small PNG (8-bit RGB), enough for a texture that must survive as its bytes.

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function checkerPng() {
  const size = 4;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 2;
  const raw = Buffer.alloc((1 + size * 3) * size);
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const colour = (x + y) & 1 ? [40, 90, 200] : [240, 150, 30];
      colour.forEach((value, c) => (raw[y * (1 + size * 3) + 1 + x * 3 + c] = value));
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", zlib.deflateSync(raw, { level: 9 })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

// ---------------------------------------------------------------------------------------------
// Models.

// Two quads side by side (8 vertices, 12 indices), one feature each: _BATCHID 0 for the left
// quad, 1 for the right one (3 with `thirdBatch`, so that BATCH_LENGTH must be 4).
function quads(doc, buffers, { batchIds, texture, thirdBatch }) {
  const [geometryBuffer, extraBuffer] = buffers;
  const positions = new Float32Array([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 3, 1, 0, 2, 1, 0]);
  const normals = new Float32Array(24).map((_, i) => (i % 3 === 2 ? 1 : 0));
  const uvs = new Float32Array([0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0]);
  const indices = new Uint16Array([0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7]);
  const prim = doc
    .createPrimitive()
    .setAttribute("POSITION", doc.createAccessor("position").setType("VEC3").setArray(positions).setBuffer(geometryBuffer))
    .setAttribute("NORMAL", doc.createAccessor("normal").setType("VEC3").setArray(normals).setBuffer(extraBuffer))
    .setIndices(doc.createAccessor("indices").setType("SCALAR").setArray(indices).setBuffer(geometryBuffer));
  if (texture) {
    prim.setAttribute("TEXCOORD_0", doc.createAccessor("uv").setType("VEC2").setArray(uvs).setBuffer(extraBuffer));
  }
  if (batchIds) {
    const right = thirdBatch ? 3 : 1;
    const ids = new Float32Array([0, 0, 0, 0, right, right, right, right]);
    prim.setAttribute("_BATCHID", doc.createAccessor("batchId").setType("SCALAR").setArray(ids).setBuffer(extraBuffer));
  }
  const material = doc.createMaterial("quads").setBaseColorFactor([0.8, 0.6, 0.2, 1]).setMetallicFactor(0);
  if (texture) {
    material.setBaseColorTexture(doc.createTexture("checker").setImage(checkerPng()).setMimeType("image/png").setURI("checker.png"));
  }
  prim.setMaterial(material);
  const mesh = doc.createMesh("quads").addPrimitive(prim);
  doc.createScene("scene").addChild(doc.createNode("quads").setMesh(mesh));
}

function model({ twoBuffers = false, batchIds = false, texture = false, thirdBatch = false } = {}) {
  const doc = new Document();
  const first = doc.createBuffer("geometry").setURI("two_buffers_geometry.bin");
  const second = twoBuffers ? doc.createBuffer("attributes").setURI("two_buffers_attributes.bin") : first;
  quads(doc, [first, second], { batchIds, texture, thirdBatch });
  return doc;
}

// ---------------------------------------------------------------------------------------------
// b3dm containers.

function padded(bytes, multiple, fill) {
  const rest = (multiple - (bytes.length % multiple)) % multiple;
  return Buffer.concat([bytes, Buffer.alloc(rest, fill)]);
}

function jsonBytes(object) {
  return Buffer.from(JSON.stringify(object), "utf8");
}

// The 28-byte header of 3D Tiles 1.0; every section padded to 8 bytes (JSON with spaces).
function b3dm(glb, featureJson, featureBinary, batchJson, batchBinary) {
  const featureText = padded(featureJson, 8, 0x20);
  // The feature table JSON starts at 28, so it ends at a multiple of 8 when its padded length
  // is a multiple of 8 plus 4.
  const featureTextAligned = (28 + featureText.length) % 8 === 0 ? featureText : Buffer.concat([featureText, Buffer.alloc(4, 0x20)]);
  const sections = [featureTextAligned, padded(featureBinary, 8, 0), padded(batchJson, 8, 0x20), padded(batchBinary, 8, 0), padded(glb, 8, 0)];
  const header = Buffer.alloc(28);
  header.write("b3dm", 0, "latin1");
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(28 + sections.reduce((sum, s) => sum + s.length, 0), 8);
  header.writeUInt32LE(sections[0].length, 12);
  header.writeUInt32LE(sections[1].length, 16);
  header.writeUInt32LE(sections[2].length, 20);
  header.writeUInt32LE(sections[3].length, 24);
  return Buffer.concat([header, ...sections]);
}

// The first legacy header (20 bytes): magic, version, byteLength, batchLength,
// batchTableByteLength; then the batch table JSON and the glTF.
function legacy20(glb, batchLength, batchJson) {
  const header = Buffer.alloc(20);
  header.write("b3dm", 0, "latin1");
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(20 + batchJson.length + glb.length, 8);
  header.writeUInt32LE(batchLength, 12);
  header.writeUInt32LE(batchJson.length, 16);
  return Buffer.concat([header, batchJson, glb]);
}

// The second legacy header (24 bytes): magic, version, byteLength, batchTableJsonByteLength,
// batchTableBinaryByteLength, batchLength; then both batch table parts and the glTF.
function legacy24(glb, batchLength, batchJson, batchBinary) {
  const header = Buffer.alloc(24);
  header.write("b3dm", 0, "latin1");
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(24 + batchJson.length + batchBinary.length + glb.length, 8);
  header.writeUInt32LE(batchJson.length, 12);
  header.writeUInt32LE(batchBinary.length, 16);
  header.writeUInt32LE(batchLength, 20);
  return Buffer.concat([header, batchJson, batchBinary, glb]);
}

// ---------------------------------------------------------------------------------------------
// The check: CesiumJS's parser must find what was put in.

async function loadB3dmParser() {
  const module = await import(path.join(nodeModules, "@cesium", "engine", "Source", "Scene", "B3dmParser.js"));
  return module.default;
}

function checkTile(parser, name, bytes, expected) {
  const copy = new Uint8Array(bytes);
  const warn = console.warn;
  console.warn = () => {}; // the legacy layouts draw a deprecation warning
  let parsed;
  try {
    parsed = parser.parse(copy.buffer);
  } finally {
    console.warn = warn;
  }
  const problems = [];
  const batchLength = parsed.batchLength ?? parsed.featureTableJson.BATCH_LENGTH;
  if (batchLength !== expected.batchLength) problems.push(`batch length ${batchLength}`);
  if (JSON.stringify(parsed.featureTableJson) !== JSON.stringify(expected.featureTableJson)) problems.push("feature table JSON");
  if (Buffer.compare(Buffer.from(parsed.featureTableBinary || []), expected.featureTableBinary) !== 0) problems.push("feature table binary");
  if (JSON.stringify(parsed.batchTableJson) !== JSON.stringify(expected.batchTableJson)) problems.push("batch table JSON");
  const binary = parsed.batchTableBinary ? Buffer.from(parsed.batchTableBinary) : Buffer.alloc(0);
  if (Buffer.compare(binary.subarray(0, expected.batchTableBinary.length), expected.batchTableBinary) !== 0) problems.push("batch table binary");
  const gltf = Buffer.from(parsed.gltf);
  if (gltf.toString("latin1", 0, 4) !== "glTF" || gltf.readUInt32LE(4) !== 2) problems.push("embedded glTF");
  if (problems.length > 0) throw new Error(`${name}: the b3dm parser disagrees: ${problems.join(", ")}`);
}

// ---------------------------------------------------------------------------------------------

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const io = new NodeIO();
  const write = (name, bytes) => fs.writeFileSync(path.join(outDir, name), bytes);

  // .gltf with two external buffers and an external image.
  await io.write(path.join(outDir, "two_buffers.gltf"), model({ twoBuffers: true, texture: true }));

  // The same .gltf with its two buffers and its image inside as data: URIs (gltf-pipeline
  // would merge the buffers and move the image into one of them).
  const embedded = JSON.parse(fs.readFileSync(path.join(outDir, "two_buffers.gltf"), "utf8"));
  const dataUri = (type, file) => `data:${type};base64,` + fs.readFileSync(path.join(outDir, file)).toString("base64");
  for (const buffer of embedded.buffers) buffer.uri = dataUri("application/octet-stream", buffer.uri);
  for (const image of embedded.images) image.uri = dataUri(image.mimeType, image.uri);
  write("data_uris.gltf", JSON.stringify(embedded, null, 2) + "\n");

  // .glb with _BATCHID values 0 and 3: BATCH_LENGTH 4 when it becomes a tile.
  const batched = Buffer.from(await io.writeBinary(model({ batchIds: true, thirdBatch: true })));
  write("batch_ids.glb", batched);

  // b3dm with feature and batch tables, JSON and binary parts.
  const tileGlb = Buffer.from(await io.writeBinary(model({ batchIds: true })));
  const featureJson = jsonBytes({ BATCH_LENGTH: 2, RTC_CENTER: { byteOffset: 0 } });
  const featureBinary = Buffer.alloc(12);
  [1215019.25, -4736301.5, 4081605.75].forEach((v, i) => featureBinary.writeFloatLE(v, i * 4));
  const batchJson = jsonBytes({
    name: ["left quad", "right quad"],
    height: { byteOffset: 0, componentType: "FLOAT", type: "SCALAR" },
    id: { byteOffset: 8, componentType: "UNSIGNED_SHORT", type: "SCALAR" },
  });
  const batchBinary = Buffer.alloc(12);
  batchBinary.writeFloatLE(12.5, 0);
  batchBinary.writeFloatLE(30.25, 4);
  batchBinary.writeUInt16LE(101, 8);
  batchBinary.writeUInt16LE(202, 10);
  const tile = b3dm(tileGlb, featureJson, featureBinary, batchJson, batchBinary);
  write("tables.b3dm", tile);

  // The same model in both legacy layouts.
  const legacyBatchJson = jsonBytes({ name: ["left quad", "right quad"] });
  const legacyA = legacy20(tileGlb, 2, legacyBatchJson);
  const legacyB = legacy24(tileGlb, 2, batchJson, batchBinary);
  write("legacy20.b3dm", legacyA);
  write("legacy24.b3dm", legacyB);

  const parser = await loadB3dmParser();
  const none = Buffer.alloc(0);
  checkTile(parser, "tables.b3dm", tile, {
    batchLength: 2,
    featureTableJson: JSON.parse(featureJson),
    featureTableBinary: padded(featureBinary, 8, 0),
    batchTableJson: JSON.parse(batchJson),
    batchTableBinary: batchBinary,
  });
  checkTile(parser, "legacy20.b3dm", legacyA, {
    batchLength: 2,
    featureTableJson: { BATCH_LENGTH: 2 },
    featureTableBinary: none,
    batchTableJson: JSON.parse(legacyBatchJson),
    batchTableBinary: none,
  });
  checkTile(parser, "legacy24.b3dm", legacyB, {
    batchLength: 2,
    featureTableJson: { BATCH_LENGTH: 2 },
    featureTableBinary: none,
    batchTableJson: JSON.parse(batchJson),
    batchTableBinary: batchBinary,
  });
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
