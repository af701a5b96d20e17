"""The Python package against the committed fixtures and the tool: each main path once, each
kind of error once. Runs against the build tree (PYTHONPATH=BUILD/python, GLTF2TO1_TOOL the
built tool) or against the installed package (neither set)."""

import filecmp
import json
import os
import pathlib
import shutil
import struct
import subprocess

import pytest

import gltf2to1

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DATA = SOURCE / "tests" / "data"
TOOL = os.environ.get("GLTF2TO1_TOOL") or shutil.which("gltf2to1")


def tool_output(tmp_path, *arguments):
    """What the tool writes for a model, to compare the module's bytes with."""
    subprocess.run([TOOL, *map(str, arguments)], check=True, capture_output=True)
    return pathlib.Path(arguments[2]).read_bytes()


def make_tileset(folder):
    subprocess.run(["bash", str(SOURCE / "tests" / "cluster" / "make_tileset.sh"), str(DATA), str(folder)], check=True)
    return folder


def clean_tileset(folder):
    """The fixture's tileset less its two failing contents."""
    make_tileset(folder)
    root = json.loads((folder / "tileset.json").read_text())
    root["root"]["children"] = [c for c in root["root"]["children"]
                                if c["content"]["uri"] not in ("tiles/broken.b3dm", "missing/gone.b3dm")]
    (folder / "tileset.json").write_text(json.dumps(root))
    (folder / "tiles" / "broken.b3dm").unlink()
    return folder


def same_tree(left, right):
    """Byte for byte, the reports aside."""
    def files(root):
        return sorted(p.relative_to(root) for p in root.rglob("*")
                      if p.is_file() and not p.name.startswith("gltf2to1-report"))
    assert files(left) == files(right)
    for name in files(left):
        assert filecmp.cmp(left / name, right / name, shallow=False), name


def test_module_imports_with_its_version():
    version = subprocess.run([TOOL, "--version"], check=True, capture_output=True, text=True).stdout.split()[-1]
    assert gltf2to1.__version__ == version


def test_glb_to_b3dm_is_the_tools_tile(tmp_path):
    data = (DATA / "cli" / "batch_ids.glb").read_bytes()
    tile = gltf2to1.convert(data, format="b3dm", prefix="tile.b3dm")
    assert tile == tool_output(tmp_path, DATA / "cli" / "batch_ids.glb", "-o", tmp_path / "tile.b3dm")


def test_glb_to_glb_is_binary_gltf_1(tmp_path):
    model = gltf2to1.convert((DATA / "textured.glb").read_bytes(), prefix="out.glb")
    assert model[:4] == b"glTF" and struct.unpack_from("<I", model, 4)[0] == 1
    assert model == tool_output(tmp_path, DATA / "textured.glb", "-o", tmp_path / "out.glb")


def test_b3dm_stays_b3dm_with_its_tables(tmp_path):
    data = (DATA / "cli" / "tables.b3dm").read_bytes()
    tile = gltf2to1.convert(bytearray(data), prefix="tables.gltf1.b3dm")
    assert tile[:4] == b"b3dm"
    copy = tmp_path / "tables.b3dm"
    shutil.copy(DATA / "cli" / "tables.b3dm", copy)
    assert tile == tool_output(tmp_path, copy, "-o", tmp_path / "tables.gltf1.b3dm")


def test_gltf_reads_its_files_from_a_folder(tmp_path):
    data = (DATA / "cli" / "two_buffers.gltf").read_bytes()
    model = gltf2to1.convert(data, prefix="out.glb", folder=DATA / "cli")
    assert model == tool_output(tmp_path, DATA / "cli" / "two_buffers.gltf", "-o", tmp_path / "out.glb")


def test_embed_images_moves_images_into_the_body(tmp_path):
    data = (DATA / "cli" / "data_uris.gltf").read_bytes()
    model = gltf2to1.convert(data, prefix="e.glb", embed_images=True, folder=DATA / "cli")
    assert model == tool_output(tmp_path, DATA / "cli" / "data_uris.gltf", "-o", tmp_path / "e.glb", "--embed-images")


def test_resolver_is_asked_for_each_uri():
    asked = []

    def resolver(uri):
        asked.append(uri)
        return (DATA / "cli" / uri).read_bytes()

    gltf2to1.convert((DATA / "cli" / "two_buffers.gltf").read_bytes(), resolver=resolver)
    # Images are embedded by default, so the resolver is asked for the texture too.
    assert sorted(asked) == ["checker.png", "two_buffers_attributes.bin", "two_buffers_geometry.bin"]


# Errors: the library's own message (GBK inside, UTF-8 here), a URI without resolver, a URI
# that leaves the folder, a resolver that raises, a resolver that returns no bytes.
def test_library_message_arrives_as_utf8():
    with pytest.raises(gltf2to1.Error) as raised:
        gltf2to1.convert(b'{"asset":{"version":"2.0"}}')
    assert str(raised.value) == "conversion failed: \u672a\u53d1\u73b0 accessors \u6570\u7ec4"


def test_broken_tile_raises_with_the_reason():
    with pytest.raises(gltf2to1.Error, match="b3dm"):
        gltf2to1.convert(b"b3dm\x01\x00\x00\x00not a tile")


def test_relative_files_without_resolver_name_the_uri():
    with pytest.raises(gltf2to1.Error, match="two_buffers_geometry.bin|two_buffers_attributes.bin"):
        gltf2to1.convert((DATA / "cli" / "two_buffers.gltf").read_bytes())


@pytest.mark.parametrize("uri", ["../cli/two_buffers_geometry.bin", "/etc/passwd", "file:///etc/passwd",
                                 "link/two_buffers_geometry.bin"])
def test_folder_refuses_uris_that_leave_it(tmp_path, uri):
    folder = tmp_path / "model"
    folder.mkdir()
    (folder / "link").symlink_to(DATA / "cli")
    document = json.loads((DATA / "cli" / "two_buffers.gltf").read_text())
    for buffer in document["buffers"]:
        buffer["uri"] = uri
    with pytest.raises(gltf2to1.Error, match="outside|not a relative URI|inside the model's folder"):
        gltf2to1.convert(json.dumps(document).encode(), folder=folder)


def test_resolver_exception_becomes_the_message():
    def resolver(uri):
        raise OSError(f"no such blob \u00e9 {uri}")

    with pytest.raises(gltf2to1.Error, match="no such blob \u00e9 two_buffers"):
        gltf2to1.convert((DATA / "cli" / "two_buffers.gltf").read_bytes(), resolver=resolver)


def test_resolver_returning_text_fails():
    with pytest.raises(gltf2to1.Error, match="other than bytes"):
        gltf2to1.convert((DATA / "cli" / "two_buffers.gltf").read_bytes(), resolver=lambda uri: "text")


def test_wrong_arguments_raise_python_errors():
    with pytest.raises(ValueError, match="glb"):
        gltf2to1.convert(b"", format="obj")
    with pytest.raises(TypeError):
        gltf2to1.convert("not bytes")


# Tilesets, through the tool.
def test_tileset_converts_with_progress(tmp_path):
    tileset = clean_tileset(tmp_path / "ts")
    calls = []
    report = gltf2to1.convert_tileset(tileset, tmp_path / "out", jobs=2,
                                      progress=lambda *counts: calls.append(counts))
    assert (report["converted"], report["copied"], report["tilesets"], report["failed"]) == (11, 1, 2, 0)
    assert calls and calls[-1][0] == calls[-1][1] == 11
    subprocess.run([TOOL, str(tileset), "-o", str(tmp_path / "single"), "-q"], check=True)
    same_tree(tmp_path / "single", tmp_path / "out")


def test_tileset_shards_make_the_whole_tree(tmp_path):
    tileset = clean_tileset(tmp_path / "ts")
    for index in range(3):
        report = gltf2to1.convert_tileset(tileset, tmp_path / "sharded", shard=(index, 3))
        assert report["shard"] == f"{index}/3"
    gltf2to1.convert_tileset(tileset, tmp_path / "single")
    same_tree(tmp_path / "single", tmp_path / "sharded")


def test_failed_tiles_raise_with_the_report(tmp_path):
    tileset = make_tileset(tmp_path / "ts")
    with pytest.raises(gltf2to1.TilesetError) as raised:
        gltf2to1.convert_tileset(tileset, tmp_path / "out")
    assert raised.value.report["converted"] == 11
    assert sorted(f["path"] for f in raised.value.report["failures"]) == ["missing/gone.b3dm", "tiles/broken.b3dm"]
    assert (tmp_path / "out" / "tiles" / "tables.b3dm").exists()


def test_refused_run_raises_the_tools_message(tmp_path):
    tileset = clean_tileset(tmp_path / "ts")
    gltf2to1.convert_tileset(tileset, tmp_path / "out")
    with pytest.raises(gltf2to1.Error, match="exist already"):
        gltf2to1.convert_tileset(tileset, tmp_path / "out")
    assert gltf2to1.convert_tileset(tileset, tmp_path / "out", force=True)["failed"] == 0


def test_progress_callback_exception_stops_the_run(tmp_path):
    tileset = clean_tileset(tmp_path / "ts")

    def stop(*counts):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        gltf2to1.convert_tileset(tileset, tmp_path / "out", progress=stop)


def test_report_longer_than_a_pipe_arrives_whole(tmp_path):
    """Hundreds of failed tiles: the report on stdout outgrows the pipe while stderr is read."""
    folder = tmp_path / "ts"
    folder.mkdir()
    region = {"region": [-1.32, 0.69, -1.31, 0.70, 0, 20]}
    children = []
    for index in range(800):
        (folder / f"broken_{index:04}.b3dm").write_bytes(b"b3dm\x01\x00\x00\x00not a tile")
        children.append({"boundingVolume": region, "geometricError": 0, "content": {"uri": f"broken_{index:04}.b3dm"}})
    (folder / "tileset.json").write_text(json.dumps(
        {"asset": {"version": "1.0"}, "geometricError": 1,
         "root": {"boundingVolume": region, "geometricError": 1, "children": children}}))
    with pytest.raises(gltf2to1.TilesetError) as raised:
        gltf2to1.convert_tileset(folder, tmp_path / "out")
    assert raised.value.report["failed"] == 800
    assert len(json.dumps(raised.value.report)) > 1 << 16
