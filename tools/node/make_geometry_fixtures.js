#!/usr/bin/env node
"use strict";
// Writes the fixtures of tests/data/geometry: the textured box as today's optimisers leave it
// (gltf-transform's quantize, meshopt and draco with their defaults), and small models made
// here for what those commands do not write: sparse accessors, morph targets with default
// weights on the mesh or on the node, a primitive without material, Draco VEC4 attributes
// and Draco-quantised batch ids.
//
//   node tools/node/make_geometry_fixtures.js [OUTDIR]
//
// Every model is made from code or from tests/data/textured.glb, with the tools pinned in
// package-lock.json.

const fs = require("fs");
const path = require("path");
const { VertexLayout } = require("@gltf-transform/core");
const { boxGeometry, addMesh, texturedMaterial, checkerPng, singleNodeDocument, writeDocument, run } =
  require("./make_fixtures");

const dataDir = path.join(__dirname, "..", "..", "tests", "data");
const gltfTransform = path.join(__dirname, "node_modules", "@gltf-transform", "cli", "bin", "cli.js");

function transform(command, input, output) {
  run(process.execPath, [gltfTransform, command, input, output]);
}

// The textured box whose top rises by 1 when its one target is drawn at weight 1. Weights on the mesh or only on the node.
function morphedBox(weightsOn) {
  const doc = singleNodeDocument((doc, buffer) => {
    const geometry = boxGeometry();
    const mesh = addMesh(doc, buffer, geometry, texturedMaterial(doc, "checker", checkerPng()));
    const delta = new Float32Array(geometry.positions.length);
    // Every vertex of the top (y = 0.5) rises by 1, the others stay: a taller box, and a
    // sparse target.
    for (let v = 0; v < delta.length / 3; ++v) if (geometry.positions[v * 3 + 1] > 0) delta[v * 3 + 1] = 1;
    const target = doc.createPrimitiveTarget().setAttribute(
      "POSITION",
      doc.createAccessor().setArray(delta).setType("VEC3").setBuffer(buffer).setSparse(true),
    );
    mesh.listPrimitives()[0].addTarget(target);
    if (weightsOn === "mesh") mesh.setWeights([0.5]);
    return mesh;
  });
  if (weightsOn === "node") doc.getRoot().listNodes()[0].setWeights([0.25]);
  return doc;
}

// The textured box with its POSITION stored sparse (no base view: every element a sparse value).
function sparseBox() {
  const doc = singleNodeDocument((doc, buffer) =>
    addMesh(doc, buffer, boxGeometry(), texturedMaterial(doc, "checker", checkerPng())),
  );
  doc.getRoot().listAccessors()[0].setSparse(true);
  return doc;
}

function boxWithout(material) {
  return singleNodeDocument((doc, buffer) => {
    const mesh = addMesh(doc, buffer, boxGeometry(), null);
    if (material) mesh.listPrimitives()[0].setMaterial(material(doc));
    return mesh;
  });
}

// The box with RGBA colours and tangents (VEC4) besides its other attributes.
function vec4Box() {
  return singleNodeDocument((doc, buffer) => {
    const geometry = boxGeometry();
    const mesh = addMesh(doc, buffer, geometry, texturedMaterial(doc, "checker", checkerPng()));
    const count = geometry.positions.length / 3;
    const colors = new Float32Array(count * 4);
    const tangents = new Float32Array(count * 4);
    for (let v = 0; v < count; ++v) {
      colors.set([(v % 4) / 3, 0.5, 1 - (v % 4) / 3, 1], v * 4);
      tangents.set([1, 0, 0, 1], v * 4);
    }
    const accessor = (array) => doc.createAccessor().setArray(array).setType("VEC4").setBuffer(buffer);
    mesh.listPrimitives()[0].setAttribute("COLOR_0", accessor(colors)).setAttribute("TANGENT", accessor(tangents));
    return mesh;
  });
}

// The box with a _BATCHID of its face pair (0, 1, 2) on every vertex.
function batchIdBox() {
  return singleNodeDocument((doc, buffer) => {
    const geometry = boxGeometry();
    const mesh = addMesh(doc, buffer, geometry, texturedMaterial(doc, "checker", checkerPng()));
    const ids = new Float32Array(geometry.positions.length / 3).map((_, v) => Math.floor(v / 8));
    mesh.listPrimitives()[0].setAttribute("_BATCHID", doc.createAccessor().setArray(ids).setType("SCALAR").setBuffer(buffer));
    return mesh;
  });
}

async function main() {
  const outDir = path.resolve(process.argv[2] ?? path.join(dataDir, "geometry"));
  fs.mkdirSync(outDir, { recursive: true });
  const out = (name) => path.join(outDir, name);
  const textured = path.join(dataDir, "textured.glb");

  transform("quantize", textured, out("quantized.glb"));
  transform("meshopt", textured, out("meshopt.glb"));
  transform("draco", textured, out("draco_gltftransform.glb"));
  await writeDocument(out("sparse.glb"), sparseBox(), VertexLayout.SEPARATE);
  await writeDocument(out("morph_mesh_weights.glb"), morphedBox("mesh"), VertexLayout.SEPARATE);
  await writeDocument(out("morph_node_weights.glb"), morphedBox("node"), VertexLayout.SEPARATE);
  transform("quantize", out("morph_mesh_weights.glb"), out("morph_quantized.glb"));
  await writeDocument(out("no_material.glb"), boxWithout(null), VertexLayout.SEPARATE);
  await writeDocument(out("vec4.glb"), vec4Box(), VertexLayout.SEPARATE);
  transform("draco", out("vec4.glb"), out("draco_vec4.glb"));
  await writeDocument(out("batch_ids.glb"), batchIdBox(), VertexLayout.SEPARATE);
  transform("draco", out("batch_ids.glb"), out("draco_batch_ids.glb"));
  for (const name of fs.readdirSync(outDir).filter((n) => n.endsWith(".glb")).sort()) {
    console.log(`${name}: ${fs.statSync(out(name)).size} bytes`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
