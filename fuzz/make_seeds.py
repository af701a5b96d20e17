#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds come from the small GLB fixtures under tests/data/ and tests/data/materials/, from the
hand-made models below, from the tile fixtures under tests/data/tiles/ and from the glb
contents of the newer tilesets' generator (tests/data/newer/make_tilesets.py).
Run it again after adding a fixture; the files are committed so the replay tests and
run_fuzz.sh never depend on running it. Fixtures larger than MAX_FIXTURE are left out to keep
the whole corpus small.
"""
import base64
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(ROOT, "tests", "data")
CORPUS = os.path.join(HERE, "corpus")
MAX_FIXTURE = 64 * 1024


def pad4(data, fill=b"\0"):
    return data + fill * (-len(data) % 4)


def glb2(json_text, body):
    """A GLB 2 container: header, JSON chunk (space padded), BIN chunk when there is a body."""
    json_bytes = pad4(json_text.encode(), b" ")
    chunks = struct.pack("<II", len(json_bytes), 0x4E4F534A) + json_bytes
    if body:
        body = pad4(body)
        chunks += struct.pack("<II", len(body), 0x004E4942) + body
    return struct.pack("<III", 0x46546C67, 2, 12 + len(chunks)) + chunks


def b3dm(glb, feature_json='{"BATCH_LENGTH":0}', batch_json="", layout=28):
    """A b3dm tile around `glb`: the 28-byte layout with JSON tables padded to multiples of 8,
    or one of the legacy 20- and 24-byte layouts (batch length in the header)."""
    def padded(text, start):
        data = text.encode()
        return data + b" " * (-(start + len(data)) % 8)
    if layout == 20:
        batch = batch_json.encode()
        total = 20 + len(batch) + len(glb)
        return struct.pack("<4sIIII", b"b3dm", 1, total, 0, len(batch)) + batch + glb
    if layout == 24:
        batch = batch_json.encode()
        total = 24 + len(batch) + len(glb)
        return struct.pack("<4sIIIII", b"b3dm", 1, total, len(batch), 0, 0) + batch + glb
    feature = padded(feature_json, 28)
    batch = padded(batch_json, 28 + len(feature)) if batch_json else b""
    glb = glb + b"\0" * (-len(glb) % 8)
    total = 28 + len(feature) + len(batch) + len(glb)
    return struct.pack("<4sIIIIII", b"b3dm", 1, total, len(feature), 0, len(batch), 0) + feature + batch + glb


def gltf_with_data_uri(json_text, body):
    """The model as a .gltf text whose one buffer is a base64 data: URI."""
    doc = json.loads(json_text)
    if doc.get("buffers"):
        doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64.b64encode(body).decode()
    return json.dumps(doc, separators=(",", ":")).encode()


def read_glb2(data):
    """(json text, body bytes) of a GLB 2 container."""
    _, _, total = struct.unpack_from("<III", data, 0)
    offset, json_text, body = 12, b"", b""
    while offset + 8 <= total:
        length, kind = struct.unpack_from("<II", data, offset)
        chunk = data[offset + 8:offset + 8 + length]
        if kind == 0x4E4F534A:
            json_text = chunk.rstrip(b"\0")
        elif kind == 0x004E4942:
            body = chunk
        offset += 8 + length
    return json_text, body


def split_input(json_text, body):
    """The convert_body target's input: a 32-bit length, the JSON text, the body."""
    return struct.pack("<I", len(json_text)) + json_text + body


def floats(*values):
    return struct.pack("<%df" % len(values), *values)


def model(body, index_type=5123, index_count=3, stride=None):
    """A one-triangle model: positions (view 0, elements `stride` bytes apart when given),
    indices (view 1), a default PBR material. Returns the document, its whole body and the
    offset at which `body` starts in it."""
    positions = floats(*range(12)) if stride else floats(0, 0, 0, 1, 0, 0, 0, 1, 0)
    index_format = {5121: "B", 5123: "H", 5125: "I"}[index_type]
    indices = pad4(struct.pack("<%d%s" % (index_count, index_format), *([0, 1, 2] * index_count)[:index_count]))
    data = positions + indices + body
    views = [{"buffer": 0, "byteOffset": 0, "byteLength": len(positions), "target": 34962},
             {"buffer": 0, "byteOffset": len(positions), "byteLength": len(indices), "target": 34963}]
    if stride:
        views[0]["byteStride"] = stride
    doc = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": len(data)}],
        "bufferViews": views,
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
            {"bufferView": 1, "componentType": index_type, "count": index_count, "type": "SCALAR"}],
        "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0.5, 0.25, 1], "metallicFactor": 0}}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0, "mode": 4}]}],
        "nodes": [{"mesh": 0, "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}],
        "scenes": [{"nodes": [0]}],
        "scene": 0,
    }
    return doc, data, len(positions) + len(indices)


def handmade():
    """(name, json dict, body) of small models that reach the steps the fixtures do not."""
    seeds = []
    doc, body, at = model(b"", index_type=5125)
    seeds.append(("triangle_uint32", doc, body))
    doc, body, at = model(b"", index_type=5121)
    seeds.append(("triangle_uint8", doc, body))

    doc, body, at = model(b"")
    doc["extensionsUsed"] = ["CESIUM_RTC"]
    doc["extensions"] = {"CESIUM_RTC": {"center": [6378137.0, 0, 0]}}
    doc["nodes"] = [{"mesh": 0, "children": [1], "translation": [1, 2, 3]}, {"mesh": 0, "scale": [2, 2, 2]}]
    seeds.append(("cesium_rtc_children", doc, body))

    image = b"\x89PNG\r\n\x1a\n" + b"\0" * 8
    doc, body, at = model(image)
    doc["bufferViews"].append({"buffer": 0, "byteOffset": at, "byteLength": len(image)})
    doc["images"] = [{"bufferView": 2, "mimeType": "image/png"}, {"uri": "data:image/png;base64,AAAA"}]
    doc["samplers"] = [{"magFilter": 9729, "minFilter": 9987, "wrapS": 33648}]
    doc["textures"] = [{"source": 0, "sampler": 0}, {"source": 1}]
    doc["materials"] = [
        {"pbrMetallicRoughness": {"baseColorTexture": {"index": 0, "texCoord": 0}, "metallicRoughnessTexture": {"index": 1}},
         "normalTexture": {"index": 1, "scale": 1}, "occlusionTexture": {"index": 0, "strength": 0.5},
         "emissiveTexture": {"index": 1}, "emissiveFactor": [1, 1, 1], "alphaMode": "MASK", "alphaCutoff": 0.25,
         "doubleSided": True},
        {"alphaMode": "BLEND", "extensions": {"KHR_materials_unlit": {}}}]
    doc["meshes"][0]["primitives"].append({"attributes": {"POSITION": 0, "TEXCOORD_0": 0}, "material": 1})
    seeds.append(("textured_materials", doc, body))

    shader = b"void main(){}"
    doc, body, at = model(pad4(shader) + pad4(shader))
    doc["bufferViews"] += [{"buffer": 0, "byteOffset": at, "byteLength": len(shader)},
                           {"buffer": 0, "byteOffset": at + len(pad4(shader)), "byteLength": len(shader)}]
    doc["extensionsUsed"] = ["KHR_techniques_webgl"]
    doc["extensions"] = {"KHR_techniques_webgl": {
        "shaders": [{"type": 35633, "bufferView": 2}, {"type": 35632, "bufferView": 3}],
        "programs": [{"vertexShader": 0, "fragmentShader": 1}],
        "techniques": [{"program": 0, "attributes": {"a_position": {"semantic": "POSITION"}},
                        "uniforms": {"u_color": {"type": 35666, "value": [1, 0, 0, 1]},
                                     "u_tex": {"type": 35678}, "u_mvp": {"type": 35676, "semantic": "MODELVIEWPROJECTION"}}}]}}
    doc["materials"] = [{"extensions": {"KHR_techniques_webgl": {"technique": 0, "values": {
        "u_color": [0, 1, 0, 1], "u_tex": {"index": 0, "texCoord": 0}}}}}]
    seeds.append(("techniques_webgl", doc, body))

    doc, body, at = model(b"", stride=16)
    seeds.append(("strided_positions", doc, body))

    # Batch ids of a b3dm tile: the tool declares them in the techniques it writes.
    ids = floats(0, 0, 1)
    doc, body, at = model(ids)
    doc["bufferViews"].append({"buffer": 0, "byteOffset": at, "byteLength": len(ids)})
    doc["accessors"].append({"bufferView": 2, "componentType": 5126, "count": 3, "type": "SCALAR"})
    doc["meshes"][0]["primitives"][0]["attributes"]["_BATCHID"] = 2
    seeds.append(("batch_ids", doc, body))
    return seeds


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def draco_streams(json_text, body):
    """The bytes of every buffer view that a KHR_draco_mesh_compression primitive names."""
    doc = json.loads(json_text)
    views = doc.get("bufferViews", [])
    found = []
    for mesh in doc.get("meshes", []):
        for primitive in mesh.get("primitives", []):
            draco = primitive.get("extensions", {}).get("KHR_draco_mesh_compression")
            if draco is not None:
                view = views[draco["bufferView"]]
                offset = view.get("byteOffset", 0)
                found.append(body[offset:offset + view["byteLength"]])
    return found


def main():
    models = []
    # The geometry fixtures (compressed, quantized, sparse, morphed) under names of their own.
    fixtures = [(name, name) for name in sorted(os.listdir(DATA))]
    fixtures += [("geometry_" + name, os.path.join("geometry", name))
                 for name in sorted(os.listdir(os.path.join(DATA, "geometry")))]
    fixtures += [(name, os.path.join("materials", name)) for name in sorted(os.listdir(os.path.join(DATA, "materials")))]
    for name, relative in fixtures:
        path = os.path.join(DATA, relative)
        if not name.endswith(".glb") or os.path.getsize(path) > MAX_FIXTURE:
            continue
        with open(path, "rb") as source:
            data = source.read()
        json_text, body = read_glb2(data)
        models.append((name[:-4], json_text, body, data))
    for name, doc, body in handmade():
        json_text = json.dumps(doc, separators=(",", ":")).encode()
        models.append((name, json_text, body, glb2(json_text.decode(), body)))

    for name, json_text, body, container in models:
        write("convert_body", name, split_input(json_text, body))
        write("convert_json", name + ".json", json_text)
        write("json_roundtrip", name + ".json", json_text)
        write("glb", name + ".glb", container)
        write("b3dm", name + ".b3dm", b3dm(container))
        # The model target's first byte picks the options: 1 b3dm output, 2 embed images.
        write("model", name + ".glb", b"\0" + container)
        write("model", name + ".gltf", b"\3" + gltf_with_data_uri(json_text, body))
        write("model", name + ".b3dm", b"\5" + b3dm(container))
        for i, stream in enumerate(draco_streams(json_text, body)):
            write("draco_decode", "%s_%d.drc" % (name, i), stream)

    # GPU instancing (per-instance features; instanced nodes beside a mesh drawn once), made by
    # the newer tilesets' generator: as a glb content into i3dm, and inside a b3dm.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(DATA, "newer"))
    import make_tilesets
    import tempfile
    with tempfile.TemporaryDirectory() as work:
        make_tilesets.write_instanced_features(work)
        make_tilesets.write_instanced_mixed(work)
        for name, file in (("instanced_features", "posts.glb"), ("instanced_mixed", "mixed.glb")):
            with open(os.path.join(work, file), "rb") as source:
                data = source.read()
            write("model", name + ".glb", b"\1" + data)
            write("model", name + ".b3dm", b"\5" + b3dm(data))
            # As a tileset's glb content: instanced nodes become i3dm inside a cmpt.
            write("tile_content", name + ".glb", data)

    # The tile fixtures, each content as it is (tilesets, external buffers and trees of folders
    # aside), and the newer generator's glb with feature ids and a property table, whose
    # metadata becomes the b3dm's batch table.
    tiles = os.path.join(DATA, "tiles")
    for folder, _, names in sorted(os.walk(tiles)):
        for file in sorted(names):
            path = os.path.join(folder, file)
            if not file.endswith((".b3dm", ".i3dm", ".cmpt", ".pnts", ".glb")) or os.path.getsize(path) > MAX_FIXTURE:
                continue
            with open(path, "rb") as source:
                data = source.read()
            relative = os.path.relpath(path, tiles).replace(os.sep, "_")
            write("tile_content", relative, data)
    with tempfile.TemporaryDirectory() as work:
        make_tilesets.write_feature_glb(os.path.join(work, "features.glb"))
        with open(os.path.join(work, "features.glb"), "rb") as source:
            write("tile_content", "features.glb", source.read())

    small = min(models, key=lambda model: len(model[3]))
    write("b3dm", "legacy20.b3dm", b3dm(small[3], batch_json='{"id":[0]}', layout=20))
    write("b3dm", "legacy24.b3dm", b3dm(small[3], batch_json='{"id":[0]}', layout=24))
    write("b3dm", "batch_table.b3dm", b3dm(small[3], '{"BATCH_LENGTH":1}', '{"id":[7]}'))

    texts = {
        "numbers": '{"a":[0,-0,1.5,-2.25e-3,1e308,-1e-308,9007199254740993,4294967296,2147483648,-2147483649,5125]}',
        "strings": '{"s":"\\u0000\\u00e9\\ud83d\\ude00\\n\\t\\"\\\\","k\\\\ey":"a\\\\b","\\u4e2d":"\\u6587"}',
        "nested": '{"a":{"b":{"c":[[[]],{},[{"d":null}]]}},"t":true,"f":false}',
        "duplicates": '{"a":1,"a":{"b":2},"":"empty key"}',
        "empty": "{}",
        "whitespace": ' \r\n\t{ "a" : [ 1 , 2 ] } \n',
    }
    for name, text in texts.items():
        write("json_roundtrip", name + ".json", text.encode())
    write("convert_json", "empty.json", b"{}")
    write("convert_body", "empty", split_input(b"{}", b""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
