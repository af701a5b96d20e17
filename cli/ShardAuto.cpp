/*
 * Turns the text of a shard option into an index and a count, through ParseShard or, after the
 * prefix "auto/", from the scheduler's variables. ResolveShard checks the count first, then
 * SchedulerIndex reads the variables through the lookup it is given, and the range check comes
 * last. On the auto path the caller's index and count are written only once every check has
 * passed.
 */
#include "cli/ShardAuto.h"

#include <cstdlib>

#include "tileset/Tileset.h"
#include "uri/Uri.h"

namespace {

// An unset variable is a success that leaves `index` untouched, so callers test `found` before
// using it; one that is set but does not parse is an error, not taken as absent.
bool IndexFromVariable(const EnvironmentLookup& environment, const char* name, bool& found, unsigned& index,
                       std::string& error) {
    std::string value;
    found = environment(name, value);
    if (!found) return true;
    if (ParseShardNumber(value, index)) return true;
    error = std::string(name) + " is \"" + PrintableText(value) + "\", not a shard index";
    return false;
}

// The Slurm task's place in its array: its id less the array's first id.
bool SlurmIndex(const EnvironmentLookup& environment, bool& found, unsigned& index, std::string& error) {
    if (!IndexFromVariable(environment, "SLURM_ARRAY_TASK_ID", found, index, error)) return false;
    if (!found) return true;
    bool hasMin = false;
    unsigned first = 0;
    if (!IndexFromVariable(environment, "SLURM_ARRAY_TASK_MIN", hasMin, first, error)) return false;
    // Both are unsigned: without this check, id 2 with a minimum of 5 would wrap to a huge index
    // in the subtraction below.
    if (hasMin && first > index) {
        error = "SLURM_ARRAY_TASK_ID is below SLURM_ARRAY_TASK_MIN";
        return false;
    }
    if (hasMin) index -= first;
    return true;
}

bool SchedulerIndex(const EnvironmentLookup& environment, unsigned& index, std::string& error) {
    bool fromJob = false, fromSlurm = false;
    unsigned jobIndex = 0, slurmIndex = 0;
    if (!IndexFromVariable(environment, "JOB_COMPLETION_INDEX", fromJob, jobIndex, error)) return false;
    if (!SlurmIndex(environment, fromSlurm, slurmIndex, error)) return false;
    if (!fromJob && !fromSlurm) {
        error = "--shard auto/N needs JOB_COMPLETION_INDEX (Kubernetes) or SLURM_ARRAY_TASK_ID (Slurm) to be set";
        return false;
    }
    // Compared after the Slurm offset is taken off: completion index 3 agrees with task 4 of an
    // array starting at 1.
    if (fromJob && fromSlurm && jobIndex != slurmIndex) {
        error = "JOB_COMPLETION_INDEX and SLURM_ARRAY_TASK_ID name different shards";
        return false;
    }
    index = fromJob ? jobIndex : slurmIndex;
    return true;
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
    return [](const char* name, std::string& value) {
        const char* text = std::getenv(name);
        if (!text) return false;
        value = text;
        return true;
    };
}

bool ResolveShard(const std::string& text, const EnvironmentLookup& environment, unsigned& index, unsigned& count,
                  std::string& error) {
    const std::string autoPrefix = "auto/";
    if (text.compare(0, autoPrefix.size(), autoPrefix) != 0) return ParseShard(text, index, count, error);
    unsigned shards = 0;
    if (!ParseShardNumber(text.substr(autoPrefix.size()), shards) || shards == 0) {
        error = "--shard auto/N takes a shard count N of 1 or more, not \"" + PrintableText(text) + "\"";
        return false;
    }
    unsigned schedulerIndex = 0;
    if (!SchedulerIndex(environment, schedulerIndex, error)) return false;
    // With auto/4 the indexes 0 to 3 pass; a fifth task, index 4, is refused.
    if (schedulerIndex >= shards) {
        error = "--shard " + PrintableText(text) + ": the scheduler's index " + std::to_string(schedulerIndex) +
                " is not below the shard count";
        return false;
    }
    index = schedulerIndex;
    count = shards;
    return true;
}
