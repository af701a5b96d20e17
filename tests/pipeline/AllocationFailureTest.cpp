// Allocation failure at every point of a conversion: the entry points answer false with the
// out-of-memory message, leave the caller's text, body address and length as they were, and
// (under LeakSanitizer) release everything they had taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gltf2to1/GLTF2ToGLTF1.h"
#include "messages/Messages.h"

namespace {

// Counts down allocations while armed (not negative); the one that finds zero fails, and
// disarms the counter so that only one allocation per run fails.
long g_allocationsLeft = -1;
bool g_failureHit = false;

void* Allocate(std::size_t size) {
    if (g_allocationsLeft == 0) {
        g_allocationsLeft = -1;
        g_failureHit = true;
        throw std::bad_alloc();
    }
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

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

// Runs `call` with the n-th allocation inside the entry point failing, for n = 0, 1, ...
// until a run makes no failed allocation; `call` brackets just the entry point with
// Armed(n) so that its own set-up allocates freely. Each failed run goes to `check`.
long g_armedFor = 0;
template <typename Entry>
bool Armed(Entry entry) {
    g_failureHit = false;
    g_allocationsLeft = g_armedFor;
    const bool converted = entry();
    g_allocationsLeft = -1;
    return converted;
}

template <typename Call, typename Check>
void FailEachAllocationInTurn(Call call, Check check) {
    for (long n = 0;; ++n) {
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

}  // namespace
