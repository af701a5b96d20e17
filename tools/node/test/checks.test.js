"use strict";
// Proves that the checks behind validate_gltf1.js catch what they are there for, on small
// glTF 1.0 models and b3dm tiles built here. Run: node --test tools/node/test/

const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const test = require("node:test");
const { checkGltf1 } = require("../gltf1_checks");
const check = require("../gltf_check");

const VERTEX_SHADER = "attribute vec3 a_pos;\nuniform mat4 u_mv;\nvoid main() { gl_Position = u_mv * vec4(a_pos, 1.0); }";
const FRAGMENT_SHADER = "uniform vec4 u_diffuse;\nvoid main() { gl_FragColor = u_diffuse; }";

// A one-triangle glTF 1.0 model with a constant-colour technique; edit(json) may change it.
function makeGltf1(edit) {
  const body = Buffer.alloc(36 + 8 + VERTEX_SHADER.length + FRAGMENT_SHADER.length);
  new Float32Array(body.buffer, body.byteOffset, 9).set([0, 0, 0, 1, 0, 0, 0, 1, 0]);
  body.writeUInt16LE(0, 36);
  body.writeUInt16LE(1, 38);
  body.writeUInt16LE(2, 40);
  body.write(VERTEX_SHADER, 44, "latin1");
  body.write(FRAGMENT_SHADER, 44 + VERTEX_SHADER.length, "latin1");
  const json = {
    asset: { version: "1.0" },
    extensionsUsed: ["KHR_binary_glTF"],
    buffers: { binary_glTF: { byteLength: body.length } },
    bufferViews: {
      0: { buffer: "binary_glTF", byteOffset: 0, byteLength: 36, target: 34962 },
      1: { buffer: "binary_glTF", byteOffset: 36, byteLength: 6, target: 34963 },
      2: { buffer: "binary_glTF", byteOffset: 44, byteLength: VERTEX_SHADER.length },
      3: { buffer: "binary_glTF", byteOffset: 44 + VERTEX_SHADER.length, byteLength: FRAGMENT_SHADER.length },
    },
    accessors: {
      0: { bufferView: "0", byteOffset: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [1, 1, 0] },
      1: { bufferView: "1", byteOffset: 0, componentType: 5123, count: 3, type: "SCALAR" },
    },
    shaders: {
      0: { type: 35633, extensions: { KHR_binary_glTF: { bufferView: "2" } } },
      1: { type: 35632, extensions: { KHR_binary_glTF: { bufferView: "3" } } },
    },
    programs: { 0: { attributes: ["a_pos"], vertexShader: "0", fragmentShader: "1" } },
    techniques: {
      0: {
        parameters: {
          diffuse: { type: 35666 },
          modelViewMatrix: { semantic: "MODELVIEW", type: 35676 },
          position: { semantic: "POSITION", type: 35665 },
        },
        attributes: { a_pos: "position" },
        uniforms: { u_diffuse: "diffuse", u_mv: "modelViewMatrix" },
        program: "0",
      },
    },
    materials: { green: { technique: "0", values: { diffuse: [0.1, 0.7, 0.2, 1] } } },
    meshes: { 0: { primitives: [{ attributes: { POSITION: "0" }, indices: "1", material: "green", mode: 4 }] } },
    nodes: { 0: { meshes: ["0"] } },
    scenes: { defaultScene: { nodes: ["0"] } },
    scene: "defaultScene",
  };
  if (edit) {
    edit(json);
  }
  return glb1(json, body);
}

function glb1(json, body) {
  let text = JSON.stringify(json);
  text += " ".repeat((4 - (text.length % 4)) % 4);
  const header = Buffer.alloc(20);
  header.write("glTF", 0, "latin1");
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(20 + text.length + body.length, 8);
  header.writeUInt32LE(text.length, 12);
  header.writeUInt32LE(0, 16);
  return Buffer.concat([header, Buffer.from(text, "latin1"), body]);
}

test("a well-formed glTF 1.0 model has no error and no warning", () => {
  assert.deepEqual(checkGltf1(makeGltf1()), { errors: [], warnings: [] });
});

test("faults that break the model are errors", async (t) => {
  const cases = [
    ["32-bit indices", (j) => (j.accessors[1].componentType = 5125), "/accessors/1: componentType 5125 (UNSIGNED_INT) is not glTF 1.0"],
    ["glTF 2.0 version", (j) => (j.asset.version = "2.0"), '/asset/version is "2.0", not "1.0"'],
    ["no KHR_binary_glTF", (j) => (j.extensionsUsed = []), "/extensionsUsed does not list KHR_binary_glTF"],
    ["meshes as an array", (j) => (j.meshes = [j.meshes[0]]), "/meshes is not a dictionary"],
    ["missing program", (j) => (j.techniques[0].program = "7"), '/techniques/0: program "7" does not resolve'],
    ["missing shader", (j) => (j.programs[0].fragmentShader = "9"), "/programs/0: vertexShader or fragmentShader does not resolve"],
    [
      "shader view past the body",
      (j) => (j.bufferViews[3].byteLength = 10000),
      "/programs/0: a shader's KHR_binary_glTF buffer view does not resolve inside the body",
    ],
    ["missing technique", (j) => (j.materials.green.technique = "x"), '/materials/green: technique "x" does not resolve'],
    ["missing material", (j) => (j.meshes[0].primitives[0].material = "red"), '/meshes/0/primitives/0: material "red" does not resolve'],
    [
      "attribute the program reads, absent from the primitive",
      (j) => delete j.meshes[0].primitives[0].attributes.POSITION,
      "/meshes/0/primitives/0: technique 0 binds a_pos to POSITION, which the primitive lacks",
    ],
    [
      "uniform bound to a missing parameter",
      (j) => (j.techniques[0].uniforms.u_diffuse = "colour"),
      "/techniques/0/uniforms/u_diffuse: parameter colour does not resolve",
    ],
  ];
  for (const [name, edit, expected] of cases) {
    await t.test(name, () => {
      assert.ok(checkGltf1(makeGltf1(edit)).errors.includes(expected), JSON.stringify(checkGltf1(makeGltf1(edit))));
    });
  }
});

test("what WebGL ignores is a warning, not an error", async (t) => {
  const cases = [
    [
      "technique attribute the program does not declare, absent from the primitive",
      (j) => {
        j.techniques[0].parameters.texcoord0 = { semantic: "TEXCOORD_0", type: 35664 };
        j.techniques[0].attributes.a_texc = "texcoord0";
      },
      [
        "/techniques/0/attributes/a_texc: not listed in program 0",
        "/meshes/0/primitives/0: technique 0 binds a_texc to TEXCOORD_0, which the primitive lacks",
      ],
    ],
    [
      "uniform that no shader mentions",
      (j) => {
        j.techniques[0].parameters.alphaMask = { type: 5126 };
        j.techniques[0].uniforms.u_alphaMask = "alphaMask";
      },
      ["/techniques/0/uniforms/u_alphaMask: occurs in neither shader of program 0"],
    ],
  ];
  for (const [name, edit, expected] of cases) {
    await t.test(name, () => {
      assert.deepEqual(checkGltf1(makeGltf1(edit)), { errors: [], warnings: expected });
    });
  }
});

test("an unreadable glTF 1.0 container is an error", () => {
  const glb = makeGltf1();
  glb.writeUInt32LE(glb.length, 12); // JSON said to run past the end
  assert.deepEqual(checkGltf1(glb).errors, [`binary glTF 1.0 content length ${glb.length} runs past the file length ${glb.length}`]);
  assert.deepEqual(checkGltf1(glb.subarray(0, 12)).errors, ["binary glTF 1.0 shorter than its 20-byte header"]);
});

// A b3dm tile with the given header length (28 current, 20 or 24 legacy) around a GLB.
function b3dm(glb, headerLength, featureJson = "", batchJson = "") {
  const pad = (text) => text + " ".repeat((8 - (text.length % 8)) % 8);
  const tables = Buffer.from(pad(featureJson) + pad(batchJson), "latin1");
  const header = Buffer.alloc(headerLength);
  header.write("b3dm", 0, "latin1");
  header.writeUInt32LE(1, 4);
  header.writeUInt32LE(headerLength + tables.length + glb.length, 8);
  if (headerLength === 28) {
    header.writeUInt32LE(pad(featureJson).length, 12);
    header.writeUInt32LE(0, 16);
    header.writeUInt32LE(pad(batchJson).length, 20);
    header.writeUInt32LE(0, 24);
  } else if (headerLength === 24) {
    header.writeUInt32LE(pad(batchJson).length, 12); // batchTableJsonByteLength
    header.writeUInt32LE(0, 16); // batchTableBinaryByteLength
    header.writeUInt32LE(1, 20); // batchLength
  } else {
    header.writeUInt32LE(1, 12); // batchLength
    header.writeUInt32LE(pad(batchJson).length, 16); // batchTableByteLength
  }
  return Buffer.concat([header, tables, glb]);
}

test("readModel finds the GLB inside current and legacy b3dm headers", async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "gltf-check-"));
  const glb = makeGltf1();
  const cases = [
    ["28-byte header with tables", b3dm(glb, 28, '{"BATCH_LENGTH":1}', '{"id":[0]}')],
    ["24-byte legacy header", b3dm(glb, 24, "", '{"id":[0]}')],
    ["20-byte legacy header", b3dm(glb, 20, "", '{"id":[0]}')],
  ];
  for (const [name, tile] of cases) {
    await t.test(name, () => {
      const file = path.join(dir, "tile.b3dm");
      fs.writeFileSync(file, tile);
      const model = check.readModel(file);
      assert.equal(model.container, "b3dm");
      assert.equal(model.version, 1);
      assert.ok(model.glb.equals(glb));
    });
  }
  fs.rmSync(dir, { recursive: true });
});

test("readModel rejects containers it cannot read", async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "gltf-check-"));
  const glb = makeGltf1();
  const tablesPastEnd = b3dm(glb, 28, '{"BATCH_LENGTH":1}');
  tablesPastEnd.writeUInt32LE(1 << 20, 12);
  const cases = [
    ["short b3dm", Buffer.from("b3dm\x01\x00\x00\x00", "latin1"), /shorter than its 28-byte header/],
    ["tables past byteLength", tablesPastEnd, /b3dm tables end at \d+, past byteLength/],
    ["b3dm without a GLB", b3dm(Buffer.from("nothing here", "latin1"), 28), /b3dm carries no binary glTF/],
    ["GLB longer than the file", glb.subarray(0, glb.length - 4), /binary glTF length \d+ exceeds the \d+ bytes present/],
    ["neither GLB nor b3dm", Buffer.from("{\"asset\":{}}", "latin1"), /neither binary glTF nor b3dm/],
  ];
  for (const [name, bytes, expected] of cases) {
    await t.test(name, () => {
      const file = path.join(dir, "model.bin");
      fs.writeFileSync(file, bytes);
      assert.throws(() => check.readModel(file), (error) => error instanceof check.InputError && expected.test(error.message));
    });
  }
  fs.rmSync(dir, { recursive: true });
});
