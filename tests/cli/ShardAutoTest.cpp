/*
 * Checks how a shard's index and count are found from text such as "2/8" or "auto/8", the latter
 * taking its index from a job scheduler's variables. Each row supplies its own variables through a
 * lookup function, so the real environment of the machine running the tests has no effect.
 * Accepted rows compare both numbers, refused ones a part of the message.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli/ShardAuto.h"

namespace {

struct ShardCase {
    const char* name;
    std::string text;
    std::map<std::string, std::string> environment;
    bool ok;
    unsigned index;
    unsigned count;
    const char* errorPart;  // a part of the message when refused
};

class ResolveShardTest : public ::testing::TestWithParam<ShardCase> {};

TEST_P(ResolveShardTest, IndexFromTextOrScheduler) {
    const ShardCase& row = GetParam();
    // Answers from the row's map; an unset variable returns false and leaves `value` untouched.
    const EnvironmentLookup environment = [&](const char* name, std::string& value) {
        const auto found = row.environment.find(name);
        if (found == row.environment.end()) return false;
        value = found->second;
        return true;
    };
    // No row expects 99, so an accepted shard whose numbers were never written fails the
    // comparison.
    unsigned index = 99, count = 99;
    std::string error;
    ASSERT_EQ(ResolveShard(row.text, environment, index, count, error), row.ok) << error;
    if (row.ok) {
        EXPECT_EQ(index, row.index);
        EXPECT_EQ(count, row.count);
    } else {
        EXPECT_NE(error.find(row.errorPart), std::string::npos) << error;
    }
}

const std::map<std::string, std::string> kNone;

// "SlurmFromOne" counts from the array's minimum: task 4 less 1 is index 3 of 4. "SlurmFromZero"
// sets no minimum, so task 3 stays 3. "Explicit" keeps 2 although the variable says 5.
INSTANTIATE_TEST_SUITE_P(
    Shards, ResolveShardTest,
    ::testing::Values(
        ShardCase{"Explicit", "2/8", {{"JOB_COMPLETION_INDEX", "5"}}, true, 2, 8, ""},
        ShardCase{"Kubernetes", "auto/8", {{"JOB_COMPLETION_INDEX", "5"}}, true, 5, 8, ""},
        ShardCase{"SlurmFromZero", "auto/4", {{"SLURM_ARRAY_TASK_ID", "3"}}, true, 3, 4, ""},
        ShardCase{"SlurmFromOne", "auto/4", {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, true, 3, 4,
                  ""},
        ShardCase{"BothAgree", "auto/4", {{"SLURM_ARRAY_TASK_ID", "1"}, {"JOB_COMPLETION_INDEX", "1"}}, true, 1, 4, ""},
        ShardCase{"NoScheduler", "auto/4", kNone, false, 0, 0, "JOB_COMPLETION_INDEX"},
        ShardCase{"BothDisagree", "auto/4", {{"SLURM_ARRAY_TASK_ID", "1"}, {"JOB_COMPLETION_INDEX", "2"}}, false, 0, 0,
                  "different shards"},
        ShardCase{"IndexNotBelowCount", "auto/4", {{"JOB_COMPLETION_INDEX", "4"}}, false, 0, 0, "not below"},
        ShardCase{"IndexNotANumber", "auto/4", {{"JOB_COMPLETION_INDEX", "-1"}}, false, 0, 0, "not a shard index"},
        ShardCase{"SlurmBelowItsMinimum", "auto/4", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "1"}},
                  false, 0, 0, "below SLURM_ARRAY_TASK_MIN"},
        ShardCase{"ZeroShards", "auto/0", {{"JOB_COMPLETION_INDEX", "0"}}, false, 0, 0, "1 or more"},
        ShardCase{"CountNotANumber", "auto/x", {{"JOB_COMPLETION_INDEX", "0"}}, false, 0, 0, "1 or more"},
        ShardCase{"ExplicitOutOfRange", "8/8", kNone, false, 0, 0, "0 <= I < N"}),
    [](const ::testing::TestParamInfo<ShardCase>& info) { return std::string(info.param.name); });

}  // namespace
