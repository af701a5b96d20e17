"""glTF 2.0 models, b3dm tiles and 3D Tiles tilesets converted into the glTF 1.0 form that
WebGL 1.0 viewers draw.

    import gltf2to1
    tile = gltf2to1.convert(open("model.glb", "rb").read(), format="b3dm")
    report = gltf2to1.convert_tileset("city", "city1", jobs=4, progress=print)

Models are converted in this process by the library; tilesets by the gltf2to1 tool, which
brings its file safety (no output outside the output folder, no file replaced without
force=True), its parallel runs, shards and reports.
"""

import json
import os
import shutil
import subprocess
import threading
import urllib.parse

from . import _config
from ._gltf2to1 import convert as _convert

__all__ = ["Error", "TilesetError", "convert", "convert_tileset", "folder_resolver", "__version__"]
__version__ = _config.VERSION


class Error(Exception):
    """A model, tile or tileset that could not be converted; str() is the message."""


class TilesetError(Error):
    """A tileset run in which tiles failed: `report` is the run's report (a dict, with every
    failure under "failures"), `messages` the lines the tool wrote."""

    def __init__(self, message, report, messages):
        super().__init__(message)
        self.report = report
        self.messages = messages


def folder_resolver(folder):
    """A resolver for convert() that reads the relative files of a .gltf model from `folder`
    and refuses every URI that leaves it: absolute paths, URLs of any scheme, ".." steps and
    symbolic links that lead outside."""
    root = os.path.realpath(folder)

    def resolve(uri):
        if urllib.parse.urlsplit(uri).scheme:
            raise Error(f"{uri!r} is not a relative URI")
        path = urllib.parse.unquote(uri.split("#", 1)[0].split("?", 1)[0], errors="strict")
        if not path or path.startswith("/") or "\\" in path or "\0" in path:
            raise Error(f"{uri!r} does not name a file inside the model's folder")
        full = os.path.realpath(os.path.join(root, path))
        if os.path.commonpath([root, full]) != root:
            raise Error(f"{uri!r} leads outside the model's folder")
        with open(full, "rb") as file:
            return file.read()

    return resolve


def _is_b3dm(data):
    return bytes(data[:4]) == b"b3dm"


def convert(data, format=None, prefix="", embed_images=False, resolver=None, folder=None):
    """Converts a model or tile from bytes to bytes, as `gltf2to1 INPUT -o OUTPUT` does.

    data          a binary glTF 2.0 file, a glTF 2.0 JSON file or a b3dm tile (bytes)
    format        "glb" or "b3dm" (default: b3dm for a b3dm tile, glb otherwise)
    prefix        digested before each old identifier to make the new identifiers (the tool
                  uses the output file's name; in a tileset each tile's path)
    embed_images  move external and data: URI images into the binary body
    resolver      uri -> bytes for the relative files of a .gltf model; what it raises fails
                  the conversion with its message
    folder        instead of a resolver: read them from this folder (see folder_resolver)

    Returns the converted file as bytes; raises Error with the library's message, TypeError
    or ValueError for wrong arguments.
    """
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"data must be bytes, not {type(data).__name__}")
    if resolver is not None and folder is not None:
        raise ValueError("give a resolver or a folder, not both")
    if folder is not None:
        resolver = folder_resolver(folder)
    if format is None:
        format = "b3dm" if _is_b3dm(data) else "glb"
    return _convert(bytes(data), format, prefix, embed_images, resolver, Error)


def _tool():
    installed = os.path.join(os.path.dirname(os.path.abspath(__file__)), _config.TOOL) if _config.TOOL else None
    for candidate in (os.environ.get("GLTF2TO1_TOOL"), installed):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("gltf2to1")
    if not found:
        raise Error("the gltf2to1 tool is not installed (set GLTF2TO1_TOOL to its path)")
    return found


def _shard_text(shard):
    if shard is None:
        return None
    if isinstance(shard, str):
        return shard
    index, count = shard
    return f"{index}/{count}"


def _arguments(tileset, output, jobs, shard, force, in_place, embed_images, tileset_only, prefix):
    arguments = [_tool(), os.fspath(tileset), "-o", os.fspath(output), "--report-format", "json",
                 "--progress-format", "json"]
    if jobs is not None:
        arguments += ["--jobs", str(int(jobs))]
    if shard is not None:
        arguments += ["--shard", _shard_text(shard)]
    if prefix is not None:
        arguments += ["--prefix", prefix]
    for flag, given in (("--force", force), ("--in-place", in_place), ("--embed-images", embed_images),
                        ("--tileset-only", tileset_only)):
        if given:
            arguments.append(flag)
    return arguments


def _read_events(stream, progress, messages):
    """Hands each progress line to `progress`, keeps every other line as a message."""
    for raw in stream:
        line = raw.decode("utf-8", errors="replace").rstrip("\n")
        try:
            event = json.loads(line)
        except ValueError:
            event = None
        if not isinstance(event, dict):
            messages.append(line)
        elif event.get("event") == "progress":
            if progress is not None:
                progress(event["done"], event["total"], event["bytes"], event["totalBytes"])
        else:
            messages.append(event.get("text", line))


def convert_tileset(tileset, output, jobs=None, shard=None, progress=None, force=False, in_place=False,
                    embed_images=False, tileset_only=False, prefix=None):
    """Converts a tileset (a tileset JSON file or a folder holding tileset.json) into the
    folder `output`, as `gltf2to1 TILESET -o OUTPUT` does.

    jobs      tiles converted at once (default: one per core)
    shard     (I, N), "I/N" or "auto/N": convert only that slice (see the tool's --shard)
    progress  called as progress(done, total, bytes, total_bytes) about every second and
              once at the end; what it raises stops the run and is raised again

    Returns the run's report (a dict: "converted", "copied", "tilesets", "failed", "bytesIn",
    "bytesOut", "seconds", "failures"). Raises TilesetError, carrying the report, when tiles
    failed, and Error when the run was refused before it started.
    """
    arguments = _arguments(tileset, output, jobs, shard, force, in_place, embed_images, tileset_only, prefix)
    messages = []
    with subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as process:
        # The report (stdout) is read on a thread of its own: a long one would fill the pipe
        # and stop the tool before it closes standard error.
        report_text = []
        reader = threading.Thread(target=lambda: report_text.append(process.stdout.read()), daemon=True)
        reader.start()
        try:
            _read_events(process.stderr, progress, messages)
        except BaseException:
            process.kill()
            raise
        finally:
            reader.join()
        out = report_text[0] if report_text else b""
        status = process.wait()
    report = None
    if out.strip():
        report = json.loads(out.decode("utf-8"))
    if status == 0 and report is not None:
        return report
    failures = (report or {}).get("failures", [])
    if report is not None and failures:
        first = failures[0]
        raise TilesetError(f"{len(failures)} failed, the first {first['path']}: {first['message']}", report,
                           messages)
    text = "\n".join(m[len("gltf2to1: "):] if m.startswith("gltf2to1: ") else m for m in messages)
    raise Error(text or f"gltf2to1 ended with status {status}")
