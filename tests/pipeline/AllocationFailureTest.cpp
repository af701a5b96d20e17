// Allocation failure at every point of a conversion: the entry points answer false with the
// out-of-memory message, leave the caller's text, body address and length as they were, and
// (under LeakSanitizer) release everything they had taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ConversionSupport.h"
#include "alloc/FailingAllocator.h"
#include "TestUtil.h"
#include "gltf2to1/Convert.h"
#include "gltf2to1/GLTF2ToGLTF1.h"
#include "messages/Messages.h"

namespace {

// A textured PBR triangle: the conversion adds a built-in technique with its shaders (appended
// blocks and a rebuilt body), a default sampler, and renames image, texture and material.
const char kJson[] =
    R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":68}],)"
    R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24},)"
    R"({"buffer":0,"byteOffset":60,"byteLength":6}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
    R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"},)"
    R"({"bufferView":2,"componentType":5123,"count":3,"type":"SCALAR"}],)"
    R"("images":[{"uri":"texture.png"}],"textures":[{"source":0}],)"
    R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
    R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":0}]}],)"
    R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";

std::vector<unsigned char> Body() {
    std::vector<unsigned char> body(68, 0);
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::memcpy(body.data(), positions, sizeof positions);
    const float texcoords[6] = {0, 0, 1, 0, 0, 1};
    std::memcpy(body.data() + 36, texcoords, sizeof texcoords);
    const unsigned short indices[3] = {0, 1, 2};
    std::memcpy(body.data() + 60, indices, sizeof indices);
    return body;
}

// Runs `call` with one allocation inside the entry point failing, the n-th for n = 0, 1, ...
// (every step-th on a conversion that allocates more than `maxRuns` times, so that a big
// fixture stays quick) until a run makes no failed allocation. `call` brackets just the
// entry point with Armed(n) so that its own set-up allocates freely. Each failed run goes
// to `check`. (Counts may shrink from run to run: memory the document keeps for reuse.)
long g_armedFor = 0;
long g_allocationsSeen = 0;

template <typename Entry>
bool Armed(Entry entry) {
    g_failureHit = false;
    g_allocationsLeft = g_armedFor;
    const bool converted = entry();
    g_allocationsSeen = g_armedFor - (g_allocationsLeft < 0 ? 0 : g_allocationsLeft);
    g_allocationsLeft = -1;
    return converted;
}

template <typename Call, typename Check>
void FailEachAllocationInTurn(Call call, Check check, long maxRuns = 1L << 40) {
    // A first run that fails nothing counts the allocations.
    g_armedFor = 1L << 40;
    ASSERT_TRUE(call()) << "the model converts when no allocation fails";
    ASSERT_FALSE(g_failureHit);
    const long total = g_allocationsSeen;
    const long step = total > maxRuns ? total / maxRuns : 1;
    for (long n = 0; n < total; n += step) {
        g_armedFor = n;
        const bool converted = call();
        if (!g_failureHit) {
            EXPECT_TRUE(converted) << "the run without a failed allocation converts";
            break;
        }
        check(converted, n);
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(AllocationFailure, BodyOverloadFailsCleanlyAtEveryAllocation) {
    std::vector<unsigned char> bytes = Body();
    CString json, error;
    void* body = nullptr;
    unsigned int length = 0;
    FailEachAllocationInTurn(
        [&] {
            json = CString(kJson);
            error = CString("untouched");
            body = bytes.data();
            length = static_cast<unsigned int>(bytes.size());
            const bool converted =
                Armed([&] { return GLTF2ToGLTF1::GLTF2ToGLTF1(CString("tile/"), json, body, length, error); });
            if (converted && body != bytes.data()) delete[] static_cast<unsigned char*>(body);
            return converted;
        },
        [&](bool converted, long n) {
            ASSERT_FALSE(converted) << "allocation " << n << " failed, yet the call reports success";
            EXPECT_STREQ(error.GetString(), kMsgOutOfMemory) << "allocation " << n;
            EXPECT_STREQ(json.GetString(), kJson) << "allocation " << n;
            EXPECT_EQ(body, static_cast<void*>(bytes.data())) << "allocation " << n;
            EXPECT_EQ(length, bytes.size()) << "allocation " << n;
        });
    EXPECT_EQ(bytes, Body()) << "the caller's block is never written";
}

TEST(AllocationFailure, JsonOverloadFailsCleanlyAtEveryAllocation) {
    CString json, error;
    FailEachAllocationInTurn(
        [&] {
            json = CString(kJson);
            error = CString("untouched");
            return Armed([&] { return GLTF2ToGLTF1::GLTF2ToGLTF1(CString("tile/"), json, error); });
        },
        [&](bool converted, long n) {
            ASSERT_FALSE(converted) << "allocation " << n << " failed, yet the call reports success";
            EXPECT_STREQ(error.GetString(), kMsgOutOfMemory) << "allocation " << n;
            EXPECT_STREQ(json.GetString(), kJson) << "allocation " << n;
        });
}

// The fixtures reach the index step (narrowing and splitting), Draco decoding and the
// techniques of every material kind.
using e2e::FixturePath;
using e2e::LoadSourceModel;
using e2e::SourceModel;

struct AllocationRow {
    const char* fixture;
    long maxRuns;  // the split fixture allocates for every piece: a sample of its allocations
};

class AllocationFailureFixture : public ::testing::TestWithParam<AllocationRow> {};

TEST_P(AllocationFailureFixture, BodyOverloadFailsCleanlyAtEveryAllocation) {
    SourceModel model;
    ASSERT_TRUE(LoadSourceModel(FixturePath(GetParam().fixture), model));
    const std::vector<unsigned char> original = model.m_body;
    CString json, error;
    void* body = nullptr;
    unsigned int length = 0;
    FailEachAllocationInTurn(
        [&] {
            json = CString(model.m_json.c_str(), static_cast<int>(model.m_json.size()));
            error = CString("untouched");
            body = model.m_body.data();
            length = static_cast<unsigned int>(model.m_body.size());
            const bool converted =
                Armed([&] { return GLTF2ToGLTF1::GLTF2ToGLTF1(CString("tile/"), json, body, length, error); });
            if (converted && body != model.m_body.data()) delete[] static_cast<unsigned char*>(body);
            return converted;
        },
        [&](bool converted, long n) {
            ASSERT_FALSE(converted) << "allocation " << n << " failed, yet the call reports success";
            // Inside the Draco decoder a failed allocation is a failed decode.
            const std::string message = error.GetString();
            EXPECT_TRUE(message == kMsgOutOfMemory || message == kMsgDracoDecodeFailed)
                << "allocation " << n << ": " << message;
            EXPECT_EQ(std::string(json.GetString(), static_cast<size_t>(json.GetLength())), model.m_json)
                << "allocation " << n;
            EXPECT_EQ(body, static_cast<void*>(model.m_body.data())) << "allocation " << n;
            EXPECT_EQ(length, model.m_body.size()) << "allocation " << n;
        },
        GetParam().maxRuns);
    EXPECT_EQ(model.m_body, original) << "the caller's block is never written";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AllocationFailureFixture,
                         ::testing::Values(AllocationRow{"textured", 1L << 40}, AllocationRow{"alpha_mask", 1L << 40},
                                           AllocationRow{"interleaved", 1L << 40}, AllocationRow{"large_uint32", 60},
                                           AllocationRow{"draco_textured", 1L << 40},
                                           AllocationRow{"geometry/quantized", 1L << 40},
                                           AllocationRow{"geometry/sparse", 1L << 40},
                                           AllocationRow{"geometry/morph_quantized", 1L << 40}),
                         [](const ::testing::TestParamInfo<AllocationRow>& info) {
                             std::string name = info.param.fixture;
                             for (char& c : name) if (c == '/') c = '_';
                             return name;
                         });

// The tile driver's own steps (compressed views, the default material, Draco VEC4, snapped
// batch ids) through the whole-model API, which answers an exhausted heap with its message.
class AllocationFailureTile : public ::testing::TestWithParam<const char*> {};

TEST_P(AllocationFailureTile, WholeModelApiFailsCleanlyAtEveryAllocation) {
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(testutil::ReadFileBytes(FixturePath(GetParam()), bytes));
    gltf2to1::ConvertOptions options;
    options.m_output = gltf2to1::Container::B3dm;
    gltf2to1::ConvertResult result;
    FailEachAllocationInTurn(
        [&] {
            result = gltf2to1::ConvertResult();
            return Armed([&] { return static_cast<bool>(result = gltf2to1::Convert(bytes.data(), bytes.size(), options)); });
        },
        [&](bool converted, long n) {
            ASSERT_FALSE(converted) << "allocation " << n << " failed, yet the call reports success";
            EXPECT_FALSE(result.m_strMessage.empty()) << "allocation " << n;
            EXPECT_TRUE(result.m_bytes.empty()) << "allocation " << n;
        });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AllocationFailureTile,
                         ::testing::Values("geometry/meshopt", "geometry/no_material", "geometry/draco_vec4",
                                           "geometry/draco_batch_ids"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(name.find('/') + 1);
                         });

}  // namespace
