// Editing the document: order, addresses, adoption, paths, large objects, copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json/MyJson.h"

namespace {

// These tests edit JSON documents through `CMyJsonObj` and `CMyJsonValue` and check what stays in
// place, what is released and what is refused. Most of them load or build a document, change it by
// name, path or position, and compare its compact text with the expected text. Where identity
// matters, they also compare pointers taken before the edit with those looked up after it. The
// last tests check `FirstFreeNumber` against a plain walk over the names and count the lookups it
// costs. Every test makes its own documents, so none depends on another having run.
std::string Compact(const CMyJsonObj& document) { return document.CreateJson(false).Bytes(); }

TEST(JsonMembers, KeepInsertionOrderAndReplaceInPlace) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"b":1,"a":2,"c":3})"));
    document.AddItem("d", 4);
    EXPECT_TRUE(document.SetItem("a", new CMyJsonValue("x"), true, true));  // present: same place
    document.AddItem("b", "y");                                              // present: same place
    document.DelItem("c");
    document.DelItem("missing");
    document.AddItem("c", 5);  // removed and added again: at the end
    EXPECT_EQ(Compact(document), R"({"b":"y","a":"x","d":4,"c":5})");
    EXPECT_EQ(document.ValueCount(), 4);
    CKLString key;
    CMyJsonValue* value = nullptr;
    ASSERT_TRUE(document.Item(1, key, value));
    EXPECT_EQ(key.Bytes(), "a");
    EXPECT_STREQ(value->ValueStr(), "x");
    // Four members are left, so positions 0 to 3 are valid and 4, the count itself, is the first
    // refused. `Item` reports a bad position by returning false, `ItemKey` and `ItemValue` by
    // returning null.
    EXPECT_FALSE(document.Item(4, key, value));
    EXPECT_FALSE(document.Item(-1, key, value));
    EXPECT_EQ(document.ItemKey(4), nullptr);
    EXPECT_EQ(document.ItemValue(-1), nullptr);
}

TEST(JsonMembers, LookupsLeaveOutAloneWhenMissing) {
    CMyJsonObj document;
    // In this raw string the two backslashes are a JSON escape, so the loaded name is `x\y`, three
    // characters long. The C++ literal "x\\y" used below spells the same three characters.
    ASSERT_TRUE(document.Load(R"({"a":{"b":{"c":3}},"n":1,"x\\y":2})"));
    // A real value of the document serves as the marker, so a failed lookup that wrote anything to
    // `out`, even null, would show in the comparison after the four failures.
    CMyJsonValue* sentinel = document.Find("n");
    CMyJsonValue* out = sentinel;
    EXPECT_FALSE(document.Value("zz", out));
    EXPECT_FALSE(document.ValueEx("a\\zz\\c", out, false));
    EXPECT_FALSE(document.ValueEx("n\\c", out, false));  // a step that is not an object
    EXPECT_FALSE(document.Value(nullptr, out));
    EXPECT_EQ(out, sentinel);
    ASSERT_TRUE(document.ValueEx("a\\b\\c", out, true));
    EXPECT_EQ(out->ValueNumber(), 3);
    // Value takes the name as it is: the backslash is part of the name.
    ASSERT_TRUE(document.Value("x\\y", out));
    EXPECT_EQ(out->ValueNumber(), 2);
    // As a path this would reach the object under `a`, but `Value` looks for one member whose
    // whole name is `a\b`, and there is none.
    EXPECT_FALSE(document.Value("a\\b", out));
}

TEST(JsonMembers, AddressesSurviveSiblingEdits) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"keep":{"v":1},"n":7,"arr":[10,20,30]})"));
    CMyJsonValue* keep = document.Find("keep");
    CMyJsonValue* number = document.Find("n");
    CMyJsonValue* array = document.Find("arr");
    CMyJsonValue* second = array->ValueArrItem(1);
    CMyJsonObj* keepObject = keep->ValueObj();
    for (int i = 0; i < 1000; ++i) document.AddItem(("m" + std::to_string(i)).c_str(), i);
    for (int i = 0; i < 1000; i += 3) document.DelItem(("m" + std::to_string(i)).c_str());
    // The array edits are chosen to bring 20 back to position 1: 100 values are appended behind
    // [10,20,30], removing the first gives [20,30,...], and inserting at 0 gives
    // ["front",20,30,...]. The element moves to another position twice, yet its address must stay
    // the same.
    for (int i = 0; i < 100; ++i) array->AddValueToArr(new CMyJsonValue(i), -1);
    array->RemoveFromArr(0, true);
    array->AddValueToArr(new CMyJsonValue("front"), 0);
    EXPECT_EQ(document.Find("keep"), keep);
    EXPECT_EQ(document.Find("n"), number);
    EXPECT_EQ(keep->ValueObj(), keepObject);
    EXPECT_EQ(array->ValueArrItem(1), second);
    EXPECT_EQ(second->ValueNumber(), 20);
    EXPECT_EQ(number->ValueNumber(), 7);
    // Positional and named lookups hand out the same value.
    EXPECT_EQ(document.ItemValue(1), number);
    EXPECT_STREQ(document.ItemKey(0), "keep");
}

TEST(JsonMembers, LargeObjectLookupAndRemoval) {
    const int count = 100000;
    CMyJsonObj document;
    for (int i = 0; i < count; ++i) document.AddItem(std::to_string(i).c_str(), i);
    ASSERT_EQ(document.ValueCount(), count);
    for (int i = 0; i < count; ++i) {
        CMyJsonValue* value = document.Find(std::to_string(i).c_str());
        ASSERT_NE(value, nullptr) << i;
        ASSERT_EQ(value->ValueNumber(), i);
    }
    EXPECT_EQ(document.Find("100000"), nullptr);
    EXPECT_EQ(document.Find("-1"), nullptr);
    // Remove all but every tenth member, interleaved with lookups, counts and additions.
    for (int i = 0; i < count; ++i) {
        if (i % 10 == 0) continue;
        document.DelItemEx(std::to_string(i).c_str(), false);
        // Here `i` is 1, 1001, 2001 and so on: it has just been removed, while `i - 1` is a
        // multiple of ten and was skipped. Both lookups therefore run against an object that
        // already has many removed members.
        if (i % 1000 == 1) {
            ASSERT_EQ(document.Find(std::to_string(i).c_str()), nullptr);
            ASSERT_NE(document.Find(std::to_string(i - 1).c_str()), nullptr);
        }
    }
    document.AddItem("extra", 1);
    document.AddItem("5", 55);  // removed before: appended
    // The multiples of ten below 100000 survive, which is 10000 members, and "extra" and the new
    // "5" make 10002. The survivors must have closed up, so position i now holds the name i * 10.
    ASSERT_EQ(document.ValueCount(), count / 10 + 2);
    for (int i = 0; i < count / 10; ++i) {
        ASSERT_STREQ(document.ItemKey(i), std::to_string(i * 10).c_str());
        ASSERT_EQ(document.ItemValue(i)->ValueNumber(), i * 10);
    }
    EXPECT_STREQ(document.ItemKey(count / 10), "extra");
    EXPECT_EQ(document.ItemValue(count / 10 + 1)->ValueNumber(), 55);
    EXPECT_EQ(document.Find("5")->ValueNumber(), 55);
    EXPECT_EQ(document.Find("7"), nullptr);
    // Removing while walking from the end, as steps do.
    for (int i = document.ValueCount() - 1; i >= 0; --i) {
        // Going from the end, a removal shifts only positions already visited, so the remaining
        // values of `i` still point at the intended members. A forward walk would skip members
        // after each removal.
        if (i % 2) document.DelItem(document.ItemKey(i));
    }
    // Odd positions are removed from 10002 members, which leaves 5001; the added 1 rounds up for
    // odd counts. Position 1 held "10" and is gone, position 2 held "20" and stays.
    EXPECT_EQ(document.ValueCount(), (count / 10 + 2 + 1) / 2);
    EXPECT_EQ(document.Find("10"), nullptr);
    EXPECT_EQ(document.Find("20")->ValueNumber(), 20);
}

TEST(JsonMembers, LargeParsedObjectLookup) {
    std::string text = "{";
    for (int i = 0; i < 100000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(text));
    for (int i = 0; i < 100000; i += 7) ASSERT_EQ(document.Find(("k" + std::to_string(i)).c_str())->ValueNumber(), i);
    // The input is already compact and in member order, so writing it back must reproduce it byte
    // for byte, even though every seventh member has been looked up in between.
    EXPECT_EQ(Compact(document), text);
}

TEST(JsonPaths, SetItemCreatesAndReplacesSteps) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"images":[],"buffers":{"b":{"byteLength":4}},"x":5,"y":1})"));
    EXPECT_TRUE(document.SetItem("buffers\\b\\uri", new CMyJsonValue("data:,"), false, false));
    // Neither `extensions` nor `KHR_binary_glTF` exists yet. Both are created as objects on the
    // way to the last step, and `extensions` goes to the end of the document like any new member.
    EXPECT_TRUE(document.SetItem("extensions\\KHR_binary_glTF\\bufferView", new CMyJsonValue("3"), false, false));
    CMyJsonValue* x = document.Find("x");
    EXPECT_TRUE(document.SetItem("x\\y", new CMyJsonValue(1), true, false));  // x was a number
    EXPECT_EQ(Compact(document),
              R"({"images":[],"buffers":{"b":{"byteLength":4,"uri":"data:,"}},"x":{"y":1},"y":1,)"
              R"("extensions":{"KHR_binary_glTF":{"bufferView":"3"}}})");
    EXPECT_EQ(document.Find("x"), x);  // the value became the object, in place
    EXPECT_TRUE(x->IsObj());
    CMyJsonValue* out = nullptr;
    ASSERT_TRUE(document.ValueEx("extensions\\KHR_binary_glTF\\bufferView", out, false));
    EXPECT_STREQ(out->ValueStr(), "3");
    // A parsed non-object step that was never looked up is replaced too.
    EXPECT_TRUE(document.SetItem("images\\0", new CMyJsonValue(0), false, false));
    // Path steps are names and not array positions: "0" did not become an element of the array.
    // `images` was turned into an object with a member named "0".
    EXPECT_EQ(document.Find("images")->ValueObj()->Find("0")->ValueNumber(), 0);
}

TEST(JsonPaths, RefusedSetsReleaseTheValueAndChangeNothing) {
    // Run under AddressSanitizer: a refused value must not leak.
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"a":{}})"));
    // Each path has an empty step: the whole path, the first, the last, the middle one, and both
    // sides of a lone backslash. One empty step is enough to refuse the path, although `a` itself
    // exists.
    const char* refused[] = {"", "\\a", "a\\", "a\\\\b", "\\"};
    for (const char* path : refused) {
        // `SetItem` takes ownership of the value even when it returns false, so the caller must
        // not delete it afterwards.
        EXPECT_FALSE(document.SetItem(path, new CMyJsonValue(1), false, false)) << path;
    }
    EXPECT_FALSE(document.SetItem(nullptr, new CMyJsonValue(1), false, false));
    // A null value is refused here and `a` keeps its empty object. `AddItem` differs: given a null
    // value, it adds a member that is written as null.
    EXPECT_FALSE(document.SetItem("a", nullptr, false, false));
    EXPECT_FALSE(document.SetMember("", new CMyJsonValue(1)));
    EXPECT_EQ(Compact(document), R"({"a":{}})");
    // SetMember takes the name as it is.
    EXPECT_TRUE(document.SetMember("a\\b", new CMyJsonValue(2)));
    EXPECT_EQ(Compact(document), R"({"a":{},"a\\b":2})");
}

TEST(JsonOwnership, AdoptedObjectsStayEditable) {
    CMyJsonObj document;
    CMyJsonObj* child = new CMyJsonObj();
    document.AddItem("child", child);
    // `AddItem` stored the pointer itself and not a copy, so the caller may go on filling `child`
    // and the document shows the change. The same holds below for `list`, `wrapped` and `inner`.
    child->AddItem("late", 1);
    CMyJsonValue* list = CMyJsonValue::NewArray();
    document.SetItem("list", list, true, true);
    list->AddValueToArr(new CMyJsonValue(true), -1);
    CMyJsonObj* inner = new CMyJsonObj();
    CMyJsonValue* wrapped = new CMyJsonValue(inner);
    list->AddValueToArr(wrapped, -1);
    inner->AddItem("deep", "yes");
    // The document adopts the values pointed to, while the pointer array remains a local of the
    // test. The null entry in the middle becomes a JSON null, so the later elements keep their
    // positions.
    CMyJsonValue* values[] = {new CMyJsonValue(1), nullptr, new CMyJsonValue("s")};
    document.AddItem("values", values, 3);
    // The casts select the overload, since a bare null would not say which one is meant. A null
    // object becomes an empty object, a null value becomes null.
    document.AddItem("nullObject", static_cast<CMyJsonObj*>(nullptr));
    document.AddItem("nullValue", static_cast<CMyJsonValue*>(nullptr));
    EXPECT_EQ(Compact(document),
              R"({"child":{"late":1},"list":[true,{"deep":"yes"}],"values":[1,null,"s"],"nullObject":{},"nullValue":null})");
    EXPECT_EQ(list->ValueArrItem(1), wrapped);
    // Replacing releases the old value (checked by the leak checker) and adopts the new one.
    document.SetItem("child", new CMyJsonValue(2), false, false);
    // `child` was released by the replacement before this, and this one releases `list` with
    // everything in it. None of `child`, `list`, `wrapped` or `inner` may be used from here on.
    document.AddItem("list", "gone");
    EXPECT_EQ(Compact(document), R"({"child":2,"list":"gone","values":[1,null,"s"],"nullObject":{},"nullValue":null})");
}

TEST(JsonArrays, InsertRemoveAndCopies) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"a":[1,2,3],"s":"text"})"));
    CMyJsonValue* array = document.Find("a");
    CMyJsonObj source;
    source.AddItem("k", 1);
    // `AddToArr` copies the object, unlike `AddValueToArr`, which adopts its argument; `source`
    // can therefore live on the stack. Position -1 appends, 0 inserts in front, and 99, past the
    // end, appends as well. A null object adds an empty one.
    array->AddToArr(&source, -1);
    array->AddToArr(&source, 0);
    array->AddToArr(nullptr, 99);
    source.AddItem("k", 2);  // the array holds copies
    EXPECT_EQ(Compact(document), R"({"a":[{"k":1},1,2,3,{"k":1},{}],"s":"text"})");
    CMyJsonValue* two = array->ValueArrItem(2);
    // With true the removed element is deleted and null comes back. With false, as below, the
    // element is handed to the caller, who must delete it. After both removals the array is
    // [{"k":1},3,{"k":1},{}].
    EXPECT_EQ(array->RemoveFromArr(1, true), nullptr);
    EXPECT_EQ(array->ValueArrItem(1), two);
    CMyJsonValue* taken = array->RemoveFromArr(1, false);
    ASSERT_EQ(taken, two);
    EXPECT_EQ(taken->ValueNumber(), 2);
    delete taken;
    EXPECT_EQ(array->RemoveFromArr(10, true), nullptr);
    EXPECT_EQ(array->RemoveFromArr(-1, false), nullptr);
    EXPECT_EQ(array->ValueArrItem(4), nullptr);
    EXPECT_EQ(array->ValueArrLength(), 4);
    EXPECT_EQ(Compact(document), R"({"a":[{"k":1},3,{"k":1},{}],"s":"text"})");
    // Array operations on a value that is not an array do nothing and release what they adopt.
    CMyJsonValue* text = document.Find("s");
    text->AddValueToArr(new CMyJsonValue(1), -1);
    text->AddToArr(&source, -1);
    EXPECT_EQ(text->ValueArrLength(), 0);
    EXPECT_EQ(text->ValueArrItem(0), nullptr);
    EXPECT_EQ(text->RemoveFromArr(0, true), nullptr);
    EXPECT_STREQ(text->ValueStr(), "text");
}

TEST(JsonCopies, CopyFromOwnDescendantAndAncestor) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"a":{"b":{"c":[1,{"d":2}]},"e":"x"}})"));
    CMyJsonValue* a = document.Find("a");
    CMyJsonValue* b = a->ValueObj()->Find("b");
    b->CopyFrom(*a);  // `a` contains `b`
    EXPECT_EQ(Compact(document), R"({"a":{"b":{"b":{"c":[1,{"d":2}]},"e":"x"},"e":"x"}})");
    // Copying replaced what `b` held, so pointers into it must be looked up again. `b` itself kept
    // its address and now holds a copy of `a` as it was before the copy, which is why the nesting
    // ends after one extra level.
    CMyJsonValue* inner = b->ValueObj()->Find("b");
    CMyJsonValue* deepest = inner->ValueObj()->Find("c")->ValueArrItem(1);
    a->CopyFrom(*deepest);  // `deepest` lives inside `a`, which is released after the copy
    EXPECT_EQ(Compact(document), R"({"a":{"d":2}})");
    EXPECT_EQ(document.Find("a"), a);
    a->CopyFrom(*a);
    EXPECT_EQ(Compact(document), R"({"a":{"d":2}})");
    CMyJsonValue number(5);
    a->CopyFrom(number);
    EXPECT_EQ(Compact(document), R"({"a":5})");
}

TEST(JsonCopies, ClonesAreIndependent) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"m":{"list":[1,"two",{"three":3}]},"n":1.5})"));
    // Removing a member before cloning checks that the copy takes over only the members still
    // present.
    document.DelItem("n");
    std::unique_ptr<CMyJsonObj> copy(document.Clone());
    EXPECT_EQ(Compact(*copy), Compact(document));
    copy->Find("m")->ValueObj()->Find("list")->RemoveFromArr(0, true);
    copy->AddItem("extra", 1);
    EXPECT_EQ(Compact(document), R"({"m":{"list":[1,"two",{"three":3}]}})");
    document.Find("m")->ValueObj()->Find("list")->ValueArrItem(2)->ValueObj()->AddItem("four", 4);
    EXPECT_EQ(Compact(*copy), R"({"m":{"list":["two",{"three":3}]},"extra":1})");
    std::unique_ptr<CMyJsonValue> valueCopy(document.Find("m")->Clone());
    document.DelItem("m");
    // The clone must outlive the member it was made from. Its list has three elements because the
    // edits to `copy` did not reach `document`, where 1 was never removed.
    EXPECT_EQ(valueCopy->ValueObj()->Find("list")->ValueArrLength(), 3);
}

TEST(JsonDepth, DocumentsBuiltByCodeHaveNoDepthLimit) {
    // Release, copy and writing walk without recursion.
    const int depth = 100000;
    CMyJsonObj document;
    CMyJsonObj* object = &document;
    for (int i = 0; i < depth; ++i) {
        CMyJsonObj* child = new CMyJsonObj();
        object->AddItem("o", child);
        object = child;
    }
    CMyJsonValue* array = CMyJsonValue::NewArray();
    object->AddItem("a", array);
    for (int i = 0; i < depth; ++i) {
        CMyJsonValue* next = CMyJsonValue::NewArray();
        array->AddValueToArr(next, -1);
        array = next;
    }
    std::unique_ptr<CMyJsonObj> copy(document.Clone());
    const std::string text = Compact(*copy);
    // "{" + depth x "\"o\":{" + "\"a\":" + (depth + 1) x "[]" + (depth + 1) x "}"
    const size_t levels = static_cast<size_t>(depth);
    // For a depth of 100000 this is 1 + 500000 + 4 + 200002 + 100001 = 800008 characters. The
    // extra array level is the one created before the loop, and the extra closing brace belongs to
    // the root object.
    EXPECT_EQ(text.size(), 1 + 5 * levels + 4 + 2 * (levels + 1) + levels + 1);
    EXPECT_EQ(text.substr(0, 13), R"({"o":{"o":{"o)");
    // `release` passes the tree to `holder`, which now owns it. `CopyFrom` below then has to drop
    // one tree of full depth while taking on another, and `Clear` drops the original.
    CMyJsonValue holder(copy.release());
    std::unique_ptr<CMyJsonValue> valueCopy(holder.Clone());
    holder.CopyFrom(*valueCopy);
    document.Clear();
    EXPECT_EQ(Compact(document), "{}");
}

TEST(JsonValues, KindsAndReadsOfWrongKind) {
    CMyJsonValue null;
    CMyJsonValue flag(true);
    CMyJsonValue text(static_cast<const char*>(nullptr));
    // The length is given explicitly, so the zero byte inside is part of the string and the length
    // is 3, not 1.
    CMyJsonValue bytes("a\0b", 3);
    CMyJsonValue object(static_cast<CMyJsonObj*>(nullptr));
    EXPECT_TRUE(null.IsNull());
    EXPECT_TRUE(flag.IsBool());
    EXPECT_TRUE(flag.ValueBool());
    EXPECT_TRUE(text.IsStr());
    EXPECT_STREQ(text.ValueStr(), "");
    EXPECT_EQ(bytes.ValueStrLength(), 3u);
    EXPECT_TRUE(object.IsObj());
    EXPECT_NE(object.ValueObj(), nullptr);
    // Reading a value as the wrong kind converts nothing: the true flag gives 0, not 1. Each such
    // read returns an empty default, which is 0, null, "", false or a length of 0.
    EXPECT_EQ(flag.ValueNumber(), 0);
    EXPECT_EQ(flag.ValueObj(), nullptr);
    EXPECT_STREQ(flag.ValueStr(), "");
    EXPECT_EQ(flag.ValueStrLength(), 0u);
    EXPECT_FALSE(text.ValueBool());
    EXPECT_EQ(text.ValueArrLength(), 0);
}

}  // namespace

namespace {

// The answer FirstFreeNumber must give, found the slow way.
int64_t FirstFreeNumberByWalking(const CMyJsonObj& object, int64_t from) {
    // A negative start counts as 0, so -2 can give 0 but never -1. The loop ends because an object
    // holds finitely many names.
    for (int64_t n = from < 0 ? 0 : from;; ++n) {
        if (!object.Has(std::to_string(n).c_str())) return n;
    }
}

}  // namespace

// Entries arrive and leave in a random order, with names that look like numbers but are not
// the decimal text of one ("07", "-1", "1e1") among them, and from small, taken and far
// starting points: the remembered run must never hide a number that became free.
TEST(JsonFreeNumbers, AgreeWithWalkingTheNamesWhileEntriesComeAndGo) {
    CMyJsonObj object;
    // The fixed seed repeats the same sequence in every run, so a failing step number can be
    // reproduced.
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        const int action = static_cast<int>(random() % 10);
        // The start runs from -2 to 57. The cast comes before the subtraction because the
        // generator's result is unsigned and would wrap around instead of going below zero.
        const int64_t from = static_cast<int64_t>(random() % 60) - 2;
        if (action < 5) {
            const int64_t expected = FirstFreeNumberByWalking(object, from);
            ASSERT_EQ(object.FirstFreeNumber(from), expected) << "step " << step << " from " << from;
            object.AddItem(std::to_string(expected).c_str(), step);
        } else if (action < 8) {
            object.DelItem(std::to_string(random() % 60).c_str());
        } else if (action == 8) {
            static const char* const kLookalikes[] = {"07", "-1", "1e1", "+3", " 4", "00"};
            // None of these names may count as taken numbers: with "07" present and "7" absent, 7
            // is still free.
            object.AddItem(kLookalikes[random() % 6], step);
        } else {
            ASSERT_EQ(object.FirstFreeNumber(from), FirstFreeNumberByWalking(object, from)) << "step " << step;
        }
        // Clearing every 5000 steps checks that nothing remembered about taken numbers outlives
        // the members.
        if (step % 5000 == 4999) object.Clear();
    }
}

// One entry arrives and another leaves, n times: each answer costs a bounded number of
// lookups, so the total grows with n, not with n squared.
TEST(JsonFreeNumbers, OneInOneOutStaysLinearInLookups) {
    const auto lookups = [](int n) {
        CMyJsonObj object;
        for (int i = 0; i < n; ++i) object.AddItem(std::to_string(i).c_str(), i);
        const uint64_t before = CMyJsonObj::KeyedLookupsOnThisThread();
        for (int i = 0; i < n; ++i) {
            // The object keeps n entries while their numbers move up. With n = 4 and i = 2 it
            // holds 2 to 5, so the search starts at 4 and must answer 6. Walking from the start
            // each time would take i extra steps in round i, about n * n / 2 in total.
            object.AddItem(std::to_string(object.FirstFreeNumber(object.ValueCount())).c_str(), i);
            object.DelItem(std::to_string(i).c_str());
        }
        return CMyJsonObj::KeyedLookupsOnThisThread() - before;
    };
    const uint64_t small = lookups(1000);
    const uint64_t large = lookups(4000);
    // This makes sure the counter counts at all; if both results were 0, the comparison below
    // would pass without proving anything.
    EXPECT_GT(small, 1000u);
    // Four times the entries may cost at most 4.5 times the lookups. Linear growth gives about 4
    // and leaves a little room, while quadratic growth would give about 16.
    EXPECT_LE(large, small * 9 / 2) << small << " lookups for 1000 entries, " << large << " for 4000";
}
