#!/usr/bin/env bash
# Converts a tileset on several machines with GNU parallel over ssh: shard I of N runs on
# whichever host is free, every shard writes its own tiles into the same output folder, and
# the merged report gives the run's summary and exit status.
#
# Usage: parallel-ssh.sh INPUT OUT_DIR [SHARDS]
#   GLTF2TO1_HOSTS   parallel's --sshlogin list, for example "8/node1,8/node2" (default ":",
#                    this machine alone, no ssh). INPUT and OUT_DIR must have the same path on
#                    every host (a shared file system), and gltf2to1 must be on each host's PATH.
#   GLTF2TO1         the tool to run (default: gltf2to1)
#   GLTF2TO1_JOBS    threads per shard (default: one per core of the host)
set -euo pipefail
input=$1 output=$2 shards=${3:-8}
tool=${GLTF2TO1:-gltf2to1}
jobs=()
[ -z "${GLTF2TO1_JOBS:-}" ] || jobs=(-j "$GLTF2TO1_JOBS")

# --jobs 1 per host: one shard at a time on each, using all of its cores; --quote keeps paths
# with blanks whole on the remote shell. A shard that fails keeps the others going (its tiles
# are listed in its report); parallel's exit status is replaced by the merged report's.
seq 0 $((shards - 1)) | parallel --quote --sshlogin "${GLTF2TO1_HOSTS:-:}" --jobs 1 --halt never \
  "$tool" "$input" -o "$output" --shard "{}/$shards" -q "${jobs[@]}" || true
exec "$tool" report "$output"
