/*
 * Exercises the helpers that look up, add and remove accessors and buffer views in a JSON
 * document, find a view's bytes in the body, convert numbers and set members. Most tests load a
 * small JSON text, call one helper and compare either the result or the whole document written
 * back as JSON, which also exposes unwanted side effects. Tables of rows drive the cases for
 * adding entries and for locating view data. Helpers that fill an output argument are given a
 * marker value such as 11 or 77 first, so a refused call can be shown to leave it alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "binary/Binary.h"

namespace {

// Comparing the serialised text checks member order as well as values, so the expected strings
// list members in the order the document holds them.
std::string Json(const CMyJsonObj& object) { return object.CreateJson(false).Bytes(); }

// Both lookups return a pointer to the entry inside the document, and null when the name is
// absent, empty or null, or when the entry is not an object.
TEST(FindEntries, ReturnsTheObjectMemberOrNull) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"accessors":{"0":{"count":1},"1":7,"a\\b":{"count":2},"a":{"b":{}}},
        "bufferViews":{"0":{"byteLength":4}}})"));
    CMyJsonObj* accessor = FindAccessor(document, "0");
    ASSERT_NE(accessor, nullptr);
    EXPECT_EQ(Json(*accessor), R"({"count":1})");
    EXPECT_EQ(FindAccessor(document, "1"), nullptr);  // not an object
    EXPECT_EQ(FindAccessor(document, "2"), nullptr);
    EXPECT_EQ(FindAccessor(document, ""), nullptr);
    EXPECT_EQ(FindAccessor(document, nullptr), nullptr);
    // An identifier with a backslash is one member name, never a path into "a".
    ASSERT_NE(FindAccessor(document, "a\\b"), nullptr);
    EXPECT_EQ(Json(*FindAccessor(document, "a\\b")), R"({"count":2})");
    ASSERT_NE(FindBufferView(document, "0"), nullptr);
    EXPECT_EQ(FindBufferView(document, "1"), nullptr);

    // The dictionaries must be JSON objects. With arrays in their place, "0" is not taken as an
    // index and finds nothing.
    CMyJsonObj arrays;
    ASSERT_TRUE(testutil::LoadJson(arrays, R"({"accessors":[{"count":1}],"bufferViews":[{}]})"));
    EXPECT_EQ(FindAccessor(arrays, "0"), nullptr);
    EXPECT_EQ(FindBufferView(arrays, "0"), nullptr);
}

// One call of AddAccessor or AddBufferView. The identifier is both input and output: idIn is what
// the caller asks for, with an empty string leaving the choice to the helper, and idOut is what it
// must hold afterwards.
struct AddRow {
    const char* name;
    const char* document;
    bool accessors;     // AddAccessor, else AddBufferView
    const char* idIn;
    const char* idOut;
    const char* dictionaryAfter;  // the dictionary's keys as JSON with the new entry {}
};

void PrintTo(const AddRow& row, std::ostream* out) { *out << row.name; }

// The first candidate for an empty identifier is the number of entries, and while a candidate is
// taken the next number is tried. With "2", "3" and "4" present the count is 3, so "3" and "4" are
// taken and "5" is used. A requested identifier that is taken starts at the count plus one
// instead: with "0" and "1" present, asking for "0" gives "3", although "2" is free. A missing or
// non-object dictionary ends up as a new one holding just the added entry.
const AddRow kAddRows[] = {
    {"DenseTakesTheCount", R"({"bufferViews":{"0":{},"1":{},"2":{}}})", false, "", "3", R"({"0":{},"1":{},"2":{},"3":{}})"},
    {"CountTakenTriesCountPlusOne", R"({"bufferViews":{"0":{},"1":{},"3":{}}})", false, "", "4",
     R"({"0":{},"1":{},"3":{},"4":{}})"},
    {"SeveralRetries", R"({"bufferViews":{"2":{},"3":{},"4":{}}})", false, "", "5", R"({"2":{},"3":{},"4":{},"5":{}})"},
    {"GivenFreeIdentifier", R"({"accessors":{"0":{},"1":{}}})", true, "7", "7", R"({"0":{},"1":{},"7":{}})"},
    {"GivenTakenIdentifierSkipsToCountPlusOne", R"({"accessors":{"0":{},"1":{}}})", true, "0", "3",
     R"({"0":{},"1":{},"3":{}})"},
    {"EmptyDictionary", R"({"accessors":{}})", true, "", "0", R"({"0":{}})"},
    {"MissingDictionaryIsCreated", R"({"asset":{}})", false, "", "0", R"({"0":{}})"},
    {"NonObjectDictionaryIsReplaced", R"({"accessors":[1,2]})", true, "", "0", R"({"0":{}})"},
};

class AddEntries : public ::testing::TestWithParam<AddRow> {};

// Checks the chosen identifier, the identity of the stored object and the resulting dictionary,
// for accessors and buffer views alike.
TEST_P(AddEntries, ChoosesAFreeIdentifierAndAdoptsTheObject) {
    const AddRow& row = GetParam();
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, row.document));
    CKLString id(row.idIn);
    // Ownership passes to the document with the call, so the test does not delete the object.
    CMyJsonObj* object = new CMyJsonObj();
    if (row.accessors) {
        AddAccessor(document, id, object);
    } else {
        AddBufferView(document, id, object);
    }
    EXPECT_STREQ(id, row.idOut);
    // The caller keeps editing the very object it handed over.
    EXPECT_EQ(row.accessors ? FindAccessor(document, id) : FindBufferView(document, id), object);
    // Fetched after the call, because a missing or array dictionary has only then been replaced by
    // an object.
    CMyJsonValue* dictionary = document.Find(row.accessors ? "accessors" : "bufferViews");
    ASSERT_NE(dictionary, nullptr);
    ASSERT_TRUE(dictionary->IsObj());
    EXPECT_EQ(Json(*dictionary->ValueObj()), row.dictionaryAfter);
}

INSTANTIATE_TEST_SUITE_P(Rows, AddEntries, ::testing::ValuesIn(kAddRows),
                         [](const ::testing::TestParamInfo<AddRow>& info) { return std::string(info.param.name); });

// A null object must leave both sides as they were: no entry appears in the dictionary, and no
// identifier is handed back that would name nothing.
TEST(AddEntries, ANullObjectAddsNothing) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"bufferViews":{"0":{}}})"));
    CKLString id;
    AddBufferView(document, id, nullptr);
    EXPECT_TRUE(id.IsEmpty());
    EXPECT_EQ(Json(document), R"({"bufferViews":{"0":{}}})");
}

// After "0" is removed, two entries remain, "1" and "2". The count 2 is taken, so the first new
// view becomes "3". From then on the count again equals the newest identifier, which pushes the
// following views to "4", "5" and "6". The freed "0" is not handed out again here.
TEST(AddEntries, RemovedAndReaddedIdentifiersStayUnique) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"bufferViews":{"0":{},"1":{},"2":{}}})"));
    RemoveBufferView(document, "0");
    std::vector<std::string> added;
    for (int i = 0; i < 4; ++i) {
        CKLString id;
        AddBufferView(document, id, new CMyJsonObj());
        added.push_back(id.GetString());
    }
    EXPECT_EQ(added, (std::vector<std::string>{"3", "4", "5", "6"}));
}

// An identifier that is unknown, empty or null must change nothing, and removing view "0" must
// leave the accessor that is also called "0" in place.
TEST(RemoveBufferViews, DeletesOnlyThatMember) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"bufferViews":{"0":{},"1":{}},"accessors":{"0":{}}})"));
    RemoveBufferView(document, "2");
    RemoveBufferView(document, "");
    RemoveBufferView(document, nullptr);
    EXPECT_EQ(Json(document), R"({"bufferViews":{"0":{},"1":{}},"accessors":{"0":{}}})");
    RemoveBufferView(document, "0");
    EXPECT_EQ(Json(document), R"({"bufferViews":{"1":{}},"accessors":{"0":{}}})");

    // An array is left as it is: "0" does not remove its first element.
    CMyJsonObj noViews;
    ASSERT_TRUE(testutil::LoadJson(noViews, R"({"bufferViews":[1]})"));
    RemoveBufferView(noViews, "0");
    EXPECT_EQ(Json(noViews), R"({"bufferViews":[1]})");
}

// One buffer view measured against a body of 20 bytes, with the pointer expected as a distance
// from the body's start.
struct ViewDataRow {
    const char* name;
    const char* view;
    int64_t dataAt;  // -1: null and the length untouched
    int32_t length;
};

void PrintTo(const ViewDataRow& row, std::ostream* out) { *out << row.name; }

// The end of a view may equal the body's end but not exceed it: 12 + 8 = 20 passes, while 12 + 9 =
// 21 is refused. An empty view at 20 still gives a pointer rather than null, but one at 21 does
// not. Fractions are cut off, so 4.9 and 2.5 become offset 4 and length 2. Both members must be
// numbers, which rules out the strings "0" and "4".
const ViewDataRow kViewDataRows[] = {
    {"Inside", R"({"byteOffset":4,"byteLength":8})", 4, 8},
    {"EndsAtBodyEnd", R"({"byteOffset":12,"byteLength":8})", 12, 8},
    {"EmptyAtBodyEnd", R"({"byteOffset":20,"byteLength":0})", 20, 0},
    {"TruncatesNumbers", R"({"byteOffset":4.9,"byteLength":2.5})", 4, 2},
    {"OneBytePastEnd", R"({"byteOffset":12,"byteLength":9})", -1, 0},
    {"StartsPastEnd", R"({"byteOffset":21,"byteLength":0})", -1, 0},
    {"NoByteLength", R"({"byteOffset":0})", -1, 0},
    {"NoByteOffset", R"({"byteLength":4})", -1, 0},
    {"NegativeOffset", R"({"byteOffset":-4,"byteLength":4})", -1, 0},
    {"NegativeLength", R"({"byteOffset":4,"byteLength":-4})", -1, 0},
    {"HugeLength", R"({"byteOffset":4,"byteLength":1e12})", -1, 0},
    {"StringNumbers", R"({"byteOffset":"0","byteLength":"4"})", -1, 0},
};

class BufferViewData : public ::testing::TestWithParam<ViewDataRow> {};

TEST_P(BufferViewData, PointsIntoTheBodyOnlyWhenInside) {
    const ViewDataRow& row = GetParam();
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, std::string(R"({"bufferViews":{"v":)") + row.view + "}}"));
    std::vector<unsigned char> bytes(20, 0x5A);
    const BinaryBody body{bytes.data(), bytes.size()};
    // 77 is no row's length, so finding it afterwards proves that a refused lookup did not write
    // the output.
    int32_t length = 77;
    const unsigned char* data = GetBufferViewData(document, "v", body, length);
    if (row.dataAt < 0) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 77);
    } else {
        EXPECT_EQ(data, bytes.data() + row.dataAt);
        EXPECT_EQ(length, row.length);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BufferViewData, ::testing::ValuesIn(kViewDataRows),
                         [](const ::testing::TestParamInfo<ViewDataRow>& info) { return std::string(info.param.name); });

// A body without bytes gives null even for an empty view at offset 0, which would pass a plain
// range comparison.
TEST(BufferViewDataLookup, MissingViewOrBody) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"bufferViews":{"v":{"byteOffset":0,"byteLength":0}}})"));
    int32_t length = 77;
    unsigned char byte = 0;
    EXPECT_EQ(GetBufferViewData(document, "w", BinaryBody{&byte, 1}, length), nullptr);
    EXPECT_EQ(GetBufferViewData(document, "v", BinaryBody{}, length), nullptr);
    EXPECT_EQ(length, 77);
}

// The return value tells whether a number was there, and a number too large for 32 bits still
// counts as one: 1e20 returns true with INT32_MAX.
TEST(IntegerValues, GetIntValueTruncatesNumbersOnly) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"a":3.9,"b":-3.9,"c":"4","d":1e20,"e":null,"f":7})"));
    int32_t number = 11;
    EXPECT_TRUE(GetIntValue(document.Find("a"), number));
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(GetIntValue(document.Find("b"), number));
    EXPECT_EQ(number, -3);
    EXPECT_TRUE(GetIntValue(document.Find("d"), number));
    EXPECT_EQ(number, INT32_MAX);
    EXPECT_TRUE(GetIntValue(document.Find("f"), number));
    EXPECT_EQ(number, 7);
    // Reset to a marker, since the three calls below must fail without touching the output.
    number = 11;
    EXPECT_FALSE(GetIntValue(document.Find("c"), number));
    EXPECT_FALSE(GetIntValue(document.Find("e"), number));
    EXPECT_FALSE(GetIntValue(nullptr, number));
    EXPECT_EQ(number, 11);
}

TEST(IntegerValues, TruncateToInt32SaturatesAndMapsNaNToZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int32_t out;
    } rows[] = {
        {0.0, 0},          {-0.5, 0},          {0.99, 0},           {-1.99, -1},        {123456.7, 123456},
        {2147483647.0, INT32_MAX}, {2147483647.9, INT32_MAX}, {2147483648.0, INT32_MAX}, {1e300, INT32_MAX},
        {inf, INT32_MAX},  {-2147483648.0, INT32_MIN}, {-2147483648.9, INT32_MIN}, {-1e300, INT32_MIN},
        {-inf, INT32_MIN}, {nan, 0},
    };
    for (const auto& row : rows) EXPECT_EQ(TruncateToInt32(row.in), row.out) << row.in;
}

// An existing member keeps its place when its value is replaced, while new members go to the end,
// as the order in the expected text shows.
TEST(SetItems, SetIntAndStringItemReplaceOrAppend) {
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({"count":1,"name":"x"})"));
    SetIntItem(&document, "count", 5, false, false);
    SetStringItem(&document, "name", "y", false, false);
    SetIntItem(&document, "byteOffset", -8, false, false);
    SetStringItem(&document, "bufferView", "12", false, false);
    // Here a backslash separates path steps, and the missing objects "buffers" and "binary_glTF"
    // are created on the way. This differs from FindAccessor, which takes the same character as
    // part of a name.
    SetIntItem(&document, "buffers\\binary_glTF\\byteLength", 15, false, false);
    EXPECT_EQ(Json(document),
              R"({"count":5,"name":"y","byteOffset":-8,"bufferView":"12","buffers":{"binary_glTF":{"byteLength":15}}})");
    // A null object and an empty or null key are ignored, so the document must read the same as
    // before.
    SetIntItem(nullptr, "count", 1, false, false);
    SetStringItem(nullptr, "name", "z", false, false);
    SetIntItem(&document, "", 1, false, false);
    SetStringItem(&document, nullptr, "z", false, false);
    EXPECT_EQ(Json(document),
              R"({"count":5,"name":"y","byteOffset":-8,"bufferView":"12","buffers":{"binary_glTF":{"byteLength":15}}})");
}

}  // namespace
