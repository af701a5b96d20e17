#include <gtest/gtest.h>

#include <string>

#include "rename/Rename.h"

namespace {

struct DigestCase {
    const char* text;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const DigestCase kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class MakeDigestIdRfc1321 : public testing::TestWithParam<DigestCase> {};

// The identifier digests prefix and old identifier as one text, wherever the text is split.
TEST_P(MakeDigestIdRfc1321, DigestsConcatenationAtEverySplit) {
    const std::string text = GetParam().text;
    for (size_t split = 0; split <= text.size(); ++split) {
        const CString id = MakeDigestId(CString(text.substr(0, split)), CString(text.substr(split)));
        EXPECT_EQ(id.Bytes(), GetParam().digest) << "split at " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, MakeDigestIdRfc1321, testing::ValuesIn(kRfc1321Suite));

TEST(MakeDigestId, DigestsEveryByteIncludingNulAndGbk) {
    // "0" followed by a NUL byte is a different text from "0"; GBK bytes are digested as bytes.
    EXPECT_NE(MakeDigestId(CString(""), CString(std::string("0\0", 2))).Bytes(),
              MakeDigestId(CString(""), CString("0")).Bytes());
    EXPECT_EQ(MakeDigestId(CString(""), CString("0")).Bytes(), "cfcd208495d565ef66e7dff9f98764da");
    const CString gbk(std::string("\xc3\xfb\xd7\xd6"));  // two GBK characters
    const CString id = MakeDigestId(gbk, CString("1"));
    EXPECT_EQ(id.GetLength(), 32);
    for (char c : id.Bytes()) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
}

}  // namespace
