// Allocation failure at every point of a decode, inside the Draco library and in the layer:
// klMeshDracoDecode refuses the stream and DecodeDracoStream throws std::bad_alloc, both
// leaving every output as it was and (under LeakSanitizer) releasing all they had taken.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "DracoTestMesh.h"
#include "alloc/FailingAllocator.h"
#include "draco/DracoDecoder.h"

namespace {

// Each run builds a fresh instance, so the initial values here are the baseline that Untouched()
// compares against: four empty handles, zero counts and a false width flag.
struct Outputs {
    CDecoderMemory attributeData, attributeCodes, attributeExtra, indexData;
    int32_t attributeCount = 0, vertexCount = 0, indexCount = 0;
    bool indices16 = false;

    bool Untouched() const {
        return attributeData.IsEmpty() && attributeCodes.IsEmpty() && attributeExtra.IsEmpty() && indexData.IsEmpty() &&
               attributeCount == 0 && vertexCount == 0 && indexCount == 0 && !indices16;
    }
};

// One template serves klMeshDracoDecode and DecodeDracoStream, because both take these arguments
// in this order and return a result that converts to bool.
template <typename Decode>
bool DecodeInto(Decode decode, const std::vector<unsigned char>& stream, Outputs& out) {
    return decode(stream.data(), static_cast<int32_t>(stream.size()), out.attributeData, out.attributeCodes,
                  out.attributeExtra, out.attributeCount, out.vertexCount, out.indexData, out.indices16, out.indexCount);
}

// Fails allocation 0, 1, 2, ... of `call` in turn until a run makes none fail.
template <typename Call>
void FailEachAllocationInTurn(Call call) {
    for (long n = 0;; ++n) {
        // Cleared before the countdown is armed: the flag alone tells the loop whether this run
        // met a failure, so a stale true would keep the sweep going after a clean run.
        g_failureHit = false;
        g_allocationsLeft = n;
        const bool finished = call(n);
        // Put back to -1 as soon as the call returns, before the gtest macros below can allocate
        // on their own account.
        g_allocationsLeft = -1;
        if (!g_failureHit) {
            EXPECT_TRUE(finished) << "no allocation failed, yet the decode did not finish";
            // n is also the number of runs that met a failure. If the first clean run is n = 11,
            // allocations 0 to 10 each failed once and the check passes; a first clean run at n =
            // 10 does not.
            EXPECT_GT(n, 10) << "the decode allocates hardly anything: the sweep proves little";
            return;
        }
        // A fatal assertion returns from this void helper alone, so the calling test still goes on
        // to its next stream.
        ASSERT_LT(n, 100000) << "runaway sweep";
    }
}

std::vector<std::vector<unsigned char>> Streams() {
    return {EncodeMesh(QuadMesh(), draco::MESH_SEQUENTIAL_ENCODING), EncodeMesh(QuadMesh(), draco::MESH_EDGEBREAKER_ENCODING)};
}

TEST(DracoAllocationFailure, DecoderLayerRefusesTheStream) {
    for (const std::vector<unsigned char>& stream : Streams()) {
        FailEachAllocationInTurn([&stream](long n) {
            Outputs out;
            const bool decoded = DecodeInto(klMeshDracoDecode, stream, out);
            // The refusal is checked just for runs that met a failure; the final clean run is
            // judged by the helper through the returned value.
            if (g_failureHit) {
                EXPECT_FALSE(decoded) << "allocation " << n;
                EXPECT_TRUE(out.Untouched()) << "allocation " << n;
            }
            return decoded;
        });
    }
}

TEST(DracoAllocationFailure, ConversionDecoderThrowsOutOfMemory) {
    for (const std::vector<unsigned char>& stream : Streams()) {
        FailEachAllocationInTurn([&stream](long n) {
            Outputs out;
            bool decoded = false;
            bool threw = false;
            // The exception is caught inside the lambda so that the sweep can continue, and `out`
            // lives outside the try block so that it can still be inspected afterwards.
            try {
                decoded = DecodeInto(DecodeDracoStream, stream, out);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            if (g_failureHit) {
                EXPECT_TRUE(threw) << "allocation " << n;
                EXPECT_TRUE(out.Untouched()) << "allocation " << n;
            }
            return decoded;
        });
    }
}

// The conversion's decoder with the attributes apart: the same throw, `decoded` untouched.
TEST(DracoAllocationFailure, ApartDecoderThrowsOutOfMemory) {
    for (const std::vector<unsigned char>& stream : Streams()) {
        FailEachAllocationInTurn([&stream](long n) {
            DracoDecodedMesh decoded;
            bool finished = false;
            bool threw = false;
            try {
                finished = DecodeDracoStreamApart(stream.data(), static_cast<int32_t>(stream.size()), decoded);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            if (g_failureHit) {
                EXPECT_TRUE(threw) << "allocation " << n;
                // This decoder fills one struct instead of separate outputs, so its vectors, index
                // handle, counts and width flag are compared with their initial state here.
                EXPECT_TRUE(decoded.attributes.empty() && decoded.codes.empty() && decoded.indices.IsEmpty() &&
                            decoded.vertexCount == 0 && decoded.indexCount == 0 && !decoded.indices16)
                    << "allocation " << n;
            }
            return finished;
        });
    }
}

}  // namespace
