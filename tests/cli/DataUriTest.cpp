/*
 * Checks base64 and data: URI decoding against fixed rows and one encoding made by the test
 * itself. The base64 rows pass through a parameterized test that expects either the decoded bytes
 * or an exact message with the output vector left as it was. The round trip builds its input with
 * an encoder written out in the test, so the decoder is not measured against itself. The remaining
 * tests split whole URIs the same way, into accepted ones and refused ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Model.h"

namespace {

struct Base64Row {
    const char* name;
    std::string text;
    bool accepted;
    std::string expected;  // bytes when accepted, else the message
};

std::vector<Base64Row> Base64Rows() {
    // Positions count from 0 over the text. "AA==AAAA" fails at 2 because padding may stand only
    // in the last group. Stray bits are those the padding cuts off: in "TWF=" the F is 5, binary
    // 000101, whose low two bits 01 would be dropped, and in "TR==" the R is 17, binary 010001,
    // whose low four bits 0001 would be dropped.
    return {
        {"Empty", "", true, ""},
        {"OneByte", "AA==", true, std::string(1, '\0')},
        {"TwoBytes", "/+8=", true, "\xFF\xEF"},
        {"ThreeBytes", "TWFu", true, "Man"},
        {"Longer", "aGVsbG8gd29ybGQ=", true, "hello world"},
        {"NotMultipleOf4", "TWE", false, "invalid base64: its length 3 is not a multiple of 4"},
        {"Whitespace", "TW Fu", false, "invalid base64: its length 5 is not a multiple of 4"},
        {"WhitespaceInGroup", "TW\nu", false, "invalid base64 character at position 2"},
        {"UrlAlphabet", "-_8=", false, "invalid base64 character at position 0"},
        {"PaddingInside", "AA==AAAA", false, "invalid base64 character at position 2"},
        {"ThreePads", "A===", false, "invalid base64 character at position 1"},
        {"FourPads", "====", false, "invalid base64 character at position 0"},
        {"StrayBitsOnePad", "TWF=", false, "invalid base64: stray bits before the padding at position 2"},
        {"StrayBitsTwoPads", "TR==", false, "invalid base64: stray bits before the padding at position 1"},
    };
}

class DecodeBase64Rows : public testing::TestWithParam<Base64Row> {};

TEST_P(DecodeBase64Rows, DecodesOrRefuses) {
    const Base64Row& row = GetParam();
    // The 7 marks the vector as untouched: a refusal must leave it, and a success must replace it,
    // which the Empty row shows by expecting no bytes.
    std::vector<unsigned char> bytes = {7};
    std::string error;
    const bool decoded = DecodeBase64(row.text.data(), row.text.size(), bytes, error);
    ASSERT_EQ(decoded, row.accepted) << error;
    if (row.accepted) {
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), row.expected);
    } else {
        EXPECT_EQ(error, row.expected);
        EXPECT_EQ(bytes, std::vector<unsigned char>{7});
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeBase64Rows, testing::ValuesIn(Base64Rows()),
                         [](const testing::TestParamInfo<Base64Row>& info) { return info.param.name; });

TEST(DecodeBase64, EveryByteValueRoundTrips) {
    // All 256 byte values, encoded by hand with the standard alphabet.
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string original;
    for (int i = 0; i < 256; ++i) original += static_cast<char>(i);
    std::string encoded;
    // 256 is 85 groups of three and one byte over, so the last group takes both '=' branches.
    for (size_t i = 0; i < original.size(); i += 3) {
        // Through unsigned char, because where char is signed, bytes from 128 up would extend
        // their sign over the higher bits.
        unsigned bits = static_cast<unsigned char>(original[i]) << 16;
        if (i + 1 < original.size()) bits |= static_cast<unsigned char>(original[i + 1]) << 8;
        if (i + 2 < original.size()) bits |= static_cast<unsigned char>(original[i + 2]);
        encoded += alphabet[bits >> 18 & 63];
        encoded += alphabet[bits >> 12 & 63];
        encoded += i + 1 < original.size() ? alphabet[bits >> 6 & 63] : '=';
        encoded += i + 2 < original.size() ? alphabet[bits & 63] : '=';
    }
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(DecodeBase64(encoded.data(), encoded.size(), bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), original);
}

TEST(DecodeDataUri, ReadsMediaTypeAndBytes) {
    std::string type = "old";
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(DecodeDataUri("data:image/png;name=a.png;base64,TWFu", type, bytes, error)) << error;
    EXPECT_EQ(type, "image/png");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Man");
    // Scheme and base64 marker match in either case; a missing media type and empty data must
    // overwrite what the first call left.
    ASSERT_TRUE(DecodeDataUri("DATA:;BASE64,", type, bytes, error)) << error;
    EXPECT_EQ(type, "");
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(IsDataUri("Data:x"));
    EXPECT_FALSE(IsDataUri("data"));
    EXPECT_FALSE(IsDataUri("./data:x"));
}

TEST(DecodeDataUri, RefusesWithoutTouchingOutputs) {
    // The position in the last row counts from the first character after the comma, not from the
    // start of the URI.
    const struct {
        const char* uri;
        const char* message;
    } rows[] = {
        {"file:a.bin", "not a data: URI"},
        {"data:application/octet-stream;base64", "malformed data: URI: no comma before the data"},
        {"data:text/plain,hello", "unsupported data: URI: the data is not base64-encoded"},
        {"data:application/octet-stream;base64,TWF", "malformed data: URI: invalid base64: its length 3 is not a multiple of 4"},
        {"data:application/octet-stream;base64,TW%3", "malformed data: URI: invalid base64 character at position 2"},
    };
    for (const auto& row : rows) {
        std::string type = "kept";
        std::vector<unsigned char> bytes = {1, 2};
        std::string error;
        EXPECT_FALSE(DecodeDataUri(row.uri, type, bytes, error)) << row.uri;
        EXPECT_EQ(error, row.message) << row.uri;
        EXPECT_EQ(type, "kept");
        EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2}));
    }
}

}  // namespace
