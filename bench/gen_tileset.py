#!/usr/bin/env python3
"""Writes a tileset of glTF 2.0 tiles for bench_tileset.sh.

    gen_tileset.py OUT_DIR [--tiles N] [--grid G] [--per-folder K] [--draco]

OUT_DIR/tileset.json holds half of the tiles, OUT_DIR/ext/tileset.json (an external
tileset) the other half. Even tiles are b3dm (feature and batch tables, glTF 2.0 inside),
odd tiles plain .glb. Each model is a G x G vertex grid with POSITION, NORMAL, TEXCOORD_0
and a float _BATCHID (four batches), 16-bit indices; every other model has a PNG texture
in its body, the others a constant colour. Tiles go into tiles/, or with --per-folder K into
tiles/000/, tiles/001/ ... K at a time. With --draco the models are compressed with
KHR_draco_mesh_compression by Debian's draco_transcoder (which leaves _BATCHID out), 16
distinct ones taking turns, as tilers of today write them. The output depends only on the
arguments (and, with --draco, the draco_transcoder version).
"""
import argparse
import json
import os
import struct
import subprocess
import tempfile
import zlib


def png(size, seed):
    rows = b""
    for y in range(size):
        rows += b"\x00" + bytes(((x * 37 + y * 11 + seed) % 256) for x in range(size * 3))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def pad(data, multiple, byte=b"\x00"):
    return data + byte * (-len(data) % multiple)


def model(index, grid):
    views, accessors, body = [], [], b""

    def add(data, target=None, stride=None):
        nonlocal body
        body = pad(body, 4)
        view = {"buffer": 0, "byteOffset": len(body), "byteLength": len(data)}
        if target:
            view["target"] = target
        if stride:
            view["byteStride"] = stride
        views.append(view)
        body += data
        return len(views) - 1

    n = grid
    positions, normals, texcoords, ids = [], [], [], []
    for y in range(n):
        for x in range(n):
            positions += [x / (n - 1) + index, y / (n - 1), ((x * y + index) % 7) * 0.01]
            normals += [0.0, 0.0, 1.0]
            texcoords += [x / (n - 1), y / (n - 1)]
            ids.append(float(y * 4 // n))
    indices = []
    for y in range(n - 1):
        for x in range(n - 1):
            a = y * n + x
            indices += [a, a + 1, a + n, a + 1, a + n + 1, a + n]
    count = n * n
    lo = [min(positions[i::3]) for i in range(3)]
    hi = [max(positions[i::3]) for i in range(3)]
    accessors.append({"bufferView": add(struct.pack("<%df" % len(positions), *positions), 34962, 12),
                      "componentType": 5126, "count": count, "type": "VEC3", "min": lo, "max": hi})
    accessors.append({"bufferView": add(struct.pack("<%df" % len(normals), *normals), 34962, 12),
                      "componentType": 5126, "count": count, "type": "VEC3"})
    accessors.append({"bufferView": add(struct.pack("<%df" % len(texcoords), *texcoords), 34962, 8),
                      "componentType": 5126, "count": count, "type": "VEC2"})
    accessors.append({"bufferView": add(struct.pack("<%df" % len(ids), *ids), 34962),
                      "componentType": 5126, "count": count, "type": "SCALAR"})
    accessors.append({"bufferView": add(struct.pack("<%dH" % len(indices), *indices), 34963),
                      "componentType": 5123, "count": len(indices), "type": "SCALAR"})
    gltf = {
        "asset": {"version": "2.0", "generator": "gen_tileset.py"},
        "accessors": accessors,
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2, "_BATCHID": 3},
                                    "indices": 4, "material": 0}]}],
        "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0,
    }
    if index % 2:
        gltf["materials"] = [{"pbrMetallicRoughness": {"baseColorFactor": [0.2, 0.6, (index % 10) / 10, 1]}}]
    else:
        image = add(png(16, index))
        gltf["images"] = [{"bufferView": image, "mimeType": "image/png"}]
        gltf["samplers"] = [{"magFilter": 9729, "minFilter": 9729}]
        gltf["textures"] = [{"source": 0, "sampler": 0}]
        gltf["materials"] = [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}]
    gltf["bufferViews"] = views
    gltf["buffers"] = [{"byteLength": len(body)}]
    text = pad(json.dumps(gltf, separators=(",", ":")).encode(), 4, b" ")
    body = pad(body, 4)
    glb = struct.pack("<4sII", b"glTF", 2, 12 + 8 + len(text) + 8 + len(body))
    glb += struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(body), b"BIN\x00") + body
    return glb


def draco_models(grid, count=16):
    """`count` models compressed by draco_transcoder, for tile i to take number i % count."""
    models = []
    with tempfile.TemporaryDirectory() as folder:
        for index in range(count):
            plain, packed = os.path.join(folder, "plain.glb"), os.path.join(folder, "draco.glb")
            with open(plain, "wb") as f:
                f.write(model(index, grid))
            subprocess.run(["draco_transcoder", "-i", plain, "-o", packed], check=True, stdout=subprocess.DEVNULL)
            with open(packed, "rb") as f:
                models.append(f.read())
    return models


def b3dm(glb, index):
    batch_json = {"name": ["row%d-%d" % (index, i) for i in range(4)],
                  "height": {"byteOffset": 0, "componentType": "FLOAT", "type": "SCALAR"}}
    # Feature table JSON starts at 28: pad it so that the binary parts stay 8-aligned.
    feature = json.dumps({"BATCH_LENGTH": 4}).encode()
    while (28 + len(feature)) % 8:
        feature += b" "
    batch = pad(json.dumps(batch_json).encode(), 8, b" ")
    batch_binary = struct.pack("<4f", 1.0, 2.0, 3.0, 4.0)
    glb = pad(glb, 8)
    total = 28 + len(feature) + len(batch) + len(batch_binary) + len(glb)
    header = struct.pack("<4s6I", b"b3dm", 1, total, len(feature), 0, len(batch), len(batch_binary))
    return header + feature + batch + batch_binary + glb


def tile_entry(uri, index):
    return {"boundingVolume": {"box": [index + 0.5, 0.5, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.1]},
            "geometricError": 0, "content": {"uri": uri}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--tiles", type=int, default=1000)
    parser.add_argument("--grid", type=int, default=24)
    parser.add_argument("--per-folder", type=int, default=0)
    parser.add_argument("--draco", action="store_true")
    args = parser.parse_args()
    compressed = draco_models(args.grid) if args.draco else None
    os.makedirs(os.path.join(args.out, "ext"), exist_ok=True)
    root_children, ext_children = [], []
    for index in range(args.tiles):
        glb = compressed[index % len(compressed)] if compressed else model(index, args.grid)
        name = "%04d.%s" % (index, "b3dm" if index % 2 == 0 else "glb")
        if args.per_folder > 0:
            name = "%03d/%s" % (index // args.per_folder, name)
        os.makedirs(os.path.dirname(os.path.join(args.out, "tiles", name)), exist_ok=True)
        with open(os.path.join(args.out, "tiles", name), "wb") as f:
            f.write(b3dm(glb, index) if index % 2 == 0 else glb)
        if index < args.tiles // 2:
            root_children.append(tile_entry("tiles/" + name, index))
        else:
            ext_children.append(tile_entry("../tiles/" + name, index))
    box = [args.tiles / 2, 0.5, 0, args.tiles / 2, 0, 0, 0, 0.5, 0, 0, 0, 0.1]
    ext = {"asset": {"version": "1.0"}, "geometricError": 10,
           "root": {"boundingVolume": {"box": box}, "geometricError": 10, "refine": "ADD", "children": ext_children}}
    root_children.append({"boundingVolume": {"box": box}, "geometricError": 10, "content": {"uri": "ext/tileset.json"}})
    root = {"asset": {"version": "1.0"}, "geometricError": 100,
            "root": {"boundingVolume": {"box": box}, "geometricError": 100, "refine": "ADD", "children": root_children}}
    with open(os.path.join(args.out, "ext", "tileset.json"), "w") as f:
        json.dump(ext, f, indent=1)
    with open(os.path.join(args.out, "tileset.json"), "w") as f:
        json.dump(root, f, indent=1)


if __name__ == "__main__":
    main()
