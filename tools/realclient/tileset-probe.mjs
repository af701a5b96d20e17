#!/usr/bin/env node
// Loads a tileset folder in CesiumJS in headless Chromium through a copy of the real-client
// harness (../shared/realclient, installed as its README says) and reports what a user sees:
//
//   node tools/realclient/tileset-probe.mjs --harness HARNESS DIR OUT.png [--cesium VERSION]
//        [--pick N] [--style JSON] [--gzip-encoding] [--ref REF.png] [--heading 0] [--pitch -45]
//        [--range-factor 2.2] [--timeout 90]
//
// --cesium     a legacy CesiumJS installed in the harness (install-cesium.sh); current otherwise
// --pick N     picks on an N x N grid over the whole picture and lists the features hit: batch
//              id and batch table properties
// --style      a declarative style (JSON) the tileset is drawn with, as a user styles by property
// --gzip-encoding  serves every file whose bytes are a gzip stream with Content-Encoding: gzip,
//              as the servers that keep compressed tiles do; without it they go out as stored
// --ref        a picture of the same tileset framed the same way (this script's OUT of the
//              original): the overlap of the two silhouettes (exact, and with edges a pixel
//              apart counted as matching), how far their centres lie apart, and the largest
//              move of a side of the box around them
//
// The camera frames the bounding volume of the tileset JSON, which the conversion keeps, so
// that two pictures of one tileset line up when the tiles are drawn at the same place. Prints
// one JSON line: tiles loaded and failed, triangles, coverage, the silhouette's centre and
// box, the features picked. Exit status 0 when the tileset loaded without failures.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";

const BACKGROUND = [48, 64, 96];
const args = process.argv.slice(2);
const o = { pick: 0, gzipEncoding: false, heading: 0, pitch: -45, rangeFactor: 2.2, timeout: 90, rest: [] };
for (let i = 0; i < args.length; i++) {
  const next = () => args[++i];
  if (args[i] === "--harness") o.harness = path.resolve(next());
  else if (args[i] === "--cesium") o.cesium = next();
  else if (args[i] === "--pick") o.pick = Number(next());
  else if (args[i] === "--style") o.style = next();
  else if (args[i] === "--gzip-encoding") o.gzipEncoding = true;
  else if (args[i] === "--ref") o.ref = path.resolve(next());
  else if (args[i] === "--heading") o.heading = Number(next());
  else if (args[i] === "--pitch") o.pitch = Number(next());
  else if (args[i] === "--range-factor") o.rangeFactor = Number(next());
  else if (args[i] === "--timeout") o.timeout = Number(next());
  else o.rest.push(args[i]);
}
if (!o.harness || o.rest.length !== 2) {
  console.error("usage: node tileset-probe.mjs --harness HARNESS DIR OUT.png [--cesium V] [--pick N] [--gzip-encoding] [--ref REF.png]");
  process.exit(2);
}
const [dir, out] = o.rest.map((p) => path.resolve(p));
const requireFromHarness = createRequire(path.join(o.harness, "package.json"));
const { chromium } = requireFromHarness("playwright-core");
const { PNG } = requireFromHarness("pngjs");
const cesiumDir = o.cesium
  ? path.join(o.harness, `cesium-${o.cesium}`, "node_modules", "cesium", "Build", "Cesium")
  : path.join(o.harness, "node_modules", "cesium", "Build", "Cesium");
if (!fs.existsSync(path.join(cesiumDir, "Cesium.js"))) {
  console.error(`no CesiumJS build at ${cesiumDir}`);
  process.exit(2);
}

// ---- Serving the folder ----

const TYPES = { ".js": "text/javascript", ".css": "text/css", ".json": "application/json", ".wasm": "application/wasm" };
const page = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,">
<script src="/cesium/Cesium.js"></script><style>body{margin:0} #c canvas{width:100%;height:100%}</style></head>
<body><div id="c" style="width:640px;height:480px"></div></body></html>`;
const served = { files: 0, gzipEncoded: [] };

function respond(req, res) {
  const name = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
  if (name === "/" || name === "/index.html") {
    res.writeHead(200, { "Content-Type": "text/html" });
    return res.end(page);
  }
  const [root, rest] = name.startsWith("/cesium/") ? [cesiumDir, name.slice(8)] : name.startsWith("/data/") ? [dir, name.slice(6)] : [];
  const file = root && path.join(root, rest);
  if (!file || !file.startsWith(root + path.sep)) {
    res.writeHead(404);
    return res.end();
  }
  fs.readFile(file, (error, bytes) => {
    if (error) {
      res.writeHead(404);
      return res.end();
    }
    const headers = { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" };
    if (root === dir) {
      served.files++;
      if (o.gzipEncoding && bytes[0] === 0x1f && bytes[1] === 0x8b) {
        headers["Content-Encoding"] = "gzip";
        served.gzipEncoded.push(rest);
      }
    }
    res.writeHead(200, headers);
    res.end(bytes);
  });
}

// ---- In the page: load, frame, wait for the tiles, pick ----

// Runs in the page, on its own: everything it calls is inside it.
async function inPage(opts) {
  // Features hit on an n x n grid over the picture, each once: batch id and properties.
  function pickGrid(C, scene, n, note) {
    const found = new Map();
    let hits = 0;
    for (let i = 0; i < n; i++) {
      for (let j = 0; j < n; j++) {
        const x = Math.round(scene.canvas.clientWidth * (0.02 + (0.96 * i) / (n - 1)));
        const y = Math.round(scene.canvas.clientHeight * (0.02 + (0.96 * j) / (n - 1)));
        let picked;
        try { picked = scene.pick(new C.Cartesian2(x, y)); } catch (e) { note(e); continue; }
        if (!picked) continue;
        hits++;
        if (!(picked instanceof C.Cesium3DTileFeature)) { found.set("other", { other: true }); continue; }
        const names = picked.getPropertyIds ? picked.getPropertyIds([]) : picked.getPropertyNames ? picked.getPropertyNames([]) : [];
        const properties = {};
        for (const name of names) properties[name] = picked.getProperty(name);
        const batchId = picked._batchId ?? picked.featureId;
        const key = JSON.stringify([batchId, properties]);
        if (!found.has(key)) found.set(key, { batchId, properties });
      }
    }
    return { points: n * n, hits, features: [...found.values()].sort((a, b) => JSON.stringify(a.properties) < JSON.stringify(b.properties) ? -1 : 1) };
  }

  const C = window.Cesium;
  const widget = new C.CesiumWidget("c", {
    globe: false, imageryProvider: false, baseLayer: false, skyBox: false, skyAtmosphere: false, scene3DOnly: true,
    useDefaultRenderLoop: false, showRenderLoopErrors: false, useBrowserRecommendedResolution: false,
    contextOptions: { webgl: { preserveDrawingBuffer: true, antialias: false, alpha: false } },
  });
  widget.resize();
  const scene = widget.scene;
  scene.rethrowRenderErrors = false;
  const errors = [];
  const note = (e) => { const t = String((e && e.message) || e).slice(0, 300); if (!errors.includes(t)) errors.push(t); };
  scene.renderError.addEventListener((_s, e) => note(e));
  scene.backgroundColor = C.Color.fromBytes(48, 64, 96, 255);
  if (scene.fog) scene.fog.enabled = false;
  if ("highDynamicRange" in scene) scene.highDynamicRange = false;
  if (scene.postProcessStages && scene.postProcessStages.fxaa) scene.postProcessStages.fxaa.enabled = false;
  if ("fxaa" in scene) scene.fxaa = false;
  widget.clock.shouldAnimate = false;
  widget.clock.currentTime = C.JulianDate.fromIso8601("2020-06-21T12:00:00Z");
  const failed = [];
  const tileOptions = { maximumScreenSpaceError: 16 };
  const tileset = C.Cesium3DTileset.fromUrl
    ? await C.Cesium3DTileset.fromUrl("/data/tileset.json", tileOptions)
    : new C.Cesium3DTileset({ url: "/data/tileset.json", ...tileOptions });
  if (tileset.tileFailed) tileset.tileFailed.addEventListener((e) => failed.push(`${e.url}: ${String(e.message).slice(0, 200)}`));
  scene.primitives.add(tileset);
  if (opts.style) tileset.style = new C.Cesium3DTileStyle(JSON.parse(opts.style));
  const pump = async (n) => { for (let i = 0; i < n; i++) { widget.render(); await new Promise((r) => setTimeout(r, 10)); } };
  const start = performance.now();
  const late = () => performance.now() - start > opts.timeout * 1000;
  if (tileset.readyPromise) {
    let done = false;
    tileset.readyPromise.then(() => (done = true), (e) => { note(`tileset: ${(e && e.message) || e}`); done = true; });
    while (!done && !late()) await pump(1);
  }
  const sphere = tileset.boundingSphere;
  scene.camera.viewBoundingSphere(sphere, new C.HeadingPitchRange(C.Math.toRadians(opts.heading), C.Math.toRadians(opts.pitch), sphere.radius * opts.rangeFactor));
  scene.camera.lookAtTransform(C.Matrix4.IDENTITY);
  scene.camera.frustum.near = Math.max(0.01, sphere.radius / 1000);
  for (let stable = 0; !late() && stable <= 30;) {
    await pump(1);
    stable = tileset.tilesLoaded ? stable + 1 : 0;
  }
  await pump(5);
  const statistics = tileset._statistics || tileset.statistics || {};
  const result = {
    tilesLoaded: Boolean(tileset.tilesLoaded), errors, failed,
    canvas: [scene.canvas.width, scene.canvas.height],
    triangles: statistics.numberOfTrianglesSelected, commands: statistics.numberOfCommands,
    contentReady: statistics.numberContentReady ?? statistics.numberOfTilesWithContentReady,
  };
  if (opts.pick > 1) result.picked = pickGrid(C, scene, opts.pick, note);
  return result;
}

// ---- The picture: coverage, silhouette, overlap with a reference ----

function silhouette(png) {
  const covered = new Uint8Array(png.width * png.height);
  let count = 0, sx = 0, sy = 0;
  const box = [png.width, png.height, -1, -1];
  for (let y = 0; y < png.height; y++) {
    for (let x = 0; x < png.width; x++) {
      const at = (y * png.width + x) * 4;
      if (BACKGROUND.every((v, c) => Math.abs(png.data[at + c] - v) <= 6)) continue;
      covered[y * png.width + x] = 1;
      count++; sx += x; sy += y;
      box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y); box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y);
    }
  }
  const centre = count ? [sx / count, sy / count].map((v) => Math.round(v * 10) / 10) : null;
  return { covered, count, centre, box: count ? box : null, coverage: Number((count / covered.length).toFixed(4)) };
}

// The share of the pixels of `a` with a pixel of `b` at most one pixel away: edges drawn a
// pixel apart by another rasteriser or another shading count as matching.
function nearShare(a, b, width) {
  let near = 0;
  for (let i = 0; i < a.covered.length; i++) {
    if (!a.covered[i]) continue;
    const [x, y] = [i % width, Math.floor(i / width)];
    let found = false;
    for (let dy = -1; dy <= 1 && !found; dy++)
      for (let dx = -1; dx <= 1 && !found; dx++) {
        const [nx, ny] = [x + dx, y + dy];
        found = nx >= 0 && ny >= 0 && nx < width && ny * width + nx < b.covered.length && b.covered[ny * width + nx] === 1;
      }
    near += found;
  }
  return near;
}

function overlap(a, b, width) {
  let both = 0, either = 0;
  for (let i = 0; i < a.covered.length; i++) { both += a.covered[i] & b.covered[i]; either += a.covered[i] | b.covered[i]; }
  const matched = a.count + b.count ? (nearShare(a, b, width) + nearShare(b, a, width)) / (a.count + b.count) : 1;
  const shift = a.centre && b.centre ? Math.hypot(a.centre[0] - b.centre[0], a.centre[1] - b.centre[1]) : null;
  const boxShift = a.box && b.box ? Math.max(...a.box.map((v, i) => Math.abs(v - b.box[i]))) : null;
  return {
    silhouetteIoU: Number((either ? both / either : 1).toFixed(3)),
    silhouetteMatch: Number(matched.toFixed(3)),
    centreShiftPixels: shift === null ? null : Math.round(shift * 10) / 10,
    boxShiftPixels: boxShift,
  };
}

// ---- The run ----

const server = http.createServer(respond);
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const chromiumPath = process.env.CHROMIUM || ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((f) => fs.existsSync(f));
const browser = await chromium.launch({
  executablePath: chromiumPath, headless: true,
  args: ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist", "--no-first-run",
         "--disable-background-networking", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
         "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=127.0.0.1"],
});
const summary = { tool: "tileset-probe", dir: o.rest[0], cesium: o.cesium || "current", gzipEncoding: o.gzipEncoding };
let ok = false;
try {
  const context = await browser.newContext({ viewport: { width: 640, height: 480 }, deviceScaleFactor: 1 });
  const tab = await context.newPage();
  const consoleLines = [];
  tab.on("console", (m) => { if (["error", "warning"].includes(m.type()) && consoleLines.length < 20) consoleLines.push(`${m.type()}: ${m.text().slice(0, 200)}`); });
  tab.on("pageerror", (e) => consoleLines.push(`pageerror: ${String(e.message).slice(0, 200)}`));
  await tab.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  Object.assign(summary, await tab.evaluate(inPage, { pick: o.pick, style: o.style, timeout: o.timeout, heading: o.heading, pitch: o.pitch, rangeFactor: o.rangeFactor }));
  await tab.locator("#c canvas").first().screenshot({ path: out });
  const picture = PNG.sync.read(fs.readFileSync(out));
  const shape = silhouette(picture);
  Object.assign(summary, { coverage: shape.coverage, silhouetteCentre: shape.centre, silhouetteBox: shape.box });
  if (o.ref) Object.assign(summary, overlap(shape, silhouette(PNG.sync.read(fs.readFileSync(o.ref))), picture.width));
  summary.console = consoleLines;
  ok = summary.tilesLoaded && summary.failed.length === 0 && summary.errors.length === 0;
} catch (e) {
  summary.errors = [String(e.message).split("\n")[0]];
} finally {
  await browser.close();
  server.close();
}
summary.served = served;
summary.output = out;
console.log(JSON.stringify(summary));
process.exit(ok ? 0 : 1);
