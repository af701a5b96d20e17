/*
 * Smoke checks that load JSON text, edit the document through paths and keys, and compare the
 * written text, member counts, positions and error messages with exact expectations.
 */
#include <gtest/gtest.h>

#include "json/MyJson.h"

TEST(JsonSmoke, LoadWriteRoundTrip) {
    CMyJsonObj doc;
    ASSERT_TRUE(doc.Load("{\"a\":1,\"b\":[1.5,\"x\",{\"c\":null}],\"d\":true}"));
    EXPECT_EQ(std::string(doc.CreateJson(false)), "{\"a\":1,\"b\":[1.5,\"x\",{\"c\":null}],\"d\":true}");
    CMyJsonValue* v = nullptr;
    ASSERT_TRUE(doc.ValueEx("b", v, false));
    EXPECT_EQ(v->ValueArrLength(), 3);
}

TEST(JsonSmoke, EditAndErrors) {
    CMyJsonObj doc;
    ASSERT_TRUE(doc.Load("{\"buffers\":{\"b\":{\"byteLength\":4}},\"x\":5}"));
    EXPECT_TRUE(doc.SetItem("buffers\\b\\uri", new CMyJsonValue("data:,"), false, false));
    // "x" holds the number 5 here, so this path runs through a member that is not an object and
    // must still succeed.
    EXPECT_TRUE(doc.SetItem("x\\y", new CMyJsonValue(1), true, true));
    for (int i = 0; i < 100; ++i) doc.AddItem(std::to_string(i).c_str(), i);
    for (int i = 0; i < 100; i += 2) doc.DelItem(std::to_string(i).c_str());
    // "buffers" and "x" plus 100 added keys make 102; removing the 50 even ones leaves 52.
    EXPECT_EQ(doc.ValueCount(), 52);
    // Members keep insertion order: "buffers" is 0, "x" is 1, and with "0" removed "1" moves up to
    // 2.
    EXPECT_STREQ(doc.ItemKey(2), "1");
    EXPECT_EQ(doc.Find("99")->ValueNumber(), 99);
    CMyJsonObj* copy = doc.Clone();
    EXPECT_EQ(std::string(copy->CreateJson(false)), std::string(doc.CreateJson(false)));
    delete copy;
    EXPECT_FALSE(doc.Load("{\n\"a\":1 \"b\"}"));
    // Columns count from 1 within the line, bytes from 0 over the whole text, newline included.
    EXPECT_EQ(std::string(doc.GetErrMsg()), "JSON parse error at line 2, column 7 (byte 8): Missing a comma or '}' after an object member.");
    EXPECT_EQ(doc.ValueCount(), 0);
    std::string deep(100000, '[');
    EXPECT_FALSE(doc.Load(("{\"a\":" + deep).c_str()));
    // The root object is level 1, so 511 brackets fit from byte 5 to 515 and the one at byte 516
    // fails.
    EXPECT_EQ(std::string(doc.GetErrMsg()), "JSON parse error at line 1, column 517 (byte 516): Nesting deeper than 512 levels.");
    std::cout << doc.CreateJson(true).GetString() << "\n";
    ASSERT_TRUE(doc.Load("{\"a\":[1,{\"b\":[]},{}],\"c\":0.1}"));
    std::cout << doc.CreateJson(true).GetString() << "\n";
}
