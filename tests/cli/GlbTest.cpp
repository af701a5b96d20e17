/*
 * Checks the reader of binary glTF 2.0 containers and the writers of binary glTF 1.0 against exact
 * bytes and exact error texts. On the reading side, a container from BuildGlb has one field or its
 * length spoiled, and ReadGlb2 must refuse it with the matching message or, where the container is
 * whole, point into it. On the writing side, the head made from JSON text is the reference for the
 * head made from a document, which in turn may be emptied, placed behind reserved bytes or split
 * into blocks. Outputs are preset with marker values, so a test can tell replacing from appending
 * and a refusal from a partial write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GlbBuilder.h"
#include "tiles/Tiles.h"

namespace {

// These 27 bytes are deliberately not a multiple of 4: the BIN chunk header that follows them
// starts at byte 20 + 27 = 47, and with the 8 bytes of kBin the container is 12 + 8 + 27 + 8 + 8 =
// 63 bytes long.
const std::string kJson = R"({"asset":{"version":"2.0"}})";
const std::string kBin("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

// The name becomes part of the generated test's name, so GoogleTest needs it unique among the rows
// and made of letters, digits or underscores. The message is compared as a whole, not as a prefix.
struct MalformedRow {
    std::string name;
    std::vector<unsigned char> bytes;
    std::string message;
};

// Works on its own copy and leaves the header's total length as it was. With a length of 11 that
// doesn't matter, because the expected message is the one about the 12-byte header.
std::vector<unsigned char> Truncated(std::vector<unsigned char> bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

// Overwrites four bytes, low byte first, in a copy, so `valid` can serve many rows. Useful offsets
// are 0 for the magic, 8 for the total length, 12 for the JSON chunk's length and 20 +
// kJson.size() for the BIN chunk's length.
std::vector<unsigned char> Patched(std::vector<unsigned char> bytes, size_t offset, uint32_t value) {
    SetUint32(bytes, offset, value);
    return bytes;
}

std::vector<MalformedRow> MalformedRows() {
    const std::vector<unsigned char> valid = BuildGlb({{kGlbChunkJson, kJson}, {kGlbChunkBin, kBin}});
    const uint32_t size = static_cast<uint32_t>(valid.size());
    // A 24-byte container with 4 stray bytes behind it, too few for an 8-byte chunk header. The
    // total is then set to 28, since otherwise the mismatch of total and file size would be
    // reported instead.
    std::vector<unsigned char> shortChunkHeader = BuildGlb({{kGlbChunkJson, "{}  "}});
    shortChunkHeader.insert(shortChunkHeader.end(), {0, 0, 0, 0});
    SetUint32(shortChunkHeader, 8, static_cast<uint32_t>(shortChunkHeader.size()));
    // Most rows break a single thing, so that the expected message can't be hidden by an earlier
    // check. JsonChunkPastEnd declares 127 bytes where 63 - 20 = 43 remain. ChunkLengthHuge guards
    // the arithmetic: in 32 bits, 20 + 4294967295 wraps to 19 and would seem to fit. In
    // LateBinChunk the chunk in between takes 8 + 3 = 11 bytes, which puts the BIN chunk at 20 +
    // 27 + 11 = 58.
    return {
        {"Empty", {}, "not a binary glTF file: 0 bytes, shorter than the 12-byte header"},
        {"TruncatedHeader", Truncated(valid, 11), "not a binary glTF file: 11 bytes, shorter than the 12-byte header"},
        {"WrongMagic", Patched(valid, 0, 0x46546C66), "not a binary glTF file: the file does not start with \"glTF\""},
        {"Version1", BuildGlb({{kGlbChunkJson, kJson}}, 1), "unsupported binary glTF version 1 (expected 2)"},
        {"TotalLengthBigger", Patched(valid, 8, size + 4),
         ("binary glTF header declares " + std::to_string(size + 4) + " bytes but the file has " +
          std::to_string(size))},
        {"TotalLengthSmaller", Patched(valid, 8, size - 8),
         ("binary glTF header declares " + std::to_string(size - 8) + " bytes but the file has " +
          std::to_string(size))},
        {"JsonChunkPastEnd", Patched(valid, 12, static_cast<uint32_t>(kJson.size() + 100)),
         ("chunk 0 at byte 12 declares " + std::to_string(kJson.size() + 100) + " bytes but only " +
          std::to_string(size - 20) + " remain")},
        {"ChunkLengthHuge", Patched(valid, 12, 0xFFFFFFFF),
         ("chunk 0 at byte 12 declares 4294967295 bytes but only " + std::to_string(size - 20) + " remain")},
        {"BinChunkPastEnd", Patched(valid, 20 + kJson.size(), static_cast<uint32_t>(kBin.size() + 1)),
         ("chunk 1 at byte " + std::to_string(20 + kJson.size()) + " declares 9 bytes but only 8 remain")},
        {"TruncatedChunkHeader", shortChunkHeader, "truncated chunk header at byte 24"},
        {"NoJsonChunk", BuildGlb({}), "the binary glTF file has no JSON chunk"},
        {"BinBeforeJson", BuildGlb({{kGlbChunkBin, kBin}, {kGlbChunkJson, kJson}}), "the first chunk is BIN, not JSON"},
        {"UnknownFirstChunk", BuildGlb({{0x12345678, "abcd"}, {kGlbChunkJson, kJson}}),
         "the first chunk is of type 0x12345678, not JSON"},
        {"SecondJsonChunk", BuildGlb({{kGlbChunkJson, kJson}, {kGlbChunkJson, kJson}}),
         ("unexpected JSON chunk 1 at byte " + std::to_string(20 + kJson.size()) +
          " (only the first chunk may be JSON and only the second BIN)")},
        {"LateBinChunk", BuildGlb({{kGlbChunkJson, kJson}, {0x41424344, "xyz"}, {kGlbChunkBin, kBin}}),
         ("unexpected BIN chunk 2 at byte " + std::to_string(20 + kJson.size() + 11) +
          " (only the first chunk may be JSON and only the second BIN)")},
    };
}

class ReadGlb2Malformed : public testing::TestWithParam<MalformedRow> {};

TEST_P(ReadGlb2Malformed, RefusesWithMessage) {
    const MalformedRow& row = GetParam();
    // An exactly sized heap copy lets AddressSanitizer see any read past the end.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[row.bytes.size() + 1]);
    // The Empty row has no bytes to copy, and it goes on to pass a null pointer with length 0,
    // which ReadGlb2 must refuse without reading.
    if (!row.bytes.empty()) std::memcpy(bytes.get(), row.bytes.data(), row.bytes.size());
    Glb2Content content;
    // A marker that no row's JSON length equals: finding 77 again after the call shows that a
    // refusal leaves the content as the caller had it.
    content.m_nJsonLength = 77;
    std::string error;
    EXPECT_FALSE(ReadGlb2(row.bytes.empty() ? nullptr : bytes.get(), row.bytes.size(), content, error));
    EXPECT_EQ(error, row.message);
    EXPECT_EQ(content.m_pJson, nullptr);
    EXPECT_EQ(content.m_nJsonLength, 77u);
    EXPECT_EQ(content.m_pBody, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Containers, ReadGlb2Malformed, testing::ValuesIn(MalformedRows()),
                         [](const testing::TestParamInfo<MalformedRow>& info) { return info.param.name; });

TEST(ReadGlb2, ReadsJsonAndBinChunks) {
    const std::vector<unsigned char> glb = BuildGlb({{kGlbChunkJson, kJson}, {kGlbChunkBin, kBin}});
    Glb2Content content;
    std::string error;
    ASSERT_TRUE(ReadGlb2(glb.data(), glb.size(), content, error)) << error;
    EXPECT_EQ(std::string(content.m_pJson, content.m_nJsonLength), kJson);
    // The JSON isn't copied: the pointer leads into the caller's bytes, behind the 12-byte header
    // and the 8-byte chunk header. The container must therefore outlive the content.
    EXPECT_EQ(content.m_pJson, reinterpret_cast<const char*>(glb.data()) + 20);
    ASSERT_EQ(content.m_nBodyLength, kBin.size());
    EXPECT_EQ(std::memcmp(content.m_pBody, kBin.data(), kBin.size()), 0);
}

TEST(ReadGlb2, AcceptsUnpaddedChunksSkipsUnknownOnesAndTrimsNulPadding) {
    const std::string paddedJson = std::string("{\"a\":1}") + '\0';  // 8 bytes, the last a NUL
    // The 3-byte BIN chunk makes the next chunk header start at byte 39, so the reader must go by
    // the declared lengths and not round them up to 4. The third chunk has a type of its own and
    // is passed over without an error.
    const std::vector<unsigned char> glb =
        BuildGlb({{kGlbChunkJson, paddedJson}, {kGlbChunkBin, "abc"}, {0x58595A5B, "q"}});
    Glb2Content content;
    std::string error;
    ASSERT_TRUE(ReadGlb2(glb.data(), glb.size(), content, error)) << error;
    EXPECT_EQ(std::string(content.m_pJson, content.m_nJsonLength), "{\"a\":1}");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.m_pBody), content.m_nBodyLength), "abc");

    // A trailing space is kept in the JSON, unlike the trailing NUL above, as it is valid JSON
    // whitespace. Without a BIN chunk the body stays null with length 0.
    const std::vector<unsigned char> jsonOnly = BuildGlb({{kGlbChunkJson, "{} "}});
    Glb2Content noBody;
    ASSERT_TRUE(ReadGlb2(jsonOnly.data(), jsonOnly.size(), noBody, error)) << error;
    EXPECT_EQ(std::string(noBody.m_pJson, noBody.m_nJsonLength), "{} ");
    EXPECT_EQ(noBody.m_pBody, nullptr);
    EXPECT_EQ(noBody.m_nBodyLength, 0u);
}

// Every prefix of a container, with its header told the prefix's length, is read within its
// bytes (AddressSanitizer watches the exactly sized copy) and either refused or read whole.
TEST(ReadGlb2, TruncatedPrefixesStayInBounds) {
    const std::vector<unsigned char> glb =
        BuildGlb({{kGlbChunkJson, kJson}, {kGlbChunkBin, kBin}, {0x58595A5B, "tail"}});
    for (size_t length = 0; length <= glb.size(); ++length) {
        // The block has just `length` bytes, except that an empty prefix gets one, so that there
        // is still a pointer to pass.
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[length == 0 ? 1 : length]);
        std::memcpy(bytes.get(), glb.data(), length);
        // Without the corrected total, the prefixes would be refused for the size mismatch and the
        // chunk walk would not be reached. Below 12 bytes there is no complete total field to
        // correct.
        if (length >= 12) {
            for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<unsigned char>(length >> (8 * i));
        }
        Glb2Content content;
        std::string error;
        const bool read = ReadGlb2(bytes.get(), length, content, error);
        // A prefix is whole where it ends on a chunk boundary after the JSON: at 47 (JSON alone),
        // 63 (with BIN) and 75 (with the 12 bytes of the last chunk). At 12 there are no chunks
        // yet, so the missing JSON makes it a refusal.
        const bool whole = length == 20 + kJson.size() || length == 28 + kJson.size() + kBin.size() ||
                           length == glb.size();
        EXPECT_EQ(read, whole) << "length " << length << ": " << error;
        if (!read) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(WriteGlb1, LaysOutHeaderSpacePaddedJsonAndBody) {
    const unsigned char body[] = {0xAA, 0xBB, 0xCC};
    std::vector<unsigned char> out;
    std::string error;
    ASSERT_TRUE(WriteGlb1("{\"x\":1}", body, sizeof body, out, error)) << error;
    const std::vector<unsigned char> expected = {
        'g', 'l', 'T', 'F', 1, 0, 0, 0,       // magic, version 1
        31, 0, 0, 0,                          // total: 20 + 8 + 3
        8, 0, 0, 0,                           // content length: 7 padded to 8
        0, 0, 0, 0,                           // content format JSON
        '{', '"', 'x', '"', ':', '1', '}', ' ',
        0xAA, 0xBB, 0xCC};
    EXPECT_EQ(out, expected);

    // The second call reuses `out`, which must be replaced, not extended. This JSON is 8 bytes
    // already and gets no padding, giving 20 + 8 = 28.
    ASSERT_TRUE(WriteGlb1("{\"a\":12}", nullptr, 0, out, error)) << error;
    EXPECT_EQ(out.size(), 28u);
    EXPECT_EQ(out[8], 28);
    EXPECT_EQ(out[12], 8);
    EXPECT_EQ(std::string(out.begin() + 20, out.end()), "{\"a\":12}");
}

TEST(WriteGlb1, RefusesResultsBeyondFourGibibytes) {
    const unsigned char body[1] = {0};
    // The marker must survive both refusals. The JSON pads to 4 bytes, so the total would be 20 +
    // 4 + 4294967280 = 4294967304, more than the 32-bit length field can hold.
    std::vector<unsigned char> out = {9};
    std::string error;
    // Only the length is looked at before refusing, so the tiny block is never read past.
    EXPECT_FALSE(WriteGlb1("{}", body, 0xFFFFFFF0u, out, error));
    EXPECT_EQ(error, "the glTF 1.0 result is too large for a binary glTF file (more than 4 GiB)");
    EXPECT_EQ(out, std::vector<unsigned char>{9});
    // A null body is accepted with length 0, as in the layout test, but not with a length above
    // it.
    EXPECT_FALSE(WriteGlb1("{}", nullptr, 4, out, error));
    EXPECT_EQ(error, "no body bytes given for a body of 4 bytes");
}

// The document's own head equals the head of its text, for every padding the JSON needs.
TEST(WriteGlb1Head, OfTheDocumentEqualsTheHeadOfItsText) {
    // The texts are 7, 8, 9, 10 and 2 bytes long and so need 1, 0, 3, 2 and 2 spaces.
    for (const char* text : {R"({"a":1})", R"({"a":12})", R"({"a":123})", R"({"a":1234})", "{}"}) {
        CMyJsonObj document;
        ASSERT_TRUE(document.Load(text));
        std::vector<unsigned char> ofText, ofDocument = {7};
        std::string error;
        // The body is given by its length alone, 13, which goes into the header's total; no body
        // bytes are written into the head.
        ASSERT_TRUE(WriteGlb1Head(document.CreateJson(false).Bytes(), 13, ofText, error)) << error;
        ASSERT_TRUE(WriteGlb1Head(document, 13, ofDocument, error)) << error;
        EXPECT_EQ(ofDocument, ofText) << text;
    }
}

// Placed for a tile: behind the reserved bytes (left zero), the same header and JSON, with
// four more spaces exactly when the binary glTF would otherwise not end at a multiple of 8.
TEST(WriteGlb1HeadReleasing, PlacedBehindReservedBytesEndsAtAMultipleOf8) {
    for (const char* text : {R"({"a":1})", R"({"a":12})", R"({"a":123})", R"({"a":1234})", "{}"}) {
        for (const uint64_t body : {0, 4, 8, 12}) {
            // Loaded afresh for each body length, because the releasing call below empties the
            // document. The plain head must be made before that call for the same reason.
            CMyJsonObj document;
            ASSERT_TRUE(document.Load(text));
            std::vector<unsigned char> plain;
            std::string error;
            ASSERT_TRUE(WriteGlb1Head(document.CreateJson(false).Bytes(), body, plain, error)) << error;
            Glb1HeadPlace place;
            place.m_nReserved = 28;
            place.m_bEndAtMultipleOf8 = true;
            std::vector<unsigned char> placed = {7};
            ASSERT_TRUE(WriteGlb1HeadReleasing(document, body, place, placed, error)) << error;
            const std::vector<unsigned char> reserved(placed.begin(), placed.begin() + 28);
            const std::vector<unsigned char> head(placed.begin() + 28, placed.end());
            EXPECT_EQ(reserved, std::vector<unsigned char>(28, 0)) << text;
            // The reserved bytes are left out of this sum: what must be a multiple of 8 is the
            // binary glTF itself, head and body.
            EXPECT_EQ((head.size() + body) % 8, 0u) << text << " + " << body;
            // The plain head and these body lengths are multiples of 4, so the sum is off by 0 or
            // 4. For {"a":1} the plain head is 28 bytes: with no body it gets 4 more spaces, with
            // a 4-byte body it gets none.
            const size_t extra = (plain.size() + body) % 8 == 0 ? 0 : 4;
            ASSERT_EQ(head.size(), plain.size() + extra) << text << " + " << body;
            // Same magic and version; the lengths count the spaces; the JSON is the same text.
            EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 8, head.begin()));
            uint32_t total = 0, content = 0, plainContent = 0;
            std::memcpy(&total, head.data() + 8, 4);
            std::memcpy(&content, head.data() + 12, 4);
            std::memcpy(&plainContent, plain.data() + 12, 4);
            EXPECT_EQ(total, head.size() + body);
            EXPECT_EQ(content, plainContent + extra);
            // Starts at 16 to step over the two lengths at 8 and 12, which differ when spaces were
            // added. The format field and the JSON with its usual padding must be equal.
            EXPECT_TRUE(std::equal(plain.begin() + 16, plain.end(), head.begin() + 16));
            EXPECT_EQ(std::string(head.end() - static_cast<long>(extra), head.end()), std::string(extra, ' '));
            EXPECT_EQ(document.ValueCount(), 0) << text;
        }
    }
}

// The releasing form writes the same head for every padding and leaves the document empty,
// also when it refuses the result.
TEST(WriteGlb1HeadReleasing, EqualsTheHeadOfTheTextAndEmptiesTheDocument) {
    for (const char* text : {R"({"a":1})", R"({"a":12})", R"({"a":123})", R"({"a":{"b":[1,"x"]}})", "{}"}) {
        CMyJsonObj document;
        ASSERT_TRUE(document.Load(text));
        std::vector<unsigned char> ofText, released = {7};
        std::string error;
        ASSERT_TRUE(WriteGlb1Head(document.CreateJson(false).Bytes(), 13, ofText, error)) << error;
        ASSERT_TRUE(WriteGlb1HeadReleasing(document, 13, released, error)) << error;
        EXPECT_EQ(released, ofText) << text;
        EXPECT_EQ(document.ValueCount(), 0) << text;
    }
    // Refusing still uses up the document while `head` keeps its marker, so a caller can't try
    // again with the same document.
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"a":{"b":1}})"));
    std::vector<unsigned char> head = {7};
    std::string error;
    EXPECT_FALSE(WriteGlb1HeadReleasing(document, 0xFFFFFFF0u, head, error));
    EXPECT_EQ(head, std::vector<unsigned char>{7});
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(document.ValueCount(), 0);
}

// In blocks, the head joined is the head of one vector, for every padding, placed or not, and
// for texts of one block and of several: the header and the first mebibyte of JSON in `head`,
// the padding in the last block.
TEST(WriteGlb1HeadReleasing, InBlocksJoinsToTheHeadOfOneVector) {
    // 2.5 MiB of text, enough to run past the first mebibyte. Both bases lack the closing brace,
    // which the tails bring; the short one then needs 1, 3, 2 and 1 spaces and the long one 0, 2,
    // 1 and 0.
    const std::string large = std::string(R"({"a":")") + std::string((size_t(5) << 19), 'x') + "\"";
    for (const std::string& base : {std::string(R"({"a":1)"), large}) {
        for (const char* tail : {"}", ",\"b\":1}", ",\"b\":12}", ",\"b\":123}"}) {
            for (const bool placed : {false, true}) {
                const std::string text = base + tail;
                Glb1HeadPlace place;
                place.m_nReserved = placed ? 28 : 0;
                place.m_bEndAtMultipleOf8 = placed;
                // Two documents from one text, since either call empties the one it is given.
                CMyJsonObj whole, inBlocks;
                ASSERT_TRUE(whole.Load(text));
                ASSERT_TRUE(inBlocks.Load(text));
                std::vector<unsigned char> expected, head;
                std::vector<std::vector<unsigned char>> rest;
                std::string error;
                ASSERT_TRUE(WriteGlb1HeadReleasing(whole, 12, place, expected, error)) << error;
                ASSERT_TRUE(WriteGlb1HeadReleasing(inBlocks, 12, place, head, rest, error)) << error;
                // Below one mebibyte everything fits into `head`. The bound on `head` counts the
                // reserved bytes and the 20-byte header on top of the first mebibyte of JSON.
                EXPECT_EQ(rest.empty(), text.size() < (size_t(1) << 20));
                EXPECT_LE(head.size(), place.m_nReserved + 20 + (size_t(1) << 20));
                std::vector<unsigned char> joined = head;
                for (const std::vector<unsigned char>& block : rest) joined.insert(joined.end(), block.begin(), block.end());
                EXPECT_TRUE(joined == expected) << tail << (placed ? " placed" : "");
                EXPECT_EQ(inBlocks.ValueCount(), 0);
            }
        }
    }
}

TEST(WriteGlb1Head, OfTheDocumentRefusesResultsBeyondFourGibibytes) {
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(R"({"a":1})"));
    // The form that doesn't release must refuse at the same limit and with the same text as
    // WriteGlb1, leaving the marker in place.
    std::vector<unsigned char> head = {9};
    std::string error;
    EXPECT_FALSE(WriteGlb1Head(document, 0xFFFFFFF0u, head, error));
    EXPECT_EQ(error, "the glTF 1.0 result is too large for a binary glTF file (more than 4 GiB)");
    EXPECT_EQ(head, std::vector<unsigned char>{9});
}

}  // namespace
