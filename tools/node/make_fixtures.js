#!/usr/bin/env node
"use strict";
// Writes the glTF 2.0 test fixtures of tests/data with glTF-Transform (@gltf-transform/core),
// then makes the Draco-compressed ones with Debian's draco_transcoder and with gltf-pipeline.
//
//   node tools/node/make_fixtures.js [OUTDIR]        (OUTDIR defaults to tests/data)
//
// Every fixture is made from code here, so running it again gives the same bytes (given the
// same tool versions, pinned in package-lock.json and the Debian draco package).

const childProcess = require("child_process");
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const { Document, NodeIO, VertexLayout } = require("@gltf-transform/core");

const GL_NEAREST = 9728;
const GL_LINEAR = 9729;
const GL_REPEAT = 10497;
const GL_CLAMP_TO_EDGE = 33071;

// ---------------------------------------------------------------------------------------------
// PNG writing (8-bit RGB or RGBA, no interlace), enough for small generated textures.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) {
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typeAndData = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typeAndData));
  return Buffer.concat([length, typeAndData, crc]);
}

// pixel(x, y) returns [r, g, b] or [r, g, b, a] to match channels (3 or 4).
function makePng(width, height, channels, pixel) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = channels === 4 ? 6 : 2; // colour type RGBA or RGB
  const rowLength = 1 + width * channels;
  const raw = Buffer.alloc(rowLength * height);
  for (let y = 0; y < height; ++y) {
    raw[y * rowLength] = 0; // filter: none
    for (let x = 0; x < width; ++x) {
      const value = pixel(x, y);
      for (let c = 0; c < channels; ++c) {
        raw[y * rowLength + 1 + x * channels + c] = value[c];
      }
    }
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([
    signature,
    pngChunk("IHDR", header),
    pngChunk("IDAT", zlib.deflateSync(raw, { level: 9 })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

// An 8x8 checkerboard of 2x2-pixel squares, orange and blue.
function checkerPng() {
  return makePng(8, 8, 3, (x, y) => (((x >> 1) + (y >> 1)) & 1 ? [40, 90, 200] : [240, 150, 30]));
}

// The same checkerboard whose blue squares have alpha 0.2 and orange ones alpha 1.0, so an
// alpha cutoff of 0.4 cuts the blue squares out.
function checkerPngWithAlpha() {
  return makePng(8, 8, 4, (x, y) => (((x >> 1) + (y >> 1)) & 1 ? [40, 90, 200, 51] : [240, 150, 30, 255]));
}

// ---------------------------------------------------------------------------------------------
// Geometry.

// A unit box centred at the origin: 24 vertices (four per face so that each face has its own
// normal and full texture), 36 counter-clockwise indices.
function boxGeometry() {
  // Each face: normal n and in-plane axes u, v with u x v = n.
  const faces = [
    { n: [1, 0, 0], u: [0, 0, -1], v: [0, 1, 0] },
    { n: [-1, 0, 0], u: [0, 0, 1], v: [0, 1, 0] },
    { n: [0, 1, 0], u: [1, 0, 0], v: [0, 0, -1] },
    { n: [0, -1, 0], u: [1, 0, 0], v: [0, 0, 1] },
    { n: [0, 0, 1], u: [1, 0, 0], v: [0, 1, 0] },
    { n: [0, 0, -1], u: [-1, 0, 0], v: [0, 1, 0] },
  ];
  const corners = [
    [-1, -1, 0, 1],
    [1, -1, 1, 1],
    [1, 1, 1, 0],
    [-1, 1, 0, 0],
  ];
  const positions = [];
  const normals = [];
  const uvs = [];
  const indices = [];
  faces.forEach((face, faceIndex) => {
    for (const [su, sv, tu, tv] of corners) {
      for (let k = 0; k < 3; ++k) {
        positions.push(0.5 * face.n[k] + 0.5 * su * face.u[k] + 0.5 * sv * face.v[k]);
      }
      normals.push(...face.n);
      uvs.push(tu, tv);
    }
    const base = faceIndex * 4;
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
  });
  return {
    positions: new Float32Array(positions),
    normals: new Float32Array(normals),
    uvs: new Float32Array(uvs),
    indices: new Uint16Array(indices),
  };
}

// A flat grid in the XZ plane facing +Y, columns x rows vertices, 32-bit indices.
function gridGeometry(columns, rows) {
  const vertexCount = columns * rows;
  const positions = new Float32Array(vertexCount * 3);
  const normals = new Float32Array(vertexCount * 3);
  const uvs = new Float32Array(vertexCount * 2);
  for (let j = 0; j < rows; ++j) {
    for (let i = 0; i < columns; ++i) {
      const v = j * columns + i;
      positions.set([i / (columns - 1) - 0.5, 0, j / (rows - 1) - 0.5], v * 3);
      normals.set([0, 1, 0], v * 3);
      uvs.set([(i / (columns - 1)) * 8, (j / (rows - 1)) * 8], v * 2);
    }
  }
  const indices = new Uint32Array((columns - 1) * (rows - 1) * 6);
  let n = 0;
  for (let j = 0; j + 1 < rows; ++j) {
    for (let i = 0; i + 1 < columns; ++i) {
      const a = j * columns + i;
      const b = a + columns;
      // (a, b, a+1) and (a+1, b, b+1) wind counter-clockwise seen from +Y.
      indices.set([a, b, a + 1, a + 1, b, b + 1], n);
      n += 6;
    }
  }
  return { positions, normals, uvs, indices };
}

// ---------------------------------------------------------------------------------------------
// Documents.

// Adds a mesh with one triangle primitive over the given geometry; uvs may be omitted.
function addMesh(doc, buffer, geometry, material) {
  const accessor = (array, type) => doc.createAccessor().setArray(array).setType(type).setBuffer(buffer);
  const primitive = doc
    .createPrimitive()
    .setAttribute("POSITION", accessor(geometry.positions, "VEC3"))
    .setAttribute("NORMAL", accessor(geometry.normals, "VEC3"))
    .setIndices(accessor(geometry.indices, "SCALAR"))
    .setMaterial(material);
  if (geometry.uvs) {
    primitive.setAttribute("TEXCOORD_0", accessor(geometry.uvs, "VEC2"));
  }
  return doc.createMesh().addPrimitive(primitive);
}

function texturedMaterial(doc, name, png) {
  const texture = doc.createTexture("checker").setImage(png).setMimeType("image/png");
  const material = doc
    .createMaterial(name)
    .setBaseColorTexture(texture)
    .setMetallicFactor(0)
    .setRoughnessFactor(0.9);
  material
    .getBaseColorTextureInfo()
    .setMagFilter(GL_NEAREST)
    .setMinFilter(GL_LINEAR)
    .setWrapS(GL_CLAMP_TO_EDGE)
    .setWrapT(GL_REPEAT);
  return material;
}

// One scene whose single root node carries the mesh.
function singleNodeDocument(build) {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const mesh = build(doc, buffer);
  const node = doc.createNode("model").setMesh(mesh);
  doc.getRoot().setDefaultScene(doc.createScene("scene").addChild(node));
  return doc;
}

function texturedBox() {
  return singleNodeDocument((doc, buffer) =>
    addMesh(doc, buffer, boxGeometry(), texturedMaterial(doc, "checker", checkerPng())),
  );
}

function alphaMaskBox() {
  return singleNodeDocument((doc, buffer) => {
    const material = texturedMaterial(doc, "checker_cutout", checkerPngWithAlpha())
      .setAlphaMode("MASK")
      .setAlphaCutoff(0.4);
    return addMesh(doc, buffer, boxGeometry(), material);
  });
}

function constantColorMaterial(doc) {
  return doc.createMaterial("green").setBaseColorFactor([0.1, 0.7, 0.2, 1.0]).setMetallicFactor(0).setRoughnessFactor(0.8);
}

function constantColorBox() {
  return singleNodeDocument((doc, buffer) => {
    const { positions, normals, indices } = boxGeometry();
    return addMesh(doc, buffer, { positions, normals, indices }, constantColorMaterial(doc));
  });
}

// Node 0 carries the mesh and is the child of node 1, the only scene root, which moves it.
function nestedTexturedBox() {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const mesh = addMesh(doc, buffer, boxGeometry(), texturedMaterial(doc, "checker", checkerPng()));
  const child = doc.createNode("model").setMesh(mesh);
  const root = doc.createNode("root").setTranslation([2, 0, 0]).addChild(child);
  doc.getRoot().setDefaultScene(doc.createScene("scene").addChild(root));
  return doc;
}

function largeGrid() {
  return singleNodeDocument((doc, buffer) =>
    addMesh(doc, buffer, gridGeometry(LARGE_GRID_COLUMNS, LARGE_GRID_ROWS), texturedMaterial(doc, "checker", checkerPng())),
  );
}

// 256 x 257 = 65,792 vertices: just past what 16-bit indices address.
const LARGE_GRID_COLUMNS = 256;
const LARGE_GRID_ROWS = 257;

// ---------------------------------------------------------------------------------------------
// GLB editing, for the layouts glTF-Transform does not write itself.

function parseGlb(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.toString("utf8", 20, 20 + jsonLength));
  const binStart = 20 + jsonLength;
  const bin = binStart < bytes.length ? bytes.subarray(binStart + 8, binStart + 8 + bytes.readUInt32LE(binStart)) : Buffer.alloc(0);
  return { json, bin };
}

function padTo4(buffer, fill) {
  const padding = (4 - (buffer.length % 4)) % 4;
  return Buffer.concat([buffer, Buffer.alloc(padding, fill)]);
}

function writeGlb({ json, bin }) {
  const jsonChunk = padTo4(Buffer.from(JSON.stringify(json), "utf8"), 0x20);
  const binChunk = padTo4(bin, 0);
  const header = Buffer.alloc(12);
  const chunkHeader = (length, type) => {
    const h = Buffer.alloc(8);
    h.writeUInt32LE(length, 0);
    h.writeUInt32LE(type, 4);
    return h;
  };
  const total = 12 + 8 + jsonChunk.length + 8 + binChunk.length;
  header.write("glTF", 0, "latin1");
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(total, 8);
  return Buffer.concat([header, chunkHeader(jsonChunk.length, 0x4e4f534a), jsonChunk, chunkHeader(binChunk.length, 0x004e4942), binChunk]);
}

// Drops every "byteOffset" of 0 from accessors and buffer views (0 is the default), and every
// texture's "sampler" with the samplers array (the default sampler applies).
function omitDefaults(glb) {
  const model = parseGlb(glb);
  for (const list of [model.json.accessors, model.json.bufferViews]) {
    for (const entry of list) {
      if ((entry.byteOffset ?? 0) === 0) {
        delete entry.byteOffset;
      }
    }
  }
  for (const texture of model.json.textures) {
    delete texture.sampler;
  }
  delete model.json.samplers;
  const withOffsets = model.json.bufferViews.filter((view) => view.byteOffset !== undefined).length;
  const accessorsWithOffsets = model.json.accessors.filter((a) => a.byteOffset !== undefined).length;
  if (accessorsWithOffsets !== 0 || withOffsets === model.json.bufferViews.length) {
    throw new Error("no_byteoffset: expected every accessor and some buffer views at offset 0");
  }
  return writeGlb(model);
}

// ---------------------------------------------------------------------------------------------

async function writeDocument(file, doc, layout) {
  const io = new NodeIO().setVertexLayout(layout);
  const glb = Buffer.from(await io.writeBinary(doc));
  fs.writeFileSync(file, glb);
  return glb;
}

function run(command, args) {
  console.log(`$ ${[command, ...args].join(" ")}`);
  childProcess.execFileSync(command, args, { stdio: "inherit" });
}

async function main() {
  const outDir = path.resolve(process.argv[2] ?? path.join(__dirname, "..", "..", "tests", "data"));
  fs.mkdirSync(outDir, { recursive: true });
  const out = (name) => path.join(outDir, name);

  await writeDocument(out("textured.glb"), texturedBox(), VertexLayout.SEPARATE);
  await writeDocument(out("alpha_mask.glb"), alphaMaskBox(), VertexLayout.SEPARATE);
  await writeDocument(out("constant_color.glb"), constantColorBox(), VertexLayout.SEPARATE);
  await writeDocument(out("interleaved.glb"), constantColorBox(), VertexLayout.INTERLEAVED);
  await writeDocument(out("large_uint32.glb"), largeGrid(), VertexLayout.SEPARATE);
  const nested = await writeDocument(out("no_byteoffset.glb"), nestedTexturedBox(), VertexLayout.SEPARATE);
  fs.writeFileSync(out("no_byteoffset.glb"), omitDefaults(nested));

  const gltfPipeline = path.join(__dirname, "node_modules", "gltf-pipeline", "bin", "gltf-pipeline.js");
  run("draco_transcoder", ["-i", out("textured.glb"), "-o", out("draco_textured.glb")]);
  run("draco_transcoder", ["-i", out("large_uint32.glb"), "-o", out("draco_large.glb")]);
  run(process.execPath, [gltfPipeline, "-i", out("textured.glb"), "-o", out("draco_gltfpipeline.glb"), "-d"]);

  for (const name of fs.readdirSync(outDir).filter((n) => n.endsWith(".glb")).sort()) {
    console.log(`${name}: ${fs.statSync(out(name)).size} bytes`);
  }
}

module.exports = { boxGeometry, addMesh, texturedMaterial, checkerPng, singleNodeDocument, writeDocument, run };

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
