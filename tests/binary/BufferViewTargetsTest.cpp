// Buffer views that glTF 1.0 viewers would not upload get the target their use calls for.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "binary/Binary.h"

namespace {

// Reads the target back as a number, with 0 standing for a view that has none, so the tests can
// compare views with and without a target in the same way. The value 0 cannot be confused with the
// two targets the tests expect, 34962 and 34963.
double TargetOf(const CMyJsonObj& document, const char* view) {
    const CMyJsonValue* target = MemberNumber(FindBufferView(document, view), "target");
    return target ? target->ValueNumber() : 0;
}

// The target is reached by following a primitive's attribute or indices value to an accessor, and
// that accessor's bufferView to the view. The document also holds links the walk must pass over
// without stopping: "lost" names a view that does not exist, _X is a number, the second
// primitive's attributes is a string and the third primitive is the number 3.
TEST(AddBufferViewTargets, IndicesAndAttributesGetTheirTargetsAndKeepTheirOwn) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"bufferViews":{"p":{},"i":{},"t":{"target":34962},"free":{}},)"
                              R"("accessors":{"pos":{"bufferView":"p"},"idx":{"bufferView":"i"},"uv":{"bufferView":"t"},)"
                              R"("lost":{"bufferView":"gone"}},)"
                              R"("meshes":{"m":{"primitives":[{"attributes":{"POSITION":"pos","TEXCOORD_0":"uv",)"
                              R"("COLOR_0":"lost","_X":7},"indices":"idx"},{"attributes":"none"},3]}}})"));
    AddBufferViewTargets(document);
    EXPECT_EQ(TargetOf(document, "p"), 34962);
    EXPECT_EQ(TargetOf(document, "i"), 34963);
    EXPECT_EQ(TargetOf(document, "t"), 34962);
    EXPECT_EQ(TargetOf(document, "free"), 0) << "a view no primitive reads is left alone";
}

TEST(AddBufferViewTargets, DocumentsWithoutMeshesAreLeftAlone) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"bufferViews":{"p":{}}})"));
    AddBufferViewTargets(document);
    EXPECT_EQ(TargetOf(document, "p"), 0);
}

// Accessor identifiers that are not their entry's position must still reach their own views,
// and a view's first use decides its target.
struct TargetRow {
    const char* m_name;
    const char* m_json;
    std::vector<std::pair<const char*, double>> m_targets;  // view -> target (0: none)
};

// GoogleTest finds this overload through the row's namespace and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const TargetRow& row, std::ostream* out) { *out << row.m_name; }

class BufferViewTargetRows : public ::testing::TestWithParam<TargetRow> {};

// Views are checked by name, so a row lists just the views it cares about, and a failure names the
// view that differs.
TEST_P(BufferViewTargetRows, ReachTheViewsOfTheirAccessors) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(GetParam().m_json));
    AddBufferViewTargets(document);
    for (const auto& [view, target] : GetParam().m_targets) EXPECT_EQ(TargetOf(document, view), target) << view;
}

// In the first row accessor "1" stands first and "0" second. Reading "0" as a position would pick
// view "a" for POSITION, but the key leads to "b", so "b" gets 34962 and "a" 34963. The third row
// does the same with "00", "-1" and "5", which fit no position among three entries. In the last
// row accessor "0" is the number 7: it yields no view, and the indices still mark "a".
INSTANTIATE_TEST_SUITE_P(
    Rows, BufferViewTargetRows,
    ::testing::Values(
        TargetRow{"DecimalIdentifiersOutOfPlace",
                  R"({"bufferViews":{"a":{},"b":{}},"accessors":{"1":{"bufferView":"a"},"0":{"bufferView":"b"}},)"
                  R"("meshes":{"m":{"primitives":[{"attributes":{"POSITION":"0"},"indices":"1"}]}}})",
                  {{"a", 34963}, {"b", 34962}}},
        TargetRow{"FirstUseDecides",
                  R"({"bufferViews":{"v":{}},"accessors":{"0":{"bufferView":"v"},"1":{"bufferView":"v"}},)"
                  R"("meshes":{"m":{"primitives":[{"attributes":{"POSITION":"1"}},{"attributes":{},"indices":"0"}]}}})",
                  {{"v", 34962}}},
        TargetRow{"IdentifiersThatNameNoPosition",
                  R"({"bufferViews":{"a":{},"b":{},"c":{}},)"
                  R"("accessors":{"00":{"bufferView":"a"},"5":{"bufferView":"b"},"-1":{"bufferView":"c"}},)"
                  R"("meshes":{"m":{"primitives":[{"attributes":{"A":"00","B":"-1"},"indices":"5"}]}}})",
                  {{"a", 34962}, {"b", 34963}, {"c", 34962}}},
        TargetRow{"AccessorThatIsNoObject",
                  R"({"bufferViews":{"a":{}},"accessors":{"0":7,"1":{"bufferView":"a"}},)"
                  R"("meshes":{"m":{"primitives":[{"attributes":{"A":"0"},"indices":"1"}]}}})",
                  {{"a", 34963}}}),
    [](const ::testing::TestParamInfo<TargetRow>& info) { return std::string(info.param.m_name); });

}  // namespace
