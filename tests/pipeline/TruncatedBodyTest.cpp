// Bodies cut short: the JSON of a fixture with every prefix of its body. The body overload
// either refuses with the view that reaches past the end, leaving the caller's text, address,
// length and bytes as they were, or converts into output that holds together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ConversionSupport.h"
#include "Gltf1Invariants.h"
#include "TestUtil.h"
#include "json/KLString.h"
#include "messages/Messages.h"

namespace {

using namespace e2e;

struct SourceView {
    std::string m_id;
    int64_t m_offset;
    int64_t m_length;
};

// The source's buffer views in member order (a missing "byteOffset" means 0).
std::vector<SourceView> SourceViews(const CMyJsonObj& source) {
    std::vector<SourceView> views;
    for (int i = 0; i < SourceCount(source, "bufferViews"); ++i) {
        const CMyJsonObj* view = SourceEntry(source, "bufferViews", i);
        views.push_back({std::to_string(i), IntMember(view, "byteOffset", 0), IntMember(view, "byteLength", 0)});
    }
    return views;
}

// Every length for small bodies; for large ones about 300 evenly spaced lengths plus each
// view's first and last byte, where a check off by one would show.
std::vector<size_t> PrefixLengths(size_t bodyLength, const std::vector<SourceView>& views) {
    std::set<size_t> lengths;
    const size_t step = bodyLength < 4096 ? 1 : bodyLength / 300;
    for (size_t length = 0; length <= bodyLength; length += step) lengths.insert(length);
    lengths.insert(bodyLength);
    for (const SourceView& view : views) {
        for (int64_t edge : {view.m_offset, view.m_offset + 1, view.m_offset + view.m_length - 1,
                             view.m_offset + view.m_length}) {
            if (edge >= 0 && static_cast<uint64_t>(edge) <= bodyLength) lengths.insert(static_cast<size_t>(edge));
        }
    }
    return {lengths.begin(), lengths.end()};
}

class TruncatedBodyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TruncatedBodyTest, RefusedWithTheViewPastTheEndOrConvertedWhole) {
    SourceModel source;
    ASSERT_TRUE(LoadSourceModel(FixturePath(GetParam()), source));
    const std::vector<SourceView> views = SourceViews(*source.m_document);
    int64_t viewsEnd = 0;
    for (const SourceView& view : views) viewsEnd = std::max(viewsEnd, view.m_offset + view.m_length);

    for (size_t length : PrefixLengths(source.m_body.size(), views)) {
        SCOPED_TRACE("body prefix of " + std::to_string(length) + " bytes");
        BodyCall call;
        CallBodyOverload("p", source.m_json, source.m_body.data(), length, call);
        if (static_cast<int64_t>(length) >= viewsEnd) {
            ASSERT_TRUE(call.m_result) << testutil::GbkToUtf8(call.m_error.Bytes());
            CMyJsonObj output;
            ASSERT_TRUE(testutil::LoadJson(output, call.m_json.Bytes()));
            ASSERT_EQ("", JoinLines(CheckGltf1Invariants(output, call.OutputBody(), call.m_bodyLength, true)));
            continue;
        }
        // The first view in member order that does not fit is the one named.
        const SourceView* past = nullptr;
        for (const SourceView& view : views) {
            if (view.m_offset + view.m_length > static_cast<int64_t>(length)) {
                past = &view;
                break;
            }
        }
        ASSERT_NE(nullptr, past);
        CKLString expected;
        expected.Format(kMsgBufferViewOutOfBody, past->m_id.c_str(), static_cast<int>(past->m_offset),
                        static_cast<int>(past->m_length), static_cast<unsigned long long>(length));
        ASSERT_FALSE(call.m_result);
        ASSERT_EQ(testutil::GbkToUtf8(expected.Bytes()), testutil::GbkToUtf8(call.m_error.Bytes()));
        ASSERT_EQ(source.m_json, call.m_json.Bytes());
        ASSERT_EQ(static_cast<void*>(call.m_callerBlock.get()), call.m_body);
        ASSERT_EQ(length, call.m_bodyLength);
        ASSERT_TRUE(std::equal(call.m_callerBytes.begin(), call.m_callerBytes.end(), call.m_callerBlock.get()));
    }
}

std::vector<const char*> AllFixtures() {
    std::vector<const char*> names(std::begin(kPlainFixtures), std::end(kPlainFixtures));
    for (const char* name : kStepFixtures) names.push_back(name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TruncatedBodyTest, ::testing::ValuesIn(AllFixtures()),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
