// The releasing writer when an allocation fails in the middle: the containers it has taken out
// of the document and not yet released are open frames then, and must go exactly once, with
// the rest of the document. The sanitizer builds report a block released twice or never.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "alloc/FailingAllocator.h"
#include "json/MyJson.h"

namespace {

// Dictionaries of entries with nested objects and arrays, strings in blocks and in slots, long
// keys, values handed out before and a removed member; then, added by code, more text than
// the writer reserves from the loaded size, so that its room is allocated anew while
// containers are open (30,000 nodes: over two mebibytes, more than one block of text).
void BuildDocument(CMyJsonObj& document, int nodeCount) {
    std::string text = R"({"asset":{"version":"1.0"},"accessors":{)";
    for (int i = 0; i < 40; ++i) {
        if (i > 0) text += ",";
        text += "\"accessor_" + std::to_string(i) + R"(":{"bufferView":"bufferView_)" + std::to_string(i) +
                R"(","type":"VEC3","min":[0,-1.5,2],"max":[1,2,3.25],"a key longer than fourteen":{"deep":[[{"x":"y"}]]}})";
    }
    text += R"(},"list":[{"x":[]},"y",2.5,null,true]})";
    ASSERT_TRUE(document.Load(text.data(), text.size()));
    CMyJsonObj* accessors = document.FindObj("accessors");
    ASSERT_NE(accessors, nullptr);
    ASSERT_NE(accessors->Find("accessor_3"), nullptr);                    // an object in a value
    ASSERT_NE(accessors->FindObj("accessor_5")->Find("type"), nullptr);  // a short string in a value
    ASSERT_NE(accessors->FindObj("accessor_7")->Find("bufferView"), nullptr);
    ASSERT_NE(document.Find("list")->ValueArrItem(0), nullptr);  // an element in a value
    accessors->DelItem("accessor_9");
    CMyJsonObj* nodes = new CMyJsonObj();
    for (int i = 0; i < nodeCount; ++i) {
        CMyJsonObj* node = new CMyJsonObj();
        node->AddItem("name", "a node name longer than a slot holds " + std::to_string(i));
        const int children[] = {i, i + 1, i + 2};
        node->AddItem("children", children, 3);
        nodes->AddItem(("node_" + std::to_string(i)).c_str(), node);
    }
    document.AddItem("nodes", nodes);
}

// An AppendJsonReleasing whose n-th allocation fails, for n = 0, 1, ... until one run fails
// none: each run either throws std::bad_alloc or writes the whole text, and the document is
// empty and usable afterwards in both cases. Written into one vector and in blocks.
TEST(JsonAllocationFailure, ReleasingWriterLeavesNothingBehindAtEveryAllocation) {
    for (const bool inBlocks : {false, true}) {
        SCOPED_TRACE(inBlocks ? "in blocks" : "in one vector");
        const int nodeCount = inBlocks ? 30000 : 2000;
        std::string expected;
        {
            CMyJsonObj document;
            ASSERT_NO_FATAL_FAILURE(BuildDocument(document, nodeCount));
            expected = document.CreateJson(false).Bytes();
            ASSERT_GT(expected.size(), inBlocks ? size_t(2) << 20 : size_t(64) << 10);
        }
        long failedRuns = 0;
        for (long n = 0;; ++n) {
            CMyJsonObj document;
            ASSERT_NO_FATAL_FAILURE(BuildDocument(document, nodeCount));
            std::vector<unsigned char> bytes = {'H'};
            std::vector<std::vector<unsigned char>> more;
            g_failureHit = false;
            g_allocationsLeft = n;
            bool threw = false;
            try {
                if (inBlocks) document.AppendJsonReleasing(bytes, more);
                else document.AppendJsonReleasing(bytes);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            g_allocationsLeft = -1;
            EXPECT_EQ(threw, g_failureHit) << "allocation " << n;
            EXPECT_EQ(document.ValueCount(), 0) << "allocation " << n;
            EXPECT_EQ(document.CreateJson(false).Bytes(), "{}") << "allocation " << n;
            ASSERT_TRUE(document.Load(R"({"again":[1]})"));
            if (!g_failureHit) {
                std::string text(bytes.begin() + 1, bytes.end());
                for (const std::vector<unsigned char>& block : more) text.append(block.begin(), block.end());
                EXPECT_EQ(text, expected);
                if (inBlocks) {
                    EXPECT_GE(more.size(), 2u);
                }
                break;
            }
            ++failedRuns;
            if (::testing::Test::HasFailure()) break;
        }
        // The room grows and frames are pushed while containers are open.
        EXPECT_GE(failedRuns, 3);
    }
}

}  // namespace
