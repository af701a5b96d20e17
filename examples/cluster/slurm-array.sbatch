#!/usr/bin/env bash
# A Slurm job array: each task converts its shard of the tileset into the shared output
# folder; --shard auto/N reads the task's place in the array from SLURM_ARRAY_TASK_ID (less
# SLURM_ARRAY_TASK_MIN, so --array=1-8 works as well as 0-7).
#
#   job=$(sbatch --parsable --export=ALL,INPUT=/data/city,OUTPUT=/data/city1 slurm-array.sbatch)
#   sbatch --dependency=afterany:$job --wrap "gltf2to1 report /data/city1"   # the merged summary
#
#SBATCH --job-name=gltf2to1
#SBATCH --array=0-7
#SBATCH --cpus-per-task=8
#SBATCH --output=gltf2to1-%A-%a.log
set -euo pipefail
: "${INPUT:?set INPUT to the tileset}" "${OUTPUT:?set OUTPUT to the output folder}"
exec "${GLTF2TO1:-gltf2to1}" "$INPUT" -o "$OUTPUT" --shard "auto/${SLURM_ARRAY_TASK_COUNT:-8}" \
  -j "${SLURM_CPUS_PER_TASK:-8}" -q
