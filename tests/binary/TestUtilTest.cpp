// The shared test helpers: a wrong conversion here would make every message failure unreadable.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "messages/Messages.h"

namespace {

TEST(TestUtil, GbkToUtf8ConvertsAndEscapesWhatIsNotGbk) {
    // The message is a printf format, so %llu has to come through unchanged between the converted
    // characters.
    EXPECT_EQ(testutil::GbkToUtf8(kMsgBinaryBodyTooLarge),
              "\xe9\x87\x8d\xe5\xbb\xba\xe5\x90\x8e\xe7\x9a\x84\xe4\xba\x8c\xe8\xbf\x9b\xe5\x88\xb6\xe6\x95\xb0\xe6\x8d\xae"
              "\xe9\x95\xbf\xe5\xba\xa6 %llu \xe8\xb6\x85\xe5\x87\xba\xe4\xba\x86\xe4\xb8\x8a\xe9\x99\x90 4294967295");
    EXPECT_EQ(testutil::GbkToUtf8("ab"), "ab");
    // The literal is split because \xffb would be read as one hex escape. The bad byte turns into
    // four visible characters and the conversion goes on with b.
    EXPECT_EQ(testutil::GbkToUtf8(std::string("a\xff" "b", 3)), "a\\xffb");
    EXPECT_EQ(testutil::GbkToUtf8(std::string("x\xd6", 2)), "x\\xd6");  // a lead byte cut off
    EXPECT_EQ(testutil::GbkToUtf8(std::string(1000, 'q')), std::string(1000, 'q'));
}

TEST(TestUtil, ReadFileBytesReadsEverythingOrReportsFalse) {
    const std::string path = std::string(GLTF2TO1_BINARY_DIR) + "/test_util_bytes.bin";
    // NUL, line ends and 0x1A are bytes that string handling or a text mode read could cut off or
    // change.
    const std::vector<unsigned char> written = {0, 1, 0xFF, '\n', '\r', 0x1A, 7};
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(written.data(), 1, written.size(), file);
    std::fclose(file);
    // The old content must be replaced, not appended to.
    std::vector<unsigned char> read = {9};
    EXPECT_TRUE(testutil::ReadFileBytes(path, read));
    EXPECT_EQ(read, written);
    std::remove(path.c_str());
    EXPECT_FALSE(testutil::ReadFileBytes(path, read));
    // A failed read empties the vector, which still held the seven bytes read before.
    EXPECT_TRUE(read.empty());
}

TEST(TestUtil, LoadJsonReportsTheParserMessage) {
    CMyJsonObj document;
    EXPECT_TRUE(testutil::LoadJson(document, R"({"a":1})"));
    const ::testing::AssertionResult broken = testutil::LoadJson(document, R"({"a":)");
    EXPECT_FALSE(broken);
    // The failure text quotes the JSON that was given.
    EXPECT_NE(std::string(broken.message()).find(R"({"a":)"), std::string::npos);
}

}  // namespace
