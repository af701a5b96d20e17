#!/usr/bin/env node
"use strict";
// Decodes every KHR_draco_mesh_compression primitive of a binary glTF 2.0 file with the Draco
// decoder (the draco3d package) and checks it against the glTF JSON: the decoded point and
// face counts match the accessors' counts, and every attribute's decoded values lie within the
// accessor's min/max where the JSON gives them. The glTF validator cannot do this: it does not
// decode Draco data.
//
//   node check_draco.js MODEL.glb...
//
// Exit status: 0 when every primitive decodes and matches, 1 otherwise.

const fs = require("fs");
const path = require("path");
const draco3d = require("draco3d");
const check = require("./gltf_check");

const COMPONENTS = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 };

function parseGlb2(glb) {
  const jsonLength = glb.readUInt32LE(12);
  const json = JSON.parse(glb.toString("utf8", 20, 20 + jsonLength));
  const binStart = 20 + jsonLength;
  const bin = glb.subarray(binStart + 8, binStart + 8 + glb.readUInt32LE(binStart));
  return { json, bin };
}

// Returns a list of problems found in one primitive; empty when it matches.
function checkPrimitive(draco, json, bin, primitive, where) {
  const problems = [];
  const extension = primitive.extensions.KHR_draco_mesh_compression;
  const view = json.bufferViews[extension.bufferView];
  const bytes = bin.subarray(view.byteOffset ?? 0, (view.byteOffset ?? 0) + view.byteLength);
  const decoder = new draco.Decoder();
  const buffer = new draco.DecoderBuffer();
  const mesh = new draco.Mesh();
  try {
    buffer.Init(new Int8Array(bytes.buffer, bytes.byteOffset, bytes.length), bytes.length);
    const status = decoder.DecodeBufferToMesh(buffer, mesh);
    if (!status.ok()) {
      return [`${where}: Draco decoding failed: ${status.error_msg()}`];
    }
    const points = mesh.num_points();
    if (primitive.indices !== undefined && json.accessors[primitive.indices].count !== mesh.num_faces() * 3) {
      problems.push(`${where}: ${mesh.num_faces()} faces decoded, indices accessor count ${json.accessors[primitive.indices].count}`);
    }
    for (const [semantic, uniqueId] of Object.entries(extension.attributes)) {
      const accessor = json.accessors[primitive.attributes[semantic]];
      if (accessor.count !== points) {
        problems.push(`${where} ${semantic}: ${points} points decoded, accessor count ${accessor.count}`);
      }
      const attribute = decoder.GetAttributeByUniqueId(mesh, uniqueId);
      if (attribute.ptr === 0) {
        problems.push(`${where} ${semantic}: no Draco attribute with id ${uniqueId}`);
        continue;
      }
      const components = COMPONENTS[accessor.type];
      if (attribute.num_components() !== components) {
        problems.push(`${where} ${semantic}: ${attribute.num_components()} components decoded, accessor type ${accessor.type}`);
        continue;
      }
      if (!accessor.min || !accessor.max) {
        continue;
      }
      const values = new draco.DracoFloat32Array();
      decoder.GetAttributeFloatForAllPoints(mesh, attribute, values);
      // Quantisation may move a value a little past the bounds the encoder wrote.
      const slack = (k) => 1e-3 * Math.max(1, Math.abs(accessor.max[k] - accessor.min[k]));
      let outside = 0;
      for (let i = 0; i < points; ++i) {
        for (let k = 0; k < components; ++k) {
          const value = values.GetValue(i * components + k);
          if (value < accessor.min[k] - slack(k) || value > accessor.max[k] + slack(k)) {
            ++outside;
          }
        }
      }
      draco.destroy(values);
      if (outside > 0) {
        problems.push(`${where} ${semantic}: ${outside} decoded values outside the accessor's min/max`);
      }
    }
    console.log(`${where}: ${points} points, ${mesh.num_faces()} faces decoded`);
  } finally {
    draco.destroy(mesh);
    draco.destroy(buffer);
    draco.destroy(decoder);
  }
  return problems;
}

async function main() {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error("usage: node check_draco.js MODEL.glb...");
    return 2;
  }
  const draco = await draco3d.createDecoderModule({});
  let failed = false;
  for (const file of files) {
    const model = check.readModel(file);
    const { json, bin } = parseGlb2(model.glb);
    let count = 0;
    const problems = [];
    (json.meshes ?? []).forEach((mesh, m) => {
      mesh.primitives.forEach((primitive, p) => {
        if (primitive.extensions && primitive.extensions.KHR_draco_mesh_compression) {
          ++count;
          problems.push(...checkPrimitive(draco, json, bin, primitive, `${path.basename(file)} mesh ${m} primitive ${p}`));
        }
      });
    });
    if (count === 0) {
      problems.push(`${path.basename(file)}: no Draco-compressed primitive`);
    }
    for (const problem of problems) {
      console.log(`  ${problem}`);
    }
    failed = failed || problems.length > 0;
  }
  return failed ? 1 : 0;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(2);
  },
);
