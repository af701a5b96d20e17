/*
 * Checks ConvertNodesAndScenes, which makes nodes a dictionary, turns mesh and child numbers into
 * identifiers, and reduces the scenes to a single "defaultScene". The step reports no failure, so
 * unusual input is tested by the fallback it produces instead of by a message. Half of the work
 * lies in choosing the source scene, and most rows vary that choice.
 */
#include <gtest/gtest.h>

#include "StepCase.h"
#include "restructure/Restructure.h"

namespace {

class NodesAndScenesTest : public ::testing::TestWithParam<StepCase> {};
TEST_P(NodesAndScenesTest, LeavesExpectedDocument) { RunStepCase(GetParam()); }

// Always makes the step return true and leaves the message alone, which is why the last column of
// this table is empty throughout.
const Step kNodes = Always(ConvertNodesAndScenes);

// The scene written when no numeric root can be found. The first row gets the same text from a
// real root, [0].
#define SCENE_ZERO R"("scenes":{"defaultScene":{"nodes":["0"]}})"

// A numeric index inside the array picks the scene, so "scene":1 gives roots "2" and "1"; 2, -1,
// 1e300 and the string "1" all fall back to the first scene. If that scene yields no numeric root,
// the step does not try the next one but writes root "0", even when the document has no nodes. An
// absent "scene" is appended before an absent "scenes". "mesh" is removed and "meshes" appended,
// so it ends up behind "translation". One entry that is not an object keeps the whole nodes array
// unconverted.
const StepCase kNodesAndScenesCases[] = {
    {"NodesMeshesChildrenAndScene", kNodes,
     R"({"nodes":[{"children":[1,2]},{"mesh":0},{"mesh":1,"translation":[0,0,5]}],"scenes":[{"nodes":[0]}],"scene":0})",
     R"({"nodes":{"0":{"children":["1","2"]},"1":{"meshes":["0"]},"2":{"translation":[0,0,5],"meshes":["1"]}},)" SCENE_ZERO
     R"(,"scene":"defaultScene"})",
     ""},
    {"RootsOfTheSourceScene", kNodes, R"({"scene":0,"scenes":[{"name":"s","nodes":[3,4]}]})",
     R"({"scene":"defaultScene","scenes":{"defaultScene":{"nodes":["3","4"]}}})", ""},
    {"SceneIndexChoosesTheScene", kNodes, R"({"scene":1,"scenes":[{"nodes":[0]},{"nodes":[2,1]}]})",
     R"({"scene":"defaultScene","scenes":{"defaultScene":{"nodes":["2","1"]}}})", ""},
    {"WithoutSceneIndexTheFirstScene", kNodes, R"({"scenes":[{"nodes":[5]},{"nodes":[6]}]})",
     R"({"scenes":{"defaultScene":{"nodes":["5"]}},"scene":"defaultScene"})", ""},
    {"SceneIndexOutOfRangeTheFirstScene", kNodes, R"({"scene":2,"scenes":[{"nodes":[5]},{"nodes":[6]}]})",
     R"({"scene":"defaultScene","scenes":{"defaultScene":{"nodes":["5"]}}})", ""},
    {"NegativeSceneIndexTheFirstScene", kNodes, R"({"scene":-1,"scenes":[{"nodes":[5]},{"nodes":[6]}]})",
     R"({"scene":"defaultScene","scenes":{"defaultScene":{"nodes":["5"]}}})", ""},
    {"HugeSceneIndexTheFirstScene", kNodes, R"({"scene":1e300,"scenes":[{"nodes":[5]},{"nodes":[6]}]})",
     R"({"scene":"defaultScene","scenes":{"defaultScene":{"nodes":["5"]}}})", ""},
    {"StringSceneIndexTheFirstScene", kNodes, R"({"scene":"1","scenes":[{"nodes":[5]},{"nodes":[6]}]})",
     R"({"scene":"defaultScene","scenes":{"defaultScene":{"nodes":["5"]}}})", ""},
    {"NonNumericRootsDropped", kNodes, R"({"scenes":[{"nodes":[1,"x",2.7,null]}]})",
     R"({"scenes":{"defaultScene":{"nodes":["1","2"]}},"scene":"defaultScene"})", ""},
    {"NoScenesRootZero", kNodes, R"({"asset":{}})",
     R"({"asset":{},"scene":"defaultScene",)" SCENE_ZERO "}", ""},
    {"EmptyScenesRootZero", kNodes, R"({"scenes":[]})", "{" SCENE_ZERO R"(,"scene":"defaultScene"})", ""},
    {"ScenesNotAnArrayRootZero", kNodes, R"({"scenes":{"s":{"nodes":[3]}}})",
     "{" SCENE_ZERO R"(,"scene":"defaultScene"})", ""},
    {"SceneNotAnObjectRootZero", kNodes, R"({"scenes":[3,{"nodes":[4]}]})",
     "{" SCENE_ZERO R"(,"scene":"defaultScene"})", ""},
    {"SceneWithoutNumericRootsRootZero", kNodes, R"({"scenes":[{"nodes":["3"]},{"nodes":[4]}]})",
     "{" SCENE_ZERO R"(,"scene":"defaultScene"})", ""},
    {"ChildrenWithoutNumbersStay", kNodes, R"({"nodes":[{"children":[]},{"children":["5"]},{"children":"1"}]})",
     R"({"nodes":{"0":{"children":[]},"1":{"children":["5"]},"2":{"children":"1"}},"scene":"defaultScene",)" SCENE_ZERO
     "}",
     ""},
    {"NonNumericChildrenDropped", kNodes, R"({"nodes":[{"children":[1,"x",2]}]})",
     R"({"nodes":{"0":{"children":["1","2"]}},"scene":"defaultScene",)" SCENE_ZERO "}", ""},
    {"MeshNotANumberStays", kNodes, R"({"nodes":[{"mesh":"0","name":"n"},{"mesh":1e300,"camera":0}]})",
     R"({"nodes":{"0":{"mesh":"0","name":"n"},"1":{"camera":0,"meshes":["2147483647"]}},"scene":"defaultScene",)" SCENE_ZERO
     "}",
     ""},
    {"NodeNotAnObjectKeepsTheArray", kNodes, R"({"nodes":[{"mesh":0},3],"scenes":[{"nodes":[0]}]})",
     R"({"nodes":[{"mesh":0},3],)" SCENE_ZERO R"(,"scene":"defaultScene"})", ""},
    {"NodesAlreadyADictionary", kNodes, R"({"nodes":{"a":{"mesh":2},"b":4}})",
     R"({"nodes":{"a":{"meshes":["2"]},"b":4},"scene":"defaultScene",)" SCENE_ZERO "}", ""},
};

#undef SCENE_ZERO

INSTANTIATE_TEST_SUITE_P(Rows, NodesAndScenesTest, ::testing::ValuesIn(kNodesAndScenesCases), CaseName);

}  // namespace
