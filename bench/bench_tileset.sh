#!/bin/sh
# Tiles per second of `gltf2to1 TILESET -o OUT` on a generated tileset, with one worker and
# with one worker per core, and the speed-up between them; then the same work split into one
# tileset per core, each converted by a single-threaded process of its own, which share
# nothing but the machine: the speed-up the machine allows at all.
#
#   bench/bench_tileset.sh [PROGRAM] [TILES] [RUNS]
#
# PROGRAM defaults to build-rel/cli/gltf2to1 (configure with -DCMAKE_BUILD_TYPE=Release),
# TILES to 1000, RUNS (the best of which counts) to 3. The tileset comes from
# bench/gen_tileset.py into a temporary folder under $TMPDIR (default /tmp) that is removed
# at the end; every run writes into a fresh output folder (the files are left to the system
# to write back, as a copy's would be). TMPDIR=/dev/shm measures without the disk; BENCH_GRID
# (default 24: 576 vertices a tile), BENCH_PER_FOLDER (default 0: all tiles in one folder)
# and BENCH_DRACO (1: Draco-compressed models, made by draco_transcoder) shape the tiles.
#
# BENCH_CPUS (a taskset list such as 0-12) keeps every program on those processors, and the
# core count becomes their number. BENCH_JOBS (default "2 4 8 CORES") lists the worker counts;
# with BENCH_PAIRED=1 every count J is also run as J separate single-threaded processes on
# tilesets of TILES / J tiles each, so that each row sets the threaded speed-up beside what as
# many processes that share nothing reach on the same machine at that moment.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build-rel/cli/gltf2to1}
tiles=${2:-1000}
runs=${3:-3}
cpus=${BENCH_CPUS:-}
if [ -n "$cpus" ]; then
    cores=$(taskset -c "$cpus" nproc)
else
    cores=$(nproc)
fi
# Runs a program on the chosen processors.
pinned() {
    if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}

if [ ! -x "$program" ]; then
    echo "bench_tileset.sh: $program is not built" >&2
    exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/gltf2to1-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

draco=""
if [ "${BENCH_DRACO:-0}" = 1 ]; then draco="--draco"; fi
python3 "$here/gen_tileset.py" "$work/in" --tiles "$tiles" --grid "${BENCH_GRID:-24}" --per-folder "${BENCH_PER_FOLDER:-0}" $draco
bytes=$(du -sb "$work/in" | cut -f1)

# The best wall time of RUNS runs with -j $1, in seconds.
best_time() {
    best=""
    run=0
    while [ "$run" -lt "$runs" ]; do
        rm -rf "$work/out"
        start=$(date +%s.%N)
        status=0
        pinned "$program" "$work/in" -o "$work/out" -j "$1" -q || status=$?
        end=$(date +%s.%N)
        if [ "$status" -ne 0 ]; then
            echo "bench_tileset.sh: the conversion failed (exit status $status)" >&2
            exit 1
        fi
        seconds=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc -l)" -eq 1 ]; then best=$seconds; fi
        run=$((run + 1))
    done
    echo "$best"
}

# The best wall time of RUNS runs of $1 processes at once (default: the core count), each
# converting a tileset of its own (TILES / $1 tiles, made like the one above, in split-$1/)
# with -j 1: they share no memory, heap, lock or folder, so this is the speed-up the machine
# itself gives for this work (memory bandwidth, caches, the kernel's file paths, other load).
best_split_time() {
    count=${1:-$cores}
    best=""
    run=0
    while [ "$run" -lt "$runs" ]; do
        rm -rf "$work/split-out"
        start=$(date +%s.%N)
        part=0
        pids=""
        while [ "$part" -lt "$count" ]; do
            pinned "$program" "$work/split-$count/$part" -o "$work/split-out/$part" -j 1 -q &
            pids="$pids $!"
            part=$((part + 1))
        done
        status=0
        for pid in $pids; do wait "$pid" || status=$?; done
        end=$(date +%s.%N)
        if [ "$status" -ne 0 ]; then
            echo "bench_tileset.sh: a split conversion failed (exit status $status)" >&2
            exit 1
        fi
        seconds=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc -l)" -eq 1 ]; then best=$seconds; fi
        run=$((run + 1))
    done
    echo "$best"
}

# Tilesets of TILES / $1 tiles each for $1 separate processes.
make_split() {
    part=0
    while [ "$part" -lt "$1" ]; do
        python3 "$here/gen_tileset.py" "$work/split-$1/$part" --tiles $((tiles / $1)) --grid "${BENCH_GRID:-24}" \
            --per-folder "${BENCH_PER_FOLDER:-0}" $draco
        part=$((part + 1))
    done
}

printf 'tileset: %d tiles, %d bytes; %d cores%s; best of %d runs\n' "$tiles" "$bytes" "$cores" \
    "${cpus:+ ($cpus)}" "$runs"
one=$(best_time 1)
last=1
seconds=$one
printf -- '-j %-3d %8.3f s  %8.1f tiles/s\n' 1 "$one" "$(echo "$tiles / $one" | bc -l)"
for jobs in $(printf '%s\n' ${BENCH_JOBS:-2 4 8 $cores} | sort -nu); do
    if [ "$jobs" -gt "$cores" ]; then continue; fi
    last=$jobs
    seconds=$(best_time "$jobs")
    printf -- '-j %-3d %8.3f s  %8.1f tiles/s  speed-up %5.2f' "$jobs" "$seconds" "$(echo "$tiles / $seconds" | bc -l)" \
        "$(echo "$one / $seconds" | bc -l)"
    if [ "${BENCH_PAIRED:-0}" = 1 ]; then
        make_split "$jobs"
        split=$(best_split_time "$jobs")
        made=$((jobs * (tiles / jobs)))
        printf '  | %d processes %8.3f s  speed-up %5.2f' "$jobs" "$split" "$(echo "$one * $made / $tiles / $split" | bc -l)"
    fi
    printf '\n'
done
printf 'speed-up at -j %d: %.2f of the worker count (target 0.80)\n' "$last" "$(echo "$one / $seconds / $last" | bc -l)"
if [ "${BENCH_PAIRED:-0}" = 1 ]; then exit 0; fi
threaded=$seconds
make_split "$cores"
split=$(best_split_time "$cores")
printf '%d processes, -j 1, %d tiles each: %8.3f s  %8.1f tiles/s  speed-up %5.2f (what the machine allows; -j %d reaches %.2f of it)\n' \
    "$cores" $((tiles / cores)) "$split" "$(echo "$cores * ($tiles / $cores) / $split" | bc -l)" \
    "$(echo "$one * $cores * ($tiles / $cores) / $tiles / $split" | bc -l)" "$cores" \
    "$(echo "($one / $threaded) / ($one * $cores * ($tiles / $cores) / $tiles / $split)" | bc -l)"
