/*
 * Checks that AddDefaultSamplers gives every texture without a sampler a reference to one shared
 * default sampler. The sampler is created only when some texture needs it, and the step works on
 * dictionaries, leaving arrays as they are.
 */
#include <gtest/gtest.h>

#include "StepCase.h"
#include "restructure/Restructure.h"

namespace {

class DefaultSamplersTest : public ::testing::TestWithParam<StepCase> {};
TEST_P(DefaultSamplersTest, LeavesExpectedDocument) { RunStepCase(GetParam()); }

// Pasted into the expected documents by literal joining, so values and member order must match the
// step's output exactly.
#define DEFAULT_SAMPLER R"({"magFilter":9729,"minFilter":9986,"wrapS":10497,"wrapT":10497})"

// The new identifier must not collide with an existing one: with "2" and "3" taken it is "4",
// although "0" is free. A samplers member that is neither object nor array, such as "none", is
// replaced in place. Null rows expect no change, so an unneeded sampler would show up there.
const StepCase kDefaultSamplersCases[] = {
    {"OneSharedSamplerForEveryTextureWithout", Always(AddDefaultSamplers),
     R"({"samplers":{"0":{"magFilter":9728}},"textures":{"0":{"source":"0"},"1":{"sampler":"0","source":"1"},"2":{"source":"1"}}})",
     R"({"samplers":{"0":{"magFilter":9728},"1":)" DEFAULT_SAMPLER
     R"(},"textures":{"0":{"source":"0","sampler":"1"},"1":{"sampler":"0","source":"1"},"2":{"source":"1","sampler":"1"}}})",
     ""},
    {"SamplersCreatedWhenAbsent", Always(AddDefaultSamplers), R"({"textures":{"0":{"source":"0"}}})",
     R"({"textures":{"0":{"source":"0","sampler":"0"}},"samplers":{"0":)" DEFAULT_SAMPLER "}}", ""},
    {"SamplersOfAnotherKindReplaced", Always(AddDefaultSamplers), R"({"samplers":"none","textures":{"0":{}}})",
     R"({"samplers":{"0":)" DEFAULT_SAMPLER R"(},"textures":{"0":{"sampler":"0"}}})", ""},
    {"TakenIdentifiersSkipped", Always(AddDefaultSamplers),
     R"({"samplers":{"2":{},"3":{}},"textures":{"0":{"source":"0"}}})",
     R"({"samplers":{"2":{},"3":{},"4":)" DEFAULT_SAMPLER R"(},"textures":{"0":{"source":"0","sampler":"4"}}})", ""},
    {"EveryTextureNamesASampler", Always(AddDefaultSamplers),
     R"({"samplers":{"0":{}},"textures":{"0":{"sampler":"0"},"1":5}})", nullptr, ""},
    {"NoTextureNoSampler", Always(AddDefaultSamplers), R"({"textures":{}})", nullptr, ""},
    {"SamplersStillAnArray", Always(AddDefaultSamplers), R"({"samplers":[{},3],"textures":{"0":{"source":"0"}}})",
     nullptr, ""},
    {"TexturesStillAnArray", Always(AddDefaultSamplers), R"({"textures":[{"source":0},4]})", nullptr, ""},
    {"NoTextures", Always(AddDefaultSamplers), R"({"samplers":{}})", nullptr, ""},
};

#undef DEFAULT_SAMPLER

INSTANTIATE_TEST_SUITE_P(Rows, DefaultSamplersTest, ::testing::ValuesIn(kDefaultSamplersCases), CaseName);

}  // namespace
