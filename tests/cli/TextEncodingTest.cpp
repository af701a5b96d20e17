/*
 * Checks that GbkToUtf8 turns GBK text into UTF-8 and hands back input it cannot decode unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "messages/TextEncoding.h"
#include "messages/Messages.h"

namespace {

TEST(GbkToUtf8, ConvertsLibraryMessage) {
    // "获取image失败" in UTF-8.
    EXPECT_EQ(GbkToUtf8(kMsgRenameImagesMissing), "\xe8\x8e\xb7\xe5\x8f\x96image\xe5\xa4\xb1\xe8\xb4\xa5");
    EXPECT_EQ(GbkToUtf8("plain ascii"), "plain ascii");
    EXPECT_EQ(GbkToUtf8(""), "");
}

TEST(GbkToUtf8, InvalidGbkComesBackRaw) {
    // 0x81 is a GBK lead byte with no trail byte behind it; the valid text before it must stay
    // unconverted too.
    const std::string truncatedPair = std::string(kMsgRenameImagesMissing) + "\x81";
    EXPECT_EQ(GbkToUtf8(truncatedPair), truncatedPair);
}

}  // namespace
