/*
 * Runs the tileset conversion in this process on a small folder tree and checks the written files,
 * the rewritten tilesets, the report and the messages. The fixture writes the tree and fills in a
 * command; a test changes either of them, calls Run, then compares the list of output files and
 * their bytes. Folder and command last for the whole test, so a second Run meets the outputs and
 * options of the first, and several tests build on that. The remaining tests call the sharding,
 * input classification, UTF-8 and report functions directly, without a full run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TestModels.h"
#include "tiles/Tiles.h"
#include "cli/Report.h"
#include "cli/ReportCommand.h"
#include "cli/Tileset.h"
#include "rename/Rename.h"
#include "support/Gltf1Invariants.h"

namespace {

namespace fs = std::filesystem;

// Makes the JSON of one tile, with the content URI under the given key ("uri", or the older
// "url"). Nothing is escaped, so key and URI must not need it. std::to_string writes six decimals:
// 1.5 becomes 1.500000, which reads back as the same number.
std::string ContentTile(const std::string& key, const std::string& uri, double geometricError = 0) {
    return R"({"boundingVolume":{"region":[-1.3197004795898053,0.6988582109,-1.3196595204101946,0.6988897891,0,20]},)"
           R"("geometricError":)" + std::to_string(geometricError) + R"(,"content":{")" + key + R"(":")" + uri + R"("}})";
}

// A small tileset: b3dm and glb contents, a legacy "url", an external tileset (which names
// the root tileset again, a cycle), a broken tile, a missing one, URIs that try to leave the
// root (relative, URL, symbolic link), and files that are only copied.
class TilesetRun : public testing::Test {
protected:
    void SetUp() override {
        const std::vector<unsigned char> glb = GlbOf(BuildTestModel({TestPrimitive()}, 1));
        TestPrimitive batched;
        batched.m_bBatchIds = true;
        const std::vector<unsigned char> batchedGlb = GlbOf(BuildTestModel({batched}, 1));
        // The 28 is the length of the current b3dm header. Three features are declared and three
        // ids listed, so a conversion that loses or alters a table shows up when the tables are
        // compared.
        m_tile = BuildB3dm(28, R"({"BATCH_LENGTH":3})", "", R"({"id":[7,8,9]})", "", batchedGlb);
        m_folder.Write("root/tiles/a.b3dm", m_tile);
        m_folder.Write("root/tiles/b.glb", glb);
        // The legacy header of 20 bytes has no feature table; the batch length, the last argument,
        // stands in the header itself. It has to come out as BATCH_LENGTH 1 in a feature table.
        m_folder.Write("root/legacy/c.b3dm", BuildB3dm(20, "", "", R"({"id":[1]})", "", glb, 1));
        m_folder.Write("root/ext/d.glb", glb);
        m_folder.Write("root/ext/e.pnts", std::string("pnts\x01\x00\x00\x00", 8));
        // The outer b3dm can be read; the glb inside it stops after 8 bytes. The failure therefore
        // arises within the tile, and the message speaks of its binary glTF.
        m_folder.Write("root/bad.b3dm", BuildB3dm(28, "{}      ", "", "", "", {'g', 'l', 'T', 'F', 2, 0, 0, 0}));
        m_folder.Write("root/textures/readme.txt", std::string("not referenced, copied"));
        // This is a good tile, so a reference to it can fail for no other reason than its place
        // outside the root.
        m_folder.Write("outside.b3dm", m_tile);
        fs::create_symlink(m_folder / "outside.b3dm", m_folder / "root/link.b3dm");
        // URIs resolve against the folder of the tileset that names them: "d.glb" here is
        // ext/d.glb, and "../tileset.json" is the root tileset.
        m_folder.Write("root/ext/external.json",
                       R"({"asset":{"version":"1.0"},"geometricError":5,"root":{"geometricError":5,"children":[)" +
                           ContentTile("uri", "d.glb") + "," + ContentTile("uri", "e.pnts") + "," +
                           ContentTile("uri", "../tileset.json") + "]}}");
        // Tests address these children by position: 0 is b.glb, 1 the legacy tile, 2 the external
        // tileset, 3 the broken tile, 4 the missing one, 5 to 7 the refused ones and 8 the tile
        // with two contents. Append new ones with care, since the indices and counts below follow
        // this order.
        m_folder.Write("root/tileset.json",
                       R"({"asset":{"version":"1.0","tilesetVersion":"x"},"geometricError":70.25,"root":{)"
                       R"("refine":"ADD","geometricError":70.25,"content":{"uri":"tiles/a.b3dm"},"children":[)" +
                           ContentTile("uri", "tiles/b.glb?v=1", 1.5) + "," + ContentTile("url", "legacy/c.b3dm") + "," +
                           ContentTile("uri", "ext/external.json") + "," + ContentTile("uri", "bad.b3dm") + "," +
                           ContentTile("uri", "missing.b3dm") + "," + ContentTile("uri", "../outside.b3dm") + "," +
                           ContentTile("uri", "https://example.com/tile.b3dm") + "," + ContentTile("uri", "link.b3dm") +
                           R"(,{"geometricError":0,"contents":[{"uri":"tiles/a.b3dm"},{"uri":"tiles/b.glb"}]}]}})");
        m_command.m_strInput = m_folder / "root/tileset.json";
        m_command.m_strOutputDir = m_folder / "out";
        m_command.m_bQuiet = true;
    }

    // Runs the command as it stands and returns its exit status. The messages go to a temporary
    // file and from there into m_strMessages, replacing those of the run before.
    int Run() {
        FILE* messages = std::tmpfile();
        const int status = RunTileset(m_command, messages);
        // C requires a repositioning call between writing to a stream and reading from it; this
        // also puts the reading at the start.
        std::rewind(messages);
        m_strMessages.clear();
        char buffer[512];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, messages)) > 0) m_strMessages.append(buffer, got);
        std::fclose(messages);
        return status;
    }

    // Lists the regular files below a folder of the test, as paths relative to it with forward
    // slashes. Folders are left out, so an empty one does not show. The folder must exist, or the
    // iterator throws.
    std::vector<std::string> OutputFiles(const std::string& folder = "out") const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(m_folder / folder)) {
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), m_folder / folder).generic_string());
        }
        // Directory iteration has no defined order; sorting lets tests compare whole lists.
        std::sort(files.begin(), files.end());
        return files;
    }

    TemporaryFolder m_folder;
    // The bytes of root/tiles/a.b3dm, kept so that tests can tell whether that input was
    // overwritten.
    std::vector<unsigned char> m_tile;
    TilesetCommand m_command;
    std::string m_strMessages;
};

TEST_F(TilesetRun, ConvertsWhatItCanAndReportsTheRest) {
    // The status is 1 because some tiles fail, though the others are converted. Most tests below
    // expect the same 1 from runs that otherwise do their work.
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(m_strMessages, "");  // quiet
    // The tile that failed (bad.b3dm) is copied as it is, since the tileset names it.
    EXPECT_EQ(OutputFiles(), (std::vector<std::string>{"bad.b3dm", "ext/d.b3dm", "ext/e.pnts", "ext/external.json",
                                                      "gltf2to1-report.json", "legacy/c.b3dm", "textures/readme.txt",
                                                      "tiles/a.b3dm", "tiles/b.b3dm", "tileset.json"}));
    // Copies are byte for byte; nothing from outside the root was read into the output.
    EXPECT_EQ(m_folder.Read("out/ext/e.pnts"), m_folder.Read("root/ext/e.pnts"));
    EXPECT_EQ(m_folder.Read("out/textures/readme.txt"), "not referenced, copied");

    // Every tile is a well-formed b3dm with glTF 1.0 inside; tables of b3dm inputs survive.
    for (const char* tile : {"tiles/a.b3dm", "tiles/b.b3dm", "legacy/c.b3dm", "ext/d.b3dm"}) {
        const std::string text = m_folder.Read(std::string("out/") + tile);
        const std::vector<unsigned char> bytes(text.begin(), text.end());
        B3dmContent content;
        std::string error;
        ASSERT_TRUE(ReadB3dm(bytes.data(), bytes.size(), content, error)) << tile << ": " << error;
        Gltf1File gltf;
        ASSERT_TRUE(ReadGltf1Glb(content.m_pGlb, static_cast<size_t>(content.m_nGlbLength), gltf, error)) << tile;
        // The check returns a list of violations; comparing it with an empty list prints them when
        // there are some.
        EXPECT_EQ(CheckGltf1Invariants(*gltf.m_pDocument, gltf.m_body.data(), gltf.m_body.size(), true),
                  std::vector<std::string>())
            << tile;
        // Ids are made from the source path and not the target's: out/tiles/b.b3dm carries ids
        // derived from "tiles/b.glb". For b3dm inputs the two paths are the same.
        const std::string source = std::string(tile) == "tiles/b.b3dm" ? "tiles/b.glb"
                                   : std::string(tile) == "ext/d.b3dm" ? "ext/d.glb"
                                                                        : tile;
        // The default prefix is the tile's path relative to the root.
        CMyJsonValue* primitives = nullptr;
        // A backslash separates the steps of a path in these JSON lookups.
        ASSERT_TRUE(gltf.m_pDocument->ValueEx("meshes\\0\\primitives", primitives, false));
        EXPECT_EQ(StringAt(*primitives->ValueArrItem(0)->ValueObj(), "material"),
                  MakeDigestId(CString(source.c_str()), CString("0")).Bytes())
            << tile;
        if (std::string(tile) == "tiles/a.b3dm") {
            EXPECT_EQ(content.m_tables.m_strFeatureTableJson, R"({"BATCH_LENGTH":3})");
            EXPECT_EQ(content.m_tables.m_strBatchTableJson, R"({"id":[7,8,9]})");
        } else if (std::string(tile) == "legacy/c.b3dm") {
            EXPECT_EQ(content.m_tables.m_strFeatureTableJson, R"({"BATCH_LENGTH":1})");
            EXPECT_EQ(content.m_tables.m_strBatchTableJson, R"({"id":[1]})");
        } else {
            // The glb inputs have no batch ids, so their new tiles declare zero features.
            EXPECT_EQ(content.m_tables.m_strFeatureTableJson, R"({"BATCH_LENGTH":0})");
        }
    }

    // The tilesets name the new tiles; everything else in them stays.
    CMyJsonObj root;
    ASSERT_TRUE(root.Load(m_folder.Read("out/tileset.json").c_str()));
    EXPECT_EQ(StringAt(root, "asset\\tilesetVersion"), "x");
    CMyJsonValue* children = nullptr;
    ASSERT_TRUE(root.ValueEx("root\\children", children, false));
    // Nine children went in. The last had two contents and became two tiles, at positions 8 and 9,
    // which makes ten.
    ASSERT_EQ(children->ValueArrLength(), 10);  // the tile of two contents is two tiles now
    // The query is kept and the extension before it changes: "tiles/b.glb?v=1" becomes
    // "tiles/b.b3dm?v=1".
    EXPECT_EQ(StringAt(*children->ValueArrItem(0)->ValueObj(), "content\\uri"), "tiles/b.b3dm?v=1");
    EXPECT_EQ(children->ValueArrItem(0)->ValueObj()->Find("geometricError")->ValueNumber(), 1.5);
    // The legacy key stays "url"; it is not renamed to "uri".
    EXPECT_EQ(StringAt(*children->ValueArrItem(1)->ValueObj(), "content\\url"), "legacy/c.b3dm");
    // A refused reference stays in the tileset as it was written.
    EXPECT_EQ(StringAt(*children->ValueArrItem(5)->ValueObj(), "content\\uri"), "../outside.b3dm");
    EXPECT_EQ(StringAt(*children->ValueArrItem(8)->ValueObj(), "content\\uri"), "tiles/a.b3dm");
    EXPECT_EQ(StringAt(*children->ValueArrItem(9)->ValueObj(), "content\\uri"), "tiles/b.b3dm");
    CMyJsonValue* region = nullptr;
    ASSERT_TRUE(children->ValueArrItem(0)->ValueObj()->ValueEx("boundingVolume\\region", region, false));
    // An exact comparison: the coordinate must survive being read and written again without losing
    // a digit.
    EXPECT_EQ(region->ValueArrItem(0)->ValueNumber(), -1.3197004795898053);
    CMyJsonObj external;
    ASSERT_TRUE(external.Load(m_folder.Read("out/ext/external.json").c_str()));
    ASSERT_TRUE(external.ValueEx("root\\children", children, false));
    EXPECT_EQ(StringAt(*children->ValueArrItem(0)->ValueObj(), "content\\uri"), "d.b3dm");
    EXPECT_EQ(StringAt(*children->ValueArrItem(1)->ValueObj(), "content\\uri"), "e.pnts");

    // The report lists every failure with its message.
    CMyJsonObj report;
    ASSERT_TRUE(report.Load(m_folder.Read("out/gltf2to1-report.json").c_str()));
    // The four are a, b, c and d. Tiles a and b are named twice, by a content of their own and
    // again in "contents", but count once.
    EXPECT_EQ(report.Find("converted")->ValueNumber(), 4);
    // These are e.pnts and readme.txt. The broken tile is also copied to the output but counts as
    // failed, not as copied.
    EXPECT_EQ(report.Find("copied")->ValueNumber(), 2);
    // The external tileset points back to the root one, which still counts once: the cycle ends
    // there.
    EXPECT_EQ(report.Find("tilesets")->ValueNumber(), 2);
    EXPECT_EQ(report.Find("failed")->ValueNumber(), 5);
    CMyJsonValue* failures = report.Find("failures");
    ASSERT_EQ(failures->ValueArrLength(), 5);
    std::vector<std::string> lines;
    for (int i = 0; i < failures->ValueArrLength(); ++i) {
        const CMyJsonObj& failure = *failures->ValueArrItem(i)->ValueObj();
        // Flattens a failure to "path | uri | message", so that one comparison covers all fields
        // and the order.
        lines.push_back(StringAt(failure, "path") + " | " + StringAt(failure, "uri") + " | " + StringAt(failure, "message"));
    }
    // The broken tile is the fourth child but comes last, after the failures found from the
    // references alone. A URI refused for its text is listed under the tileset that names it; the
    // missing file and the link are listed under their own paths.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "missing.b3dm | missing.b3dm | cannot open missing.b3dm: No such file or directory",
                         "tileset.json | ../outside.b3dm | refused URI \"../outside.b3dm\": it leads outside the "
                         "tileset root",
                         "tileset.json | https://example.com/tile.b3dm | refused URI \"https://example.com/tile.b3dm\": "
                         "URLs (\"https:\") are not followed; only relative paths are",
                         "link.b3dm | link.b3dm | refused link.b3dm: a symbolic link leads outside the tileset root",
                         "bad.b3dm |  | the tile's binary glTF: not a binary glTF file: 8 bytes, shorter than the 12-byte header",
                     }));
}

TEST_F(TilesetRun, SummaryAndFailuresGoToTheMessagesUnlessQuiet) {
    // The fixture sets quiet, so this test has to turn it off to see the summary.
    m_command.m_bQuiet = false;
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(m_strMessages.find("gltf2to1: failed: bad.b3dm: the tile's binary glTF: "), std::string::npos)
        << m_strMessages;
    EXPECT_NE(m_strMessages.find("gltf2to1: converted 4 tiles, copied 2 files, wrote 2 tilesets, 5 failed; "),
              std::string::npos)
        << m_strMessages;
    EXPECT_NE(m_strMessages.find("gltf2to1: failures are listed in " + (m_folder / "out/gltf2to1-report.json")),
              std::string::npos)
        << m_strMessages;
}

TEST_F(TilesetRun, ThreadCountAndShardsDoNotChangeTheResult) {
    // The run with one thread is the reference for the others.
    m_command.m_nJobs = 1;
    EXPECT_EQ(Run(), 1);
    const std::vector<std::string> files = OutputFiles();
    // A fresh folder, since outputs left from the first run would be refused without force.
    m_command.m_strOutputDir = m_folder / "out4";
    m_command.m_nJobs = 4;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(OutputFiles("out4"), files);
    for (const std::string& file : files) {
        // The report is the one file not held to equal bytes.
        if (file == "gltf2to1-report.json") continue;
        EXPECT_EQ(m_folder.Read("out4/" + file), m_folder.Read("out/" + file)) << file;
    }
    // Two shards into one folder make the same files, each with a report of its own.
    m_command.m_strOutputDir = m_folder / "shards";
    m_command.m_nShardCount = 2;
    // Both shards write to the same folder without force, so the second must not be stopped by
    // what the first has left there.
    for (unsigned shard = 0; shard < 2; ++shard) {
        m_command.m_nShardIndex = shard;
        Run();
    }
    // The expected list is that of the whole run, with its one report replaced by one for each
    // shard. It is sorted again because OutputFiles returns a sorted list.
    std::vector<std::string> expected = files;
    expected.erase(std::find(expected.begin(), expected.end(), "gltf2to1-report.json"));
    expected.push_back("gltf2to1-report-0-of-2.json");
    expected.push_back("gltf2to1-report-1-of-2.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(OutputFiles("shards"), expected);
    for (const std::string& file : files) {
        if (file == "gltf2to1-report.json") continue;
        EXPECT_EQ(m_folder.Read("shards/" + file), m_folder.Read("out/" + file)) << file;
    }
}

TEST(KeepShard, TakesEveryNthOfTheSortedLists) {
    TilesetPlan plan;
    // Source and target get the same path here; the checks below look at the source alone.
    const auto task = [](TaskKind kind, const char* path) {
        TileTask made;
        made.m_kind = kind;
        made.m_strSource = made.m_strTarget = path;
        return made;
    };
    for (const char* path : {"a", "b", "c", "d", "e"}) plan.m_tiles.push_back(task(TaskKind::Convert, path));
    for (const char* path : {"x", "y"}) plan.m_copies.push_back(task(TaskKind::Copy, path));
    // Shard 1 of 3 keeps positions 1, 4, 7 and so on. Among a to e these are b and e. The copies
    // are counted from 0 again, so y at position 1 stays; had the count run on from the tiles, y
    // would be at 6 and be dropped.
    KeepShard(plan, 1, 3);
    ASSERT_EQ(plan.m_tiles.size(), 2u);
    EXPECT_EQ(plan.m_tiles[0].m_strSource, "b");
    EXPECT_EQ(plan.m_tiles[1].m_strSource, "e");
    ASSERT_EQ(plan.m_copies.size(), 1u);
    EXPECT_EQ(plan.m_copies[0].m_strSource, "y");

    // 9 is none of the expected results, so a value that was not written shows.
    unsigned index = 9, count = 9;
    std::string error;
    EXPECT_TRUE(ParseShard("2/4", index, count, error));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(count, 4u);
    // Any count that fits in 32 bits; the message states the limit a refused one passes.
    EXPECT_TRUE(ParseShard("999999/1000000", index, count, error));
    EXPECT_EQ(index, 999999u);
    EXPECT_EQ(count, 1000000u);
    // The largest count allowed, with the highest index that goes with it.
    EXPECT_TRUE(ParseShard("4294967294/4294967295", index, count, error));
    EXPECT_EQ(count, 4294967295u);
    // "4/4" fails because the index must be below the count, and "0/4294967296" is one past the
    // limit. The count in "0/00000000001" is 1 by value, yet its eleven digits are refused.
    for (const char* bad : {"4/4", "1/0", "1", "-1/4", "a/b", "1/4/2", "", "0/4294967296", "0/00000000001"}) {
        index = count = 9;
        EXPECT_FALSE(ParseShard(bad, index, count, error)) << bad;
        EXPECT_EQ(error, "--shard takes I/N with 0 <= I < N <= 4294967295 (for example 0/4), not \"" + std::string(bad) + "\"");
        // A refused text leaves the index as it was.
        EXPECT_EQ(index, 9u);
    }
}

TEST_F(TilesetRun, TilesetOnlyWritesJustTheTilesets) {
    // With this option no tile is written or copied, not even the broken one; the report still is.
    m_command.m_bTilesetOnly = true;
    Run();
    EXPECT_EQ(OutputFiles(), (std::vector<std::string>{"ext/external.json", "gltf2to1-report.json", "tileset.json"}));
    CMyJsonObj root;
    ASSERT_TRUE(root.Load(m_folder.Read("out/tileset.json").c_str()));
    CMyJsonValue* children = nullptr;
    ASSERT_TRUE(root.ValueEx("root\\children", children, false));
    // The URIs already name the converted tiles, though this run did not make them.
    EXPECT_EQ(StringAt(*children->ValueArrItem(0)->ValueObj(), "content\\uri"), "tiles/b.b3dm?v=1");
}

TEST_F(TilesetRun, ExistingOutputsNeedForce) {
    // One output that is in the way is enough to stop the whole run.
    m_folder.Write("out/tiles/a.b3dm", std::string("old"));
    EXPECT_EQ(Run(), 1);
    // This message appears although the fixture sets quiet: quiet does not hide why a run was
    // refused.
    EXPECT_EQ(m_strMessages, "gltf2to1: 1 output file exists already: " + (m_folder / "out/tiles/a.b3dm") +
                                 " (pass -f/--force to replace it)\n");
    // Not even a report: the check for existing files comes before the first write.
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{"tiles/a.b3dm"});  // nothing written
    EXPECT_EQ(m_folder.Read("out/tiles/a.b3dm"), "old");
    m_folder.Write("out/tiles/b.b3dm", std::string("old"));
    EXPECT_EQ(Run(), 1);
    // With two files in the way the wording turns plural and names the first of them.
    EXPECT_EQ(m_strMessages, "gltf2to1: 2 output files exist already, the first " + (m_folder / "out/tiles/a.b3dm") +
                                 " (pass -f/--force to replace them)\n");
    m_command.m_bForce = true;
    // Still 1, now because of the broken and refused tiles. That force worked shows in the
    // replaced file, not in the status.
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(m_folder.Read("out/tiles/a.b3dm"), "old");
}

TEST_F(TilesetRun, NeverWritesOverTheInputUnlessInPlace) {
    m_command.m_strOutputDir = m_folder / "root";
    // Force is set to show that it covers old outputs but not inputs.
    m_command.m_bForce = true;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(m_strMessages,
              "gltf2to1: the output folder is the tileset's own folder (pass --in-place to convert it in place)\n");
    EXPECT_EQ(m_folder.Read("root/tiles/a.b3dm"), std::string(m_tile.begin(), m_tile.end()));

    // The root's parent: root/... outputs land beside the inputs, "root/tileset.json" is no
    // input. A folder named like the root inside the root would collide, so make one.
    m_folder.Write("root/root/tiles/a.b3dm", m_tile);
    // An output keeps its path relative to the root. The file root/root/tiles/a.b3dm is
    // "root/tiles/a.b3dm" in that sense, and below this output folder that is exactly the input
    // tile a.b3dm.
    m_command.m_strOutputDir = m_folder.Path();
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(m_strMessages, "gltf2to1: writing root/tiles/a.b3dm would overwrite an input (pass --in-place to allow it)\n");
    EXPECT_EQ(m_folder.Read("root/root/tiles/a.b3dm"), std::string(m_tile.begin(), m_tile.end()));
}

TEST_F(TilesetRun, InPlaceConvertsBesideTheInputs) {
    m_command.m_strOutputDir = m_folder / "root";
    // Force stays off: in-place mode by itself allows the inputs to be replaced.
    m_command.m_bInPlace = true;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(m_folder.Read("root/tiles/a.b3dm").substr(0, 4), "b3dm");
    // A b3dm input keeps its name, so the converted tile takes its place. The glb gets a new name
    // and so leaves its source alone.
    EXPECT_NE(m_folder.Read("root/tiles/a.b3dm"), std::string(m_tile.begin(), m_tile.end()));
    EXPECT_EQ(m_folder.Read("root/tiles/b.b3dm").substr(0, 4), "b3dm");
    EXPECT_EQ(m_folder.Read("root/tiles/b.glb").substr(0, 4), "glTF");  // the glb input stays
    EXPECT_NE(m_folder.Read("root/tileset.json").find("tiles/b.b3dm?v=1"), std::string::npos);
}

TEST_F(TilesetRun, OutputFolderInsideTheRootIsNotWalked) {
    // The first run creates this folder inside the tree it reads. The second, with force, finds it
    // there; if it were walked, its files would be copied to converted/converted.
    m_command.m_strOutputDir = m_folder / "root/converted";
    EXPECT_EQ(Run(), 1);
    m_command.m_bForce = true;
    EXPECT_EQ(Run(), 1);
    EXPECT_FALSE(fs::exists(m_folder / "root/converted/converted"));
    EXPECT_TRUE(fs::exists(m_folder / "root/converted/tiles/b.b3dm"));
}

TEST_F(TilesetRun, GlbNamesThatAreTakenGetB3dmAppended) {
    // tiles/b.b3dm exists already in the source tree, so the converted tiles/b.glb is
    // written as tiles/b.glb.b3dm and the URIs follow.
    m_folder.Write("root/tiles/b.b3dm", std::string("someone else's file"));
    EXPECT_EQ(Run(), 1);
    // The stray file is not named by a tileset but is copied under its own name, and that claims
    // tiles/b.b3dm in the output.
    EXPECT_EQ(m_folder.Read("out/tiles/b.b3dm"), "someone else's file");
    EXPECT_EQ(m_folder.Read("out/tiles/b.glb.b3dm").substr(0, 4), "b3dm");
    EXPECT_NE(m_folder.Read("out/tileset.json").find("\"tiles/b.glb.b3dm?v=1\""), std::string::npos);
}

// What INPUT is, told without reading a FIFO or a device and with a message for each refusal.
TEST(ClassifyInput, TellsModelsFromTilesetsWithoutWaiting) {
    TemporaryFolder folder;
    folder.Write("set/tileset.json", std::string(R"({"asset":{"version":"1.0"},"root":{}})"));
    folder.Write("model.gltf", std::string(R"({"asset":{"version":"2.0"},"scenes":[]})"));
    folder.Write("other.json", std::string(R"({"root":[]})"));
    folder.Write("broken.json", std::string("{\"root\": {"));
    folder.Write("broken.gltf", std::string("{\"asset\": {"));
    // Cut short after 8 bytes, yet it is still classified as a model: a classification is no
    // promise that the conversion will succeed.
    folder.Write("model.glb", std::string("glTF\x02\x00\x00\x00", 8));
    fs::create_directory(folder / "empty");
    // Opening a FIFO for reading blocks until a writer comes, and here none does. Code that opened
    // it without looking at its type first would hang the test.
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Inputs are relative to the test's folder. The error stays empty unless the input is refused.
    const struct {
        std::string input;
        InputKind kind;
        std::string error;
    } rows[] = {
        {"set", InputKind::Tileset, ""},
        {"set/tileset.json", InputKind::Tileset, ""},
        {"other.json", InputKind::Tileset, ""},   // its walk says what is wrong with "root"
        {"broken.json", InputKind::Tileset, ""},  // and with its text
        {"model.gltf", InputKind::Model, ""},
        {"broken.gltf", InputKind::Model, ""},
        {"model.glb", InputKind::Model, ""},
        {"empty", InputKind::Refused, folder / "empty" + " is a folder without a tileset.json file"},
        {"absent.glb", InputKind::Refused, "cannot open " + (folder / "absent.glb") + ": No such file or directory"},
        {"fifo", InputKind::Refused, "cannot read " + (folder / "fifo") + ": not a regular file"},
    };
    for (const auto& row : rows) {
        std::string error;
        EXPECT_EQ(ClassifyInput(folder / row.input, error), row.kind) << row.input;
        EXPECT_EQ(error, row.error) << row.input;
    }
    // Given a folder, the function returns the path of the tileset.json in it, or false when there
    // is none.
    fs::path found;
    EXPECT_TRUE(FindTilesetFile(folder / "set", found));
    EXPECT_EQ(found, fs::path(folder / "set") / "tileset.json");
    EXPECT_FALSE(FindTilesetFile(folder / "empty", found));
}

TEST(Report, TextsAreValidUtf8) {
    // Each byte that belongs to no well-formed sequence becomes one U+FFFD (EF BF BD), so the
    // number of replacements equals the number of bad bytes. ED A0 80 encodes a surrogate and
    // gives three; F4 90 80 80 would be U+110000, just past the last code point U+10FFFF, and
    // gives four.
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", "plain"},
        {"\xE7\x93\xA6\xE7\x89\x87", "\xE7\x93\xA6\xE7\x89\x87"},
        {"gbk \xCD\xDF", "gbk \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xE7\x93", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"max \xF4\x8F\xBF\xBF", "max \xF4\x8F\xBF\xBF"},
        {"beyond \xF4\x90\x80\x80", "beyond \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& row : rows) EXPECT_EQ(ValidUtf8(row.in), row.out) << row.in;

    RunTotals totals;
    totals.m_nFailed = 1;
    // The three strings are path, URI and message. The path holds a raw byte that is not UTF-8,
    // the URI has the same byte percent-encoded, and the message has quotes that must be escaped
    // in the JSON.
    const std::string report = ReportJson(totals, "1/3", {{"t\xFF.b3dm", "t%FF.b3dm", "\xE6\x9C\xAA\"quoted\""}});
    CMyJsonObj document;
    // Loading the report again shows that it is valid JSON despite the bad byte and the quotes.
    ASSERT_TRUE(document.Load(report.c_str())) << report;
    EXPECT_EQ(StringAt(document, "shard"), "1/3");
    const CMyJsonObj& failure = *document.Find("failures")->ValueArrItem(0)->ValueObj();
    EXPECT_EQ(StringAt(failure, "path"), "t\xEF\xBF\xBD.b3dm");
    EXPECT_EQ(StringAt(failure, "uri"), "t%FF.b3dm");
    EXPECT_EQ(StringAt(failure, "message"), "\xE6\x9C\xAA\"quoted\"");
}

// Warnings by file: gathered from any order, each message once, and read back from the
// reports of shards (the plan's, which every shard tells, listed once).
TEST(Report, WarningsAreListedByFileAndMergedAcrossShards) {
    // One message for tiles/b.glb is there twice, and the tileset's warning comes again in the
    // second list, as two shards of one plan would report it.
    const std::vector<TileFailure> first = {{"tileset.json", "", "the schema: removed"},
                                            {"tiles/b.glb", "", "a feature id texture is removed"},
                                            {"tiles/b.glb", "", "skins removed"},
                                            {"tiles/b.glb", "", "a feature id texture is removed"}};
    const std::vector<TileFailure> second = {{"tileset.json", "", "the schema: removed"},
                                             {"tiles/a\xFF.glb", "", "skins removed"}};
    const std::vector<FileWarnings> grouped = GroupWarnings(first);
    ASSERT_EQ(grouped.size(), 2u);
    // Files are sorted by the bytes of their paths: "tiles/" comes before "tileset" because "/" is
    // less than "e".
    EXPECT_EQ(grouped[0].m_strPath, "tiles/b.glb");
    EXPECT_EQ(grouped[0].m_messages, (std::vector<std::string>{"a feature id texture is removed", "skins removed"}));
    EXPECT_EQ(grouped[1].m_strPath, "tileset.json");

    TemporaryFolder folder;
    RunTotals totals;
    // The names follow the pattern that sharded runs give their reports, INDEX-of-COUNT, which the
    // merge is to find in the folder.
    folder.Write("out/gltf2to1-report-0-of-2.json", ReportJson(totals, "0/2", {}, GroupWarnings(first)));
    folder.Write("out/gltf2to1-report-1-of-2.json", ReportJson(totals, "1/2", {}, GroupWarnings(second)));
    MergedReport merged;
    std::string error;
    ASSERT_TRUE(MergeShardReports(folder / "out", merged, error)) << error;
    std::vector<std::string> listed;
    for (const FileWarnings& file : merged.m_warnings)
        for (const std::string& message : file.m_messages) listed.push_back(file.m_strPath + ": " + message);
    // The bad byte in a's path was replaced when its report was written, so the merge reads the
    // replacement character. The tileset's warning, told by both shards, stands here once.
    EXPECT_EQ(listed, (std::vector<std::string>{"tiles/a\xEF\xBF\xBD.glb: skins removed",
                                                "tiles/b.glb: a feature id texture is removed",
                                                "tiles/b.glb: skins removed", "tileset.json: the schema: removed"}));
    // The merged report lists them as a single run's does.
    CMyJsonObj document;
    // The empty shard text marks a report on the whole run.
    const std::string text = ReportJson(merged.m_totals, "", merged.m_failures, merged.m_warnings);
    ASSERT_TRUE(document.Load(text.c_str())) << text;
    // Three entries for four messages, since an entry is a file and tiles/b.glb has two messages.
    EXPECT_EQ(document.Find("warnings")->ValueArrLength(), 3) << text;
}

}  // namespace
