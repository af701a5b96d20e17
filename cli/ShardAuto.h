// `--shard auto/N`: the shard index taken from the scheduler that started this process.
#ifndef GLTF2TO1_CLI_SHARDAUTO_H
#define GLTF2TO1_CLI_SHARDAUTO_H

#include <functional>
#include <string>

// Looks up an environment variable: false when it is not set.
using EnvironmentLookup = std::function<bool(const char* name, std::string& value)>;

// The process's own environment.
EnvironmentLookup ProcessEnvironment();

// "I/N" as ParseShard reads it, or "auto/N": I from JOB_COMPLETION_INDEX (a Kubernetes
// Indexed Job, counted from 0) or SLURM_ARRAY_TASK_ID (a Slurm job array, counted from
// SLURM_ARRAY_TASK_MIN when that is set, so that --array=1-8 gives 0 to 7). Refuses "auto"
// when neither is set, when both are set and disagree, and an index that is not below N.
// False with `error`.
bool ResolveShard(const std::string& text, const EnvironmentLookup& environment, unsigned& index, unsigned& count,
                  std::string& error);

#endif
