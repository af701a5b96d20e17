/*
 * Checks the reading and writing of b3dm tiles, a header followed by feature table, batch table
 * and a binary glTF. ReadB3dm is run on tiles put together by BuildB3dm in three header layouts,
 * on damaged ones, on every truncated prefix and on public samples; WriteB3dm is checked byte by
 * byte and then through ReadB3dm. Both report failure by returning false with a message and must
 * leave the caller's output as it was. The constants below are shared by the tests, which change
 * only copies of them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GlbBuilder.h"
#include "TestModels.h"
#include "tiles/Tiles.h"
#include "cli/FileIO.h"

namespace {

// The smallest content that serves here: a container with one JSON chunk and no body, as ReadB3dm
// only has to find where it starts and ends.
const std::vector<unsigned char> kGlb = BuildGlb({{kGlbChunkJson, R"({"asset":{"version":"2.0"}})"}});

// Table bytes that padding must never eat: the binary tables end in zeros and spaces that
// belong to them.
const std::string kFeatureJson = R"({"BATCH_LENGTH":3,"RTC_CENTER":[1,2,3]})";
// The length is passed explicitly, because the constructor would otherwise stop at the first NUL.
const std::string kFeatureBinary("\x01\x02\x03\x00\x00\x00\x00\x00", 8);
const std::string kBatchJson = R"({"name":["a","b","c"],"height":{"byteOffset":0,"componentType":"FLOAT","type":"SCALAR"}})";
// The last byte is 0x20, a space: trimming meant for the JSON sections would shorten this table if
// it were applied to binary ones.
const std::string kBatchBinary("\x00\x00\x80\x3F\x00\x00\x00\x40\x00\x00\x40\x20", 12);

// Keeps embedded NULs, since it copies the range, and lets the tests compare sections with string
// constants.
std::string AsText(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ReadB3dm, CurrentLayoutKeepsEveryTableByteForByte) {
    // Sections padded the way writers pad them: JSON with spaces (one writer with NULs).
    const std::string paddedFeature = kFeatureJson + std::string(8 - (28 + kFeatureJson.size()) % 8, ' ');
    // The JSON has 88 characters, so three NULs give a section of 91 bytes. The reader has to go
    // by the declared lengths and cannot count on a multiple of 8.
    const std::string paddedBatch = kBatchJson + std::string(3, '\0');
    const std::vector<unsigned char> tile = BuildB3dm(28, paddedFeature, kFeatureBinary, paddedBatch, kBatchBinary, kGlb);
    B3dmContent content;
    std::string error;
    ASSERT_TRUE(ReadB3dm(tile.data(), tile.size(), content, error)) << error;
    EXPECT_EQ(content.m_layout, B3dmHeaderLayout::Current);
    EXPECT_EQ(content.m_tables.m_strFeatureTableJson, kFeatureJson);
    EXPECT_EQ(AsText(content.m_tables.m_featureTableBinary), kFeatureBinary);
    EXPECT_EQ(content.m_tables.m_strBatchTableJson, kBatchJson);
    EXPECT_EQ(AsText(content.m_tables.m_batchTableBinary), kBatchBinary);
    // The length is asserted first, so that memcmp never runs past a content that is too short.
    ASSERT_EQ(content.m_nGlbLength, kGlb.size());
    EXPECT_EQ(std::memcmp(content.m_pGlb, kGlb.data(), kGlb.size()), 0);
}

TEST(ReadB3dm, LegacyLayoutsGetAFeatureTableFromTheirBatchLength) {
    // The two older headers have 20 and 24 bytes and no feature table. The rows with an empty
    // batch table put the glTF where a table would otherwise start, which is the case a layout
    // check could most easily mistake.
    const struct {
        int layout;
        B3dmHeaderLayout expected;
        std::string batchJson;
        std::string batchBinary;
    } rows[] = {
        {20, B3dmHeaderLayout::Legacy20, kBatchJson, ""},
        {20, B3dmHeaderLayout::Legacy20, "", ""},  // the glTF right behind the header
        {24, B3dmHeaderLayout::Legacy24, kBatchJson, kBatchBinary},
        {24, B3dmHeaderLayout::Legacy24, "", ""},
    };
    for (const auto& row : rows) {
        // The last argument is the batch length, which the old headers carry as a number. ReadB3dm
        // turns that 3 into the feature table JSON expected below, so callers see the same tables
        // for every layout.
        const std::vector<unsigned char> tile = BuildB3dm(row.layout, "", "", row.batchJson, row.batchBinary, kGlb, 3);
        B3dmContent content;
        std::string error;
        ASSERT_TRUE(ReadB3dm(tile.data(), tile.size(), content, error)) << row.layout << ": " << error;
        EXPECT_EQ(content.m_layout, row.expected) << row.layout;
        EXPECT_EQ(content.m_tables.m_strFeatureTableJson, "{\"BATCH_LENGTH\":3}");
        EXPECT_TRUE(content.m_tables.m_featureTableBinary.empty());
        EXPECT_EQ(content.m_tables.m_strBatchTableJson, row.batchJson);
        EXPECT_EQ(AsText(content.m_tables.m_batchTableBinary), row.batchBinary);
        ASSERT_EQ(content.m_nGlbLength, kGlb.size());
        EXPECT_EQ(std::memcmp(content.m_pGlb, kGlb.data(), kGlb.size()), 0);
    }
}

TEST(ReadB3dm, GlbPaddedBehindItsDeclaredLengthIsCut) {
    // The glTF header inside still declares the size of kGlb, so the content must end there
    // although the tile goes on for 4 bytes.
    std::vector<unsigned char> glb = kGlb;
    glb.resize(glb.size() + 4, 0);  // the tile's padding, not the glTF's
    const std::vector<unsigned char> tile = BuildB3dm(28, "{}      ", "", "", "", glb);
    B3dmContent content;
    std::string error;
    ASSERT_TRUE(ReadB3dm(tile.data(), tile.size(), content, error)) << error;
    EXPECT_EQ(content.m_nGlbLength, kGlb.size());
}

struct MalformedTile {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string message;
};

std::vector<MalformedTile> MalformedTiles() {
    // The feature table is 8 bytes long: two braces and six spaces. The damaged tiles below start
    // from this one, each with one thing wrong, so that its message can come from one check alone.
    const std::vector<unsigned char> valid = BuildB3dm(28, "{}      ", "", "", "", kGlb);
    std::vector<unsigned char> wrongMagic = valid;
    wrongMagic[0] = 'c';
    std::vector<unsigned char> version2 = valid;
    SetUint32(version2, 4, 2);
    std::vector<unsigned char> longer = valid;
    // Declares one byte more than the buffer has.
    SetUint32(longer, 8, static_cast<uint32_t>(valid.size() + 1));
    std::vector<unsigned char> hugeTable = valid;
    // Offset 16 holds the length of the feature table binary. 0xFFFFFFF0 is 4294967280, and with
    // the 8 bytes of feature JSON the sum is the 4294967288 of the message.
    SetUint32(hugeTable, 16, 0xFFFFFFF0u);
    std::vector<unsigned char> noGlb = BuildB3dm(28, "{}      ", "", "", "", {});
    // The first 24 bytes of a 28 byte header. The length field is set to 24 as well, otherwise the
    // length check would refuse the tile before the header check is reached.
    std::vector<unsigned char> shortHeader(valid.begin(), valid.begin() + 24);
    SetUint32(shortHeader, 8, 24);
    return {
        {"Empty", {}, "not a b3dm tile: 0 bytes, shorter than the smallest header"},
        {"WrongMagic", wrongMagic, "not a b3dm tile: the file does not start with \"b3dm\""},
        {"Version2", version2, "unsupported b3dm version 2 (expected 1)"},
        {"LengthMismatch", longer,
         "b3dm header declares " + std::to_string(valid.size() + 1) + " bytes but the file has " +
             std::to_string(valid.size())},
        {"TableBeyondTheEnd", hugeTable,
         "b3dm tables declare 4294967288 bytes but only " + std::to_string(valid.size() - 28) + " follow the header"},
        {"NoGlb", noGlb, "the b3dm tile holds no binary glTF"},
        {"HeaderCut", shortHeader, "not a b3dm tile: 24 bytes, too short for its header"},
    };
}

class ReadB3dmMalformed : public testing::TestWithParam<MalformedTile> {};

TEST_P(ReadB3dmMalformed, RefusesWithMessage) {
    const MalformedTile& row = GetParam();
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[row.bytes.size() + 1]);
    if (!row.bytes.empty()) std::memcpy(bytes.get(), row.bytes.data(), row.bytes.size());
    B3dmContent content;
    // A marker in the output: a refused tile must not have overwritten or cleared the tables.
    content.m_tables.m_strBatchTableJson = "kept";
    std::string error;
    // The empty row passes a null pointer with size 0, so the size has to be checked before the
    // first byte is read.
    EXPECT_FALSE(ReadB3dm(row.bytes.empty() ? nullptr : bytes.get(), row.bytes.size(), content, error));
    EXPECT_EQ(error, row.message);
    EXPECT_EQ(content.m_tables.m_strBatchTableJson, "kept");
    EXPECT_EQ(content.m_pGlb, nullptr);
}

// The row's name becomes part of the test name, which GoogleTest wants unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Tiles, ReadB3dmMalformed, testing::ValuesIn(MalformedTiles()),
                         [](const testing::TestParamInfo<MalformedTile>& info) { return info.param.name; });

// Every prefix of a tile in each layout, its length field told the truth, is read inside its
// exactly sized copy (AddressSanitizer watches) and refused or read.
TEST(ReadB3dm, TruncatedPrefixesStayInBounds) {
    for (int layout : {20, 24, 28}) {
        const std::vector<unsigned char> tile =
            BuildB3dm(layout, kFeatureJson, kFeatureBinary, kBatchJson, kBatchBinary, kGlb, 3);
        for (size_t length = 0; length <= tile.size(); ++length) {
            // Allocated to the exact length, so that reading even one byte too many leaves the
            // allocation. Length 0 still gets one byte to have a valid pointer.
            std::unique_ptr<unsigned char[]> bytes(new unsigned char[length == 0 ? 1 : length]);
            std::memcpy(bytes.get(), tile.data(), length);
            if (length >= 12) {
                // Writes the prefix length little-endian into bytes 8 to 11. Without this nearly
                // every prefix would fail the length check and the later checks would not be
                // exercised. Prefixes under 12 bytes do not hold the whole field.
                for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<unsigned char>(length >> (8 * i));
            }
            B3dmContent content;
            std::string error;
            if (ReadB3dm(bytes.get(), length, content, error)) {
                // m_pGlb is compared with the end of the input, as it points into the caller's
                // buffer; that buffer must outlive the content.
                EXPECT_LE(content.m_pGlb + content.m_nGlbLength, bytes.get() + length);
            } else {
                EXPECT_FALSE(error.empty());
            }
        }
    }
}

TEST(WriteB3dm, PadsEverySectionToEightBytes) {
    B3dmTables tables;
    tables.m_strFeatureTableJson = "{\"BATCH_LENGTH\":3}";  // 28 + 18 -> 2 spaces
    tables.m_featureTableBinary = {1, 2, 3};                // 3 bytes -> 5 zeros
    tables.m_strBatchTableJson = "{\"id\":[1,2,3]}";        // 14 -> 2 spaces
    tables.m_batchTableBinary = {9};                        // 1 -> 7 zeros
    std::vector<unsigned char> glb(16, 0xAB);
    std::vector<unsigned char> out;
    std::string error;
    ASSERT_TRUE(WriteB3dm(tables, glb.data(), glb.size(), out, error)) << error;
    // Header, feature JSON, feature binary, batch JSON, batch binary and glTF: 96 bytes, with the
    // sections starting at 28, 48, 56, 72 and 80.
    ASSERT_EQ(out.size(), 28u + 20 + 8 + 16 + 8 + 16);
    EXPECT_EQ(AsText(out).substr(0, 4), "b3dm");
    EXPECT_EQ(Uint32At(out, 4), 1u);
    EXPECT_EQ(Uint32At(out, 8), out.size());
    // The declared lengths include the padding: 20 for 18 characters of JSON, 8 for 3 bytes of
    // binary.
    EXPECT_EQ(Uint32At(out, 12), 20u);
    EXPECT_EQ(Uint32At(out, 16), 8u);
    EXPECT_EQ(Uint32At(out, 20), 16u);
    EXPECT_EQ(Uint32At(out, 24), 8u);
    EXPECT_EQ(AsText(out).substr(28, 20), "{\"BATCH_LENGTH\":3}  ");
    EXPECT_EQ(AsText(out).substr(48, 8), std::string("\x01\x02\x03\0\0\0\0\0", 8));
    EXPECT_EQ(AsText(out).substr(56, 16), "{\"id\":[1,2,3]}  ");
    EXPECT_EQ(AsText(out).substr(72, 8), std::string("\x09\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(std::vector<unsigned char>(out.begin() + 80, out.end()), glb);

    // And it reads back to the same tables.
    B3dmContent content;
    ASSERT_TRUE(ReadB3dm(out.data(), out.size(), content, error)) << error;
    EXPECT_EQ(content.m_tables.m_strFeatureTableJson, tables.m_strFeatureTableJson);
    EXPECT_EQ(content.m_tables.m_strBatchTableJson, tables.m_strBatchTableJson);
    // Binary padding cannot be told from data, so the 3 bytes come back as 8. The JSON texts above
    // lose their spaces and come back as they were.
    EXPECT_EQ(content.m_tables.m_featureTableBinary, std::vector<unsigned char>({1, 2, 3, 0, 0, 0, 0, 0}));
}

TEST(WriteB3dm, RefusesAGlbThatWouldLeaveTheTileUnaligned) {
    std::vector<unsigned char> out = {5};
    std::string error;
    // 12 is a multiple of 4, enough for a glTF container but not for the tile. The writer refuses
    // instead of padding the glTF itself.
    const std::vector<unsigned char> glb(12, 0);
    EXPECT_FALSE(WriteB3dm(B3dmTables(), glb.data(), glb.size(), out, error));
    EXPECT_EQ(error, "the binary glTF of a b3dm tile must be a multiple of 8 bytes long, not 12");
    EXPECT_EQ(out, std::vector<unsigned char>{5});
}

// Public tiles written by other tools (glTF 1.0 inside, so only their containers are read).
TEST(ReadB3dm, ReadsPublicSampleTiles) {
    // The third feature table has line breaks and spaces inside, which must survive: only what
    // trails the JSON is padding.
    const struct {
        const char* name;
        const char* featureTable;
        bool batchTable;
    } samples[] = {
        {"tilesetWithB3dmWithGltf1.content.b3dm", "{\"BATCH_LENGTH\":10}", true},
        {"Axes-glTF1-y-up.b3dm", "{\"BATCH_LENGTH\":0}", false},
        {"Axes-glTF1-y-up-RTC-1-2-3.b3dm", "{\n  \"BATCH_LENGTH\": 0,\n  \"RTC_CENTER\": [ 1.0, 2.0, 3.0 ]\n}", false},
    };
    for (const auto& sample : samples) {
        const std::string path = SamplePath(sample.name);
        // One absent sample skips the whole test, so a checkout without the samples still passes.
        if (path.empty()) GTEST_SKIP() << "public samples not present";
        std::vector<unsigned char> bytes;
        std::string error;
        ASSERT_TRUE(ReadWholeFile(path, bytes, error)) << error;
        B3dmContent content;
        ASSERT_TRUE(ReadB3dm(bytes.data(), bytes.size(), content, error)) << sample.name << ": " << error;
        EXPECT_EQ(content.m_tables.m_strFeatureTableJson, sample.featureTable) << sample.name;
        EXPECT_TRUE(content.m_tables.m_batchTableBinary.empty()) << sample.name;
        if (sample.batchTable) {
            // 640 bytes in the file, its trailing spaces left out.
            ASSERT_GT(content.m_tables.m_strBatchTableJson.size(), 600u) << sample.name;
            EXPECT_EQ(content.m_tables.m_strBatchTableJson.front(), '{');
            EXPECT_EQ(content.m_tables.m_strBatchTableJson.back(), '}');
        } else {
            EXPECT_EQ(content.m_tables.m_strBatchTableJson, "") << sample.name;
        }
        // Twelve bytes are needed for the magic, version and length that are read next.
        ASSERT_GE(content.m_nGlbLength, 12u);
        EXPECT_EQ(std::memcmp(content.m_pGlb, "glTF", 4), 0) << sample.name;
        const std::vector<unsigned char> glbHeader(content.m_pGlb, content.m_pGlb + 12);
        EXPECT_EQ(Uint32At(glbHeader, 4), 1u) << sample.name;
        EXPECT_EQ(Uint32At(glbHeader, 8), content.m_nGlbLength) << sample.name;
    }
}

}  // namespace
