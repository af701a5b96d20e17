// The built program on a tileset made of the public-tool fixtures of tests/data/cli: a tile
// with feature and batch tables, a legacy tile, a glb content in an external tileset, a
// broken tile and a content URI that tries to leave the root.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestModels.h"
#include "tiles/Tiles.h"

namespace {

const char kProgram[] = GLTF2TO1_BINARY_DIR "/cli/gltf2to1";

std::string Fixture(const char* name) {
    std::ifstream file(FixturePath((std::string("cli/") + name).c_str()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Tile(const std::string& uri) {
    return R"({"boundingVolume":{"sphere":[0,0,0,10]},"geometricError":0,"content":{"uri":")" + uri + R"("}})";
}

TEST(TilesetFixture, ConvertsTheGoodTilesAndReportsTheRest) {
    ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built (target gltf2to1_cli)";
    TemporaryFolder folder;
    folder.Write("set/tiles/tables.b3dm", Fixture("tables.b3dm"));
    folder.Write("set/tiles/legacy.b3dm", Fixture("legacy24.b3dm"));
    folder.Write("set/tiles/broken.b3dm", Fixture("tables.b3dm").substr(0, 700));
    folder.Write("set/more/batch_ids.glb", Fixture("batch_ids.glb"));
    folder.Write("set/more/notes.txt", std::string("copied as it is"));
    folder.Write("escaped.b3dm", Fixture("tables.b3dm"));
    folder.Write("set/more/tileset.json", R"({"asset":{"version":"1.0"},"geometricError":4,"root":{"geometricError":4,)"
                                          R"("children":[)" + Tile("batch_ids.glb") + "," + Tile("../../escaped.b3dm") +
                                              "]}}");
    folder.Write("set/tileset.json", R"({"asset":{"version":"1.0"},"geometricError":8,"root":{"geometricError":8,)"
                                     R"("children":[)" + Tile("tiles/tables.b3dm") + "," + Tile("tiles/legacy.b3dm") +
                                         "," + Tile("tiles/broken.b3dm") + "," + Tile("more/tileset.json") + "]}}");

    const std::string command =
        std::string(kProgram) + " " + (folder / "set") + " -o " + (folder / "out") + " -j 3 2>" + (folder / "stderr");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << folder.Read("stderr");
    const std::string messages = folder.Read("stderr");
    EXPECT_NE(messages.find("gltf2to1: failed: tiles/broken.b3dm: "), std::string::npos) << messages;
    EXPECT_NE(messages.find("converted 3 tiles, copied 1 file, wrote 2 tilesets, 2 failed"), std::string::npos)
        << messages;

    // The good tiles are complete, with their tables; the glb became a tile of 4 features.
    std::string error;
    for (const char* name : {"tiles/tables.b3dm", "tiles/legacy.b3dm", "more/batch_ids.b3dm"}) {
        const std::string text = folder.Read(std::string("out/") + name);
        const std::vector<unsigned char> bytes(text.begin(), text.end());
        B3dmContent content;
        ASSERT_TRUE(ReadB3dm(bytes.data(), bytes.size(), content, error)) << name << ": " << error;
        ASSERT_GE(content.m_nGlbLength, 8u) << name;
        EXPECT_EQ(content.m_pGlb[4], 1) << name << ": glTF 1.0 inside";
    }
    const std::string tablesIn = Fixture("tables.b3dm");
    const std::string tablesOut = folder.Read("out/tiles/tables.b3dm");
    const std::vector<unsigned char> in(tablesIn.begin(), tablesIn.end()), out(tablesOut.begin(), tablesOut.end());
    B3dmContent before, after;
    ASSERT_TRUE(ReadB3dm(in.data(), in.size(), before, error)) << error;
    ASSERT_TRUE(ReadB3dm(out.data(), out.size(), after, error)) << error;
    EXPECT_EQ(after.m_tables.m_strFeatureTableJson, R"({"BATCH_LENGTH":2})");  // the centre is in the glTF
    EXPECT_EQ(after.m_tables.m_featureTableBinary, before.m_tables.m_featureTableBinary);
    EXPECT_EQ(after.m_tables.m_strBatchTableJson, before.m_tables.m_strBatchTableJson);
    EXPECT_EQ(after.m_tables.m_batchTableBinary, before.m_tables.m_batchTableBinary);
    const std::string glbTile = folder.Read("out/more/batch_ids.b3dm");
    EXPECT_NE(glbTile.find("{\"BATCH_LENGTH\":4}"), std::string::npos);
    EXPECT_EQ(folder.Read("out/more/notes.txt"), "copied as it is");
    // The tile that failed is copied as it is: the tileset names it.
    EXPECT_EQ(folder.Read("out/tiles/broken.b3dm"), folder.Read("set/tiles/broken.b3dm"));
    EXPECT_FALSE(std::filesystem::exists(folder / "out/more/batch_ids.glb"));

    // The external tileset names the new tile and keeps the refused URI as it was.
    const std::string external = folder.Read("out/more/tileset.json");
    EXPECT_NE(external.find("\"batch_ids.b3dm\""), std::string::npos) << external;
    EXPECT_NE(external.find("\"../../escaped.b3dm\""), std::string::npos) << external;

    // The report lists both failures with their messages.
    const std::string report = folder.Read("out/gltf2to1-report.json");
    EXPECT_NE(report.find("\"path\": \"tiles/broken.b3dm\""), std::string::npos) << report;
    EXPECT_NE(report.find("refused URI \\\"../../escaped.b3dm\\\": it leads outside the tileset root"),
              std::string::npos)
        << report;
}

}  // namespace
