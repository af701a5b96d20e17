#!/usr/bin/env python3
"""Tilesets of the newer form, generated: a sparse quadtree with binary subtrees (bitstreams in
the binary chunk) and child subtrees, a sparse octree whose subtrees keep their bitstreams in
buffers beside them, a quadtree of JSON subtrees in the older extension form, a tileset
whose tiles hold several contents (contents are copies of one small glb), and a glb with
feature ids and a property table, a glb drawn several times by GPU instancing, a glb of
two instanced nodes (one of quantized instances) beside a mesh drawn once, under a centre, and
a glb of instances with per-instance feature ids and property tables.

  make_tilesets.py generate OUT GLB    writes the tilesets into OUT and OUT/expected.json
  make_tilesets.py check OUT CONVERTED  checks the converted tree against expected.json
  make_tilesets.py run TOOL GLB WORK    generate, convert with TOOL, check

The checker reads the converted tilesets on its own: every tile that is not a link to another
file is counted, and must be one the generator declared available and that newer viewers
refine to (tiles with content stop where a tile without content or children lies below them
through tiles without content), with a b3dm content exactly where content was declared.
"""
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys


def morton(coords, bits):
    index = 0
    for bit in range(bits):
        for axis, value in enumerate(coords):
            index |= ((value >> bit) & 1) << (bit * len(coords) + axis)
    return index


def subtree_bits(n, levels):
    tiles = sum(n ** l for l in range(levels))
    return tiles, n ** levels


# Every tileset stands on the earth: its root's transform is the east-north-up frame at
# longitude -75.6, latitude 40.0 (MIXED_LON, MIXED_LAT below), and its regions cover 64 m by
# 64 m around that place, so that a viewer framing the tileset's volume finds its contents.
EARTH_RADIUS = 6378137.0
AREA_HALF = 32.0


def area():
    """West, south, east, north of the area, in radians."""
    dlon, dlat = AREA_HALF / (EARTH_RADIUS * math.cos(MIXED_LAT)), AREA_HALF / EARTH_RADIUS
    return MIXED_LON - dlon, MIXED_LAT - dlat, MIXED_LON + dlon, MIXED_LAT + dlat


def enu_transform():
    """The root transform: east, north, up and the earth-fixed place, column-major."""
    return [v for axis in ENU for v in axis + (0.0,)] + list(earth_fixed(MIXED_LON, MIXED_LAT, 0)) + [1.0]


def placed_glb(glb, translation, scale):
    """`glb` (bytes) under a new root node that scales and moves it (y up: x east, y up, -z north)."""
    json_length = struct.unpack_from("<I", glb, 12)[0]
    gltf = json.loads(glb[20:20 + json_length])
    rest = glb[20 + json_length:]
    scene = gltf["scenes"][gltf.get("scene", 0)]
    gltf["nodes"].append({"translation": list(translation), "scale": list(scale), "children": scene["nodes"]})
    scene["nodes"] = [len(gltf["nodes"]) - 1]
    text = json.dumps(gltf).encode()
    text += b" " * (-len(text) % 4)
    return struct.pack("<3I2I", 0x46546C67, 2, 12 + 8 + len(text) + len(rest), len(text), 0x4E4F534A) + text + rest


class Tree:
    def __init__(self, name, n, subtree_levels, available_levels, form, seed, p, extension_form=False):
        self.name, self.n, self.sl, self.al = name, n, subtree_levels, available_levels
        self.form, self.extension_form = form, extension_form
        rng = random.Random(seed)
        self.tiles = {}  # (level, x, y, z) -> has content
        pending = [(0, 0, 0, 0)]
        while pending:
            tile = pending.pop()
            self.tiles[tile] = rng.random() < 0.7 or tile[0] == 0
            if tile[0] + 1 >= available_levels:
                continue
            for c in range(n):
                child = (tile[0] + 1, tile[1] * 2 + (c & 1), tile[2] * 2 + (c >> 1 & 1),
                         tile[3] * 2 + (c >> 2 & 1) if n == 8 else 0)
                if rng.random() < p:
                    pending.append(child)

    def kept(self):
        """The tiles a 1.0 tree of this one keeps (it refines by replacement): all, but for the
        descendants of a tile with content that has a child starting a subtree from which a tile
        without content or children is reached through tiles without content (newer viewers
        never refine such a tile)."""
        children = {}
        for tile in self.tiles:
            if tile[0] > 0:
                parent = (tile[0] - 1, tile[1] // 2, tile[2] // 2, tile[3] // 2)
                children.setdefault(parent, []).append(tile)

        def reaches_empty_leaf(tile):
            if self.tiles[tile]:
                return False
            below = children.get(tile, [])
            return not below or any(reaches_empty_leaf(c) for c in below)

        kept, pending = [], [(0, 0, 0, 0)]
        while pending:
            tile = pending.pop()
            kept.append(tile)
            below = children.get(tile, [])
            if not (self.tiles[tile] and any(c[0] % self.sl == 0 and reaches_empty_leaf(c) for c in below)):
                pending.extend(below)
        return kept

    def axes(self, tile):
        return (tile[1], tile[2], tile[3]) if self.n == 8 else (tile[1], tile[2])

    def key(self, tile):
        return "_".join(str(v) for v in ((tile[0],) + self.axes(tile)))

    def subtree_name(self, root):
        ending = "json" if self.form == "json" else "subtree"
        return "subtrees/%s.%s" % (self.key(root), ending)

    def content_name(self, tile):
        return "content/%s.glb" % self.key(tile)

    def write(self, folder, glb):
        os.makedirs(os.path.join(folder, "subtrees"), exist_ok=True)
        os.makedirs(os.path.join(folder, "content"), exist_ok=True)
        roots = [t for t in self.tiles if t[0] % self.sl == 0]
        for root in roots:
            self.write_subtree(folder, root)
        with open(glb, "rb") as f:
            model = f.read()
        for tile, content in self.tiles.items():
            if content:
                with open(os.path.join(folder, self.content_name(tile)), "wb") as f:
                    f.write(placed_glb(model, *self.content_place(tile)))
        var = "{level}_{x}_{y}_{z}" if self.n == 8 else "{level}_{x}_{y}"
        implicit = {"subdivisionScheme": "OCTREE" if self.n == 8 else "QUADTREE", "subtreeLevels": self.sl,
                    "availableLevels": self.al,
                    "subtrees": {"uri": "subtrees/%s.%s" % (var, "json" if self.form == "json" else "subtree")}}
        root = {"boundingVolume": {"region": list(area()) + [0, 40 if self.n == 8 else 10]},
                "transform": enu_transform(),
                "geometricError": 64, "refine": "REPLACE", "content": {"uri": "content/%s.glb" % var}}
        tileset = {"asset": {"version": "1.1"}, "geometricError": 128, "root": root}
        if self.extension_form:
            tileset["asset"]["version"] = "1.0"
            root["extensions"] = {"3DTILES_implicit_tiling": implicit}
            tileset["extensionsUsed"] = ["3DTILES_implicit_tiling"]
            tileset["extensionsRequired"] = ["3DTILES_implicit_tiling"]
        else:
            root["implicitTiling"] = implicit
        with open(os.path.join(folder, "tileset.json"), "w") as f:
            json.dump(tileset, f)

    def content_place(self, tile):
        """A tile's content (a unit cube about the origin) moved to the middle of the tile and
        scaled to most of it."""
        width = 2 * AREA_HALF / 2 ** tile[0]
        east = -AREA_HALF + (tile[1] + 0.5) * width
        north = -AREA_HALF + (tile[2] + 0.5) * width
        top = 40 if self.n == 8 else 10
        height = top / 2 ** tile[0] if self.n == 8 else top
        up = (tile[3] + 0.5) * height if self.n == 8 else height / 2
        return (east, up, -north), (0.8 * width, 0.8 * height, 0.8 * width)

    def write_subtree(self, folder, root):
        tiles, children = subtree_bits(self.n, self.sl)
        streams = [bytearray((tiles + 7) // 8), bytearray((tiles + 7) // 8), bytearray((children + 7) // 8)]
        for tile, content in self.tiles.items():
            depth = tile[0] - root[0]
            if depth < 0 or depth > self.sl:
                continue
            rel = [v - (r << depth) for v, r in zip(self.axes(tile), self.axes(root))]
            if any(v < 0 or v >= (1 << depth) for v in rel):
                continue
            if depth == self.sl:
                bit = morton(rel, depth)
                streams[2][bit // 8] |= 1 << (bit % 8)
                continue
            bit = sum(self.n ** l for l in range(depth)) + morton(rel, depth)
            streams[0][bit // 8] |= 1 << (bit % 8)
            if content:
                streams[1][bit // 8] |= 1 << (bit % 8)
        binary, views = b"", []
        for stream in streams:
            views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(stream)})
            binary += bytes(stream) + b"\0" * (-len(stream) % 8)
        key = "bufferView" if self.extension_form else "bitstream"
        name = self.subtree_name(root)
        buffer = {"byteLength": len(binary)}
        if self.form != "internal":
            buffer["uri"] = os.path.basename(name) + ".bin"
            with open(os.path.join(folder, name + ".bin"), "wb") as f:
                f.write(binary)
        content_availability = {key: 1}
        subtree = {"buffers": [buffer], "bufferViews": views, "tileAvailability": {key: 0},
                   "contentAvailability": content_availability if self.extension_form else [content_availability],
                   "childSubtreeAvailability": {key: 2}}
        text = json.dumps(subtree).encode()
        with open(os.path.join(folder, name), "wb") as f:
            if self.form == "json":
                f.write(text)
                return
            text += b" " * (-len(text) % 8)
            inner = binary if self.form == "internal" else b""
            f.write(b"subt" + struct.pack("<IQQ", 1, len(text), len(inner)) + text + inner)


def write_multiple_contents(folder, glb):
    os.makedirs(os.path.join(folder, "c"), exist_ok=True)
    with open(glb, "rb") as f:
        model = f.read()
    for i in range(5):
        with open(os.path.join(folder, "c/%d.glb" % i), "wb") as f:
            f.write(placed_glb(model, ((i - 2) * 12, 3, 0), (8, 6, 8)))
    region = {"region": list(area()) + [0, 10]}
    child = {"boundingVolume": region, "geometricError": 0,
             "contents": [{"uri": "c/2.glb", "group": 0}, {"uri": "c/3.glb"}, {"uri": "c/4.glb"}]}
    tileset = {"asset": {"version": "1.1"}, "geometricError": 100,
               "schema": {"classes": {"building": {"properties": {"height": {"type": "SCALAR",
                                                                             "componentType": "FLOAT32"}}}}},
               "groups": [{"class": "building"}],
               "metadata": {"class": "building", "properties": {"height": 1}},
               "root": {"boundingVolume": region, "geometricError": 50, "refine": "REPLACE",
                        "transform": enu_transform(), "contents": [{"uri": "c/0.glb"}, {"uri": "c/1.glb"}], "children": [child]}}
    with open(os.path.join(folder, "tileset.json"), "w") as f:
        json.dump(tileset, f)
    # The root group: 2 contents; the child: 3. Seen as 1.0 tiles: 2 + 3 content tiles.
    return {"contents": 5}


def write_feature_glb(path):
    """A triangle of three features with a property table of strings, floats, unsigned vectors,
    booleans, enums and arrays of strings, through EXT_mesh_features and EXT_structural_metadata."""
    body, views = bytearray(), []

    def view(data):
        body.extend(b"\0" * (-len(body) % 8))
        views.append({"buffer": 0, "byteOffset": len(body), "byteLength": len(data)})
        body.extend(data)
        return len(views) - 1

    # One upright triangle of 8 m per feature, side by side from west to east.
    positions = view(struct.pack("<27f", *[v for k in range(3) for v in (k * 10 - 14, 0, 0, k * 10 - 6, 0, 0, k * 10 - 10, 8, 0)]))
    ids = view(struct.pack("<9f", 0, 0, 0, 1, 1, 1, 2, 2, 2))
    normals = view(struct.pack("<27f", *([0, 0, 1] * 9)))
    uvs = view(struct.pack("<18f", *([0, 0, 1, 0, 0, 1] * 3)))
    indices = view(struct.pack("<9H", *range(9)))
    names = view(b"northsouthwest")
    name_offsets = view(struct.pack("<4I", 0, 5, 10, 14))
    heights = view(struct.pack("<3f", 10.5, 20.25, 30))
    colors = view(struct.pack("<9H", 1, 2, 3, 4, 5, 6, 7, 8, 9))
    flags = view(bytes([0b101]))
    kinds = view(struct.pack("<3H", 2, 0, 2))
    tags = view(b"abc")
    tag_offsets = view(struct.pack("<4I", 0, 1, 2, 3))
    tag_arrays = view(struct.pack("<4I", 0, 2, 2, 3))
    schema = {"enums": {"Use": {"values": [{"name": "home", "value": 0}, {"name": "shop", "value": 2}]}},
              "classes": {"building": {"properties": {
                  "name": {"type": "STRING"}, "height": {"type": "SCALAR", "componentType": "FLOAT32"},
                  "color": {"type": "VEC3", "componentType": "UINT16"}, "listed": {"type": "BOOLEAN"},
                  "use": {"type": "ENUM", "enumType": "Use"}, "tags": {"type": "STRING", "array": True}}}}}
    table = {"class": "building", "count": 3, "properties": {
        "name": {"values": names, "stringOffsets": name_offsets}, "height": {"values": heights},
        "color": {"values": colors}, "listed": {"values": flags}, "use": {"values": kinds},
        "tags": {"values": tags, "stringOffsets": tag_offsets, "arrayOffsets": tag_arrays}}}
    gltf = {"asset": {"version": "2.0"}, "extensionsUsed": ["EXT_mesh_features", "EXT_structural_metadata"],
            "extensions": {"EXT_structural_metadata": {"schema": schema, "propertyTables": [table]}},
            "buffers": [{"byteLength": len(body)}], "bufferViews": views,
            "accessors": [{"bufferView": positions, "componentType": 5126, "count": 9, "type": "VEC3",
                           "min": [-14, 0, 0], "max": [14, 8, 0]},
                          {"bufferView": ids, "componentType": 5126, "count": 9, "type": "SCALAR"},
                          {"bufferView": normals, "componentType": 5126, "count": 9, "type": "VEC3"},
                          {"bufferView": uvs, "componentType": 5126, "count": 9, "type": "VEC2"},
                          {"bufferView": indices, "componentType": 5123, "count": 9, "type": "SCALAR"}],
            "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [0.8, 0.4, 0.1, 1]}, "doubleSided": True}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 2, "TEXCOORD_0": 3, "_FEATURE_ID_0": 1},
                                        "material": 0, "indices": 4,
                                        "extensions": {"EXT_mesh_features": {"featureIds": [
                                            {"featureCount": 3, "attribute": 0, "propertyTable": 0}]}}}]}],
            "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0}
    text = json.dumps(gltf).encode()
    text += b" " * (-len(text) % 4)
    body.extend(b"\0" * (-len(body) % 4))
    with open(path, "wb") as f:
        f.write(struct.pack("<3I", 0x46546C67, 2, 12 + 8 + len(text) + 8 + len(body)))
        f.write(struct.pack("<2I", len(text), 0x4E4F534A) + text)
        f.write(struct.pack("<2I", len(body), 0x004E4942) + bytes(body))


FEATURE_BATCH_TABLE = {"name": ["north", "south", "west"],
                       "height": {"byteOffset": 0, "componentType": "FLOAT", "type": "SCALAR"},
                       "color": {"byteOffset": 16, "componentType": "UNSIGNED_SHORT", "type": "VEC3"},
                       "listed": [True, False, True], "use": ["shop", "home", "shop"],
                       "tags": [["a", "b"], [], ["c"]]}


def write_features(folder):
    os.makedirs(folder, exist_ok=True)
    write_feature_glb(os.path.join(folder, "features.glb"))
    region = {"region": list(area()) + [0, 10]}
    with open(os.path.join(folder, "tileset.json"), "w") as f:
        json.dump({"asset": {"version": "1.1"}, "geometricError": 10,
                   "root": {"boundingVolume": region, "transform": enu_transform(), "geometricError": 0,
                            "content": {"uri": "features.glb"}}}, f)


def write_instanced(folder):
    """A box-like triangle pair drawn four times by EXT_mesh_gpu_instancing, under a parent node
    that turns and scales it, in a tileset placed on the earth by a transform."""
    os.makedirs(folder, exist_ok=True)
    positions = struct.pack("<12f", -1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1)
    normals = struct.pack("<12f", *([0, 1, 0] * 4))
    uvs = struct.pack("<8f", 0, 0, 1, 0, 1, 1, 0, 1)
    indices = struct.pack("<6H", 0, 2, 1, 0, 3, 2)
    translations = struct.pack("<12f", 0, 0, 0, 6, 0, 0, 0, 0, 6, 6, 3, 6)
    rotations = struct.pack("<16f", 0, 0, 0, 1, 0, 0.38268343, 0, 0.92387953, 0.38268343, 0, 0, 0.92387953, 0, 0, 0, 1)
    scales = struct.pack("<12f", 1, 1, 1, 2, 1, 1, 1, 1, 2, 0.5, 0.5, 0.5)
    body, views = b"", []
    for data in (positions, normals, uvs, indices, translations, rotations, scales):
        body += b"\0" * (-len(body) % 8)
        views.append({"buffer": 0, "byteOffset": len(body), "byteLength": len(data)})
        body += data
    body += b"\0" * (-len(body) % 4)
    accessors = [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [-1, 0, -1], "max": [1, 0, 1]},
                 {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC3"},
                 {"bufferView": 2, "componentType": 5126, "count": 4, "type": "VEC2"},
                 {"bufferView": 3, "componentType": 5123, "count": 6, "type": "SCALAR"},
                 {"bufferView": 4, "componentType": 5126, "count": 4, "type": "VEC3"},
                 {"bufferView": 5, "componentType": 5126, "count": 4, "type": "VEC4"},
                 {"bufferView": 6, "componentType": 5126, "count": 4, "type": "VEC3"}]
    gltf = {"asset": {"version": "2.0"}, "extensionsUsed": ["EXT_mesh_gpu_instancing"],
            "buffers": [{"byteLength": len(body)}], "bufferViews": views, "accessors": accessors,
            "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [0.2, 0.6, 1, 1]}, "doubleSided": True}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2}, "indices": 3,
                                        "material": 0}]}],
            "nodes": [{"children": [1], "rotation": [0, 0.25881905, 0, 0.96592583], "scale": [3, 3, 3],
                       "translation": [2, 0, 1]},
                      {"mesh": 0, "extensions": {"EXT_mesh_gpu_instancing": {
                          "attributes": {"TRANSLATION": 4, "ROTATION": 5, "SCALE": 6}}}}],
            "scenes": [{"nodes": [0]}], "scene": 0}
    text = json.dumps(gltf).encode()
    text += b" " * (-len(text) % 4)
    with open(os.path.join(folder, "instanced.glb"), "wb") as f:
        f.write(struct.pack("<3I", 0x46546C67, 2, 12 + 8 + len(text) + 8 + len(body)))
        f.write(struct.pack("<2I", len(text), 0x4E4F534A) + text)
        f.write(struct.pack("<2I", len(body), 0x004E4942) + body)
    transform = enu_transform()
    with open(os.path.join(folder, "tileset.json"), "w") as f:
        json.dump({"asset": {"version": "1.1"}, "geometricError": 100,
                   "root": {"boundingVolume": {"box": [10, -10, 5, 40, 0, 0, 0, 40, 0, 0, 0, 40]},
                            "transform": transform, "geometricError": 0, "content": {"uri": "instanced.glb"}}}, f)


# The place of the mixed instancing tileset: longitude -75.6, latitude 40.0, height 0 on the
# WGS84 ellipsoid, its earth-fixed position and its east, north, up axes.
MIXED_LON, MIXED_LAT = math.radians(-75.6), math.radians(40.0)


def earth_fixed(lon, lat, height):
    a, e2 = 6378137.0, 6.69437999014e-3
    n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
    return ((n + height) * math.cos(lat) * math.cos(lon), (n + height) * math.cos(lat) * math.sin(lon),
            (n * (1 - e2) + height) * math.sin(lat))


MIXED_CENTER = tuple(round(v, 3) for v in earth_fixed(MIXED_LON, MIXED_LAT, 0))
ENU = ((-math.sin(MIXED_LON), math.cos(MIXED_LON), 0.0),
       (-math.sin(MIXED_LAT) * math.cos(MIXED_LON), -math.sin(MIXED_LAT) * math.sin(MIXED_LON), math.cos(MIXED_LAT)),
       (math.cos(MIXED_LAT) * math.cos(MIXED_LON), math.cos(MIXED_LAT) * math.sin(MIXED_LON), math.sin(MIXED_LAT)))


def quat_matrix(t, q, s):
    """The column-major 4x4 of translation t, unit quaternion q (x, y, z, w), scale s."""
    x, y, z, w = q
    r = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
         [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
         [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    return [[r[i][j] * s[j] for j in range(3)] + [t[i]] for i in range(3)] + [[0, 0, 0, 1]]


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def apply(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) + m[i][3] for i in range(3)]


def column_major(m):
    return [m[r][c] for c in range(4) for r in range(4)]


def mixed_site_matrix():
    """The root node of the mixed glb: turns the y-up model so that, after the viewer's y-up to
    z-up turn, x points east, y up and -z north: z-up-to-y-up x ENU x y-up-to-z-up."""
    y_to_z = [[1, 0, 0, 0], [0, 0, -1, 0], [0, 1, 0, 0], [0, 0, 0, 1]]
    z_to_y = [[1, 0, 0, 0], [0, 0, 1, 0], [0, -1, 0, 0], [0, 0, 0, 1]]
    enu = [[ENU[c][r] for c in range(3)] + [0] for r in range(3)] + [[0, 0, 0, 1]]
    return mat_mul(z_to_y, mat_mul(enu, y_to_z))


# Two instanced nodes (trees of float instances under the site; posts of quantized instances,
# normalized shorts for translations under a node that scales them by 40, normalized bytes for
# rotations, with feature ids) and a ground quad drawn once, all under a CESIUM_RTC centre.
MIXED_TREES = [((-8, 0, -8), (0, 0, 0, 1), (1, 2, 1)), ((8, 0, -8), (0, 0.38268343, 0, 0.92387953), (1, 3, 1)),
               ((0, 0, 8), (0, 0.70710678, 0, 0.70710678), (2, 2, 2))]
POST_SCALE = 40
# Posts of 1 m by 1 m by 2 to 8 m (their scales undo the node's).
MIXED_POSTS = [((-0.5, 0, 0.5), (0, 0, 0, 1), (1 / 40, 8 / 40, 1 / 40)),
               ((0.5, 0, 0.5), (0, 0.5, 0, 0.8660254), (1 / 40, 6 / 40, 1 / 40)),
               ((0.25, 0, -0.5), (0.2588190, 0, 0, 0.9659258), (1 / 40, 4 / 40, 1 / 40)),
               ((-0.25, 0, -0.25), (0, 0, 0, 1), (1 / 40, 2 / 40, 1 / 40))]


def quantized_posts():
    """The posts' instances as their integers read back: what a viewer draws."""
    out = []
    for t, q, s in MIXED_POSTS:
        qt = [round(v * 32767) / 32767 for v in t]
        qq = [max(round(v * 127) / 127, -1.0) for v in q]
        length = sum(v * v for v in qq) ** 0.5
        out.append((qt, [v / length for v in qq], s))
    return out


def write_instanced_mixed(folder):
    os.makedirs(folder, exist_ok=True)
    box = struct.pack("<24f", -0.5, 0, -0.5, 0.5, 0, -0.5, 0.5, 0, 0.5, -0.5, 0, 0.5,
                      -0.5, 1, -0.5, 0.5, 1, -0.5, 0.5, 1, 0.5, -0.5, 1, 0.5)
    box_indices = struct.pack("<24H", 0, 4, 1, 1, 4, 5, 1, 5, 2, 2, 5, 6, 2, 6, 3, 3, 6, 7, 3, 7, 0, 0, 7, 4)
    ground = struct.pack("<12f", -20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20)
    ground_indices = struct.pack("<6H", 0, 2, 1, 0, 3, 2)
    tree_t = struct.pack("<9f", *[v for t, q, s in MIXED_TREES for v in t])
    tree_q = struct.pack("<12f", *[v for t, q, s in MIXED_TREES for v in q])
    tree_s = struct.pack("<9f", *[v for t, q, s in MIXED_TREES for v in s])
    post_t = b"".join(struct.pack("<3hxx", *[round(v * 32767) for v in t]) for t, q, s in MIXED_POSTS)
    post_q = b"".join(struct.pack("<4b", *[round(v * 127) for v in q]) for t, q, s in MIXED_POSTS)
    post_s = struct.pack("<12f", *[v for t, q, s in MIXED_POSTS for v in s])
    post_ids = struct.pack("<4H", 0, 1, 2, 3)
    body, views = b"", []
    for data in (box, box_indices, ground, ground_indices, tree_t, tree_q, tree_s, post_t, post_q, post_s, post_ids):
        body += b"\0" * (-len(body) % 8)
        views.append({"buffer": 0, "byteOffset": len(body), "byteLength": len(data)})
        body += data
    body += b"\0" * (-len(body) % 4)
    views[7]["byteStride"] = 8
    f, n = 5126, len(MIXED_POSTS)
    accessors = [{"bufferView": 0, "componentType": f, "count": 8, "type": "VEC3", "min": [-0.5, 0, -0.5], "max": [0.5, 1, 0.5]},
                 {"bufferView": 1, "componentType": 5123, "count": 24, "type": "SCALAR"},
                 {"bufferView": 2, "componentType": f, "count": 4, "type": "VEC3", "min": [-20, 0, -20], "max": [20, 0, 20]},
                 {"bufferView": 3, "componentType": 5123, "count": 6, "type": "SCALAR"},
                 {"bufferView": 4, "componentType": f, "count": 3, "type": "VEC3"},
                 {"bufferView": 5, "componentType": f, "count": 3, "type": "VEC4"},
                 {"bufferView": 6, "componentType": f, "count": 3, "type": "VEC3"},
                 {"bufferView": 7, "componentType": 5122, "normalized": True, "count": n, "type": "VEC3"},
                 {"bufferView": 8, "componentType": 5120, "normalized": True, "count": n, "type": "VEC4"},
                 {"bufferView": 9, "componentType": f, "count": n, "type": "VEC3"},
                 {"bufferView": 10, "componentType": 5123, "count": n, "type": "SCALAR"}]
    material = lambda color: {"pbrMetallicRoughness": {"baseColorFactor": color}, "doubleSided": True}
    gltf = {"asset": {"version": "2.0"}, "extensionsUsed": ["EXT_mesh_gpu_instancing", "KHR_mesh_quantization", "CESIUM_RTC"],
            "extensionsRequired": ["KHR_mesh_quantization"],
            "extensions": {"CESIUM_RTC": {"center": list(MIXED_CENTER)}},
            "buffers": [{"byteLength": len(body)}], "bufferViews": views, "accessors": accessors,
            "materials": [material([0.1, 0.7, 0.2, 1]), material([0.9, 0.4, 0.1, 1]), material([0.6, 0.6, 0.6, 1])],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0}]},
                       {"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 1}]},
                       {"primitives": [{"attributes": {"POSITION": 2}, "indices": 3, "material": 2}]}],
            "nodes": [{"children": [1, 2, 3], "matrix": column_major(mixed_site_matrix())},
                      {"mesh": 0, "extensions": {"EXT_mesh_gpu_instancing": {
                          "attributes": {"TRANSLATION": 4, "ROTATION": 5, "SCALE": 6}}}},
                      {"children": [4], "scale": [POST_SCALE] * 3},
                      {"mesh": 2},
                      {"mesh": 1, "extensions": {"EXT_mesh_gpu_instancing": {
                          "attributes": {"TRANSLATION": 7, "ROTATION": 8, "SCALE": 9, "_FEATURE_ID_0": 10}}}}],
            "scenes": [{"nodes": [0]}], "scene": 0}
    text = json.dumps(gltf).encode()
    text += b" " * (-len(text) % 4)
    with open(os.path.join(folder, "mixed.glb"), "wb") as out:
        out.write(struct.pack("<3I", 0x46546C67, 2, 12 + 8 + len(text) + 8 + len(body)))
        out.write(struct.pack("<2I", len(text), 0x4E4F534A) + text)
        out.write(struct.pack("<2I", len(body), 0x004E4942) + body)
    # About 60 m around the place, 1 m below to 15 m above.
    dlon, dlat = 30 / (6378137 * math.cos(MIXED_LAT)), 30 / 6378137
    region = [MIXED_LON - dlon, MIXED_LAT - dlat, MIXED_LON + dlon, MIXED_LAT + dlat, -1, 15]
    with open(os.path.join(folder, "tileset.json"), "w") as out:
        json.dump({"asset": {"version": "1.1"}, "geometricError": 100,
                   "root": {"boundingVolume": {"region": region}, "geometricError": 0,
                            "content": {"uri": "mixed.glb"}}}, out)


def mixed_expected_points():
    """Per instanced node, where the source draws the points (0,0,0), (1,0,0), (0,1,0) and
    (0,0,1) of each instance: centre + z-up turn of site x [post scale] x instance."""
    site = mixed_site_matrix()
    posts = mat_mul(site, quat_matrix((0, 0, 0), (0, 0, 0, 1), (POST_SCALE,) * 3))
    result = []
    for parent, instances in ((site, MIXED_TREES), (posts, quantized_posts())):
        nodes = []
        for t, q, s in instances:
            m = mat_mul(parent, quat_matrix(t, q, s))
            points = []
            for v in ((0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)):
                x, y, z = apply(m, v)
                points.append([MIXED_CENTER[0] + x, MIXED_CENTER[1] - z, MIXED_CENTER[2] + y])
            nodes.append(points)
        result.append(nodes)
    return result


def i3dm_points(data):
    """Where an i3dm viewer draws the same points: the model turned to z up, then scaled, on
    the axes right, up, right x up, at RTC_CENTER + POSITION."""
    json_length, binary_length = struct.unpack_from("<2I", data, 12)
    table = json.loads(data[32:32 + json_length])
    binary = data[32 + json_length:32 + json_length + binary_length]
    center = table.get("RTC_CENTER", [0, 0, 0])
    vec = lambda name, i: struct.unpack_from("<3f", binary, table[name]["byteOffset"] + 12 * i)
    instances = []
    for i in range(table["INSTANCES_LENGTH"]):
        p, up, right, s = vec("POSITION", i), vec("NORMAL_UP", i), vec("NORMAL_RIGHT", i), vec("SCALE_NON_UNIFORM", i)
        forward = (right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2], right[0] * up[1] - right[1] * up[0])
        points = []
        for v in ((0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)):
            m = (v[0], -v[2], v[1])
            points.append([center[k] + p[k] + right[k] * m[0] * s[0] + up[k] * m[1] * s[1] + forward[k] * m[2] * s[2]
                           for k in range(3)])
        instances.append(points)
    return table, instances


def check_instanced_mixed(converted):
    with open(os.path.join(converted, "instanced_mixed", "mixed.b3dm"), "rb") as f:
        data = f.read()
    if data[:4] != b"cmpt" or struct.unpack_from("<II", data, 8) != (len(data), 3):
        fail("instanced_mixed: not a cmpt of three tiles")
    tiles, at = [], 16
    for _ in range(3):
        length = struct.unpack_from("<I", data, at + 8)[0]
        tiles.append(data[at:at + length])
        at += length
    if [t[:4] for t in tiles] != [b"i3dm", b"i3dm", b"b3dm"]:
        fail("instanced_mixed: inner tiles %s" % [t[:4] for t in tiles])
    worst = 0
    for tile, expected in zip(tiles, mixed_expected_points()):
        table, actual = i3dm_points(tile)
        if table.get("RTC_CENTER") != list(MIXED_CENTER) or len(actual) != len(expected):
            fail("instanced_mixed: feature table %s" % table)
        for a, e in zip(actual, expected):
            worst = max([worst] + [abs(x - y) for pa, pe in zip(a, e) for x, y in zip(pa, pe)])
    if worst > 1e-3:
        fail("instanced_mixed: an instance stands %.6f m from where the source draws it" % worst)
    posts = json.loads(tiles[1][32:32 + struct.unpack_from("<I", tiles[1], 12)[0]])
    if posts.get("BATCH_LENGTH") != 4 or "BATCH_ID" not in posts:
        fail("instanced_mixed: the posts' feature ids %s" % posts)
    check_b3dm_bytes("instanced_mixed ground", tiles[2])
    print("instanced_mixed: a cmpt of two i3dm and a b3dm; instances within %.2g m of the source" % worst)


# Four boxes of one GPU-instanced node with per-instance features: the first feature id set is
# an instancing attribute naming a property table of posts (name, height: each box as tall as
# its row says), the second (labelled "rows") implicit ids, two instances a feature, naming a
# table of rows.
POST_NAMES = ["alder", "birch", "cedar", "dogwood"]
POST_HEIGHTS = [3.0, 5.5, 8.0, 10.5]
POST_FEATURE_IDS = [3, 1, 0, 2]
POSTS_BATCH_TABLE = {"name": POST_NAMES, "height": {"byteOffset": 0, "componentType": "FLOAT", "type": "SCALAR"}}


def write_instanced_features(folder):
    os.makedirs(folder, exist_ok=True)
    box = struct.pack("<24f", -0.5, 0, -0.5, 0.5, 0, -0.5, 0.5, 0, 0.5, -0.5, 0, 0.5,
                      -0.5, 1, -0.5, 0.5, 1, -0.5, 0.5, 1, 0.5, -0.5, 1, 0.5)
    box_indices = struct.pack("<36H", 0, 4, 1, 1, 4, 5, 1, 5, 2, 2, 5, 6, 2, 6, 3, 3, 6, 7, 3, 7, 0, 0, 7, 4,
                              4, 7, 5, 5, 7, 6, 0, 1, 3, 1, 2, 3)
    translations = struct.pack("<12f", *[v for i in range(4) for v in (-12 + 8 * i, 0, 0)])
    scales = struct.pack("<12f", *[v for fid in POST_FEATURE_IDS for v in (4, POST_HEIGHTS[fid], 4)])
    ids = struct.pack("<4H", *POST_FEATURE_IDS)
    names = "".join(POST_NAMES).encode()
    offsets, at = [], 0
    for name in POST_NAMES:
        offsets.append(at)
        at += len(name)
    offsets.append(at)
    body, views = b"", []
    for data in (box, box_indices, translations, scales, ids, names, struct.pack("<5I", *offsets),
                 struct.pack("<4f", *POST_HEIGHTS), struct.pack("<2B", 10, 20)):
        body += b"\0" * (-len(body) % 8)
        views.append({"buffer": 0, "byteOffset": len(body), "byteLength": len(data)})
        body += data
    body += b"\0" * (-len(body) % 4)
    accessors = [{"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3", "min": [-0.5, 0, -0.5], "max": [0.5, 1, 0.5]},
                 {"bufferView": 1, "componentType": 5123, "count": 36, "type": "SCALAR"},
                 {"bufferView": 2, "componentType": 5126, "count": 4, "type": "VEC3"},
                 {"bufferView": 3, "componentType": 5126, "count": 4, "type": "VEC3"},
                 {"bufferView": 4, "componentType": 5123, "count": 4, "type": "SCALAR"}]
    metadata = {"schema": {"id": "posts", "classes": {
        "post": {"properties": {"name": {"type": "STRING"}, "height": {"type": "SCALAR", "componentType": "FLOAT32"}}},
        "row": {"properties": {"number": {"type": "SCALAR", "componentType": "UINT8"}}}}},
        "propertyTables": [{"class": "post", "count": 4,
                            "properties": {"name": {"values": 5, "stringOffsets": 6}, "height": {"values": 7}}},
                           {"class": "row", "count": 2, "properties": {"number": {"values": 8}}}]}
    features = {"featureIds": [{"featureCount": 4, "attribute": 0, "propertyTable": 0},
                               {"featureCount": 2, "repeat": 2, "propertyTable": 1, "label": "rows"}]}
    gltf = {"asset": {"version": "2.0"},
            "extensionsUsed": ["EXT_mesh_gpu_instancing", "EXT_instance_features", "EXT_structural_metadata"],
            "extensions": {"EXT_structural_metadata": metadata},
            "buffers": [{"byteLength": len(body)}], "bufferViews": views, "accessors": accessors,
            "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [0.9, 0.5, 0.2, 1]}}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0}]}],
            "nodes": [{"mesh": 0, "extensions": {
                "EXT_mesh_gpu_instancing": {"attributes": {"TRANSLATION": 2, "SCALE": 3, "_FEATURE_ID_0": 4}},
                "EXT_instance_features": features}}],
            "scenes": [{"nodes": [0]}], "scene": 0}
    text = json.dumps(gltf).encode()
    text += b" " * (-len(text) % 4)
    with open(os.path.join(folder, "posts.glb"), "wb") as f:
        f.write(struct.pack("<3I", 0x46546C67, 2, 12 + 8 + len(text) + 8 + len(body)))
        f.write(struct.pack("<2I", len(text), 0x4E4F534A) + text)
        f.write(struct.pack("<2I", len(body), 0x004E4942) + body)
    with open(os.path.join(folder, "tileset.json"), "w") as f:
        json.dump({"asset": {"version": "1.1"}, "geometricError": 100,
                   "root": {"boundingVolume": {"box": [0, 0, 6, 20, 0, 0, 0, 20, 0, 0, 0, 8]},
                            "transform": enu_transform(), "geometricError": 0, "content": {"uri": "posts.glb"}}}, f)


def i3dm_tables(data):
    """The feature table (JSON, binary) and batch table (JSON, binary) of an i3dm."""
    lengths = struct.unpack_from("<4I", data, 12)
    parts, at = [], 32
    for length in lengths:
        parts.append(data[at:at + length])
        at += length
    return json.loads(parts[0]), parts[1], json.loads(parts[2]) if lengths[2] else None, parts[3]


def check_instanced_features(converted, label=None):
    name = "instanced_features" + ("_" + label if label else "")
    with open(os.path.join(converted, name, "posts.b3dm"), "rb") as f:
        data = f.read()
    if data[:4] != b"i3dm":
        fail(name + ": not an i3dm")
    table, binary, batch, batch_binary = i3dm_tables(data)
    ids = list(struct.unpack_from("<4I", binary, table["BATCH_ID"]["byteOffset"])) if "BATCH_ID" in table else None
    if label is None:
        if table.get("BATCH_LENGTH") != 4 or ids != POST_FEATURE_IDS or batch != POSTS_BATCH_TABLE:
            fail("%s: tables %s %s %s" % (name, table, ids, batch))
        if list(struct.unpack_from("<4f", batch_binary, 0)) != POST_HEIGHTS:
            fail("%s: binary batch table %s" % (name, batch_binary.hex()))
    elif table.get("BATCH_LENGTH") != 2 or ids != [0, 0, 1, 1] or batch != {"number": {"byteOffset": 0, "componentType": "UNSIGNED_BYTE", "type": "SCALAR"}}:
        fail("%s: tables %s %s %s" % (name, table, ids, batch))
    print("%s: BATCH_ID %s, BATCH_LENGTH %d and the instances' property table as the batch table"
          % (name, ids, table["BATCH_LENGTH"]))


def b3dm_tables(path):
    with open(path, "rb") as f:
        data = f.read()
    lengths = struct.unpack_from("<4I", data, 12)
    at = 28
    tables = []
    for length in lengths:
        tables.append(data[at:at + length])
        at += length
    return json.loads(tables[0]), json.loads(tables[2]) if lengths[2] else None, tables[3]


TREES = [
    Tree("quadtree", 4, 2, 5, "internal", 1, 0.55),
    Tree("octree", 8, 2, 4, "external", 2, 0.3),
    Tree("json_subtrees", 4, 3, 4, "json", 3, 0.6, extension_form=True),
]


def generate(out, glb):
    expected = {}
    for tree in TREES:
        tree.write(os.path.join(out, tree.name), glb)
        kept = tree.kept()
        expected[tree.name] = {"n": tree.n, "tiles": sorted(tree.key(t) for t in kept),
                               "contents": sorted(tree.key(t) for t in kept if tree.tiles[t])}
    expected["multiple_contents"] = write_multiple_contents(os.path.join(out, "multiple_contents"), glb)
    write_features(os.path.join(out, "features"))
    write_instanced(os.path.join(out, "instanced"))
    write_instanced_mixed(os.path.join(out, "instanced_mixed"))
    write_instanced_features(os.path.join(out, "instanced_features"))
    with open(os.path.join(out, "expected.json"), "w") as f:
        json.dump(expected, f)


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def load(path):
    with open(path) as f:
        document = json.load(f)
    if document["asset"]["version"] != "1.0":
        fail(path + ": asset.version is " + document["asset"]["version"])
    for key in ("schema", "groups", "metadata", "extensionsRequired", "extensionsUsed"):
        if key in document:
            fail(path + ": still has " + key)
    return document


def check_b3dm(path):
    """A b3dm of the 28-byte layout whose binary glTF is version 1."""
    with open(path, "rb") as f:
        check_b3dm_bytes(path, f.read())


def check_b3dm_bytes(path, data):
    if data[:4] != b"b3dm" or struct.unpack_from("<I", data, 8)[0] != len(data):
        fail(path + ": not a b3dm")
    glb = 28 + sum(struct.unpack_from("<4I", data, 12))
    if data[glb:glb + 4] != b"glTF" or struct.unpack_from("<I", data, glb + 4)[0] != 1:
        fail(path + ": does not hold binary glTF 1.0")


def walk(folder, name, visit, seen):
    path = os.path.join(folder, name)
    if path in seen:
        fail(path + " reached twice")
    seen.add(path)
    pending = [load(path)["root"]]
    while pending:
        tile = pending.pop()
        for key in ("implicitTiling", "contents", "extensions", "metadata"):
            if key in tile:
                fail(path + ": a tile still has " + key)
        uri = tile.get("content", {}).get("uri", "")
        if uri.endswith(".json"):
            walk(folder, uri, visit, seen)
        else:
            visit(tile, uri)
        pending.extend(tile.get("children", []))


def check(out, converted):
    with open(os.path.join(out, "expected.json")) as f:
        expected = json.load(f)
    for tree in TREES:
        folder = os.path.join(converted, tree.name)
        want = expected[tree.name]
        tiles, contents = [], []
        west, south, east, north = area()

        def visit(tile, uri):
            region = tile["boundingVolume"]["region"]
            level = round(-__import__("math").log2((region[2] - region[0]) / (east - west)))
            size = (east - west) / 2 ** level
            x, y = round((region[0] - west) / size), round((region[1] - south) / (north - south) * 2 ** level)
            key = [level, x, y]
            if tree.n == 8:
                key.append(round(region[4] / (40 / 2 ** level)))
            key = "_".join(str(v) for v in key)
            if abs(tile["geometricError"] - 64 / 2 ** level) > 1e-9:
                fail("%s: tile %s has geometric error %s" % (tree.name, key, tile["geometricError"]))
            tiles.append(key)
            if uri:
                if uri != "content/%s.b3dm" % key or not os.path.isfile(os.path.join(folder, uri)):
                    fail("%s: tile %s names %s" % (tree.name, key, uri))
                contents.append(key)

        walk(folder, "tileset.json", visit, set())
        for key in contents:
            check_b3dm(os.path.join(folder, "content/%s.b3dm" % key))
        if sorted(tiles) != want["tiles"]:
            fail("%s: %d tiles written, %d declared" % (tree.name, len(tiles), len(want["tiles"])))
        if sorted(contents) != want["contents"]:
            fail("%s: %d contents written, %d declared" % (tree.name, len(contents), len(want["contents"])))
        if os.path.exists(os.path.join(folder, "subtrees")):
            fail("%s: the subtree files were copied, though the expanded tree names none" % tree.name)
        print("%s: %d tiles (those newer viewers refine to), %d contents where declared, no subtree file"
              % (tree.name, len(want["tiles"]), len(contents)))
    folder = os.path.join(converted, "multiple_contents")
    found = []
    walk(folder, "tileset.json", lambda tile, uri: found.append(uri) if uri else None, set())
    for uri in found:
        check_b3dm(os.path.join(folder, uri))
    if sorted(found) != ["c/%d.b3dm" % i for i in range(expected["multiple_contents"]["contents"])]:
        fail("multiple_contents: contents %s" % found)
    print("multiple_contents: %d tiles of one content each" % len(found))
    tile = os.path.join(converted, "features", "features.b3dm")
    check_b3dm(tile)
    feature_table, batch_table, binary = b3dm_tables(tile)
    if feature_table != {"BATCH_LENGTH": 3} or batch_table != FEATURE_BATCH_TABLE:
        fail("features: tables %s %s" % (feature_table, batch_table))
    if struct.unpack_from("<3f", binary, 0) != (10.5, 20.25, 30) or struct.unpack_from("<9H", binary, 16)[8] != 9:
        fail("features: binary batch table %s" % binary.hex())
    print("features: BATCH_LENGTH 3 and the property table as the batch table")
    with open(os.path.join(converted, "instanced", "instanced.b3dm"), "rb") as f:
        data = f.read()
    if data[:4] != b"i3dm" or struct.unpack_from("<I", data, 8)[0] != len(data):
        fail("instanced: not an i3dm")
    table = json.loads(data[32:32 + struct.unpack_from("<I", data, 12)[0]])
    glb = 32 + sum(struct.unpack_from("<4I", data, 12))
    if table["INSTANCES_LENGTH"] != 4 or data[glb:glb + 4] != b"glTF" or struct.unpack_from("<I", data, glb + 4)[0] != 1:
        fail("instanced: feature table %s" % table)
    print("instanced: an i3dm of 4 instances around binary glTF 1.0")
    check_instanced_mixed(converted)
    check_instanced_features(converted)
    check_instanced_features(converted, "rows")


def run(tool, glb, work):
    shutil.rmtree(work, ignore_errors=True)
    source, converted = os.path.join(work, "in"), os.path.join(work, "out")
    generate(source, glb)
    for name in [t.name for t in TREES] + ["multiple_contents", "features", "instanced", "instanced_mixed",
                                           "instanced_features"]:
        result = subprocess.run([tool, os.path.join(source, name), "-o", os.path.join(converted, name), "-j", "2"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            fail("%s: exit %d\n%s" % (name, result.returncode, result.stderr))
    # The instances' second feature id set, chosen by its label.
    result = subprocess.run([tool, os.path.join(source, "instanced_features"), "-o",
                             os.path.join(converted, "instanced_features_rows"), "--feature-ids", "rows"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("instanced_features --feature-ids rows: exit %d\n%s" % (result.returncode, result.stderr))
    check(source, converted)


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "generate" and len(sys.argv) == 4:
        generate(sys.argv[2], sys.argv[3])
    elif command == "check" and len(sys.argv) == 4:
        check(sys.argv[2], sys.argv[3])
    elif command == "run" and len(sys.argv) == 5:
        run(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        print(__doc__)
        sys.exit(2)
