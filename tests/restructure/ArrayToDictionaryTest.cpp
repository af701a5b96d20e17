/*
 * Checks the step that turns a top-level array of objects into a dictionary keyed by element
 * index, and the rewriting of numeric references into matching identifier texts. Most cases are
 * table rows: a Step built by ToDictionary or Rewrite is handed to RunStepCase with its input,
 * expected document and message. Separate tests cover the number-to-text conversion, a long array,
 * the identity of the moved elements and deep nesting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "StepCase.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

// Captures by value because the step runs after this function has returned. Just the key pointer
// is copied, not its text, so the key must outlive the step; the string literals in the table do.
Step ToDictionary(const char* key, ReferenceKeys referenceKeys) {
    return [key, referenceKeys](CMyJsonObj& document, CKLString& message) {
        return ArrayToDictionary(document, key, referenceKeys, message);
    };
}

// RewriteReferences on the top-level object itself.
Step Rewrite(ReferenceKeys referenceKeys) {
    // There is no failure to report here, so the step always returns true and leaves the message
    // unused.
    return [referenceKeys](CMyJsonObj& document, CKLString&) {
        RewriteReferences(referenceKeys, document);
        return true;
    };
}

class ArrayToDictionaryTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(ArrayToDictionaryTest, LeavesExpectedDocument) { RunStepCase(GetParam()); }

const StepCase kArrayToDictionaryCases[] = {
    {"AccessorViewBecomesIdentifierInPlace", ToDictionary("accessors", kAccessorReferenceKeys),
     R"({"asset":{},"accessors":[{"bufferView":1,"count":3}],"scene":0})",
     R"({"asset":{},"accessors":{"0":{"bufferView":"1","count":3}},"scene":0})", ""},
    {"TextureSamplerAndSource", ToDictionary("textures", kTextureReferenceKeys),
     R"({"textures":[{"sampler":0,"source":2},{"source":0}]})",
     R"({"textures":{"0":{"sampler":"0","source":"2"},"1":{"source":"0"}}})", ""},
    {"AbsentAndStringReferencesStay", ToDictionary("accessors", kAccessorReferenceKeys),
     R"({"accessors":[{"count":1},{"bufferView":"7"},{"bufferView":null}]})",
     R"({"accessors":{"0":{"count":1},"1":{"bufferView":"7"},"2":{"bufferView":null}}})", ""},
    {"ReferencesTruncateTowardZero", ToDictionary("accessors", kAccessorReferenceKeys),
     R"({"accessors":[{"bufferView":3.7},{"bufferView":-1},{"bufferView":-2.9}]})",
     R"({"accessors":{"0":{"bufferView":"3"},"1":{"bufferView":"-1"},"2":{"bufferView":"-2"}}})", ""},
    {"HugeReferencesSaturate", ToDictionary("accessors", kAccessorReferenceKeys),
     R"({"accessors":[{"bufferView":1e300},{"bufferView":-1e300},{"bufferView":4294967296},{"bufferView":9223372036854775807}]})",
     R"({"accessors":{"0":{"bufferView":"2147483647"},"1":{"bufferView":"-2147483648"},"2":{"bufferView":"2147483647"},"3":{"bufferView":"2147483647"}}})",
     ""},
    {"NestedReferencesAreNotReferenceKeys", ToDictionary("accessors", kAccessorReferenceKeys),
     R"({"accessors":[{"sparse":{"indices":{"bufferView":2}}}]})",
     R"({"accessors":{"0":{"sparse":{"indices":{"bufferView":2}}}}})", ""},
    {"NoKeysRewritesNothing", ToDictionary("materials", nullptr),
     R"({"materials":[{"bufferView":1,"sampler":2}]})",
     R"({"materials":{"0":{"bufferView":1,"sampler":2}}})", ""},
    {"ElevenElementsInArrayOrder", ToDictionary("nodes", nullptr),
     R"({"nodes":[{"a":0},{"a":1},{"a":2},{"a":3},{"a":4},{"a":5},{"a":6},{"a":7},{"a":8},{"a":9},{"a":10}]})",
     R"({"nodes":{"0":{"a":0},"1":{"a":1},"2":{"a":2},"3":{"a":3},"4":{"a":4},"5":{"a":5},"6":{"a":6},"7":{"a":7},"8":{"a":8},"9":{"a":9},"10":{"a":10}}})",
     ""},
    {"EmptyArrayBecomesEmptyObject", ToDictionary("samplers", nullptr), R"({"samplers":[]})", R"({"samplers":{}})",
     ""},
    {"KeyIsOneMemberNameNotAPath", ToDictionary("a\\b", nullptr), R"({"a":{"b":[{}]},"a\\b":[{"x":1}]})",
     R"({"a":{"b":[{}]},"a\\b":{"0":{"x":1}}})", ""},
    {"ThirdElementANumber", ToDictionary("accessors", kAccessorReferenceKeys),
     R"({"accessors":[{"bufferView":0},{"bufferView":1},3]})", nullptr, Formatted(kMsgNotObjectArray, "accessors")},
    // Checked before any element moves: the objects behind the bad one stay in the array too.
    {"FirstElementANumber", ToDictionary("accessors", kAccessorReferenceKeys),
     R"({"accessors":[7,{"bufferView":0},{"bufferView":1}]})", nullptr, Formatted(kMsgNotObjectArray, "accessors")},
    {"ElementNull", ToDictionary("textures", kTextureReferenceKeys), R"({"textures":[{"source":0},null]})", nullptr,
     Formatted(kMsgNotObjectArray, "textures")},
    {"ElementAnArray", ToDictionary("meshes", nullptr), R"({"meshes":[[{}]]})", nullptr,
     Formatted(kMsgNotObjectArray, "meshes")},
    {"AlreadyADictionary", ToDictionary("materials", nullptr), R"({"materials":{"0":{"name":"m"}}})", nullptr,
     Formatted(kMsgArrayMissing, "materials")},
    {"Absent", ToDictionary("accessors", kAccessorReferenceKeys), R"({"bufferViews":[]})", nullptr,
     Formatted(kMsgArrayMissing, "accessors")},
    {"AString", ToDictionary("bufferViews", nullptr), R"({"bufferViews":"[]"})", nullptr,
     Formatted(kMsgArrayMissing, "bufferViews")},
    {"ProgramShaderReferences", Rewrite(kProgramReferenceKeys),
     R"({"attributes":[0],"d3dvs":3,"vertexShader":1,"fragmentShader":0,"d3dfs":"2"})",
     R"({"attributes":[0],"d3dvs":"3","vertexShader":"1","fragmentShader":"0","d3dfs":"2"})", ""},
    {"NullKeyListDoesNothing", Rewrite(nullptr), R"({"bufferView":1})", nullptr, ""},
    {"EmptyKeyListDoesNothing", Rewrite(""), R"({"bufferView":1})", nullptr, ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, ArrayToDictionaryTest, ::testing::ValuesIn(kArrayToDictionaryCases), CaseName);

// Converting a double outside the int range is undefined in C++, so the rows sit on both sides of
// each limit. 2147483647.9 still truncates to the largest int, while 2147483648.0 has to be capped
// to it. Negative zero must not print as "-0". NaN fails every ordered comparison, so a range
// check written with them can't sort it out; its text is "0".
TEST(IdentifierTextTest, SaturatesEveryDouble) {
    const struct {
        double number;
        const char* text;
    } rows[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {2.9, "2"},
        {-2.9, "-2"},
        {2147483647.9, "2147483647"},
        {2147483648.0, "2147483647"},
        {-2147483648.9, "-2147483648"},
        {-2147483649.0, "-2147483648"},
        {1e300, "2147483647"},
        {std::numeric_limits<double>::infinity(), "2147483647"},
        {-std::numeric_limits<double>::infinity(), "-2147483648"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {-std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IdentifierText(row.number).Bytes(), row.text) << row.number;
    }
}

// A large tile: every element keeps its place and its reference, and nothing is quadratic
// enough to matter at this size.
TEST(ArrayToDictionaryScaleTest, LongArrayKeepsEveryElement) {
    // The reference in element i is i itself, so the key, the position and the rewritten reference
    // can all be checked against the same number.
    constexpr int kCount = 200000;
    std::string text = "{\"accessors\":[";
    for (int i = 0; i < kCount; ++i) {
        if (i != 0) text += ',';
        text += "{\"bufferView\":" + std::to_string(i) + "}";
    }
    text += "]}";
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(text.c_str()));
    CKLString message;
    ASSERT_TRUE(ArrayToDictionary(document, "accessors", kAccessorReferenceKeys, message));
    CMyJsonValue* accessors = nullptr;
    ASSERT_TRUE(document.Value("accessors", accessors));
    ASSERT_TRUE(accessors->IsObj());
    ASSERT_EQ(accessors->ValueObj()->ValueCount(), kCount);
    // Samples the first two, the middle and the last entry, here 0, 1, 100000 and 199999; the
    // count above covers the rest.
    for (int i : {0, 1, kCount / 2, kCount - 1}) {
        const std::string identifier = std::to_string(i);
        // Looks the key up by position, which proves the order, while the path below finds the
        // same entry by its key.
        EXPECT_STREQ(accessors->ValueObj()->ItemKey(i), identifier.c_str());
        CMyJsonValue* view = nullptr;
        ASSERT_TRUE(accessors->ValueObj()->ValueEx((identifier + "\\bufferView").c_str(), view, true));
        EXPECT_EQ(std::string(view->ValueStr()), identifier);
    }
}

// The elements themselves become the entries: values found in the array before stay valid and
// are what the dictionary holds afterwards.
TEST(ArrayToDictionaryScaleTest, ElementsMoveIntoTheDictionary) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"nodes":[{"a":0},{"a":1},{"a":2}]})"));
    CMyJsonValue* nodes = nullptr;
    ASSERT_TRUE(document.Value("nodes", nodes));
    // Keeps the addresses of the elements, to be compared after the conversion.
    CMyJsonValue* before[3] = {nodes->ValueArrItem(0), nodes->ValueArrItem(1), nodes->ValueArrItem(2)};
    CKLString message;
    ASSERT_TRUE(ArrayToDictionary(document, "nodes", nullptr, message));
    // Looked up again so that the test doesn't depend on the array's own value outliving the step.
    ASSERT_TRUE(document.Value("nodes", nodes));
    ASSERT_TRUE(nodes->IsObj());
    for (int i = 0; i < 3; ++i) {
        // Equal addresses mean the entry is the very element from the array; a clone with the same
        // content would fail here.
        EXPECT_EQ(before[i], nodes->ValueObj()->ItemValue(i)) << i;
        // Writes through the old pointer. The added members 10, 11 and 12 must then appear in the
        // document's text, which shows that the dictionary really holds these values.
        before[i]->ValueObj()->AddItem("b", i + 10);
    }
    EXPECT_EQ(R"({"nodes":{"0":{"a":0,"b":10},"1":{"a":1,"b":11},"2":{"a":2,"b":12}}})",
              document.CreateJson(false).Bytes());
}

// Deeply nested content inside an element is carried over whole.
TEST(ArrayToDictionaryScaleTest, DeepElementIsCopiedWhole) {
    // The 500 nested arrays must get through parsing, conversion and writing alike.
    constexpr int kDepth = 500;
    std::string nested;
    for (int i = 0; i < kDepth; ++i) nested += "[";
    for (int i = 0; i < kDepth; ++i) nested += "]";
    CMyJsonObj document;
    // The joined text is a temporary that lives until the end of this full expression, so its
    // c_str() stays valid during the call to Load.
    ASSERT_TRUE(document.Load(("{\"nodes\":[{\"extras\":" + nested + "}]}").c_str()));
    CKLString message;
    ASSERT_TRUE(ArrayToDictionary(document, "nodes", nullptr, message));
    // The same nested text is used for the expected result, so one lost or added bracket would
    // make the comparison fail.
    EXPECT_EQ(document.CreateJson(false).Bytes(), "{\"nodes\":{\"0\":{\"extras\":" + nested + "}}}");
}

}  // namespace
