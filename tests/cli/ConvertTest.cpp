/*
 * Converts glTF 2.0 models and tiles to glTF 1.0 and checks the result, both through the in-memory
 * ConvertModel and through RunModelFile, which works on paths. Inputs are built in memory with
 * BuildTestModel, GlbOf and BuildB3dm, or read from fixture files. The outputs are parsed again
 * with ReadGltf1Glb or ReadB3dm, so that the checks look at the stored bytes as a reader would.
 * Tests of the file command share a fixture that puts a fresh model in a temporary folder; they
 * change one command object step by step, so the order of the steps within a test matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestModels.h"
#include "tiles/Tiles.h"
#include "cli/Convert.h"
#include "cli/FileIO.h"
#include "rename/Rename.h"
#include "support/Gltf1Invariants.h"

namespace {

// The tile's layout holds together: header lengths, 8-byte alignment of every section and of
// the end, the glb's own lengths, the body's declared length, the glTF 1.0 invariants.
::testing::AssertionResult CheckTile(const std::vector<unsigned char>& tile, Gltf1File& gltf) {
    // The size check has to come first: the magic and the length fields up to byte 27 are read
    // without further bounds checks.
    if (tile.size() < 28 || std::string(tile.begin(), tile.begin() + 4) != "b3dm")
        return ::testing::AssertionFailure() << "no b3dm header";
    if (Uint32At(tile, 8) != tile.size()) return ::testing::AssertionFailure() << "byteLength";
    // The 28-byte header ends 4 bytes past a multiple of 8, so the first section has to make up
    // for it. A feature table of 18 characters is padded to 20, and 28 + 20 = 48. An empty first
    // section would leave the offset at 28 and fail here.
    uint64_t offset = 28;
    // The fields at 12, 16, 20 and 24 hold the lengths of the feature table's JSON and binary and
    // of the batch table's JSON and binary, in file order. Their running sum is where the next
    // section starts; a later section of length 0 keeps the offset aligned.
    for (size_t field = 12; field < 28; field += 4) {
        offset += Uint32At(tile, field);
        if (offset % 8 != 0) return ::testing::AssertionFailure() << "section before " << offset << " unaligned";
    }
    if (tile.size() % 8 != 0) return ::testing::AssertionFailure() << "tile length " << tile.size();
    std::string error;
    // After the loop the offset is the start of the glb, which takes up the rest of the tile.
    if (!ReadGltf1Glb(tile.data() + offset, tile.size() - offset, gltf, error))
        return ::testing::AssertionFailure() << error;
    // The header of a glTF 1.0 glb is 20 bytes and its JSON content follows directly, so this sum
    // is where the body starts within the glb.
    if ((20 + gltf.m_nContentLength) % 4 != 0) return ::testing::AssertionFailure() << "body unaligned";
    const std::vector<std::string> problems =
        CheckGltf1Invariants(*gltf.m_pDocument, gltf.m_body.data(), gltf.m_body.size(), true);
    // Only the first broken invariant is reported; the rest show up once that one is mended.
    if (!problems.empty()) return ::testing::AssertionFailure() << problems.front();
    return ::testing::AssertionSuccess();
}

// Runs a conversion that needs no outside files: the reader is NoResourceReader, so inputs naming
// external buffers or images have to call ConvertModel with a folder reader instead. The fixed
// prefix keeps the options the same for each caller.
bool Convert(const std::vector<unsigned char>& input, OutputContainer output, ConvertedModel& result,
             std::string& error) {
    ModelConversion options;
    options.m_strPrefix = "p";
    options.m_output = output;
    return ConvertModel(input.data(), input.size(), NoResourceReader(), options, result, error);
}

// Four bytes of magic are enough to name a container, even with no header behind them, while three
// are not. A byte order mark and white space before the brace are skipped; JSON that starts with
// an array is not taken for a model.
TEST(DetectModelContainer, ByFirstBytes) {
    const struct {
        std::string bytes;
        ModelContainer expected;
    } rows[] = {
        {"glTF\x02", ModelContainer::Glb},
        {"b3dm", ModelContainer::B3dm},
        {"{\"asset\":{}}", ModelContainer::GltfJson},
        {"\xEF\xBB\xBF \r\n\t{", ModelContainer::GltfJson},
        {"i3dm", ModelContainer::Unknown},
        {"glT", ModelContainer::Unknown},
        {"", ModelContainer::Unknown},
        {"[1]", ModelContainer::Unknown},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DetectModelContainer(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size()),
                  row.expected)
            << row.bytes;
    }
}

// Every fixture made by the public tools converts into a well-formed tile and glb.
TEST(ConvertModel, FixturesBecomeWellFormedTilesAndGlbs) {
    for (const char* name : {"textured.glb", "alpha_mask.glb", "constant_color.glb", "interleaved.glb",
                             "no_byteoffset.glb"}) {
        std::vector<unsigned char> input;
        std::string error;
        ASSERT_TRUE(ReadWholeFile(FixturePath(name), input, error)) << error;
        ConvertedModel tile;
        ASSERT_TRUE(Convert(input, OutputContainer::B3dm, tile, error)) << name << ": " << error;
        Gltf1File gltf;
        EXPECT_TRUE(CheckTile(tile.m_bytes, gltf)) << name;
        // The section starts right after the header: 18 characters of JSON and two spaces make 20
        // bytes, which end at byte 48, a multiple of 8. The batch length is 0 for these models.
        EXPECT_EQ(std::string(tile.m_bytes.begin() + 28, tile.m_bytes.begin() + 48), "{\"BATCH_LENGTH\":0}  ")
            << name;

        ConvertedModel glb;
        ASSERT_TRUE(Convert(input, OutputContainer::Glb, glb, error)) << name << ": " << error;
        Gltf1File glbFile;
        ASSERT_TRUE(ReadGltf1Glb(glb.m_bytes.data(), glb.m_bytes.size(), glbFile, error)) << name << ": " << error;
        // Comparing with an empty list, rather than asking whether the list is empty, makes a
        // failure print each broken invariant.
        EXPECT_EQ(CheckGltf1Invariants(*glbFile.m_pDocument, glbFile.m_body.data(), glbFile.m_body.size(), true),
                  std::vector<std::string>())
            << name;
    }
}

TEST(ConvertModel, GltfWithExternalBuffersConvertsLikeTheGlb) {
    TemporaryFolder folder;
    const TestModel model = BuildTestModel({TestPrimitive()}, 1);
    // The same model as a .gltf whose buffer is a file in a subfolder.
    std::string json = model.m_strJson;
    // This has to match the text BuildTestModel writes character for character: if it is not
    // found, replace gets npos as its position and throws std::out_of_range.
    const std::string buffer = R"("buffers":[{"byteLength":)" + std::to_string(model.m_strBin.size()) + "}]";
    json.replace(json.find(buffer), buffer.size(),
                 R"("buffers":[{"byteLength":)" + std::to_string(model.m_strBin.size()) + R"(,"uri":"data/m.bin"}])");
    folder.Write("m.gltf", json);
    folder.Write("data/m.bin", model.m_strBin);

    ModelConversion options;
    options.m_output = OutputContainer::Glb;
    ConvertedModel fromGltf;
    std::string error;
    // The JSON is passed from memory; the folder is there for the reader to resolve the relative
    // uri data/m.bin against.
    ASSERT_TRUE(ConvertModel(reinterpret_cast<const unsigned char*>(json.data()), json.size(),
                             FolderResourceReader(folder.Path()), options, fromGltf, error))
        << error;
    ConvertedModel fromGlb;
    const std::vector<unsigned char> glb = GlbOf(model);
    // The same options serve both conversions, so a difference between the results can only come
    // from how the buffer was supplied.
    ASSERT_TRUE(ConvertModel(glb.data(), glb.size(), NoResourceReader(), options, fromGlb, error)) << error;
    Gltf1File a, b;
    ASSERT_TRUE(ReadGltf1Glb(fromGltf.m_bytes.data(), fromGltf.m_bytes.size(), a, error)) << error;
    ASSERT_TRUE(ReadGltf1Glb(fromGlb.m_bytes.data(), fromGlb.m_bytes.size(), b, error)) << error;
    // Equal bodies alone would not prove that the data is addressed alike, so the buffer views and
    // accessors are compared as well, as compact JSON text.
    EXPECT_EQ(a.m_body, b.m_body);
    EXPECT_EQ(a.m_pDocument->Find("bufferViews")->ValueObj()->CreateJson(false).Bytes(),
              b.m_pDocument->Find("bufferViews")->ValueObj()->CreateJson(false).Bytes());
    EXPECT_EQ(a.m_pDocument->Find("accessors")->ValueObj()->CreateJson(false).Bytes(),
              b.m_pDocument->Find("accessors")->ValueObj()->CreateJson(false).Bytes());
}

// The bytes handed over once the JSON is parsed are exactly the input's JSON, so that a caller
// letting them go keeps every other byte: the body and a tile's tables.
TEST(ConvertModel, HandsOverTheInputBytesThatHeldTheJson) {
    const TestModel model = BuildTestModel({TestPrimitive()}, 1);
    const std::vector<unsigned char> glb = GlbOf(model);
    const std::vector<unsigned char> tile = BuildB3dm(28, R"({"BATCH_LENGTH":0})", "", "", "", glb);
    // The .gltf names its buffer as a file beside it.
    TemporaryFolder folder;
    std::string json = model.m_strJson;
    const std::string buffer = R"("buffers":[{"byteLength":)" + std::to_string(model.m_strBin.size()) + "}]";
    json.replace(json.find(buffer), buffer.size(),
                 R"("buffers":[{"byteLength":)" + std::to_string(model.m_strBin.size()) + R"(,"uri":"m.bin"}])");
    folder.Write("m.bin", model.m_strBin);
    const std::vector<unsigned char> gltf(json.begin(), json.end());
    const ResourceReader none = NoResourceReader();
    const ResourceReader files = FolderResourceReader(folder.Path());
    const struct {
        const char* name;
        const std::vector<unsigned char>& input;
        size_t glbAt;  // where the glb starts; SIZE_MAX for a .gltf, whose JSON is the input
        // The glb is the last thing in the tile, so its start is found by counting back from the
        // end.
        const ResourceReader& reader;
    } rows[] = {{"glb", glb, 0, none}, {"b3dm", tile, tile.size() - glb.size(), none}, {"gltf", gltf, SIZE_MAX, files}};
    for (const auto& row : rows) {
        // For a .gltf the whole input is JSON, so these starting values stay as they are; the two
        // binary containers replace them below.
        const unsigned char* expected = row.input.data();
        uint64_t expectedLength = row.input.size();
        std::string error;
        if (row.glbAt != SIZE_MAX) {
            // Reading the glb separately gives the JSON chunk's place inside the input itself,
            // independent of what the conversion reports.
            Glb2Content content;
            ASSERT_TRUE(ReadGlb2(row.input.data() + row.glbAt, row.input.size() - row.glbAt, content, error)) << error;
            expected = reinterpret_cast<const unsigned char*>(content.m_pJson);
            expectedLength = content.m_nJsonLength;
        }
        ModelConversion options;
        options.m_output = OutputContainer::Glb;
        // Collecting the calls in a list lets the test tell one call from none or several.
        std::vector<std::pair<const unsigned char*, size_t>> handed;
        options.m_jsonRead = [&](const unsigned char* bytes, size_t length) { handed.emplace_back(bytes, length); };
        ConvertedModel result;
        ASSERT_TRUE(ConvertModel(row.input.data(), row.input.size(), row.reader, options, result, error))
            << row.name << ": " << error;
        ASSERT_EQ(handed.size(), 1u) << row.name;
        // Addresses are compared, not contents: handing over a copy of the JSON would fail, since
        // the caller could not let go of its own bytes on that basis.
        EXPECT_EQ(handed[0].first, expected) << row.name;
        EXPECT_EQ(handed[0].second, expectedLength) << row.name;
    }
}

TEST(ConvertModel, LegacyTilesComeOutInTheCurrentLayout) {
    const std::vector<unsigned char> glb = GlbOf(BuildTestModel({TestPrimitive()}, 1));
    const std::string batchJson = R"({"name":["x","y","z"]})";
    for (int layout : {20, 24}) {
        // The feature table arguments stay empty here; the count of 3, one for each name in the
        // batch table, goes in as the last argument and has to turn up as BATCH_LENGTH in the new
        // feature table.
        const std::vector<unsigned char> legacy = BuildB3dm(layout, "", "", batchJson, "", glb, 3);
        ConvertedModel tile;
        std::string error;
        ASSERT_TRUE(Convert(legacy, OutputContainer::B3dm, tile, error)) << layout << ": " << error;
        Gltf1File gltf;
        EXPECT_TRUE(CheckTile(tile.m_bytes, gltf)) << layout;
        B3dmContent content;
        ASSERT_TRUE(ReadB3dm(tile.m_bytes.data(), tile.m_bytes.size(), content, error)) << error;
        EXPECT_EQ(content.m_layout, B3dmHeaderLayout::Current);
        // The text is compared without padding although the file has some: 28 + 18 = 46 is not a
        // multiple of 8, so ReadB3dm has to drop the trailing spaces.
        EXPECT_EQ(content.m_tables.m_strFeatureTableJson, "{\"BATCH_LENGTH\":3}");
        EXPECT_EQ(content.m_tables.m_strBatchTableJson, batchJson);
    }
}

TEST(ConvertModel, RefusesWhatItCannotConvert) {
    const std::vector<unsigned char> glb = GlbOf(BuildTestModel({TestPrimitive()}, 1));
    std::vector<unsigned char> glb1 = glb;
    // Byte 4 is the low byte of the little-endian version field, so this turns version 2 into
    // version 1 and leaves the rest of the file as it was.
    glb1[4] = 1;
    std::vector<unsigned char> samplesTile;
    std::string error;
    const std::string sample = SamplePath("Axes-glTF1-y-up.b3dm");
    const struct {
        const char* name;
        std::vector<unsigned char> input;
        std::string message;
    } rows[] = {
        {"Unknown", {'p', 'n', 't', 's', 1, 0, 0, 0},
         "not a model this tool reads: expected binary glTF (.glb), glTF JSON (.gltf) or b3dm"},
        {"Glb1", glb1, "the model is glTF 1.0 already"},
        {"B3dmWithGlb1", BuildB3dm(28, "{}      ", "", "", "", glb1), "the tile holds glTF 1.0 already"},
        {"B3dmWithBrokenGlb", BuildB3dm(28, "{}      ", "", "", "", {'g', 'l', 'T', 'F', 2, 0, 0, 0, 99, 0, 0, 0}),
         "the tile's binary glTF: binary glTF header declares 99 bytes but the file has 12"},
    };
    // The error string is shared by the rows, so an exact match also shows that each failure
    // replaces the previous message instead of adding to it.
    for (const auto& row : rows) {
        ConvertedModel result;
        // A marker set beforehand shows that a refused conversion leaves the caller's result
        // untouched.
        result.m_strIndentedJson = "kept";
        EXPECT_FALSE(Convert(row.input, OutputContainer::B3dm, result, error)) << row.name;
        EXPECT_EQ(error, row.message) << row.name;
        EXPECT_EQ(result.m_strIndentedJson, "kept");
        EXPECT_TRUE(result.m_bytes.empty());
    }
    // The sample tile is optional: with an empty path this part is skipped and the test still
    // passes on the rows above.
    if (!sample.empty()) {
        ASSERT_TRUE(ReadWholeFile(sample, samplesTile, error)) << error;
        ConvertedModel result;
        EXPECT_FALSE(Convert(samplesTile, OutputContainer::B3dm, result, error));
        EXPECT_EQ(error, "the tile holds glTF 1.0 already");
    }
}

// The new extension follows the output container, not the input's name. A dot in a folder name or
// at the start of a file name does not begin an extension, so dir.v2/model and .hidden keep their
// whole names.
TEST(DefaultOutputPath, PutsGltf1BeforeTheExtension) {
    const struct {
        const char* input;
        OutputContainer container;
        const char* expected;
    } rows[] = {
        {"model.glb", OutputContainer::Glb, "model.gltf1.glb"},
        {"a/tile.b3dm", OutputContainer::B3dm, "a/tile.gltf1.b3dm"},
        {"model.gltf", OutputContainer::Glb, "model.gltf1.glb"},
        {"model.glb", OutputContainer::B3dm, "model.gltf1.b3dm"},
        {"dir.v2/model", OutputContainer::Glb, "dir.v2/model.gltf1.glb"},
        {".hidden", OutputContainer::Glb, ".hidden.gltf1.glb"},
    };
    for (const auto& row : rows) EXPECT_EQ(DefaultOutputPath(row.input, row.container), row.expected) << row.input;
}

// Gives each test its own folder holding model.glb, and a command with only the input set, so that
// output path, format and prefix start from their defaults. The bytes are kept in m_glb for
// comparing with the file later.
class ModelFile : public testing::Test {
protected:
    void SetUp() override {
        m_glb = GlbOf(BuildTestModel({TestPrimitive()}, 1));
        m_folder.Write("model.glb", m_glb);
        m_command.m_strInput = m_folder / "model.glb";
    }
    TemporaryFolder m_folder;
    std::vector<unsigned char> m_glb;
    ModelFileCommand m_command;
};

TEST_F(ModelFile, WritesBesideTheInputAndRefusesToReplaceWithoutForce) {
    std::string error;
    ASSERT_TRUE(RunModelFile(m_command, error)) << error;
    const std::string first = m_folder.Read("model.gltf1.glb");
    EXPECT_EQ(first.substr(0, 4), "glTF");
    // Different content in the output's place lets the test tell a refused write from one that
    // produced the same file again.
    m_folder.Write("model.gltf1.glb", std::string("old"));
    EXPECT_FALSE(RunModelFile(m_command, error));
    EXPECT_EQ(error, m_folder / "model.gltf1.glb" + " exists already (pass -f/--force to replace it)");
    EXPECT_EQ(m_folder.Read("model.gltf1.glb"), "old");
    m_command.m_bForce = true;
    ASSERT_TRUE(RunModelFile(m_command, error)) << error;
    // Equality with the first run also shows that converting the same input twice gives the same
    // bytes.
    EXPECT_EQ(m_folder.Read("model.gltf1.glb"), first);
    // The default prefix is the output file's name.
    Gltf1File gltf;
    const std::vector<unsigned char> bytes(first.begin(), first.end());
    ASSERT_TRUE(ReadGltf1Glb(bytes.data(), bytes.size(), gltf, error)) << error;
    CMyJsonValue* primitives = nullptr;
    ASSERT_TRUE(gltf.m_pDocument->ValueEx("meshes\\0\\primitives", primitives, false));
    // Material ids are digests made from the prefix and the old name, here "0", so the id reveals
    // which prefix the command used.
    EXPECT_EQ(StringAt(*primitives->ValueArrItem(0)->ValueObj(), "material"),
              MakeDigestId(CString("model.gltf1.glb"), CString("0")).Bytes());
}

// A model whose JSON takes several blocks: the file written from the pieces is the file the
// library joins into one block.
TEST_F(ModelFile, WritesTheHeadInBlocksAsTheJoinedFile) {
    for (const OutputContainer container : {OutputContainer::Glb, OutputContainer::B3dm}) {
        const bool b3dm = container == OutputContainer::B3dm;
        const std::vector<unsigned char> glb = GlbOf(BuildTestModel(std::vector<TestPrimitive>(8000), 4));
        m_folder.Write("many.glb", glb);
        m_command.m_strInput = m_folder / "many.glb";
        // The extension picks the container, as no format is set. Each pass writes to a new name
        // and therefore needs no force.
        m_command.m_strOutput = m_folder / (b3dm ? "many.b3dm" : "many.gltf1.glb");
        std::string error;
        ASSERT_TRUE(RunModelFile(m_command, error)) << error;
        ModelConversion options;
        // The prefix goes into the generated ids, so the library call has to be given the output
        // file's name, the command's default, or the two files would differ.
        options.m_strPrefix = b3dm ? "many.b3dm" : "many.gltf1.glb";
        options.m_output = container;
        ConvertedModel joined;
        ASSERT_TRUE(ConvertModel(glb.data(), glb.size(), FolderResourceReader(m_folder.Path()), options, joined, error))
            << error;
        ASSERT_GT(joined.m_bytes.size(), size_t(3) << 20);  // several blocks of JSON
        // A plain == inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
        EXPECT_TRUE(m_folder.Read(b3dm ? "many.b3dm" : "many.gltf1.glb") ==
                    std::string(joined.m_bytes.begin(), joined.m_bytes.end()));
    }
}

TEST_F(ModelFile, NeverOverwritesTheInputUnlessInPlace) {
    std::string error;
    // The path is spelled differently but leads to the input, so comparing strings would not be
    // enough. Force is set as well, to show that it covers other existing files but not the input.
    m_command.m_strOutput = m_folder / "./model.glb";
    m_command.m_bForce = true;
    EXPECT_FALSE(RunModelFile(m_command, error));
    EXPECT_EQ(error, "refusing to overwrite the input " + (m_folder / "model.glb") + " (pass --in-place to replace it)");
    EXPECT_EQ(m_folder.Read("model.glb"), std::string(m_glb.begin(), m_glb.end()));
    // A hard link is the same file under another name.
    std::filesystem::create_hard_link(m_folder / "model.glb", m_folder / "link.glb");
    m_command.m_strOutput = m_folder / "link.glb";
    EXPECT_FALSE(RunModelFile(m_command, error));
    EXPECT_EQ(error, "refusing to overwrite the input " + (m_folder / "model.glb") + " (pass --in-place to replace it)");
    m_command.m_strOutput = m_folder / "model.glb";
    m_command.m_bInPlace = true;
    ASSERT_TRUE(RunModelFile(m_command, error)) << error;
    // Byte 4 is again the low byte of the version, which was 2 in the input.
    EXPECT_EQ(m_folder.Read("model.glb").substr(4, 1), std::string(1, '\x01'));  // glTF 1.0 now
}

TEST_F(ModelFile, FormatFromExtensionOrOptionAndJsonFile) {
    std::string error;
    // The extension .bin names no container, so the run fails until the format is given
    // explicitly; the same output path then works.
    m_command.m_strOutput = m_folder / "out.bin";
    EXPECT_FALSE(RunModelFile(m_command, error));
    EXPECT_EQ(error, "cannot tell the output format from " + (m_folder / "out.bin") +
                         " (use a .glb or .b3dm name, or --format glb|b3dm)");
    m_command.m_strFormat = "b3dm";
    m_command.m_strJsonOutput = m_folder / "out.json";
    ASSERT_TRUE(RunModelFile(m_command, error)) << error;
    EXPECT_EQ(m_folder.Read("out.bin").substr(0, 4), "b3dm");
    const std::string json = m_folder.Read("out.json");
    // The separate JSON file is the indented form, with a line break and a tab after the opening
    // brace.
    EXPECT_EQ(json.substr(0, 3), "{\n\t");
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(json.c_str()));
    EXPECT_EQ(StringAt(document, "asset\\version"), "1.0");
    // With the format cleared, only the upper-case extension is left to tell the container, and
    // the error expected is the one about the shared path. Neither path has been written yet, so
    // the clash has to be noticed without an existing file.
    m_command.m_strOutput = m_folder / "tile.B3DM";
    m_command.m_strFormat.clear();
    m_command.m_strJsonOutput = m_folder / "tile.B3DM";
    EXPECT_FALSE(RunModelFile(m_command, error));
    EXPECT_EQ(error, "the JSON file and the output are the same file: " + (m_folder / "tile.B3DM"));
}

}  // namespace
