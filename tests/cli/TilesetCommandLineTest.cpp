// The built program on tilesets: exit status, messages, the options that belong to one mode.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestModels.h"

namespace {

// The build passes GLTF2TO1_BINARY_DIR as a string literal, which joins with the literal beside it
// into one path.
const char kProgram[] = GLTF2TO1_BINARY_DIR "/cli/gltf2to1";

// Each test gets its own folder with a one-tile tileset under set/ and a lone model.glb beside it.
// Run leaves the text of the last run in m_stderr.
class TilesetCommandLine : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built (target gltf2to1_cli)";
        m_folder.Write("set/tiles/a.glb", GlbOf(BuildTestModel({TestPrimitive()}, 1)));
        m_folder.Write("set/tileset.json",
                       std::string(R"({"asset":{"version":"1.0"},"geometricError":1,"root":{"geometricError":1,)"
                                   R"("content":{"uri":"tiles/a.glb"}}})"));
        m_folder.Write("model.glb", GlbOf(BuildTestModel({TestPrimitive()}, 1)));
    }

    int Run(const std::string& arguments) {
        // std::system hands this line to a shell, which does the redirection. The ">" empties the
        // file first, so text of an earlier run in the same test is gone.
        const std::string command = std::string(kProgram) + " " + arguments + " 2>" + (m_folder / "stderr");
        const int status = std::system(command.c_str());
        m_stderr = m_folder.Read("stderr");
        // std::system returns a wait status, not the exit code itself. -1 is no possible exit
        // code, so a run that did not end by exiting matches none of the expected ones.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TemporaryFolder m_folder;
    std::string m_stderr;
};

TEST_F(TilesetCommandLine, FolderInputConvertsAndSummarises) {
    EXPECT_EQ(Run(m_folder / "set" + " -o " + (m_folder / "out") + " -j 2"), 0) << m_stderr;
    EXPECT_EQ(m_folder.Read("out/tiles/a.b3dm").substr(0, 4), "b3dm");
    EXPECT_NE(m_folder.Read("out/tileset.json").find("\"tiles/a.b3dm\""), std::string::npos);
    // rfind from position 0 can match at the start alone, so 0 means the text begins this way.
    // What follows the last "; " is not compared.
    EXPECT_EQ(m_stderr.rfind("gltf2to1: converted 1 tile, copied 0 files, wrote 1 tileset, 0 failed; ", 0), 0u)
        << m_stderr;
    // Quiet and again: nothing on stderr, the outputs exist now.
    EXPECT_EQ(Run(m_folder / "set/tileset.json" + " -o " + (m_folder / "out") + " -q -f"), 0);
    EXPECT_EQ(m_stderr, "");
}

TEST_F(TilesetCommandLine, FailedTileGivesExitStatusOne) {
    // The length is given because the zero bytes would end a plain C string. Eight bytes hold the
    // magic and the version, less than the 12-byte header.
    m_folder.Write("set/tiles/a.glb", std::string("glTF\x02\x00\x00\x00", 8));
    EXPECT_EQ(Run(m_folder / "set" + " -o " + (m_folder / "out") + " -q"), 1);
    EXPECT_EQ(m_stderr, "");
    EXPECT_NE(m_folder.Read("out/gltf2to1-report.json").find("\"path\": \"tiles/a.glb\""), std::string::npos)
        << m_folder.Read("out/gltf2to1-report.json");
}

// Usage errors the tool finds itself exit with CLI11's codes, as those CLI11 finds do.
TEST_F(TilesetCommandLine, OptionsOfTheOtherModeAreRefused) {
    // An empty message means that stderr is not compared. In CLI11's numbering 105 is a failed
    // validation, 106 a missing requirement, 108 an excluded option and 109 an unexpected
    // argument.
    const struct {
        std::string arguments;
        int status;
        std::string message;
    } rows[] = {
        {m_folder / "set" + " -o " + (m_folder / "out") + " --json " + (m_folder / "x.json"), 108,
         "--json applies to a single model, not to a tileset"},
        {m_folder / "set" + " -o " + (m_folder / "out") + " --format glb", 108,
         "--format applies to a single model, not to a tileset"},
        {m_folder / "model.glb" + " --shard 0/2", 108, "--shard applies to a tileset, not to a single model"},
        {m_folder / "set" + " -o " + (m_folder / "out") + " --shard 3/2", 105,
         "--shard takes I/N with 0 <= I < N <= 4294967295 (for example 0/4), not \"3/2\""},
        {m_folder / "set", 106, "a tileset needs an output folder: -o OUT_DIR"},
        {m_folder / "set" + " --bogus", 109, ""},  // CLI11's own, for comparison
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Run(row.arguments), row.status) << row.arguments;
        if (!row.message.empty()) {
            EXPECT_EQ(m_stderr, "gltf2to1: " + row.message + "\n") << row.arguments;
        }
    }
    // The refusals come before the output folder is made.
    EXPECT_FALSE(std::filesystem::exists(m_folder / "out"));
}

TEST_F(TilesetCommandLine, ModelWithoutOutputGoesBesideIt) {
    EXPECT_EQ(Run(m_folder / "model.glb" + " --format b3dm"), 0) << m_stderr;
    EXPECT_EQ(m_folder.Read("model.gltf1.b3dm").substr(0, 4), "b3dm");
    // The same command again: the first run's output now stands in the way, which is a failed run
    // (1) and not a usage error with a CLI11 code.
    EXPECT_EQ(Run(m_folder / "model.glb" + " --format b3dm"), 1);
    EXPECT_EQ(m_stderr, "gltf2to1: " + (m_folder / "model.gltf1.b3dm") + " exists already (pass -f/--force to replace it)\n");
}

}  // namespace
