"use strict";
// Checks of a binary glTF 1.0 model that the upgrade to glTF 2.0 would hide: gltf-pipeline
// turns techniques into PBR materials and accepts 32-bit indices, which glTF 1.0 (and a WebGL
// 1.0 viewer without OES_element_index_uint) does not. Returns { errors, warnings }, lists of
// texts: errors for what breaks the model (wrong version, 32-bit components, references that do
// not resolve, attributes a program reads and the primitive lacks), warnings for what WebGL
// ignores: names a technique or program declares that no shader text mentions, technique
// attributes that its program does not declare.

const GL_UNSIGNED_INT = 5125;
const GLTF1_COMPONENT_TYPES = new Set([5120, 5121, 5122, 5123, 5126]);

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Reads the JSON and the binary body of a glTF 1.0 GLB (20-byte header, then JSON, then body).
function parseGlb1(glb) {
  if (glb.length < 20) {
    return { error: "binary glTF 1.0 shorter than its 20-byte header" };
  }
  const length = glb.readUInt32LE(8);
  const contentLength = glb.readUInt32LE(12);
  if (glb.readUInt32LE(16) !== 0) {
    return { error: "binary glTF 1.0 content format is not 0 (JSON)" };
  }
  if (contentLength > length - 20) {
    return { error: `binary glTF 1.0 content length ${contentLength} runs past the file length ${length}` };
  }
  try {
    const json = JSON.parse(glb.toString("utf8", 20, 20 + contentLength));
    return { json, body: glb.subarray(20 + contentLength, length) };
  } catch (error) {
    return { error: `binary glTF 1.0 JSON does not parse: ${error.message}` };
  }
}

// Returns the text of a shader stored in the binary body, or undefined when it cannot be found.
function shaderText(json, body, shader) {
  const binary = shader.extensions && shader.extensions.KHR_binary_glTF;
  if (!binary || !isObject(json.bufferViews)) {
    return undefined;
  }
  const view = json.bufferViews[binary.bufferView];
  if (!isObject(view) || view.buffer !== "binary_glTF") {
    return undefined;
  }
  const offset = view.byteOffset ?? 0;
  const length = view.byteLength;
  if (!Number.isInteger(offset) || !Number.isInteger(length) || offset < 0 || length < 0 || offset > body.length || length > body.length - offset) {
    return undefined;
  }
  return body.toString("latin1", offset, offset + length);
}

function containsIdentifier(text, name) {
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(`(^|[^A-Za-z0-9_])${escaped}([^A-Za-z0-9_]|$)`).test(text);
}

function checkGltf1(glb) {
  const parsed = parseGlb1(glb);
  if (parsed.error) {
    return { errors: [parsed.error], warnings: [] };
  }
  const { json, body } = parsed;
  const errors = [];
  const warnings = [];
  const dictionary = (name) => (isObject(json[name]) ? json[name] : {});

  // Older writers put the number 1 or "1.0.3" here; anything of major version 1 is glTF 1.0.
  if (!isObject(json.asset) || !/^1(\.|$)/.test(String(json.asset.version))) {
    errors.push(`/asset/version is ${JSON.stringify(json.asset && json.asset.version)}, not "1.0"`);
  }
  if (!Array.isArray(json.extensionsUsed) || !json.extensionsUsed.includes("KHR_binary_glTF")) {
    errors.push("/extensionsUsed does not list KHR_binary_glTF");
  }
  for (const name of ["accessors", "bufferViews", "buffers", "meshes", "nodes", "materials"]) {
    if (json[name] !== undefined && !isObject(json[name])) {
      errors.push(`/${name} is not a dictionary`);
    }
  }

  for (const [id, accessor] of Object.entries(dictionary("accessors"))) {
    if (accessor.componentType === GL_UNSIGNED_INT) {
      errors.push(`/accessors/${id}: componentType 5125 (UNSIGNED_INT) is not glTF 1.0`);
    } else if (!GLTF1_COMPONENT_TYPES.has(accessor.componentType)) {
      errors.push(`/accessors/${id}: componentType ${accessor.componentType} is not glTF 1.0`);
    }
  }

  const techniques = dictionary("techniques");
  const programs = dictionary("programs");
  const shaders = dictionary("shaders");
  const materials = dictionary("materials");

  for (const [id, program] of Object.entries(programs)) {
    const vertex = shaders[program.vertexShader];
    const fragment = shaders[program.fragmentShader];
    if (!isObject(vertex) || !isObject(fragment)) {
      errors.push(`/programs/${id}: vertexShader or fragmentShader does not resolve`);
      continue;
    }
    const vertexText = shaderText(json, body, vertex);
    const fragmentText = shaderText(json, body, fragment);
    if (vertexText === undefined || fragmentText === undefined) {
      errors.push(`/programs/${id}: a shader's KHR_binary_glTF buffer view does not resolve inside the body`);
      continue;
    }
    for (const attribute of program.attributes ?? []) {
      if (!containsIdentifier(vertexText, attribute)) {
        warnings.push(`/programs/${id}: attribute ${attribute} does not occur in vertex shader ${program.vertexShader}`);
      }
    }
  }

  for (const [id, technique] of Object.entries(techniques)) {
    const parameters = isObject(technique.parameters) ? technique.parameters : {};
    const program = programs[technique.program];
    if (!isObject(program)) {
      errors.push(`/techniques/${id}: program ${JSON.stringify(technique.program)} does not resolve`);
      continue;
    }
    for (const [attribute, parameter] of Object.entries(technique.attributes ?? {})) {
      if (!isObject(parameters[parameter])) {
        errors.push(`/techniques/${id}/attributes/${attribute}: parameter ${parameter} does not resolve`);
      }
      if (!(program.attributes ?? []).includes(attribute)) {
        warnings.push(`/techniques/${id}/attributes/${attribute}: not listed in program ${technique.program}`);
      }
    }
    const texts = [shaders[program.vertexShader], shaders[program.fragmentShader]]
      .map((shader) => (isObject(shader) ? shaderText(json, body, shader) ?? "" : ""))
      .join("\n");
    for (const [uniform, parameter] of Object.entries(technique.uniforms ?? {})) {
      if (!isObject(parameters[parameter])) {
        errors.push(`/techniques/${id}/uniforms/${uniform}: parameter ${parameter} does not resolve`);
      }
      if (!containsIdentifier(texts, uniform)) {
        warnings.push(`/techniques/${id}/uniforms/${uniform}: occurs in neither shader of program ${technique.program}`);
      }
    }
  }

  for (const [id, material] of Object.entries(materials)) {
    if (!isObject(techniques[material.technique])) {
      errors.push(`/materials/${id}: technique ${JSON.stringify(material.technique)} does not resolve`);
    }
  }

  for (const [meshId, mesh] of Object.entries(dictionary("meshes"))) {
    (mesh.primitives ?? []).forEach((primitive, p) => {
      const where = `/meshes/${meshId}/primitives/${p}`;
      const material = materials[primitive.material];
      if (!isObject(material)) {
        errors.push(`${where}: material ${JSON.stringify(primitive.material)} does not resolve`);
        return;
      }
      const technique = techniques[material.technique];
      if (!isObject(technique)) {
        return;
      }
      // Every vertex attribute the program reads must come from the primitive; one the
      // technique binds but its program does not declare is never fed.
      const program = programs[technique.program];
      const programAttributes = isObject(program) ? program.attributes ?? [] : [];
      for (const [attribute, parameter] of Object.entries(technique.attributes ?? {})) {
        const semantic = technique.parameters && technique.parameters[parameter] && technique.parameters[parameter].semantic;
        if (semantic && !(isObject(primitive.attributes) && primitive.attributes[semantic] !== undefined)) {
          const text = `${where}: technique ${material.technique} binds ${attribute} to ${semantic}, which the primitive lacks`;
          (programAttributes.includes(attribute) ? errors : warnings).push(text);
        }
      }
    });
  }
  return { errors, warnings };
}

module.exports = { checkGltf1 };
