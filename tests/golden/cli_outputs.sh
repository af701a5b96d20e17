#!/usr/bin/env bash
# Runs the built tool over every committed fixture in each of its output forms and prints one
# "sha256  name" line per file written, so that a change in what the tool writes shows up as a
# changed line. Usage: cli_outputs.sh GLTF2TO1 DATA_DIR WORK_DIR
# With --check FILE, compares the lines against FILE instead of printing them.
set -euo pipefail
tool=$1 data=$2 work=$3 check=${4:-} expected=${5:-}
rm -rf "$work"; mkdir -p "$work/m"
cd "$work"

run() { "$tool" "$@" >/dev/null 2>&1 || { echo "FAILED: gltf2to1 $*" >&2; exit 1; }; }

for glb in "$data"/*.glb "$data"/cli/*.glb; do
  name=$(basename "$glb" .glb)
  cp "$glb" "m/$name.glb"
  run "m/$name.glb" -o "m/$name.out.glb" --json "m/$name.out.json"
  run "m/$name.glb" -o "m/$name.out.b3dm"
done
# The geometry fixtures (compressed, quantized, sparse, morphed) under names of their own.
for glb in "$data"/geometry/*.glb; do
  name=geometry_$(basename "$glb" .glb)
  cp "$glb" "m/$name.glb"
  run "m/$name.glb" -o "m/$name.out.glb" --json "m/$name.out.json"
  run "m/$name.glb" -o "m/$name.out.b3dm"
done
# The material, texture and scene fixtures, lit and unlit.
cp "$data"/materials/external_shaders.* m/
for fixture in vertex_colors texture_transform texture_transform_draco skinned; do
  cp "$data/materials/$fixture.glb" m/
  run "m/$fixture.glb" -o "m/$fixture.out.glb"
  run "m/$fixture.glb" -o "m/$fixture.lit.out.b3dm" --shading lit
done
run m/external_shaders.gltf -o m/external_shaders.out.glb
cp "$data"/cli/*.gltf "$data"/cli/*.bin "$data"/cli/*.png m/
for gltf in two_buffers data_uris; do
  run "m/$gltf.gltf" -o "m/$gltf.out.glb"
  run "m/$gltf.gltf" -o "m/$gltf.out.b3dm"
  run "m/$gltf.gltf" -o "m/$gltf.embedded.glb" --embed-images
done
for tile in tables legacy20 legacy24; do
  cp "$data/cli/$tile.b3dm" m/
  run "m/$tile.b3dm" -o "m/$tile.out.b3dm"
  run "m/$tile.b3dm" -o "m/$tile.out.glb" --prefix "tile/$tile"
done

# A tileset: b3dm tiles with and without tables, glb contents, an external tileset.
mkdir -p ts/tiles ts/ext
cp "$data/cli/tables.b3dm" "$data/cli/legacy20.b3dm" ts/tiles/
cp "$data/textured.glb" ts/tiles/textured.glb
cp "$data/draco_textured.glb" ts/ext/draco.glb
cp "$data/cli/batch_ids.glb" ts/ext/batch_ids.glb
region='"boundingVolume":{"region":[-1.32,0.69,-1.31,0.70,0,20]}'
cat > ts/ext/external.json <<JSON
{"asset":{"version":"1.0"},"geometricError":5,"root":{$region,"geometricError":5,"children":[
{$region,"geometricError":0,"content":{"uri":"draco.glb"}},{$region,"geometricError":0,"content":{"uri":"batch_ids.glb"}}]}}
JSON
cat > ts/tileset.json <<JSON
{"asset":{"version":"1.0"},"geometricError":70,"root":{$region,"refine":"ADD","geometricError":70,
"content":{"uri":"tiles/tables.b3dm"},"children":[
{$region,"geometricError":1,"content":{"url":"tiles/legacy20.b3dm"}},
{$region,"geometricError":1,"content":{"uri":"tiles/textured.glb"}},
{$region,"geometricError":1,"content":{"uri":"ext/external.json"}}]}}
JSON
run ts -o ts-out -q

# The tilesets of every content kind: b3dm with tile centres, i3dm, cmpt, .gltf, pnts, gzip, and
# i3dm naming their model from inside cmpt and gzip.
for set in city instanced composite gzip nested rotated; do run "$data/tiles/$set" -o "tiles-out/$set" -q; done

{ ls m/*.out.* m/*.embedded.*; find ts-out tiles-out -type f ! -name 'gltf2to1-report*.json'; } | sort | xargs sha256sum > digests.txt
if [ "$check" = --check ]; then
  if diff -u "$expected" digests.txt; then echo "every output as recorded"; else
    echo "outputs differ from $expected (regenerate with: $0 $tool $data $work > $expected, and review)" >&2; exit 1; fi
else
  cat digests.txt
fi
