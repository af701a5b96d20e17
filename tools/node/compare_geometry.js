#!/usr/bin/env node
"use strict";
// Compares the triangles a converted glTF 1.0 model draws with those of its glTF 2.0 sources:
// each triangle in world space with its vertices' positions, normals and first texture
// coordinates. The output is upgraded to glTF 2.0 with gltf-pipeline; the sources are read
// by glTF-Transform with its own decoders (meshopt, Draco, quantisation, sparse accessors),
// and their morph targets drawn with the default weights (the mesh's, else the node's).
//
//   node compare_geometry.js OUTPUT.glb|OUTPUT.b3dm SOURCE.glb...
//
// Exit status 0 when the output's triangles match each source's one to one within the
// tolerances (quantisation error), 1 otherwise, 2 when a model cannot be read.

const path = require("path");
const { NodeIO } = require("@gltf-transform/core");
const { ALL_EXTENSIONS } = require("@gltf-transform/extensions");
const { MeshoptDecoder } = require("meshoptimizer");
const draco3d = require("draco3dgltf");
const check = require("./gltf_check");

// Positions relative to the model's extent; normals as unit vectors; texture coordinates.
const TOLERANCE = { position: 2e-3, normal: 0.03, texcoord: 2e-3 };

async function makeIo() {
  await MeshoptDecoder.ready;
  return new NodeIO()
    .registerExtensions(ALL_EXTENSIONS)
    .registerDependencies({ "meshopt.decoder": MeshoptDecoder, "draco3d.decoder": await draco3d.createDecoderModule() });
}

function transformPoint(m, p, w) {
  return [0, 1, 2].map((r) => m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + w * m[12 + r]);
}

function unit(v) {
  const length = Math.hypot(...v) || 1;
  return v.map((x) => x / length);
}

// The element of an attribute with the default weights of the targets added.
function morphed(primitive, weights, name, index) {
  const base = primitive.getAttribute(name).getElement(index, []);
  primitive.listTargets().forEach((target, t) => {
    const delta = target.getAttribute(name);
    if (!delta || !weights[t]) return;
    const d = delta.getElement(index, []);
    for (let c = 0; c < d.length && c < base.length; ++c) base[c] += weights[t] * d[c];
  });
  return base;
}

function vertex(primitive, weights, matrix, index) {
  const position = transformPoint(matrix, morphed(primitive, weights, "POSITION", index), 1);
  const normal = primitive.getAttribute("NORMAL")
    ? unit(transformPoint(matrix, unit(morphed(primitive, weights, "NORMAL", index)), 0))
    : [];
  const texcoord = primitive.getAttribute("TEXCOORD_0") ? primitive.getAttribute("TEXCOORD_0").getElement(index, []) : [];
  return { position, normal, texcoord };
}

function trianglesOf(document) {
  const triangles = [];
  const scene = document.getRoot().getDefaultScene() || document.getRoot().listScenes()[0];
  scene.traverse((node) => {
    const mesh = node.getMesh();
    if (!mesh) return;
    const weights = mesh.getWeights().length ? mesh.getWeights() : node.getWeights();
    const matrix = node.getWorldMatrix();
    for (const primitive of mesh.listPrimitives()) {
      if (primitive.getMode() !== 4) continue;
      const indices = primitive.getIndices();
      const count = indices ? indices.getCount() : primitive.getAttribute("POSITION").getCount();
      const at = (i) => (indices ? indices.getScalar(i) : i);
      for (let i = 0; i + 2 < count; i += 3) {
        triangles.push([0, 1, 2].map((k) => vertex(primitive, weights, matrix, at(i + k))));
      }
    }
  });
  return triangles;
}

function extent(triangles) {
  let largest = 0;
  for (const triangle of triangles) for (const v of triangle) largest = Math.max(largest, ...v.position.map(Math.abs));
  return largest || 1;
}

function close(a, b, tolerance) {
  return a.length === b.length && a.every((x, i) => Math.abs(x - b[i]) <= tolerance);
}

function sameVertex(a, b, scale) {
  return close(a.position, b.position, TOLERANCE.position * scale) && close(a.normal, b.normal, TOLERANCE.normal) &&
    close(a.texcoord, b.texcoord, TOLERANCE.texcoord);
}

// The same triangle, its vertices possibly rotated (the winding kept).
function sameTriangle(a, b, scale) {
  return [0, 1, 2].some((r) => [0, 1, 2].every((k) => sameVertex(a[k], b[(k + r) % 3], scale)));
}

// Output triangles in cells of their centroid, so that large models compare in linear time.
function cellsOf(triangles, cell) {
  const cells = new Map();
  triangles.forEach((triangle, index) => {
    const key = centroidCell(triangle, cell).join(",");
    if (!cells.has(key)) cells.set(key, []);
    cells.get(key).push(index);
  });
  return cells;
}

function centroidCell(triangle, cell) {
  return [0, 1, 2].map((c) => Math.floor((triangle[0].position[c] + triangle[1].position[c] + triangle[2].position[c]) / 3 / cell));
}

function compare(output, source, label) {
  const scale = extent(source);
  const cell = 4 * TOLERANCE.position * scale;
  const cells = cellsOf(output, cell);
  const used = new Uint8Array(output.length);
  let missing = 0;
  let matched = 0;
  for (const triangle of source) {
    const [x, y, z] = centroidCell(triangle, cell);
    let found = -1;
    for (let dx = -1; dx <= 1 && found < 0; ++dx) {
      for (let dy = -1; dy <= 1 && found < 0; ++dy) {
        for (let dz = -1; dz <= 1 && found < 0; ++dz) {
          for (const index of cells.get(`${x + dx},${y + dy},${z + dz}`) || []) {
            if (!used[index] && sameTriangle(triangle, output[index], scale)) {
              found = index;
              break;
            }
          }
        }
      }
    }
    if (found < 0) {
      if (missing++ < 3) console.log(`  ${label}: no output triangle matches ${JSON.stringify(triangle)}`);
      continue;
    }
    used[found] = 1;
    ++matched;
  }
  console.log(`${label}: ${source.length} source triangles, ${output.length} output triangles, ${missing} unmatched`);
  return missing === 0 && matched === output.length;
}

// The upgraded glTF 2.0 without CESIUM_RTC among its extensions: glTF-Transform refuses a
// required extension it does not know, and the tile centre plays no part in the triangles
// compared (the fixtures carry none).
function withoutTileCentre(glb) {
  const jsonLength = glb.readUInt32LE(12);
  const json = JSON.parse(glb.subarray(20, 20 + jsonLength).toString("utf8"));
  for (const key of ["extensionsRequired", "extensionsUsed"]) {
    if (!Array.isArray(json[key])) continue;
    json[key] = json[key].filter((name) => name !== "CESIUM_RTC");
    if (json[key].length === 0) delete json[key];
  }
  if (json.extensions) delete json.extensions.CESIUM_RTC;
  let text = Buffer.from(JSON.stringify(json), "utf8");
  text = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
  const rest = glb.subarray(20 + jsonLength);
  const header = Buffer.alloc(20);
  header.write("glTF", 0, "ascii");
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(20 + text.length + rest.length, 8);
  header.writeUInt32LE(text.length, 12);
  header.write("JSON", 16, "ascii");
  return Buffer.concat([header, text, rest]);
}

check.runMain(async () => {
  const [outputFile, ...sources] = process.argv.slice(2);
  if (!outputFile || sources.length === 0) throw new check.InputError("usage: node compare_geometry.js OUTPUT SOURCE...");
  const io = await makeIo();
  const model = check.readModel(outputFile);
  const upgraded = await check.upgradeToGltf2(model.glb);
  const output = trianglesOf(await io.readBinary(new Uint8Array(withoutTileCentre(Buffer.from(upgraded.glb)))));
  let ok = true;
  for (const source of sources) {
    const triangles = trianglesOf(await io.read(source));
    ok = compare(output, triangles, `${path.basename(outputFile)} against ${path.basename(source)}`) && ok;
  }
  return ok ? 0 : 1;
});
