// The built program against what a hostile folder, a second run or a kill can do to its files:
// links, FIFOs, names taken meanwhile, in-place runs, leftovers, low memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestModels.h"
#include "cli/FileIO.h"
#include "json/Lookup.h"
#include "json/MyJson.h"
#include "tiles/Tiles.h"

namespace {

namespace fs = std::filesystem;

const char kProgram[] = GLTF2TO1_BINARY_DIR "/cli/gltf2to1";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A tileset whose root tile has one child per content URI.
std::string TilesetNaming(const std::vector<std::string>& uris) {
    std::string children;
    for (const std::string& uri : uris) {
        if (!children.empty()) children += ",";
        children += R"({"geometricError":0,"content":{"uri":")" + uri + R"("}})";
    }
    return R"({"asset":{"version":"1.0"},"geometricError":1,"root":{"geometricError":1,"children":[)" + children + "]}}";
}

// The content URIs a tileset file names.
std::vector<std::string> ContentUris(const std::string& text) {
    std::vector<std::string> uris;
    CMyJsonObj document;
    CMyJsonValue* root = document.Load(text.c_str()) ? document.Find("root") : nullptr;
    if (root == nullptr || root->ValueObj() == nullptr) return {"<no tileset>"};
    std::vector<CMyJsonObj*> pending{root->ValueObj()};
    while (!pending.empty()) {
        CMyJsonObj* tile = pending.back();
        pending.pop_back();
        if (tile == nullptr) continue;
        CMyJsonValue* content = tile->Find("content");
        CMyJsonValue* uri = content != nullptr && content->ValueObj() != nullptr ? content->ValueObj()->Find("uri") : nullptr;
        if (uri != nullptr && uri->IsStr()) uris.push_back(std::string(uri->ValueStr(), uri->ValueStrLength()));
        CMyJsonValue* children = tile->Find("children");
        for (int i = children != nullptr ? children->ValueArrLength() - 1 : -1; i >= 0; --i)
            pending.push_back(children->ValueArrItem(i)->ValueObj());
    }
    return uris;
}

bool IsConvertedTile(const std::string& bytes) {
    B3dmContent tile;
    std::string error;
    return ReadB3dm(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), tile, error) &&
           tile.m_nGlbLength >= 8 && Uint32At(std::vector<unsigned char>(tile.m_pGlb, tile.m_pGlb + 8), 4) == 1;
}

class FileSafety : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is not built (target gltf2to1_cli)";
        m_glb = GlbOf(BuildTestModel({TestPrimitive()}, 1));
    }

    // Runs the program through the shell, `prefix` before it (a "cd", a "ulimit").
    int Run(const std::string& arguments, const std::string& prefix = "") {
        const std::string command =
            prefix + " " + kProgram + " " + arguments + " 2>" + (m_folder / "stderr") + " </dev/null";
        const int status = std::system(command.c_str());
        m_stderr = m_folder.Read("stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }

    // Every content a tileset file of `folder` names exists beside it (external tilesets too).
    void ExpectNamedFilesExist(const std::string& tileset) const {
        const std::string text = m_folder.Read(tileset);
        ASSERT_NE(text, "<missing>") << tileset;
        const fs::path folder = fs::path(m_folder / tileset).parent_path();
        for (const std::string& uri : ContentUris(text)) {
            EXPECT_TRUE(fs::is_regular_file(folder / uri)) << tileset << " names " << uri << " that does not exist";
        }
    }

    TemporaryFolder m_folder;
    std::string m_stderr;
    std::vector<unsigned char> m_glb;
};

// The report never takes the name of a file of the run: an external tileset, a copied file,
// or in place the input's own file of that name.
TEST_F(FileSafety, ReportTakesANameNoFileOfTheRunHas) {
    const std::string external = TilesetNaming({"b.glb"});
    m_folder.Write("set/gltf2to1-report.json", external);
    m_folder.Write("set/b.glb", m_glb);
    m_folder.Write("set/gltf2to1-report-2.json", std::string("a user's file"));
    m_folder.Write("set/tileset.json", TilesetNaming({"gltf2to1-report.json"}));
    ASSERT_EQ(Run(m_folder / "set -o " + (m_folder / "out") + " -q"), 0) << m_stderr;
    EXPECT_NE(m_folder.Read("out/gltf2to1-report.json").find("\"b.b3dm\""), std::string::npos);
    EXPECT_EQ(m_folder.Read("out/gltf2to1-report-2.json"), "a user's file");
    EXPECT_NE(m_folder.Read("out/gltf2to1-report-3.json").find("\"failures\""), std::string::npos);
    ExpectNamedFilesExist("out/gltf2to1-report.json");
    // The report command finds the run's report under its numbered name, not the tileset copy.
    ASSERT_EQ(Run("report " + (m_folder / "out") + " --report-format json >" + (m_folder / "merged.json")), 0)
        << m_stderr;
    CMyJsonObj merged;
    const std::string mergedText = m_folder.Read("merged.json");
    ASSERT_TRUE(merged.Load(mergedText.data(), mergedText.size())) << mergedText;
    ASSERT_NE(MemberNumber(merged, "converted"), nullptr) << mergedText;
    EXPECT_EQ(MemberNumber(merged, "converted")->ValueNumber(), 1) << mergedText;

    // In place the input's files stay what they were.
    ASSERT_EQ(Run(m_folder / "set -o " + (m_folder / "set") + " --in-place -q"), 0) << m_stderr;
    EXPECT_EQ(m_folder.Read("set/gltf2to1-report-2.json"), "a user's file");
    EXPECT_NE(m_folder.Read("set/gltf2to1-report.json").find("\"root\""), std::string::npos);
    EXPECT_NE(m_folder.Read("set/gltf2to1-report-3.json").find("\"failures\""), std::string::npos);

    // The report is one of the outputs checked before the run: it is not replaced without -f.
    m_folder.Write("set2/tileset.json", TilesetNaming({"b.glb"}));
    m_folder.Write("set2/b.glb", m_glb);
    m_folder.Write("out2/gltf2to1-report.json", std::string("mine"));
    EXPECT_EQ(Run(m_folder / "set2 -o " + (m_folder / "out2") + " -q"), 1);
    EXPECT_EQ(m_stderr, "gltf2to1: 1 output file exists already: " + (m_folder / "out2/gltf2to1-report.json") +
                            " (pass -f/--force to replace it)\n");
    EXPECT_EQ(m_folder.Read("out2/gltf2to1-report.json"), "mine");
}

// A tileset written by the run names only files that exist, and in place still names the glb
// of every tile that was not converted, so that a later run can convert it.
struct PartialRunRow {
    std::string name;
    std::string options;
    bool inPlace;
    std::vector<std::string> expectedUris;  // of the written tileset, in document order
};

class PartialRuns : public FileSafety, public testing::WithParamInterface<PartialRunRow> {};

TEST_P(PartialRuns, TilesetNamesOnlyWrittenFiles) {
    const PartialRunRow& row = GetParam();
    m_folder.Write("set/a.glb", m_glb);
    m_folder.Write("set/b.glb", m_glb);
    m_folder.Write("set/c.glb", std::string("glTF\x02\x00\x00\x00", 8));  // fails to convert
    m_folder.Write("set/tileset.json", TilesetNaming({"a.glb", "b.glb", "c.glb"}));
    const std::string out = row.inPlace ? "set" : "out";
    const int status = Run(m_folder / "set -o " + (m_folder / out) + " -q " + row.options +
                           (row.inPlace ? " --in-place" : ""));
    EXPECT_EQ(status, row.options.find("tileset-only") != std::string::npos ? 0 : 1) << m_stderr;
    ExpectNamedFilesExist(out + "/tileset.json");
    std::vector<std::string> uris = ContentUris(m_folder.Read(out + "/tileset.json"));
    std::sort(uris.begin(), uris.end());
    EXPECT_EQ(uris, row.expectedUris);
    // The glb that failed is never lost: in place it stays, elsewhere it is copied.
    EXPECT_EQ(m_folder.Read(out + "/c.glb"), std::string("glTF\x02\x00\x00\x00", 8));
}

INSTANTIATE_TEST_SUITE_P(Rows, PartialRuns, testing::ValuesIn(std::vector<PartialRunRow>{
    {"OneTileFails", "", false, {"a.b3dm", "b.b3dm", "c.glb"}},
    {"OneTileFailsInPlace", "", true, {"a.b3dm", "b.b3dm", "c.glb"}},
    // Shard 0 of 2 converts a.glb and c.glb (which fails); b.glb is another shard's.
    {"ShardInPlace", "--shard 0/2", true, {"a.b3dm", "b.glb", "c.glb"}},
    {"TilesetOnlyInPlace", "--tileset-only", true, {"a.glb", "b.glb", "c.glb"}},
}), [](const testing::TestParamInfo<PartialRunRow>& info) { return info.param.name; });

// In place, shards run one after another leave a tileset that names only files that exist;
// a whole run afterwards names a converted file for every tile.
TEST_F(FileSafety, InPlaceShardsLeaveATilesetALaterRunCompletes) {
    m_folder.Write("set/a.glb", m_glb);
    m_folder.Write("set/b.glb", m_glb);
    m_folder.Write("set/tileset.json", TilesetNaming({"a.glb", "b.glb"}));
    const std::string args = m_folder / "set -o " + (m_folder / "set") + " --in-place -q ";
    ASSERT_EQ(Run(args + "--shard 1/2"), 0) << m_stderr;
    EXPECT_EQ(ContentUris(m_folder.Read("set/tileset.json")), (std::vector<std::string>{"a.glb", "b.glb"}));
    EXPECT_TRUE(IsConvertedTile(m_folder.Read("set/b.b3dm")));
    ASSERT_EQ(Run(args + "--shard 0/2"), 0) << m_stderr;
    // b.b3dm stood there when this run planned: b.glb would have had another name, which
    // this shard did not write, so the tileset keeps naming b.glb.
    EXPECT_EQ(ContentUris(m_folder.Read("set/tileset.json")), (std::vector<std::string>{"a.b3dm", "b.glb"}));
    ExpectNamedFilesExist("set/tileset.json");
    ASSERT_EQ(Run(args), 0) << m_stderr;
    EXPECT_EQ(ContentUris(m_folder.Read("set/tileset.json")), (std::vector<std::string>{"a.b3dm", "b.glb.b3dm"}));
    ExpectNamedFilesExist("set/tileset.json");
}

// A folder link inside the root: a name reached through it is taken, and the contents reached
// through it are written under the names their URIs give them.
TEST_F(FileSafety, FolderLinksInsideTheRootLoseNoTile) {
    const std::vector<unsigned char> b3dm = BuildB3dm(28, R"({"BATCH_LENGTH":0})", "", "", "", m_glb);
    m_folder.Write("set/real/a.b3dm", b3dm);
    m_folder.Write("set/real/a.glb", m_glb);
    m_folder.Write("set/real/p.pnts", std::string("pnts\x01\x00\x00\x00", 8));
    fs::create_directory_symlink("real", m_folder / "set/sub");
    m_folder.Write("set/tileset.json", TilesetNaming({"sub/a.glb", "real/a.b3dm", "sub/p.pnts"}));
    ASSERT_EQ(Run(m_folder / "set -o " + (m_folder / "out")), 0) << m_stderr;
    EXPECT_NE(m_stderr.find("converted 2 tiles"), std::string::npos) << m_stderr;
    EXPECT_TRUE(IsConvertedTile(m_folder.Read("out/sub/a.glb.b3dm")));
    EXPECT_TRUE(IsConvertedTile(m_folder.Read("out/real/a.b3dm")));
    EXPECT_EQ(m_folder.Read("out/sub/p.pnts"), m_folder.Read("set/real/p.pnts"));
    EXPECT_EQ(m_folder.Read("out/real/p.pnts"), m_folder.Read("set/real/p.pnts"));
    ExpectNamedFilesExist("out/tileset.json");

    // In place the link is in the output folder: nothing is written through it, the tile
    // behind it is reported, and the tileset keeps naming its glb.
    EXPECT_EQ(Run(m_folder / "set -o " + (m_folder / "set") + " --in-place -q"), 1);
    EXPECT_NE(m_folder.Read("set/gltf2to1-report.json").find("symbolic link"), std::string::npos)
        << m_folder.Read("set/gltf2to1-report.json");
    EXPECT_FALSE(fs::exists(m_folder / "set/real/a.glb.b3dm"));
    EXPECT_TRUE(IsConvertedTile(m_folder.Read("set/real/a.b3dm")));
    ExpectNamedFilesExist("set/tileset.json");
    EXPECT_EQ(ContentUris(m_folder.Read("set/tileset.json")),
              (std::vector<std::string>{"sub/a.glb", "real/a.b3dm", "sub/p.pnts"}));
}

// A link that leads nowhere still takes its name: the glb tile beside it gets another one.
TEST_F(FileSafety, LinkLeadingNowhereTakesItsName) {
    m_folder.Write("set/a.glb", m_glb);
    fs::create_symlink("missing.b3dm", m_folder / "set/a.b3dm");
    m_folder.Write("set/tileset.json", TilesetNaming({"a.glb"}));
    ASSERT_EQ(Run(m_folder / "set -o " + (m_folder / "out") + " -q"), 0) << m_stderr;
    EXPECT_TRUE(IsConvertedTile(m_folder.Read("out/a.glb.b3dm")));
    EXPECT_EQ(ContentUris(m_folder.Read("out/tileset.json")), (std::vector<std::string>{"a.glb.b3dm"}));
}

// Links already in the output folder are never written through, with -f neither.
TEST_F(FileSafety, LinksInTheOutputFolderAreNotFollowed) {
    m_folder.Write("set/sub/a.glb", m_glb);
    m_folder.Write("set/sub/notes.txt", std::string("notes"));
    m_folder.Write("set/tileset.json", TilesetNaming({"sub/a.glb"}));
    m_folder.Write("elsewhere/notes.txt", std::string("precious"));
    fs::create_directories(m_folder / "out");
    fs::create_directory_symlink(m_folder / "elsewhere", m_folder / "out/sub");
    EXPECT_EQ(Run(m_folder / "set -o " + (m_folder / "out") + " -f -q"), 1);
    EXPECT_EQ(m_folder.Read("elsewhere/notes.txt"), "precious");
    EXPECT_FALSE(fs::exists(m_folder / "elsewhere/a.b3dm"));
    const std::string report = m_folder.Read("out/gltf2to1-report.json");
    EXPECT_NE(report.find("refused to write into " + (m_folder / "out/sub") + ": it is a symbolic link"),
              std::string::npos) << report;
}

// Two spellings of one file, and the model's own buffers and images, are never both input and
// output, even with -f.
TEST_F(FileSafety, ModelOutputsNeverReplaceItsInputs) {
    const TestModel model = BuildTestModel({TestPrimitive()}, 1);
    CMyJsonObj document;
    ASSERT_TRUE(document.Load(model.m_strJson.c_str()));
    document.Find("buffers")->ValueArrItem(0)->ValueObj()->SetMember("uri", new CMyJsonValue("buf.bin"));
    CMyJsonObj images;
    ASSERT_TRUE(images.Load(R"({"list":[{"uri":"img.png"}]})"));
    document.SetMember("images", images.Find("list")->Clone());
    std::string gltf;
    document.CreateJson(false, gltf);
    m_folder.Write("m/model.gltf", gltf);
    m_folder.Write("m/buf.bin", model.m_strBin);
    m_folder.Write("m/img.png", std::string("\x89PNG\r\n\x1a\n", 8));
    m_folder.Write("m/model.glb", m_glb);
    const std::string cd = "cd " + (m_folder / "m") + " &&";
    const struct {
        std::string arguments;
        std::string message;
    } rows[] = {
        {"model.glb -o out.glb --json ./out.glb", "the JSON file and the output are the same file: out.glb"},
        {"model.glb -o ./x/../out.glb --json out.glb -f", "the JSON file and the output are the same file: ./x/../out.glb"},
        {"model.gltf -o buf.bin --format glb -f", "refusing to overwrite buf.bin: the model reads it (a buffer or an image)"},
        {"model.gltf --json buf.bin -f", "refusing to overwrite buf.bin: the model reads it (a buffer or an image)"},
        {"model.gltf -o img.png --format glb -f", "refusing to overwrite img.png: the model reads it (a buffer or an image)"},
        {"model.gltf -o ./model.gltf --format glb -f", "refusing to overwrite the input model.gltf (pass --in-place to replace it)"},
    };
    fs::create_directories(m_folder / "m/x");
    for (const auto& row : rows) {
        EXPECT_EQ(Run(row.arguments, cd), 1) << row.arguments;
        EXPECT_EQ(m_stderr, "gltf2to1: " + row.message + "\n") << row.arguments;
        EXPECT_FALSE(fs::exists(m_folder / "m/out.glb")) << row.arguments;
    }
    EXPECT_EQ(m_folder.Read("m/buf.bin"), model.m_strBin);
    EXPECT_EQ(m_folder.Read("m/img.png"), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(m_folder.Read("m/model.gltf"), gltf);
    // The same run with outputs of their own goes through.
    EXPECT_EQ(Run("model.gltf -o out.glb --json out.json", cd), 0) << m_stderr;
}

// Two runs into one empty folder: a file written by one is never replaced by the other, so
// every tile is converted by exactly one of them.
TEST_F(FileSafety, TwoRunsIntoOneFolderNeverReplaceEachOther) {
    // Enough tiles on one thread each that both runs plan before either has written much.
    std::vector<std::string> uris;
    for (int i = 0; i < 2000; ++i) {
        m_folder.Write("set/t" + std::to_string(i) + ".glb", m_glb);
        uris.push_back("t" + std::to_string(i) + ".glb");
    }
    m_folder.Write("set/tileset.json", TilesetNaming(uris));
    const std::string run = std::string(kProgram) + " " + (m_folder / "set") + " -o " + (m_folder / "out") + " -j 1 2>";
    const std::string both = "(" + run + (m_folder / "e1") + " & " + run + (m_folder / "e2") + " & wait)";
    ASSERT_EQ(std::system(both.c_str()), 0);
    uint64_t converted = 0;
    for (const char* name : {"e1", "e2"}) {
        const std::string text = m_folder.Read(name);
        const size_t at = text.find("converted ");
        if (at != std::string::npos) converted += std::stoull(text.substr(at + 10));
        // A run that lost a name says so, and that -f would replace it.
        if (text.find(" failed; ") != std::string::npos && text.find(" 0 failed; ") == std::string::npos) {
            EXPECT_NE(text.find("the file appeared while the tool ran"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(converted, 2000u) << m_folder.Read("e1") << m_folder.Read("e2");
}

// INPUT or a content that is a FIFO is refused at once, never waited on.
TEST_F(FileSafety, FifosAreRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo((m_folder / "in.glb").c_str(), 0600), 0);
    m_folder.Write("set/a.glb", m_glb);
    ASSERT_EQ(mkfifo((m_folder / "set/f.b3dm").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((m_folder / "set/g.bin").c_str(), 0600), 0);
    m_folder.Write("set/tileset.json", TilesetNaming({"a.glb", "f.b3dm"}));
    EXPECT_EQ(Run(m_folder / "in.glb -o " + (m_folder / "x.glb"), "timeout 20"), 1);
    EXPECT_EQ(m_stderr, "gltf2to1: cannot read " + (m_folder / "in.glb") + ": not a regular file\n");
    EXPECT_EQ(Run(m_folder / "set -o " + (m_folder / "out") + " -q", "timeout 20"), 1);
    EXPECT_NE(m_folder.Read("out/gltf2to1-report.json").find("f.b3dm: not a regular file"), std::string::npos)
        << m_folder.Read("out/gltf2to1-report.json");
    EXPECT_TRUE(IsConvertedTile(m_folder.Read("out/a.b3dm")));
    EXPECT_FALSE(fs::exists(m_folder / "out/g.bin"));
}

// Killed at any moment, a run leaves every output whole or absent; its temporary files are
// never copied as inputs and the next run into that folder removes them.
TEST_F(FileSafety, KilledRunsLeaveWholeFilesAndTheirTemporariesGo) {
    std::vector<std::string> uris;
    for (int i = 0; i < 200; ++i) {
        m_folder.Write("set/t" + std::to_string(i) + ".glb", m_glb);
        uris.push_back("t" + std::to_string(i) + ".glb");
    }
    m_folder.Write("set/big.bin", std::string(4 << 20, 'x'));
    m_folder.Write("set/tileset.json", TilesetNaming(uris));
    ASSERT_EQ(Run(m_folder / "set -o " + (m_folder / "out") + " -q"), 0) << m_stderr;
    for (const int delayMs : {0, 2, 5, 10, 20, 40, 80}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            const std::string input = m_folder / "set", output = m_folder / "out";
            execl(kProgram, kProgram, input.c_str(), "-o", output.c_str(), "-f", "-q", "-j", "4", nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Every tile there is whole: the old one or the new one, never a part.
        for (int i = 0; i < 200; ++i) {
            EXPECT_TRUE(IsConvertedTile(m_folder.Read("out/t" + std::to_string(i) + ".b3dm"))) << delayMs << " ms, t" << i;
        }
        EXPECT_EQ(fs::file_size(m_folder / "out/big.bin"), 4u << 20);
    }
    // Leftovers of a killed run, as they would be left, in the output and in an input.
    m_folder.Write("out/t1.b3dm.tmp-999999999-0badc0de", std::string("part"));
    m_folder.Write("set/t2.glb.tmp-999999999-0badc0de", std::string("part"));
    ASSERT_EQ(Run(m_folder / "set -o " + (m_folder / "out") + " -f -q"), 0) << m_stderr;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder / "out")) {
        pid_t pid = 0;
        EXPECT_FALSE(IsLeftoverTemporary(entry.path().filename().string(), pid)) << entry.path();
    }
}

// Input the rules allow: a texture in a sibling folder inside the root, names up to the
// system's limit, a root tileset.json that is a link.
TEST_F(FileSafety, LegalInputIsTaken) {
    // A tile whose image lies in a sibling folder.
    const std::vector<unsigned char> textured = [&] {
        std::vector<unsigned char> bytes;
        std::string error;
        EXPECT_TRUE(ReadWholeFile(FixturePath("textured.glb"), bytes, error)) << error;
        Glb2Content content;
        EXPECT_TRUE(ReadGlb2(bytes.data(), bytes.size(), content, error)) << error;
        CMyJsonObj document;
        EXPECT_TRUE(document.Load(content.m_pJson, static_cast<size_t>(content.m_nJsonLength)));
        const std::string png(reinterpret_cast<const char*>(content.m_pBody) + 840, 92);
        m_folder.Write("set/textures/tex.png", png);
        CMyJsonObj* image = document.Find("images")->ValueArrItem(0)->ValueObj();
        image->DelItem("bufferView");
        image->SetMember("uri", new CMyJsonValue("../textures/tex.png"));
        TestModel model;
        document.CreateJson(false, model.m_strJson);
        model.m_strBin.assign(reinterpret_cast<const char*>(content.m_pBody), static_cast<size_t>(content.m_nBodyLength));
        return GlbOf(model);
    }();
    m_folder.Write("set/tiles/a.glb", textured);
    const std::string longName(250, 'n');
    m_folder.Write("set/tiles/" + longName, std::string("a long name"));
    m_folder.Write("elsewhere/tileset-v2.json", TilesetNaming({"tiles/a.glb"}));
    fs::create_symlink(m_folder / "elsewhere/tileset-v2.json", m_folder / "set/tileset.json");
    for (const char* options : {"", " --embed-images -f"}) {
        EXPECT_EQ(Run(m_folder / "set -o " + (m_folder / "out") + " -q" + options), 0) << options << m_stderr
                                                                                       << m_folder.Read("out/gltf2to1-report.json");
        EXPECT_TRUE(IsConvertedTile(m_folder.Read("out/tiles/a.b3dm"))) << options;
        EXPECT_EQ(ContentUris(m_folder.Read("out/tileset.json")), std::vector<std::string>{"tiles/a.b3dm"});
        EXPECT_EQ(m_folder.Read("out/tiles/" + longName), "a long name");
        EXPECT_EQ(m_folder.Read("out/textures/tex.png"), m_folder.Read("set/textures/tex.png"));
    }
    // A model of a long name replaced in place of one of that name.
    const std::string longModel = std::string(251, 'm') + ".glb";
    m_folder.Write("model.glb", m_glb);
    ASSERT_EQ(Run((m_folder / "model.glb") + " -o " + (m_folder / longModel)), 0) << m_stderr;
    EXPECT_EQ(Run((m_folder / "model.glb") + " -o " + (m_folder / longModel) + " -f"), 0) << m_stderr;
}

// A copy is made by the kernel, the holes of a sparse file kept, in bounded memory.
TEST_F(FileSafety, CopiesKeepHolesAndNeedNoMemoryOfTheirSize) {
    m_folder.Write("set/a.glb", m_glb);
    m_folder.Write("set/tileset.json", TilesetNaming({"a.glb"}));
    const uint64_t size = uint64_t(1) << 30;
    {
        const int fd = open((m_folder / "set/points.pnts").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "pnts", 4, 0), 4);
        ASSERT_EQ(pwrite(fd, "end!", 4, static_cast<off_t>(size - 4)), 4);
        close(fd);
    }
    // A 1 GiB file under a limit of 400 MiB of address space: only a copy that never holds
    // the file can pass (the sanitizers reserve more than that up front).
    const std::string limit = kSanitized ? "" : "ulimit -v 409600;";
    ASSERT_EQ(Run(m_folder / "set -o " + (m_folder / "out") + " -q", limit), 0) << m_stderr;
    struct stat status;
    ASSERT_EQ(stat((m_folder / "out/points.pnts").c_str(), &status), 0);
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), size);
    EXPECT_LT(static_cast<uint64_t>(status.st_blocks) * 512, uint64_t(64) << 20);
    const int fd = open((m_folder / "out/points.pnts").c_str(), O_RDONLY);
    char end[4] = {};
    EXPECT_EQ(pread(fd, end, 4, static_cast<off_t>(size - 4)), 4);
    close(fd);
    EXPECT_EQ(std::string(end, 4), "end!");
}

// Low memory in a tileset run: every tile that cannot get its memory is reported, the run goes
// on and ends with status 1; never an abort.
TEST_F(FileSafety, LowMemoryFailsTilesNotTheRun) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    // Tiles of every kind, large and small, Draco ones among them.
    std::vector<std::vector<unsigned char>> fixtures;
    for (const char* name : {"draco_large.glb", "large_uint32.glb", "textured.glb", "interleaved.glb", "draco_textured.glb"}) {
        fixtures.emplace_back();
        std::string error;
        ASSERT_TRUE(ReadWholeFile(FixturePath(name), fixtures.back(), error)) << error;
    }
    std::vector<std::string> uris;
    for (int i = 0; i < 40; ++i) {
        m_folder.Write("set/t" + std::to_string(i) + ".glb", fixtures[i % fixtures.size()]);
        uris.push_back("t" + std::to_string(i) + ".glb");
    }
    m_folder.Write("set/tileset.json", TilesetNaming(uris));
    // From a limit that the planning itself meets to one that only the large tiles meet.
    for (const int kib : {30000, 45000, 60000, 70000, 200000}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            fs::remove_all(m_folder / "out");
            const int status =
                Run(m_folder / "set -o " + (m_folder / "out") + " -j 8 -q", "ulimit -v " + std::to_string(kib) + ";");
            EXPECT_TRUE(status == 0 || status == 1) << kib << " KiB: status " << status << "\n" << m_stderr;
            if (status == 1 && fs::exists(m_folder / "out/gltf2to1-report.json")) {
                EXPECT_NE(m_folder.Read("out/gltf2to1-report.json").find("out of memory"), std::string::npos);
            } else if (status == 1) {
                EXPECT_NE(m_stderr.find("out of memory"), std::string::npos) << kib << " KiB: " << m_stderr;
            }
        }
    }
}

// Messages that say what is wrong, and statuses that tell usage errors from failed runs.
TEST_F(FileSafety, MessagesNameTheRealProblem) {
    fs::create_directories(m_folder / "empty");
    m_folder.Write("syntax/tileset.json", std::string("{\"root\": {"));
    m_folder.Write("notobject/tileset.json", std::string(R"({"asset":{"version":"1.0"},"root":[]})"));
    const struct {
        std::string arguments;
        int status;
        std::string message;
    } rows[] = {
        {m_folder / "empty -o " + (m_folder / "x"), 1, m_folder / "empty is a folder without a tileset.json file"},
        {m_folder / "syntax -o " + (m_folder / "x"), 1,
         m_folder / "syntax/tileset.json: the tileset is not valid JSON: "},
        {m_folder / "missing.glb -o " + (m_folder / "x"), 1,
         "cannot open " + (m_folder / "missing.glb") + ": No such file or directory"},
        {m_folder / "notobject -o " + (m_folder / "x"), 1,
         m_folder / "notobject/tileset.json: the tileset's \"root\" is not an object"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Run(row.arguments), row.status) << row.arguments;
        EXPECT_EQ(m_stderr.rfind("gltf2to1: " + row.message, 0), 0u) << m_stderr;
    }
    // A shard count of a million is taken.
    m_folder.Write("set/a.glb", m_glb);
    m_folder.Write("set/tileset.json", TilesetNaming({"a.glb"}));
    EXPECT_EQ(Run(m_folder / "set -o " + (m_folder / "shards") + " --shard 999999/1000000 -q"), 0) << m_stderr;
}

// With -q and a report that cannot be written (a folder stands in its place), the failures
// still show: there is nowhere else they would be told.
TEST_F(FileSafety, QuietRunWithoutAReportStillTellsTheFailures) {
    m_folder.Write("set/c.glb", std::string("glTF\x02\x00\x00\x00", 8));
    m_folder.Write("set/tileset.json", TilesetNaming({"c.glb"}));
    fs::create_directories(m_folder / "out/gltf2to1-report.json/inside");
    EXPECT_EQ(Run(m_folder / "set -o " + (m_folder / "out") + " -q -f"), 1);
    EXPECT_NE(m_stderr.find("gltf2to1: cannot write the report: "), std::string::npos) << m_stderr;
    EXPECT_NE(m_stderr.find("gltf2to1: failed: c.glb: "), std::string::npos) << m_stderr;
}

}  // namespace
