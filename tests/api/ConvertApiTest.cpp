// The whole-model API: each container in, each container out, and the failures a caller
// meets, each with its message and no bytes.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "gltf2to1/Convert.h"

namespace {

// A read that fails is recorded without ending the test, because GoogleTest allows its fatal
// ASSERT macros only in functions that return void. The caller goes on with whatever the vector
// holds.
std::vector<unsigned char> Fixture(const std::string& name) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(testutil::ReadFileBytes(std::string(GLTF2TO1_TEST_DATA) + "/" + name, bytes)) << name;
    return bytes;
}

// The files beside the .gltf fixtures, served from memory.
gltf2to1::ResourceResolver FixtureFolder(std::map<std::string, std::vector<unsigned char>>& served) {
    // The map is captured by reference, so it must outlive the resolver. It also serves as a log:
    // each URI asked for becomes a key, whether or not its file could be read.
    return [&served](const std::string& uri, std::vector<unsigned char>& bytes, std::string& error) {
        served[uri] = Fixture("cli/" + uri);
        bytes = served[uri];
        // An empty file counts as a missing one, since only the byte count is looked at.
        if (bytes.empty()) error = "no such fixture: " + uri;
        return !bytes.empty();
    };
}

// Output shorter than four bytes gives an empty string, which matches no row, so the comparison
// fails instead of reading past the end.
std::string Magic(const std::vector<unsigned char>& bytes) {
    return bytes.size() >= 4 ? std::string(bytes.begin(), bytes.begin() + 4) : std::string();
}

// One conversion: the fixture's path below the test data folder, the container to ask for, and the
// four characters the output must begin with.
struct ContainerRow {
    const char* name;
    const char* fixture;
    gltf2to1::Container output;
    const char* magic;
};

// Named by their rows: GoogleTest would print the bytes of the struct, padding included.
void PrintTo(const ContainerRow& row, std::ostream* out) { *out << row.name; }

class ConvertApi : public testing::TestWithParam<ContainerRow> {};

TEST_P(ConvertApi, WritesTheContainerAsked) {
    const ContainerRow& row = GetParam();
    const std::vector<unsigned char> input = Fixture(row.fixture);
    std::map<std::string, std::vector<unsigned char>> served;
    gltf2to1::ConvertOptions options;
    options.m_output = row.output;
    options.m_strPrefix = "api";
    const gltf2to1::ConvertResult result = gltf2to1::Convert(input.data(), input.size(), options, FixtureFolder(served));
    ASSERT_TRUE(result) << result.m_strMessage;
    // A success must leave the message empty, so any text here fails the row even though the
    // conversion worked.
    EXPECT_TRUE(result.m_strMessage.empty());
    EXPECT_EQ(Magic(result.m_bytes), row.magic);
    if (row.output == gltf2to1::Container::Glb) {
        // Fatal, so that the index below cannot run past the end. Byte 4 is the low byte of the
        // little-endian version number that follows the four magic bytes.
        ASSERT_GE(result.m_bytes.size(), 8u);
        EXPECT_EQ(result.m_bytes[4], 1) << "binary glTF version";
    }
    // A tile ends at a multiple of 8, as viewers read its parts aligned.
    if (row.output == gltf2to1::Container::B3dm) {
        EXPECT_EQ(result.m_bytes.size() % 8, 0u);
    }
}

// The lambda at the end names each instance after its row, as in
// Rows/ConvertApi.WritesTheContainerAsked/GlbToGlb. GoogleTest wants these names unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConvertApi,
    testing::Values(ContainerRow{"GlbToGlb", "textured.glb", gltf2to1::Container::Glb, "glTF"},
                    ContainerRow{"GlbToB3dm", "cli/batch_ids.glb", gltf2to1::Container::B3dm, "b3dm"},
                    ContainerRow{"DracoGlbToB3dm", "draco_textured.glb", gltf2to1::Container::B3dm, "b3dm"},
                    ContainerRow{"GltfWithFilesToGlb", "cli/two_buffers.gltf", gltf2to1::Container::Glb, "glTF"},
                    ContainerRow{"B3dmToB3dm", "cli/tables.b3dm", gltf2to1::Container::B3dm, "b3dm"},
                    ContainerRow{"LegacyB3dmToGlb", "cli/legacy20.b3dm", gltf2to1::Container::Glb, "glTF"}),
    [](const testing::TestParamInfo<ContainerRow>& info) { return info.param.name; });

// The log of the resolver shows that the image was asked for, and the search shows that its name
// is gone from the output. Both are needed: an image reference that was merely dropped would pass
// the second check alone.
TEST(ConvertApi, EmbeddedImagesAreReadThroughTheResolverAndLeaveNoUri) {
    const std::vector<unsigned char> input = Fixture("cli/two_buffers.gltf");
    std::map<std::string, std::vector<unsigned char>> served;
    gltf2to1::ConvertOptions options;
    options.m_bEmbedImages = true;
    const gltf2to1::ConvertResult result = gltf2to1::Convert(input.data(), input.size(), options, FixtureFolder(served));
    ASSERT_TRUE(result) << result.m_strMessage;
    EXPECT_EQ(served.count("checker.png"), 1u);
    // Built from iterators, so the string keeps the NUL bytes of the binary part and the search
    // covers the whole output.
    const std::string text(result.m_bytes.begin(), result.m_bytes.end());
    EXPECT_EQ(text.find("checker.png"), std::string::npos);
}

// The options of the tile road: images embedded unless kept, the shading, the warnings.
TEST(ConvertApi, ImagesEmbeddedUnlessKeptShadingAndWarnings) {
    const std::vector<unsigned char> gltf = Fixture("cli/two_buffers.gltf");
    std::map<std::string, std::vector<unsigned char>> served;
    gltf2to1::ConvertOptions options;
    // Nothing is set in the options here, so this checks what happens by default.
    const gltf2to1::ConvertResult embedded = gltf2to1::Convert(gltf.data(), gltf.size(), options, FixtureFolder(served));
    ASSERT_TRUE(embedded) << embedded.m_strMessage;
    EXPECT_EQ(std::string(embedded.m_bytes.begin(), embedded.m_bytes.end()).find("checker.png"), std::string::npos);
    // The same options object is used again, which makes this flag the only difference between the
    // two runs.
    options.m_bKeepExternalImages = true;
    const gltf2to1::ConvertResult kept = gltf2to1::Convert(gltf.data(), gltf.size(), options, FixtureFolder(served));
    ASSERT_TRUE(kept) << kept.m_strMessage;
    // The pattern has no blank after the colon, so it relies on the JSON being written compactly.
    EXPECT_NE(std::string(kept.m_bytes.begin(), kept.m_bytes.end()).find("\"uri\":\"checker.png\""), std::string::npos);

    const std::vector<unsigned char> skinned = Fixture("materials/skinned.glb");
    gltf2to1::ConvertOptions lit;
    lit.m_shading = gltf2to1::Shading::Lit;
    const gltf2to1::ConvertResult shaded = gltf2to1::Convert(skinned.data(), skinned.size(), lit);
    ASSERT_TRUE(shaded) << shaded.m_strMessage;
    const std::string text(shaded.m_bytes.begin(), shaded.m_bytes.end());
    EXPECT_NE(text.find("\"MODELVIEWINVERSETRANSPOSE\""), std::string::npos);
    EXPECT_NE(text.find("2884"), std::string::npos);
    ASSERT_EQ(shaded.m_warnings.size(), 1u);
    const gltf2to1::ConvertResult unlit = gltf2to1::Convert(skinned.data(), skinned.size(), gltf2to1::ConvertOptions());
    ASSERT_TRUE(unlit) << unlit.m_strMessage;
    // The pattern includes what follows the name: a mesh attribute such as "NORMAL":"2" does not
    // match, only a "NORMAL" value directly followed by a "type" member.
    EXPECT_EQ(std::string(unlit.m_bytes.begin(), unlit.m_bytes.end()).find("\"NORMAL\",\"type\""), std::string::npos);
}

// The input is a std::string because it may hold NUL bytes; its size, not a terminator, says where
// it ends.
struct FailureRow {
    const char* name;
    std::string input;
    const char* message;  // the start of the message
};

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class ConvertApiFailures : public testing::TestWithParam<FailureRow> {};

TEST_P(ConvertApiFailures, GiveAMessageAndNoBytes) {
    const FailureRow& row = GetParam();
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.input.data());
    const gltf2to1::ConvertResult result = gltf2to1::Convert(bytes, row.input.size(), gltf2to1::ConvertOptions());
    EXPECT_FALSE(result);
    EXPECT_TRUE(result.m_bytes.empty());
    // Only the beginning is compared, so a row can leave the rest of the message open, as
    // LibraryRefusal does after "conversion failed: ". A message shorter than expected is a plain
    // mismatch, since substr stops at the end.
    EXPECT_EQ(result.m_strMessage.substr(0, std::string(row.message).size()), row.message) << result.m_strMessage;
}

// TruncatedGlb passes its length of 12 explicitly, as the literal would otherwise end at its first
// NUL, after five bytes. Its last four bytes, 40 00 00 00, are the little-endian length 64 that
// the expected message quotes.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConvertApiFailures,
    testing::Values(
        FailureRow{"NotAModel", "PK\x03\x04", "not a model this tool reads"},
        FailureRow{"Empty", "", "not a model this tool reads"},
        FailureRow{"TruncatedGlb", std::string("glTF\x02\x00\x00\x00\x40\x00\x00\x00", 12),
                   "binary glTF header declares 64 bytes but the file has 12"},
        FailureRow{"GltfOne", R"({"asset":{"version":"1.0"}})", "the model is glTF 1.0 already"},
        FailureRow{"FileWithoutResolver", R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"a.bin"}]})",
                   "buffer 0: refused URI \"a.bin\""},
        FailureRow{"LibraryRefusal", R"({"asset":{"version":"2.0"},"buffers":[]})", "conversion failed: "}),
    [](const testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

}  // namespace
