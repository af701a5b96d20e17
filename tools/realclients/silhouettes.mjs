#!/usr/bin/env node
// silhouettes.mjs HARNESS REFERENCE.png PICTURE.png...: how well each picture's covered pixels
// (those that are not the harness's background) overlap the reference picture's, as one JSON
// line per picture: coverage of both, intersection over union, and the distance between the
// centres of the covered pixels in pixels. Reads the PNGs with the harness's own reader.
import path from "node:path";
import { pathToFileURL } from "node:url";

const [harness, reference, ...pictures] = process.argv.slice(2);
if (!harness || !reference || pictures.length === 0) {
  console.error("usage: node silhouettes.mjs HARNESS REFERENCE.png PICTURE.png...");
  process.exit(2);
}
const { readPng } = await import(pathToFileURL(path.join(path.resolve(harness), "lib", "pixels.mjs")).href);
const background = [48, 64, 96];

function covered(png) {
  const mask = new Uint8Array(png.width * png.height);
  for (let i = 0; i < mask.length; i++) {
    const o = i * 4;
    mask[i] = background.some((v, k) => Math.abs(png.data[o + k] - v) > 6) ? 1 : 0;
  }
  return mask;
}

function centre(mask, width) {
  let n = 0, x = 0, y = 0;
  for (let i = 0; i < mask.length; i++) if (mask[i]) { n++; x += i % width; y += Math.floor(i / width); }
  return n ? [x / n, y / n] : [NaN, NaN];
}

const ref = readPng(reference);
const refMask = covered(ref);
const refCentre = centre(refMask, ref.width);
for (const picture of pictures) {
  const png = readPng(picture);
  if (png.width !== ref.width || png.height !== ref.height) {
    console.log(JSON.stringify({ picture, error: "size differs from the reference" }));
    continue;
  }
  const mask = covered(png);
  let both = 0, either = 0, count = 0, refCount = 0;
  for (let i = 0; i < mask.length; i++) {
    both += mask[i] & refMask[i];
    either += mask[i] | refMask[i];
    count += mask[i];
    refCount += refMask[i];
  }
  const c = centre(mask, png.width);
  console.log(JSON.stringify({
    picture: path.basename(picture), reference: path.basename(reference),
    coverage: +(count / mask.length).toFixed(4), referenceCoverage: +(refCount / mask.length).toFixed(4),
    iou: either ? +(both / either).toFixed(4) : 1,
    centreShift: +Math.hypot(c[0] - refCentre[0], c[1] - refCentre[1]).toFixed(2),
  }));
}
