#!/usr/bin/env bash
# Builds a small tileset from the committed fixtures into FOLDER: b3dm tiles with and without
# tables, glb contents, an external tileset, a file copied unchanged, a tile that fails to
# convert and a content that is missing (a failure of the plan, which every shard reports);
# a skinned model and the external tileset's metadata give warnings (of a tile, of the plan).
# Usage: make_tileset.sh DATA_DIR FOLDER
set -euo pipefail
data=$1 ts=$2
mkdir -p "$ts/tiles" "$ts/ext" "$ts/more"
cp "$data/cli/tables.b3dm" "$data/cli/legacy20.b3dm" "$data/cli/legacy24.b3dm" "$ts/tiles/"
cp "$data/textured.glb" "$ts/tiles/textured.glb"
cp "$data/draco_textured.glb" "$ts/ext/draco.glb"
cp "$data/cli/batch_ids.glb" "$ts/ext/batch_ids.glb"
for name in alpha_mask constant_color interleaved no_byteoffset; do cp "$data/$name.glb" "$ts/more/$name.glb"; done
cp "$data/materials/skinned.glb" "$ts/more/skinned.glb"
cp "$data/cli/checker.png" "$ts/more/checker.png"
printf 'b3dm\1\0\0\0not a tile' > "$ts/tiles/broken.b3dm"
region='"boundingVolume":{"region":[-1.32,0.69,-1.31,0.70,0,20]}'
tile() { printf '{%s,"geometricError":0,"content":{"uri":"%s"}}' "$region" "$1"; }
cat > "$ts/ext/external.json" <<JSON
{"asset":{"version":"1.0"},"geometricError":5,"metadata":{"class":"site"},"root":{$region,"geometricError":5,"children":[
$(tile draco.glb),$(tile batch_ids.glb)]}}
JSON
cat > "$ts/tileset.json" <<JSON
{"asset":{"version":"1.0"},"geometricError":70,"root":{$region,"refine":"ADD","geometricError":70,
"content":{"uri":"tiles/tables.b3dm"},"children":[
$(tile tiles/legacy20.b3dm),$(tile tiles/legacy24.b3dm),$(tile tiles/textured.glb),$(tile tiles/broken.b3dm),
$(tile more/alpha_mask.glb),$(tile more/constant_color.glb),$(tile more/interleaved.glb),
$(tile more/no_byteoffset.glb),$(tile more/skinned.glb),$(tile missing/gone.b3dm),$(tile ext/external.json)]}}
JSON
