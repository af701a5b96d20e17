// The fuzz targets' property checks must be able to fail: each row hands CheckConvertedOutput
// an output that breaks one property and expects the abort that names it, and the outputs
// that keep every property must pass.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "FuzzChecks.h"

namespace {

// Sized so that kView, 12 bytes at offset 4, ends exactly at the body's last byte.
constexpr uint64_t kBodyLength = 16;
const unsigned char kBody[kBodyLength] = {};

// One output: a body of 16 bytes described by "bufferViews" (given whole) and one accessor
// "a", which is also the index accessor of the only primitive.
struct OutputRow {
    // Also becomes the test's name through the generator below, so it must be unique and made of
    // letters and digits.
    const char* name;
    const char* views;
    const char* accessor;
    // Spliced unquoted into the JSON as the "binary_glTF" byteLength, so it must read as a number.
    const char* bufferLength;
    bool newBody;
    const char* violation;  // what the abort message says; null: the output keeps every property
};

const char kView[] = R"({"v":{"buffer":"binary_glTF","byteOffset":4,"byteLength":12}})";
// Three 2-byte scalars take 6 of kView's 12 bytes, which leaves room for rows that change one
// thing at a time.
const char kAccessor[] = R"({"bufferView":"v","byteOffset":0,"componentType":5123,"count":3,"type":"SCALAR"})";

std::string Output(const OutputRow& row) {
    // The pieces are joined as raw text, so each row's views and accessor must be complete JSON
    // values; otherwise the parse check aborts before the property under test is reached.
    return std::string(R"({"buffers":{"binary_glTF":{"byteLength":)") + row.bufferLength + R"(}},"bufferViews":)" +
           row.views + R"(,"accessors":{"a":)" + row.accessor +
           R"(},"meshes":{"m":{"primitives":[{"attributes":{},"indices":"a"}]}}})";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in OutputRow's namespace for
// failures to show the row's name.
void PrintTo(const OutputRow& row, std::ostream* out) { *out << row.name; }

class OutputCheckTest : public ::testing::TestWithParam<OutputRow> {};

TEST_P(OutputCheckTest, FailsExactlyWhenAPropertyIsBroken) {
    const OutputRow& row = GetParam();
    const std::string json = Output(row);
    if (!row.violation) {
        // Runs in the test process itself, with no assertion: a violation here aborts the whole
        // test program.
        CheckConvertedOutput(json, kBody, kBodyLength, row.newBody, true);
        return;
    }
    // The check runs in a child process whose stderr must match. `violation` is used as a regular
    // expression, so special characters in a row's text need escaping.
    EXPECT_DEATH(CheckConvertedOutput(json, kBody, kBodyLength, row.newBody, true),
                 std::string("fuzz property violated: .*") + row.violation);
}

// The first violation aborts, so a row must keep every property checked before the one it breaks.
// With kView's 12 bytes, 7 scalars of 2 bytes end at 14; 6 scalars from offset 2 also end at 14; 4
// scalars at stride 4 end at 14, while 3 end at 10 and pass. A lower-case "vec4" of 4-byte
// components needs 16. "KeptBodyMayStayUnaligned" pairs offset 2 with a buffer length of 99 to
// show that neither matters unless the body is new. "StrideAbove255" has a single element, so only
// the stride can fail.
INSTANTIATE_TEST_SUITE_P(
    Rows, OutputCheckTest,
    ::testing::Values(
        OutputRow{"Kept", kView, kAccessor, "16", true, nullptr},
        OutputRow{"KeptBodyMayStayUnaligned", R"({"v":{"byteOffset":2,"byteLength":12}})", kAccessor, "99", false,
                  nullptr},
        OutputRow{"ViewPastBody", R"({"v":{"byteOffset":8,"byteLength":12}})", kAccessor, "16", true,
                  "reach past the body"},
        OutputRow{"ViewOffsetNegative", R"({"v":{"byteOffset":-4,"byteLength":12}})", kAccessor, "16", false,
                  "byteOffset is not a whole number"},
        OutputRow{"ViewLengthNotWhole", R"({"v":{"byteOffset":4,"byteLength":2.5}})", kAccessor, "16", false,
                  "byteLength is not a whole number"},
        OutputRow{"NewBodyViewUnaligned", R"({"v":{"byteOffset":2,"byteLength":12}})", kAccessor, "16", true,
                  "not a multiple of 4"},
        OutputRow{"NewBodyLengthNotTheBuffers", kView, kAccessor, "12", true, "binary_glTF byteLength"},
        OutputRow{"ViewsNotAnObject", "[]", kAccessor, "16", false, "bufferViews is not an object"},
        OutputRow{"ElementsPastView", kView,
                  R"({"bufferView":"v","byteOffset":0,"componentType":5123,"count":7,"type":"SCALAR"})", "16", false,
                  "7 elements end at byte 14"},
        OutputRow{"ElementsPastViewAtOffset", kView,
                  R"({"bufferView":"v","byteOffset":2,"componentType":5123,"count":6,"type":"SCALAR"})", "16", false,
                  "end at byte 14"},
        OutputRow{"StridedElementsInsideView", kView,
                  R"({"bufferView":"v","byteOffset":0,"byteStride":4,"componentType":5123,"count":3,"type":"SCALAR"})",
                  "16", false, nullptr},
        OutputRow{"StridedElementsPastView", kView,
                  R"({"bufferView":"v","byteOffset":0,"byteStride":4,"componentType":5123,"count":4,"type":"SCALAR"})",
                  "16", false, "end at byte 14"},
        OutputRow{"HugeCount", kView,
                  R"({"bufferView":"v","byteOffset":0,"componentType":5123,"count":1e300,"type":"SCALAR"})", "16",
                  false, "elements end at byte"},
        OutputRow{"LowerCaseType", kView,
                  R"({"bufferView":"v","byteOffset":0,"componentType":5126,"count":1,"type":"vec4"})", "16", false,
                  "1 elements end at byte 16"},
        OutputRow{"AccessorOffsetMissing", kView, R"({"bufferView":"v","componentType":5123,"count":3,"type":"SCALAR"})",
                  "16", false, "accessor a: byteOffset"},
        OutputRow{"StrideBelowElement", kView,
                  R"({"bufferView":"v","byteOffset":0,"byteStride":1,"componentType":5123,"count":3,"type":"SCALAR"})",
                  "16", false, "byteStride"},
        OutputRow{"StrideAbove255", kView,
                  R"({"bufferView":"v","byteOffset":0,"byteStride":256,"componentType":5123,"count":1,"type":"SCALAR"})",
                  "16", false, "byteStride"},
        OutputRow{"ViewWithoutOffset", R"({"v":{"byteLength":12}})", kAccessor, "16", false,
                  "has no whole byteOffset and byteLength"},
        OutputRow{"ThirtyTwoBitIndices", kView,
                  R"({"bufferView":"v","byteOffset":0,"componentType":5125,"count":3,"type":"SCALAR"})", "16", false,
                  "is still 32-bit"},
        OutputRow{"ThirtyTwoBitIndicesNotWhole", kView,
                  R"({"bufferView":"v","byteOffset":0,"componentType":5125.5,"count":3,"type":"SCALAR"})", "16", false,
                  "is still 32-bit"}),
    [](const ::testing::TestParamInfo<OutputRow>& info) { return info.param.name; });

TEST(OutputCheckTest, ThirtyTwoBitIndicesPassWhenTheOverloadKeepsThem) {
    // Three 4-byte indices fill kView's 12 bytes exactly, so the width is the only thing that
    // could fail, and the last argument turns that check off. The row's name and violation go
    // unused.
    const OutputRow row{"", kView,
                        R"({"bufferView":"v","byteOffset":0,"componentType":5125,"count":3,"type":"SCALAR"})", "16",
                        false, nullptr};
    CheckConvertedOutput(Output(row), kBody, kBodyLength, false, false);
}

TEST(OutputCheckTest, OutputThatDoesNotParseFails) {
    // The text stops after a key's colon, so loading fails before any other property is looked at.
    EXPECT_DEATH(CheckConvertedOutput("{\"asset\":", kBody, kBodyLength, false, true),
                 "fuzz property violated: the output JSON does not parse");
}

TEST(OutputCheckTest, BodyWithoutAddressFails) {
    // "{}" parses, so the address check is the one reached. The length must be above 0, as a null
    // body of no bytes is accepted.
    EXPECT_DEATH(CheckConvertedOutput("{}", nullptr, 4, true, true), "fuzz property violated: a body of 4 bytes");
}

TEST(SplitJsonAndBodyTest, LengthFieldSplitsTheInput) {
    std::string json;
    std::string body;
    // The declared 3 covers the space after the braces: the split goes by byte count and does not
    // look at the JSON's syntax.
    const uint8_t input[] = {3, 0, 0, 0, '{', '}', ' ', 1, 2};
    ASSERT_TRUE(SplitJsonAndBody(input, sizeof input, json, body));
    EXPECT_EQ(json, "{} ");
    EXPECT_EQ(body, std::string("\x01\x02"));
    // A length past the end takes the rest as JSON and leaves no body.
    const uint8_t longer[] = {0xff, 0xff, 0xff, 0xff, '{', '}'};
    ASSERT_TRUE(SplitJsonAndBody(longer, sizeof longer, json, body));
    EXPECT_EQ(json, "{}");
    EXPECT_TRUE(body.empty());
    // Passing a size of 3 cuts the input one byte short of the length field.
    EXPECT_FALSE(SplitJsonAndBody(input, 3, json, body));
}

}  // namespace
