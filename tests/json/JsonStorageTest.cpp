// Storage shortcuts of the document: decimal keys checked at their position, members moved
// out of arrays, scalars and short texts held without blocks, values from shared slabs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/MyJson.h"

namespace {

std::string Compact(const CMyJsonObj& document) { return document.CreateJson(false).Bytes(); }

std::string Key(int i) { return std::to_string(i); }

// Decimal keys that do not stand at their own position must be found all the same.
TEST(JsonDecimalKeys, FoundWhereverTheyStand) {
    CMyJsonObj object;
    const int count = 50;
    for (int i = count - 1; i >= 0; --i) object.AddItem(Key(i).c_str(), i);
    for (int i = 0; i < count; ++i) {
        ASSERT_NE(object.Find(Key(i).c_str()), nullptr) << i;
        EXPECT_EQ(object.Find(Key(i).c_str())->ValueNumber(), i);
    }
    // Position 7 holds "42"; texts that read as 7 but are other keys find nothing.
    EXPECT_STREQ(object.ItemKey(7), "42");
    EXPECT_EQ(object.Find("007"), nullptr);
    EXPECT_EQ(object.Find("+7"), nullptr);
    EXPECT_EQ(object.Find("7 "), nullptr);
    EXPECT_EQ(object.Find(Key(count).c_str()), nullptr);
    EXPECT_EQ(object.Find("1234567890"), nullptr);
}

TEST(JsonDecimalKeys, RemovalsShiftPositionsWithoutLosingKeys) {
    CMyJsonObj object;
    const int count = 40;
    for (int i = 0; i < count; ++i) object.AddItem(Key(i).c_str(), i);
    // Each removal moves every later key off its own position once the list is compacted.
    for (int i = 0; i < count; i += 3) object.DelItem(Key(i).c_str());
    object.AddItem("3", 300);  // removed before: appended at the end
    ASSERT_STREQ(object.ItemKey(object.ValueCount() - 1), "3");  // compacts
    for (int i = 0; i < count; ++i) {
        CMyJsonValue* value = object.Find(Key(i).c_str());
        if (i == 3) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->ValueNumber(), 300);
        } else if (i % 3 == 0) {
            EXPECT_EQ(value, nullptr) << i;
        } else {
            ASSERT_NE(value, nullptr) << i;
            EXPECT_EQ(value->ValueNumber(), i);
        }
    }
    // A key found at its own position is replaced there, in place.
    object.AddItem("1", 100);
    EXPECT_STREQ(object.ItemKey(0), "1");
    EXPECT_EQ(object.Find("1")->ValueNumber(), 100);
}

TEST(JsonDecimalKeys, RemovedMemberAtItsPositionIsNotFound) {
    CMyJsonObj object;
    for (int i = 0; i < 20; ++i) object.AddItem(Key(i).c_str(), i);
    ASSERT_NE(object.Find("12"), nullptr);  // found at its position, without an index
    object.DelItem("12");
    EXPECT_EQ(object.Find("12"), nullptr);
    EXPECT_EQ(object.ValueCount(), 19);
    object.AddItem("12", 1200);
    EXPECT_EQ(object.Find("12")->ValueNumber(), 1200);
    EXPECT_EQ(object.ValueCount(), 20);
    EXPECT_STREQ(object.ItemKey(19), "12");
    EXPECT_STREQ(object.ItemKey(12), "13");
}

// ---- moving array elements into an object ----------------------------------------------

TEST(JsonTakeElements, MembersInArrayOrderKeepingHandedOutValues) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"list":[{"a":1},2,"short","a longer text",[3],null,true]})"));
    CMyJsonValue* list = document.Find("list");
    CMyJsonValue* first = list->ValueArrItem(0);
    CMyJsonValue* text = list->ValueArrItem(2);
    std::unique_ptr<CMyJsonObj> members(list->TakeElementsAsMembers());
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(Compact(*members), R"({"0":{"a":1},"1":2,"2":"short","3":"a longer text","4":[3],"5":null,"6":true})");
    EXPECT_EQ(members->Find("0"), first);
    EXPECT_EQ(members->Find("2"), text);
    EXPECT_STREQ(text->ValueStr(), "short");
    EXPECT_EQ(members->FindObj("0"), first->ValueObj());
    // The array stays in the document, empty.
    EXPECT_TRUE(list->IsArr());
    EXPECT_EQ(list->ValueArrLength(), 0);
    EXPECT_EQ(Compact(document), R"({"list":[]})");
}

TEST(JsonTakeElements, EmptyArrayAndOtherKinds) {
    std::unique_ptr<CMyJsonValue> empty(CMyJsonValue::NewArray());
    std::unique_ptr<CMyJsonObj> none(empty->TakeElementsAsMembers());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->ValueCount(), 0);
    CMyJsonValue number(5);
    EXPECT_EQ(number.TakeElementsAsMembers(), nullptr);
    EXPECT_EQ(number.ValueNumber(), 5);
}

TEST(JsonTakeElements, LargeArrayBecomesALookupTable) {
    std::string text = "{\"a\":[";
    const int count = 20000;
    for (int i = 0; i < count; ++i) text += (i ? ",{\"n\":" : "{\"n\":") + Key(i) + "}";
    text += "]}";
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(text));
    std::unique_ptr<CMyJsonObj> members(document.Find("a")->TakeElementsAsMembers());
    ASSERT_EQ(members->ValueCount(), count);
    for (int i = 0; i < count; i += 7) {
        const CMyJsonObj* entry = members->FindObj(Key(i).c_str());
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->Find("n")->ValueNumber(), i);
    }
    // Removing most entries by name, as steps do, leaves the rest in order.
    for (int i = 0; i < count; ++i) {
        if (i % 100) members->DelItem(Key(i).c_str());
    }
    ASSERT_EQ(members->ValueCount(), count / 100);
    for (int i = 0; i < count / 100; ++i) ASSERT_STREQ(members->ItemKey(i), Key(i * 100).c_str());
    EXPECT_EQ(members->Find("150"), nullptr);
    EXPECT_EQ(members->FindObj("1900")->Find("n")->ValueNumber(), 1900);
}

// ---- reads that hand out no value --------------------------------------------------------

TEST(JsonPeeks, ElementKindsWithoutHandingOut) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"a":[null,true,1,1.5,"s","twelve bytes",{},[]],"n":1})"));
    const CMyJsonValue* array = document.Find("a");
    const CMyJsonValue::Kind expected[] = {CMyJsonValue::Null,   CMyJsonValue::Bool,   CMyJsonValue::Integer,
                                           CMyJsonValue::Number, CMyJsonValue::String, CMyJsonValue::String,
                                           CMyJsonValue::Object, CMyJsonValue::Array};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(array->ValueArrItemKind(i), expected[i]) << i;
        // Handed out, the element keeps its kind.
        EXPECT_EQ(array->ValueArrItem(i)->GetKind(), expected[i]) << i;
        EXPECT_EQ(array->ValueArrItemKind(i), expected[i]) << i;
    }
    EXPECT_EQ(array->ValueArrItemKind(8), CMyJsonValue::Null);
    EXPECT_EQ(array->ValueArrItemKind(-1), CMyJsonValue::Null);
    EXPECT_EQ(document.Find("n")->ValueArrItemKind(0), CMyJsonValue::Null);
}

TEST(JsonPeeks, MemberKindsWithoutHandingOut) {
    CMyJsonObj document;
    // Ten members: a removal leaves a tombstone that the next positional read compacts.
    ASSERT_TRUE(document.Load(R"({"gone":0,"a":null,"b":true,"c":1,"d":1.5,"e":"s","f":"twelve bytes","g":{},"h":[],"i":2})"));
    document.DelItem("gone");
    const CMyJsonValue::Kind expected[] = {CMyJsonValue::Null,   CMyJsonValue::Bool,   CMyJsonValue::Integer,
                                           CMyJsonValue::Number, CMyJsonValue::String, CMyJsonValue::String,
                                           CMyJsonValue::Object, CMyJsonValue::Array,  CMyJsonValue::Integer};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(document.ItemKind(i), expected[i]) << i;
        // Handed out, the member keeps its kind.
        EXPECT_EQ(document.ItemValue(i)->GetKind(), expected[i]) << i;
        EXPECT_EQ(document.ItemKind(i), expected[i]) << i;
    }
    EXPECT_EQ(document.ItemKind(9), CMyJsonValue::Null);
    EXPECT_EQ(document.ItemKind(-1), CMyJsonValue::Null);
}

TEST(JsonPeeks, ObjectMembersWithoutHandingOut) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"o":{"k":1},"n":2,"s":"x","a":[]})"));
    CMyJsonObj* inner = document.FindObj("o");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner, document.Find("o")->ValueObj());
    EXPECT_EQ(document.FindObj("n"), nullptr);
    EXPECT_EQ(document.FindObj("s"), nullptr);
    EXPECT_EQ(document.FindObj("a"), nullptr);
    EXPECT_EQ(document.FindObj("missing"), nullptr);
    EXPECT_EQ(document.FindObj(nullptr), nullptr);
    EXPECT_TRUE(document.Has("n"));
    EXPECT_TRUE(document.Has("a"));
    EXPECT_FALSE(document.Has("missing"));
    EXPECT_FALSE(document.Has(nullptr));
    EXPECT_EQ(document.ItemObj(0), inner);
    EXPECT_EQ(document.ItemObj(1), nullptr);
    EXPECT_EQ(document.ItemObj(4), nullptr);
    EXPECT_EQ(document.ItemObj(-1), nullptr);
    // Positions after a removal: the walk sees the members that are left.
    document.DelItem("o");
    document.AddItem("p", new CMyJsonObj());
    EXPECT_EQ(document.ItemObj(0), nullptr);
    EXPECT_NE(document.ItemObj(3), nullptr);
    EXPECT_EQ(document.ItemObj(3), document.FindObj("p"));
}

// ---- scalars and short texts -------------------------------------------------------------

TEST(JsonScalars, AddedScalarsKeepTheirKindAndReplaceHandedOutMembers) {
    CMyJsonObj object;
    object.AddItem("i", 7);
    object.AddItem("l", static_cast<int64_t>(9007199254740993));
    object.AddItem("d", 2.5);
    object.AddItem("t", "eight by");
    object.AddItem("u", static_cast<const char*>(nullptr));
    object.AddItem("s", std::string("a\0b", 3));
    EXPECT_EQ(object.Find("i")->GetKind(), CMyJsonValue::Integer);
    EXPECT_EQ(object.Find("d")->GetKind(), CMyJsonValue::Number);
    EXPECT_EQ(object.Find("d")->ValueNumber(), 2.5);
    EXPECT_STREQ(object.Find("t")->ValueStr(), "eight by");
    EXPECT_STREQ(object.Find("u")->ValueStr(), "");
    EXPECT_EQ(object.Find("s")->ValueStrLength(), 3u);
    EXPECT_EQ(Compact(object), R"({"i":7,"l":9007199254740993,"d":2.5,"t":"eight by","u":"","s":"a\u0000b"})");
    // Replacing a member that was handed out before keeps its position.
    object.AddItem("i", "seven");
    EXPECT_STREQ(object.ItemKey(0), "i");
    EXPECT_STREQ(object.Find("i")->ValueStr(), "seven");
    auto* child = new CMyJsonObj();
    object.AddItem("o", child);
    child->AddItem("k", 1);
    EXPECT_EQ(object.FindObj("o"), child);
    EXPECT_EQ(Compact(*object.FindObj("o")), R"({"k":1})");
}

TEST(JsonShortTexts, EveryLengthReadsBackFromValuesAndDocuments) {
    const std::string letters = "abcdefghijk";
    for (size_t length = 0; length <= letters.size(); ++length) {
        const std::string text = letters.substr(0, length);
        CMyJsonValue value(text);
        EXPECT_EQ(std::string(value.ValueStr()), text) << length;
        EXPECT_EQ(value.ValueStrLength(), length);
        EXPECT_EQ(value.ValueStr()[length], '\0');
        std::unique_ptr<CMyJsonValue> clone(value.Clone());
        EXPECT_STREQ(clone->ValueStr(), text.c_str());
        CMyJsonValue copy(1);
        copy.CopyFrom(value);
        EXPECT_STREQ(copy.ValueStr(), text.c_str());

        CMyJsonObj document;
        ASSERT_TRUE(document.Load("{\"t\":\"" + text + "\",\"a\":[\"" + text + "\"]}"));
        const CMyJsonValue* member = document.Find("t");
        EXPECT_EQ(std::string(member->ValueStr(), member->ValueStrLength()), text);
        EXPECT_EQ(member->ValueStr()[length], '\0');
        EXPECT_STREQ(document.Find("a")->ValueArrItem(0)->ValueStr(), text.c_str());
        EXPECT_EQ(Compact(document), "{\"t\":\"" + text + "\",\"a\":[\"" + text + "\"]}");
    }
}

TEST(JsonShortTexts, SetTextReplacesAnyContentInPlace) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"v":{"deep":[1,2]},"w":"a long text to start from"})"));
    CMyJsonValue* v = document.Find("v");
    v->SetText("12", 2);
    EXPECT_EQ(document.Find("v"), v);
    EXPECT_TRUE(v->IsStr());
    EXPECT_STREQ(v->ValueStr(), "12");
    // From its own text, shorter and longer.
    CMyJsonValue* w = document.Find("w");
    w->SetText(w->ValueStr() + 2, 4);
    EXPECT_STREQ(w->ValueStr(), "long");
    w->SetText(w->ValueStr(), 4);
    EXPECT_STREQ(w->ValueStr(), "long");
    v->SetText("with\0nul", 8);
    EXPECT_EQ(v->ValueStrLength(), 8u);
    EXPECT_EQ(Compact(document), R"({"v":"with\u0000nul","w":"long"})");
}

// ---- values from shared slabs ------------------------------------------------------------

TEST(JsonValueSlabs, ValuesReleasedInAnyOrderAndOnOtherThreads) {
    // Enough values for many slabs, handed out on one thread, released on another.
    auto document = std::make_unique<CMyJsonObj>();
    std::string text = "{\"a\":[";
    const int count = 30000;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + Key(i);
    text += "]}";
    ASSERT_TRUE(document->Load(text));
    std::vector<CMyJsonValue*> taken;
    CMyJsonValue* array = document->Find("a");
    for (int i = 0; i < count; ++i) ASSERT_EQ(array->ValueArrItem(i)->ValueNumber(), i);
    // Every other value leaves the document and lives on its own for a while.
    for (int i = count - 2; i >= 0; i -= 2) taken.push_back(array->RemoveFromArr(i, false));
    std::thread([&] { document.reset(); }).join();
    std::thread([&] {
        for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i]->ValueNumber(), count - 2 - 2 * static_cast<int>(i));
        for (CMyJsonValue* value : taken) delete value;
    }).join();
    // Values made on a thread that has ended stay valid.
    std::unique_ptr<CMyJsonValue> survivor;
    std::thread([&] { survivor.reset(new CMyJsonValue("made elsewhere")); }).join();
    EXPECT_STREQ(survivor->ValueStr(), "made elsewhere");
}

TEST(JsonValueSlabs, ThreadsReleasingValuesOfTheSameSlabsAtOnce) {
    // Values made on one thread share slabs; two threads release halves of them at the same
    // time while each also makes and releases values of its own.
    const int count = 60000;
    std::vector<CMyJsonValue*> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) values.push_back(new CMyJsonValue(i));
    auto releaseEvery = [&](int first) {
        for (int i = first; i < count; i += 2) {
            ASSERT_EQ(values[i]->ValueNumber(), i);
            delete values[i];
            std::unique_ptr<CMyJsonValue> own(new CMyJsonValue("own value"));
            ASSERT_STREQ(own->ValueStr(), "own value");
        }
    };
    std::thread even(releaseEvery, 0);
    std::thread odd(releaseEvery, 1);
    even.join();
    odd.join();
}

// Under AddressSanitizer a released value's cell, and a cell not yet handed out, stay poisoned
// although their slab is still allocated, so reading them is reported.
#if defined(__SANITIZE_ADDRESS__)
#define GLTF2TO1_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLTF2TO1_TEST_ASAN 1
#endif
#endif

#ifdef GLTF2TO1_TEST_ASAN
// Reads the 16 bytes at a cell through volatile loads the compiler cannot drop.
uint64_t ReadCell(const void* cell) {
    const volatile uint64_t* words = static_cast<const volatile uint64_t*>(cell);
    return words[0] ^ words[1];
}
#endif

TEST(JsonValueSlabs, ReadingAReleasedValueIsReported) {
#ifdef GLTF2TO1_TEST_ASAN
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The neighbours keep the slab allocated, so only the poisoning can catch the read.
    std::unique_ptr<CMyJsonValue> before(new CMyJsonValue(1));
    CMyJsonValue* released = new CMyJsonValue("released value");
    std::unique_ptr<CMyJsonValue> after(new CMyJsonValue(3));
    EXPECT_EQ(released->ValueStrLength(), 14u);  // readable while it is a value
    delete released;
    EXPECT_DEATH(ReadCell(released), "use-after-poison");
    EXPECT_DEATH((void)released->ValueStrLength(), "use-after-poison");
    // The neighbours are still values and readable.
    EXPECT_EQ(before->ValueNumber(), 1);
    EXPECT_EQ(after->ValueNumber(), 3);
#else
    GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

TEST(JsonValueSlabs, ReadingACellNotHandedOutIsReported) {
#ifdef GLTF2TO1_TEST_ASAN
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<CMyJsonValue> last(new CMyJsonValue(5));
    const char* next = reinterpret_cast<const char*>(last.get()) + sizeof(CMyJsonValue);
    // The last value of a slab has no cell after it in the same slab: start a fresh one.
    if (reinterpret_cast<uintptr_t>(next) % (64 * 1024) == 0) {
        last.reset(new CMyJsonValue(5));
        next = reinterpret_cast<const char*>(last.get()) + sizeof(CMyJsonValue);
    }
    EXPECT_DEATH(ReadCell(next), "use-after-poison");
    // Handed out, the same cell reads without a report.
    std::unique_ptr<CMyJsonValue> following(new CMyJsonValue(6));
    ASSERT_EQ(reinterpret_cast<const char*>(following.get()), next);
    EXPECT_EQ(following->ValueNumber(), 6);
#else
    GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

}  // namespace
