// The shared member lookups: what each gives for a null object, an absent key, a member of
// another kind and a present member, in both forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "json/Lookup.h"

namespace {

// Twelve members, so that the lookups also go through the index of a large object.
constexpr const char* kDocument = R"({
    "object": {"k": 1}, "emptyObject": {}, "array": [1, 2], "emptyArray": [], "real": 2.5,
    "integer": -7, "text": "abc", "emptyText": "", "nothing": null, "flag": true,
    "a\\b": {"named": 1}, "a": {"b": {"nested": 1}}
})";

TEST(Lookup, EachKindIsFoundOnlyAsItself) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(kDocument));
    const struct {
        const char* key;
        bool value;           // MemberValue gives a value
        const char* object;   // MemberObject: a member the object has, or null for none
        int arrayLength;      // MemberArray: its length, -1 for none
        double number;        // MemberNumber: its number, NaN for none
        const char* text;     // MemberString, null for none
    } rows[] = {
        {"object", true, "k", -1, NAN, nullptr},
        {"emptyObject", true, "", -1, NAN, nullptr},
        {"array", true, nullptr, 2, NAN, nullptr},
        {"emptyArray", true, nullptr, 0, NAN, nullptr},
        {"real", true, nullptr, -1, 2.5, nullptr},
        {"integer", true, nullptr, -1, -7, nullptr},
        {"text", true, nullptr, -1, NAN, "abc"},
        {"emptyText", true, nullptr, -1, NAN, ""},
        {"nothing", true, nullptr, -1, NAN, nullptr},
        {"flag", true, nullptr, -1, NAN, nullptr},
        {"absent", false, nullptr, -1, NAN, nullptr},
        {"", false, nullptr, -1, NAN, nullptr},
        {nullptr, false, nullptr, -1, NAN, nullptr},
        // One member name as it is, never a path.
        {"a\\b", true, "named", -1, NAN, nullptr},
        {"a", true, "b", -1, NAN, nullptr},
    };
    for (const auto& row : rows) {
        const std::string key = row.key ? row.key : "(null key)";
        const CMyJsonObj* const objects[] = {&document, nullptr};
        for (const CMyJsonObj* object : objects) {
            const bool null = object == nullptr;
            SCOPED_TRACE(key + (null ? " in a null object" : ""));
            EXPECT_EQ(MemberValue(object, row.key) != nullptr, row.value && !null);
            if (const CMyJsonObj* found = MemberObject(object, row.key)) {
                ASSERT_TRUE(row.object && !null);
                EXPECT_TRUE(*row.object ? found->Has(row.object) : found->ValueCount() == 0);
            } else {
                EXPECT_TRUE(!row.object || null);
            }
            const CMyJsonValue* array = MemberArray(object, row.key);
            EXPECT_EQ(array ? array->ValueArrLength() : -1, null ? -1 : row.arrayLength);
            const CMyJsonValue* number = MemberNumber(object, row.key);
            if (null || row.number != row.number) {
                EXPECT_EQ(number, nullptr);
            } else {
                ASSERT_NE(number, nullptr);
                EXPECT_EQ(number->ValueNumber(), row.number);
            }
            const char* text = MemberString(object, row.key);
            if (null || !row.text) {
                EXPECT_EQ(text, nullptr);
            } else {
                ASSERT_NE(text, nullptr);
                EXPECT_STREQ(text, row.text);
            }
        }
        // The reference form answers as the pointer form does for the same object.
        SCOPED_TRACE(key + " by reference");
        EXPECT_EQ(MemberValue(document, row.key), MemberValue(&document, row.key));
        EXPECT_EQ(MemberObject(document, row.key), MemberObject(&document, row.key));
        EXPECT_EQ(MemberArray(document, row.key), MemberArray(&document, row.key));
        EXPECT_EQ(MemberNumber(document, row.key), MemberNumber(&document, row.key));
        EXPECT_EQ(MemberString(document, row.key), MemberString(&document, row.key));
    }
}

struct NumberRow {
    const char* key;
    double number;  // MemberDouble: NaN for none
    int32_t truncated;  // MemberInt, when there is a number
};

void PrintTo(const NumberRow& row, std::ostream* out) { *out << (row.key ? row.key : "(null key)"); }

class MemberNumbers : public testing::TestWithParam<NumberRow> {};

// The numbers read without handing out a value are those of MemberNumber, before and after
// the member's value was handed out and in a small object without an index as in a large one.
TEST_P(MemberNumbers, ReadTheNumberWithoutHandingOutAValue) {
    const NumberRow& row = GetParam();
    // Seven members in the small object, sixteen in the large one.
    for (const char* text : {kDocument, R"({"real": 2.5, "integer": -7, "nothing": null})"}) {
        CMyJsonObj document;
        ASSERT_TRUE(document.Load(std::string(text).replace(1, 0, R"("huge": 1e12, "tiny": -1e12, "fraction": -2.7, "numeric": "12", )")));
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass ? "after the value was handed out" : "before any value was handed out");
            double number = 99;
            int32_t truncated = 99;
            const bool found = MemberDouble(document, row.key, number);
            EXPECT_EQ(MemberInt(&document, row.key, truncated), found);
            EXPECT_EQ(found, row.number == row.number);
            if (found) {
                EXPECT_EQ(number, row.number);
                EXPECT_EQ(truncated, row.truncated);
            } else {
                EXPECT_EQ(number, 99) << "untouched";
                EXPECT_EQ(truncated, 99) << "untouched";
            }
            const CMyJsonValue* value = MemberNumber(document, row.key);
            EXPECT_EQ(value != nullptr, found);
            if (value) {
                EXPECT_EQ(value->ValueNumber(), number);
            }
        }
        double number = 99;
        EXPECT_FALSE(MemberDouble(static_cast<const CMyJsonObj*>(nullptr), row.key, number));
        EXPECT_EQ(number, 99);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MemberNumbers,
    testing::Values(NumberRow{"real", 2.5, 2}, NumberRow{"integer", -7, -7}, NumberRow{"fraction", -2.7, -2},
                    NumberRow{"huge", 1e12, INT32_MAX}, NumberRow{"tiny", -1e12, INT32_MIN},
                    NumberRow{"numeric", NAN, 0}, NumberRow{"nothing", NAN, 0}, NumberRow{"absent", NAN, 0},
                    NumberRow{"", NAN, 0}, NumberRow{nullptr, NAN, 0}));

TEST(Lookup, MembersFoundAreTheDocumentsOwn) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(kDocument));
    // Editing through what a lookup gave edits the document.
    MemberObject(document, "object")->AddItem("added", 1);
    MemberNumber(document, "real")->CopyFrom(CMyJsonValue(4));
    MemberArray(document, "emptyArray")->AddValueToArr(new CMyJsonValue(9), -1);
    EXPECT_TRUE(document.FindObj("object")->Has("added"));
    EXPECT_EQ(document.Find("real")->ValueNumber(), 4);
    EXPECT_EQ(document.Find("emptyArray")->ValueArrLength(), 1);
    // A value handed out stays where it is while siblings come and go.
    const CMyJsonValue* text = MemberValue(document, "text");
    for (int i = 0; i < 100; ++i) document.AddItem(("m" + std::to_string(i)).c_str(), i);
    document.DelItem("real");
    EXPECT_EQ(MemberValue(document, "text"), text);
    EXPECT_STREQ(MemberString(document, "text"), "abc");
}

TEST(Lookup, ObjectOfGivesTheObjectOfObjectValuesOnly) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(kDocument));
    EXPECT_EQ(ObjectOf(nullptr), nullptr);
    EXPECT_EQ(ObjectOf(document.Find("object")), document.FindObj("object"));
    EXPECT_NE(ObjectOf(document.Find("emptyObject")), nullptr);
    for (const char* key : {"array", "real", "text", "nothing", "flag"}) {
        EXPECT_EQ(ObjectOf(document.Find(key)), nullptr) << key;
    }
}

TEST(Lookup, EntryOfFindsObjectEntriesOfTopLevelDictionaries) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({
        "accessors": {"a": {"count": 1}, "n": 5, "": {"count": 2}, "x\\y": {"count": 3},
                      "x": {"y": {"count": 4}}},
        "bufferViews": [{"byteLength": 1}],
        "images": "0"
    })"));
    const struct {
        const char* dictionary;
        const char* id;
        int count;  // the entry's "count", 0 for no entry
    } rows[] = {
        {"accessors", "a", 1},
        {"accessors", "n", 0},        // an entry that is not an object
        {"accessors", "missing", 0},
        {"accessors", "", 0},         // an empty id names nothing, whatever the dictionary holds
        {"accessors", nullptr, 0},
        {"accessors", "x\\y", 3},     // one name, never a path
        {"bufferViews", "0", 0},      // the dictionary is an array
        {"images", "0", 0},           // the dictionary is a string
        {"meshes", "0", 0},           // no such dictionary
        {nullptr, "a", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.dictionary ? row.dictionary : "(null)") + " / " + (row.id ? row.id : "(null)"));
        const CMyJsonObj* entry = EntryOf(document, row.dictionary, row.id);
        if (row.count == 0) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(MemberNumber(entry, "count")->ValueNumber(), row.count);
        }
    }
}

}  // namespace
