"use strict";
// Shared by validate_gltf1.js and validate_gltf2.js: reads a GLB (bare or inside a b3dm),
// upgrades glTF 1.0 to 2.0 with gltf-pipeline and runs the Khronos glTF validator on the result.

const fs = require("fs");
const path = require("path");

// Thrown for an input that cannot be checked at all (unreadable container, failed upgrade);
// the command-line scripts turn it into exit status 2.
class InputError extends Error {}

const B3DM_HEADER_LENGTH = 28;
// A legacy b3dm header is shorter (20 or 24 bytes); read as a 28-byte header, one of its table
// lengths then holds the "glTF" magic of the embedded model, which is at least this large.
const LEGACY_LENGTH_LIMIT = 570425344;

function magicOf(bytes, offset) {
  if (bytes.length - offset < 4) {
    return "";
  }
  return bytes.toString("latin1", offset, offset + 4);
}

// Returns the GLB inside a b3dm tile, skipping the feature and batch tables.
function glbFromB3dm(bytes) {
  if (bytes.length < B3DM_HEADER_LENGTH) {
    throw new InputError(`b3dm shorter than its ${B3DM_HEADER_LENGTH}-byte header`);
  }
  const version = bytes.readUInt32LE(4);
  if (version !== 1) {
    throw new InputError(`b3dm version ${version} is not 1`);
  }
  const byteLength = bytes.readUInt32LE(8);
  if (byteLength > bytes.length) {
    throw new InputError(`b3dm byteLength ${byteLength} exceeds the file size ${bytes.length}`);
  }
  const lengths = [12, 16, 20, 24].map((offset) => bytes.readUInt32LE(offset));
  let headerLength = B3DM_HEADER_LENGTH;
  let tableLengths = lengths;
  if (lengths[2] >= LEGACY_LENGTH_LIMIT) {
    // 20-byte header: batchLength, batchTableByteLength.
    headerLength = 20;
    tableLengths = [lengths[1]];
  } else if (lengths[3] >= LEGACY_LENGTH_LIMIT) {
    // 24-byte header: batchTableJsonByteLength, batchTableBinaryByteLength, batchLength.
    headerLength = 24;
    tableLengths = [lengths[0], lengths[1]];
  }
  let glbOffset = headerLength;
  for (const length of tableLengths) {
    glbOffset += length;
  }
  if (glbOffset > byteLength) {
    throw new InputError(`b3dm tables end at ${glbOffset}, past byteLength ${byteLength}`);
  }
  const glb = bytes.subarray(glbOffset, byteLength);
  if (magicOf(glb, 0) !== "glTF") {
    throw new InputError(`b3dm carries no binary glTF at byte ${glbOffset}`);
  }
  return glb;
}

// Reads a .glb or .b3dm file and returns { glb, version, container }.
function readModel(file) {
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch (error) {
    throw new InputError(`cannot read ${file}: ${error.message}`);
  }
  let container = "glb";
  let glb = bytes;
  const magic = magicOf(bytes, 0);
  if (magic === "b3dm") {
    container = "b3dm";
    glb = glbFromB3dm(bytes);
  } else if (magic !== "glTF") {
    throw new InputError(`${path.basename(file)} is neither binary glTF nor b3dm (magic "${magic}")`);
  }
  if (glb.length < 12) {
    throw new InputError("binary glTF shorter than its 12-byte header");
  }
  const version = glb.readUInt32LE(4);
  const declaredLength = glb.readUInt32LE(8);
  if (declaredLength > glb.length) {
    throw new InputError(`binary glTF length ${declaredLength} exceeds the ${glb.length} bytes present`);
  }
  // gltf-pipeline reads through glb.buffer with glb.byteOffset; a copy keeps that view exact.
  return { glb: Buffer.from(glb.subarray(0, declaredLength)), version, container };
}

// Upgrades a glTF 1.0 GLB to a glTF 2.0 GLB. Unused elements are kept so that the validator
// sees every entry the converter wrote, not only those a scene reaches.
async function upgradeToGltf2(glb) {
  const processGlb = require("gltf-pipeline").processGlb;
  const messages = [];
  try {
    const result = await processGlb(glb, {
      keepUnusedElements: true,
      logger: (message) => messages.push(message),
    });
    return { glb: result.glb, messages };
  } catch (error) {
    throw new InputError(`gltf-pipeline could not upgrade the model: ${error}`);
  }
}

async function validateGlb(glb, uri) {
  const validator = require("gltf-validator");
  return validator.validateBytes(new Uint8Array(glb.buffer, glb.byteOffset, glb.length), {
    uri,
    format: "glb",
    maxIssues: 0,
    writeTimestamp: false,
  });
}

const SEVERITY_NAMES = ["error", "warning", "info", "hint"];

// Prints the report's counts and every issue of severity up to maxSeverity (0 = errors only).
function printReport(report, label, maxSeverity) {
  const issues = report.issues;
  console.log(
    `${label}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
      `${issues.numInfos} infos, ${issues.numHints} hints ` +
      `(validator ${report.validatorVersion})`,
  );
  for (const message of issues.messages) {
    if (message.severity <= maxSeverity) {
      const where = message.pointer ? ` at ${message.pointer}` : message.offset !== undefined ? ` at byte ${message.offset}` : "";
      console.log(`  ${SEVERITY_NAMES[message.severity]} ${message.code}${where}: ${message.message}`);
    }
  }
}

// Runs a command-line script body: exit 0 when valid, 1 on validator errors, 2 when the input
// cannot be checked.
function runMain(body) {
  body().then(
    (code) => process.exit(code),
    (error) => {
      if (error instanceof InputError) {
        console.error(`CANNOT CHECK: ${error.message}`);
      } else {
        console.error(`CANNOT CHECK: ${error && error.stack ? error.stack : error}`);
      }
      process.exit(2);
    },
  );
}

// Parses "[--verbose] [--report FILE] [--upgraded FILE] FILE" into
// { file, verbose, reportFile, upgradedFile }.
function parseArguments(argv, usage) {
  const options = { file: undefined, verbose: false, reportFile: undefined, upgradedFile: undefined };
  for (let i = 0; i < argv.length; ++i) {
    const argument = argv[i];
    if (argument === "--verbose" || argument === "-v") {
      options.verbose = true;
    } else if (argument === "--report" && i + 1 < argv.length) {
      options.reportFile = argv[++i];
    } else if (argument === "--upgraded" && i + 1 < argv.length) {
      options.upgradedFile = argv[++i];
    } else if (argument.startsWith("-") || options.file !== undefined) {
      throw new InputError(`usage: ${usage}`);
    } else {
      options.file = argument;
    }
  }
  if (options.file === undefined) {
    throw new InputError(`usage: ${usage}`);
  }
  return options;
}

module.exports = {
  InputError,
  readModel,
  upgradeToGltf2,
  validateGlb,
  printReport,
  runMain,
  parseArguments,
};
