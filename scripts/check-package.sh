#!/usr/bin/env bash
# Builds the Debian package (tool, static and shared library, headers, CMake package files,
# Python module, manual page, bash completion, cluster examples) in build-shared, installs it
# on this machine with apt, uses the installed files as a user would, and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD jobs=$(nproc)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

cmake -S . -B build-shared -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DGLTF2TO1_BUILD_TESTS=OFF \
  -DGLTF2TO1_BUILD_BENCH=OFF -DGLTF2TO1_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-shared -j"$jobs" >/dev/null
# The shared library exports the public API and nothing else.
leaked=$(nm -DC --defined-only build-shared/libgltf2to1.so | grep -v ' GLTF2ToGLTF1::\| gltf2to1::\|CString' || true)
[ -z "$leaked" ] || { echo "the shared library exports more than its API:"; echo "$leaked"; exit 1; }
rm -f build-shared/gltf2to1_*.deb
# CPack's warning that the Python extension has no soname (none is meant) is kept in the log.
(cd build-shared && cpack -G DEB >cpack.log 2>&1) || { cat build-shared/cpack.log; exit 1; }
deb=$(ls "$PWD"/build-shared/gltf2to1_*_amd64.deb)
echo "built $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

# Installed on this machine for the checks below, removed whatever happens.
remove() { DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq gltf2to1 >/dev/null; }
trap remove EXIT
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" >/dev/null
dpkg -L gltf2to1 | grep -qx /usr/lib/x86_64-linux-gnu/libgltf2to1.a
[ "$(objdump -p /usr/lib/x86_64-linux-gnu/libgltf2to1.so | awk '$1 == "SONAME" {print $2}')" = libgltf2to1.so.0 ]

[ "$(command -v gltf2to1)" = /usr/bin/gltf2to1 ]
gltf2to1 --version
MANWIDTH=80 man gltf2to1 | grep -q -- "--shard" || { echo "man gltf2to1 does not show the manual page"; exit 1; }
bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader gltf2to1
  COMP_WORDS=(gltf2to1 x --format ""); COMP_CWORD=3; COMP_LINE="gltf2to1 x --format "; COMP_POINT=${#COMP_LINE}
  _gltf2to1; [ "${COMPREPLY[*]}" = "glb b3dm" ]' || { echo "the installed bash completion does not complete"; exit 1; }

work=build-shared/installed
rm -rf "$work"; mkdir -p "$work"
gltf2to1 tests/data/cli/batch_ids.glb -o "$work/tool.b3dm"
# The installed Python module, through the system's interpreter and nothing of the build tree.
(cd "$work" && env -u PYTHONPATH -u GLTF2TO1_TOOL /usr/bin/python3 -c '
import gltf2to1, sys
tile = gltf2to1.convert(open(sys.argv[1], "rb").read(), format="b3dm", prefix="tool.b3dm")
assert tile == open("tool.b3dm", "rb").read(), "the module and the tool disagree"
print("python3: gltf2to1", gltf2to1.__version__, "from", gltf2to1.__file__)' "$root/tests/data/cli/batch_ids.glb")
env -u PYTHONPATH -u GLTF2TO1_TOOL /usr/bin/python3 -m pytest -q -p no:cacheprovider --strict-markers -rfEs tests/python

# The example consumer against the installed CMake package: the shared library, then the
# static one.
for flavour in shared static; do
  target=gltf2to1::gltf2to1
  [ $flavour = shared ] || target=gltf2to1::gltf2to1_static
  cmake -S examples/consumer -B "$work/consumer-$flavour" -DGLTF2TO1_TARGET=$target >/dev/null
  cmake --build "$work/consumer-$flavour" >/dev/null
  "$work/consumer-$flavour/consumer"
  # The whole-model API writes the very tile the tool writes (same name, so same prefix).
  mkdir -p "$work/$flavour"
  "$work/consumer-$flavour/tile_consumer" tests/data/cli/batch_ids.glb "$work/$flavour/tool.b3dm"
  cmp "$work/$flavour/tool.b3dm" "$work/tool.b3dm"
  linked=$(ldd "$work/consumer-$flavour/consumer" | grep -c libgltf2to1 || true)
  [ "$linked" = "$([ $flavour = shared ] && echo 1 || echo 0)" ] || { echo "the $flavour consumer links otherwise"; exit 1; }
done

remove
trap - EXIT
! [ -e /usr/bin/gltf2to1 ] && ! [ -e /usr/lib/python3/dist-packages/gltf2to1 ] || { echo "removing left files"; exit 1; }
echo "package built, installed, used and removed"
