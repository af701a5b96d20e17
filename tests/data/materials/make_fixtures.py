#!/usr/bin/env python3
"""Writes the glTF 2.0 fixtures of the material, texture and scene steps into this folder.

Each is a unit cube (24 vertices, one normal, texture coordinate and colour per face corner)
with what the fixture is about; run again, it gives the same bytes. Usage: make_fixtures.py
"""
import json
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

FACES = [  # normal, u axis, v axis
    ((1, 0, 0), (0, 0, -1), (0, 1, 0)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
    ((0, 1, 0), (1, 0, 0), (0, 0, -1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
    ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
]
FACE_COLOURS = [(1, 0, 0, 1), (0, 1, 0, 1), (0, 0, 1, 1), (1, 1, 0, 1), (0, 1, 1, 1), (1, 0, 1, 1)]


def cube():
    positions, normals, uvs, colours, indices = [], [], [], [], []
    for f, (n, u, v) in enumerate(FACES):
        base = len(positions)
        for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            positions.append(tuple(0.5 * (n[k] + su * u[k] + sv * v[k]) for k in range(3)))
            normals.append(n)
            uvs.append(((su + 1) / 2, (1 - sv) / 2))
            colours.append(FACE_COLOURS[f])
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return positions, normals, uvs, colours, indices


def png_checker(size=8):
    rows = b""
    for y in range(size):
        rows += b"\0" + b"".join(bytes((220, 40, 40) if (x // 2 + y // 2) % 2 else (250, 250, 250)) for x in range(size))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


class Builder:
    def __init__(self):
        self.body = bytearray()
        self.gltf = {"asset": {"version": "2.0", "generator": "make_fixtures.py"}, "buffers": [],
                     "bufferViews": [], "accessors": []}

    def view(self, data, target=None):
        while len(self.body) % 4:
            self.body.append(0)
        view = {"buffer": 0, "byteOffset": len(self.body), "byteLength": len(data)}
        if target:
            view["target"] = target
        self.body += data
        self.gltf["bufferViews"].append(view)
        return len(self.gltf["bufferViews"]) - 1

    def accessor(self, values, kind, component=5126, target=34962, bounds=False, normalized=False):
        width = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT4": 16}[kind]
        flat = [c for v in values for c in (v if isinstance(v, (tuple, list)) else (v,))]
        fmt = {5126: "f", 5123: "H", 5121: "B"}[component]
        accessor = {"bufferView": self.view(struct.pack("<%d%s" % (len(flat), fmt), *flat), target),
                    "componentType": component, "count": len(values), "type": kind}
        if normalized:
            accessor["normalized"] = True
        if bounds:
            columns = [flat[k::width] for k in range(width)]
            accessor["min"] = [min(c) for c in columns]
            accessor["max"] = [max(c) for c in columns]
        self.gltf["accessors"].append(accessor)
        return len(self.gltf["accessors"]) - 1

    def cube_primitive(self, colours=False, texcoord1=False, material=0):
        positions, normals, uvs, face_colours, indices = cube()
        attributes = {"POSITION": self.accessor(positions, "VEC3", bounds=True),
                      "NORMAL": self.accessor(normals, "VEC3"),
                      "TEXCOORD_0": self.accessor(uvs, "VEC2")}
        if texcoord1:
            attributes["TEXCOORD_1"] = self.accessor([(v, u) for u, v in uvs], "VEC2")
        if colours:
            attributes["COLOR_0"] = self.accessor(face_colours, "VEC4")
        primitive = {"attributes": attributes, "indices": self.accessor(indices, "SCALAR", 5123, 34963),
                     "material": material, "mode": 4}
        return primitive

    def image(self, data, mime):
        self.gltf.setdefault("images", []).append({"bufferView": self.view(data), "mimeType": mime})
        return len(self.gltf["images"]) - 1

    def write(self, name):
        while len(self.body) % 4:
            self.body.append(0)
        self.gltf["buffers"] = [{"byteLength": len(self.body)}]
        text = json.dumps(self.gltf, separators=(",", ":")).encode()
        text += b" " * (-len(text) % 4)
        glb = struct.pack("<III", 0x46546C67, 2, 12 + 8 + len(text) + 8 + len(self.body))
        glb += struct.pack("<II", len(text), 0x4E4F534A) + text
        glb += struct.pack("<II", len(self.body), 0x004E4942) + bytes(self.body)
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(glb)


def vertex_colours():
    """Two cubes sharing one white material, one with COLOR_0; a camera; extension objects that
    glTF 1.0 lacks (a light, an outline, a material extension)."""
    b = Builder()
    g = b.gltf
    coloured = b.cube_primitive(colours=True)
    plain = b.cube_primitive()
    outline = b.accessor([0, 1, 1, 2, 2, 3, 3, 0], "SCALAR", 5123, 34963)
    coloured["extensions"] = {"CESIUM_primitive_outline": {"indices": outline}}
    g["meshes"] = [{"primitives": [coloured]}, {"primitives": [plain]}]
    g["materials"] = [{"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]},
                       "extensions": {"KHR_materials_emissive_strength": {"emissiveStrength": 2}}}]
    g["cameras"] = [{"type": "perspective", "perspective": {"yfov": 0.8, "znear": 0.1, "aspectRatio": 1.5}}]
    g["extensions"] = {"KHR_lights_punctual": {"lights": [{"type": "directional"}]}}
    g["nodes"] = [{"mesh": 0}, {"mesh": 1, "translation": [2, 0, 0]},
                  {"camera": 0, "translation": [1, 0, 5], "extensions": {"KHR_lights_punctual": {"light": 0}}}]
    g["scenes"] = [{"nodes": [0, 1, 2]}]
    g["scene"] = 0
    g["extensionsUsed"] = ["CESIUM_primitive_outline", "KHR_materials_emissive_strength", "KHR_lights_punctual"]
    b.write("vertex_colors.glb")


def texture_transform():
    """A textured cube whose texture is placed by KHR_texture_transform, and a second cube
    whose material reads TEXCOORD_1."""
    b = Builder()
    g = b.gltf
    g["meshes"] = [{"primitives": [b.cube_primitive(material=0)]},
                   {"primitives": [b.cube_primitive(texcoord1=True, material=1)]}]
    g["images"] = []
    b.image(png_checker(), "image/png")
    g["samplers"] = [{"magFilter": 9728, "minFilter": 9728, "wrapS": 10497, "wrapT": 10497}]
    g["textures"] = [{"source": 0, "sampler": 0}]
    transform = {"offset": [0.5, 0.25], "rotation": 0.3, "scale": [2, 2]}
    g["materials"] = [
        {"pbrMetallicRoughness": {"baseColorTexture": {"index": 0, "extensions": {"KHR_texture_transform": transform}}}},
        {"pbrMetallicRoughness": {"baseColorTexture": {"index": 0, "texCoord": 1}}, "doubleSided": True}]
    g["nodes"] = [{"mesh": 0}, {"mesh": 1, "translation": [2, 0, 0]}]
    g["scenes"] = [{"nodes": [0, 1]}]
    g["extensionsUsed"] = ["KHR_texture_transform"]
    g["extensionsRequired"] = ["KHR_texture_transform"]
    b.write("texture_transform.glb")


def skinned():
    """A cube skinned to two joints, with an animation that turns the second joint."""
    b = Builder()
    g = b.gltf
    primitive = b.cube_primitive()
    positions = cube()[0]
    primitive["attributes"]["JOINTS_0"] = b.accessor([(0 if p[1] < 0 else 1, 0, 0, 0) for p in positions], "VEC4", 5121)
    primitive["attributes"]["WEIGHTS_0"] = b.accessor([(1.0, 0.0, 0.0, 0.0)] * len(positions), "VEC4")
    g["meshes"] = [{"primitives": [primitive]}]
    g["materials"] = [{"pbrMetallicRoughness": {"baseColorFactor": [0.2, 0.5, 0.9, 1]}}]
    identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
    g["skins"] = [{"joints": [1, 2], "inverseBindMatrices": b.accessor([identity, identity], "MAT4", target=None)}]
    times = b.accessor([0.0, 1.0], "SCALAR", target=None, bounds=True)
    half = math.sqrt(0.5)
    turns = b.accessor([(0, 0, 0, 1), (0, half, 0, half)], "VEC4", target=None)
    g["animations"] = [{"channels": [{"sampler": 0, "target": {"node": 2, "path": "rotation"}}],
                        "samplers": [{"input": times, "output": turns}]}]
    g["nodes"] = [{"mesh": 0, "skin": 0}, {"children": [2]}, {"translation": [0, 0.5, 0]}]
    g["scenes"] = [{"nodes": [0, 1]}]
    b.write("skinned.glb")


def required_unknown():
    """A cube whose material needs an extension no step converts."""
    b = Builder()
    g = b.gltf
    g["meshes"] = [{"primitives": [b.cube_primitive()]}]
    g["materials"] = [{"extensions": {"KHR_materials_pbrSpecularGlossiness": {"diffuseFactor": [1, 0, 0, 1]}}}]
    g["nodes"] = [{"mesh": 0}]
    g["scenes"] = [{"nodes": [0]}]
    g["extensionsUsed"] = ["KHR_materials_pbrSpecularGlossiness"]
    g["extensionsRequired"] = ["KHR_materials_pbrSpecularGlossiness"]
    b.write("required_unknown.glb")


def external_shaders():
    """A .gltf whose KHR_techniques_webgl shaders are files beside it."""
    positions, normals, uvs, colours, indices = cube()
    b = Builder()
    g = b.gltf
    position = b.accessor(positions, "VEC3", bounds=True)
    index = b.accessor(indices, "SCALAR", 5123, 34963)
    vertex = ("precision highp float;\nuniform mat4 u_mv;\nuniform mat4 u_proj;\nattribute vec3 a_pos;\n"
              "void main(void) { gl_Position = u_proj * u_mv * vec4(a_pos, 1.0); }\n")
    fragment = "precision highp float;\nuniform vec4 u_color;\nvoid main(void) { gl_FragColor = u_color; }\n"
    for name, text in (("external_shaders.vert", vertex), ("external_shaders.frag", fragment)):
        with open(os.path.join(HERE, name), "w") as out:
            out.write(text)
    g["extensions"] = {"KHR_techniques_webgl": {
        "shaders": [{"type": 35633, "uri": "external_shaders.vert"}, {"type": 35632, "uri": "external_shaders.frag"}],
        "programs": [{"vertexShader": 0, "fragmentShader": 1}],
        "techniques": [{"program": 0,
                        "attributes": {"a_pos": {"semantic": "POSITION"}},
                        "uniforms": {"u_mv": {"type": 35676, "semantic": "MODELVIEW"},
                                     "u_proj": {"type": 35676, "semantic": "PROJECTION"},
                                     "u_color": {"type": 35666}}}]}}
    g["materials"] = [{"extensions": {"KHR_techniques_webgl": {"technique": 0, "values": {"u_color": [0.9, 0.4, 0.1, 1]}}}}]
    g["meshes"] = [{"primitives": [{"attributes": {"POSITION": position}, "indices": index, "material": 0}]}]
    g["nodes"] = [{"mesh": 0}]
    g["scenes"] = [{"nodes": [0]}]
    g["extensionsUsed"] = ["KHR_techniques_webgl"]
    g["extensionsRequired"] = ["KHR_techniques_webgl"]
    g["buffers"] = [{"byteLength": len(b.body), "uri": "external_shaders.bin"}]
    with open(os.path.join(HERE, "external_shaders.bin"), "wb") as out:
        out.write(bytes(b.body))
    with open(os.path.join(HERE, "external_shaders.gltf"), "w") as out:
        json.dump(g, out, indent=1)
        out.write("\n")


if __name__ == "__main__":
    vertex_colours()
    texture_transform()
    skinned()
    required_unknown()
    external_shaders()
