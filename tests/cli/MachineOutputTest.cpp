// --report-format json on a single model: the run's report on standard output, the shape of
// a tileset's, whether the model converted or not.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "json/Lookup.h"
#include "json/MyJson.h"

namespace {

const char kProgram[] = GLTF2TO1_BINARY_DIR "/cli/gltf2to1";
const char kFixture[] = GLTF2TO1_TEST_DATA "/cli/batch_ids.glb";

struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun RunTool(const std::string& arguments) {
    ToolRun run;
    // The arguments reach the shell unquoted, so paths passed in must hold no spaces or shell
    // characters. Standard error is dropped, which leaves nothing but the report in `out`.
    FILE* pipe = popen((std::string(kProgram) + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    // Reads to the end before pclose, since closing the pipe early could kill a tool that is still
    // writing.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, got);
    const int status = pclose(pipe);
    // A tool ended by a signal gives -1, which no exit code (0 to 255) can equal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class ModelReportJson : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gltf2to1-report-XXXXXX";
        // mkdtemp fills in the X's in place, hence the writable array. If it fails the test body
        // is skipped, but TearDown still runs, with an empty path that removes nothing.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::string m_folder;
};

TEST_F(ModelReportJson, ConvertedModelReportsItsOutput) {
    const std::string output = m_folder + "/tile.b3dm";
    const ToolRun run = RunTool(std::string(kFixture) + " -o " + output + " --report-format json");
    ASSERT_EQ(run.status, 0);
    CMyJsonObj report;
    // Fatal, because the lookups below dereference what they find in the report.
    ASSERT_TRUE(report.Load(run.out.c_str())) << run.out;
    EXPECT_EQ(MemberNumber(report, "converted")->ValueNumber(), 1);
    EXPECT_EQ(MemberNumber(report, "failed")->ValueNumber(), 0);
    EXPECT_STREQ(MemberString(report, "output"), output.c_str());
    EXPECT_STREQ(MemberString(report, "format"), "b3dm");
    EXPECT_EQ(MemberNumber(report, "bytesIn")->ValueNumber(), std::filesystem::file_size(kFixture));
    EXPECT_EQ(MemberNumber(report, "bytesOut")->ValueNumber(), std::filesystem::file_size(output));
    EXPECT_EQ(MemberArray(report, "failures")->ValueArrLength(), 0);
}

// Failures before the output is chosen (the input cannot be read) and after (it is no model).
TEST_F(ModelReportJson, FailedModelReportsTheMessage) {
    const std::string broken = m_folder + "/broken.glb";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the tool starts.
    std::ofstream(broken) << "glTF not really";
    for (const std::string& input : {broken, m_folder + "/absent.glb"}) {
        const ToolRun run = RunTool(input + " -o " + m_folder + "/out.glb --report-format json");
        EXPECT_EQ(run.status, 1);
        CMyJsonObj report;
        ASSERT_TRUE(report.Load(run.out.c_str())) << run.out;
        EXPECT_EQ(MemberNumber(report, "converted")->ValueNumber(), 0);
        EXPECT_EQ(MemberNumber(report, "failed")->ValueNumber(), 1);
        const CMyJsonValue* failures = MemberArray(report, "failures");
        ASSERT_EQ(failures->ValueArrLength(), 1);
        const CMyJsonObj* failure = ObjectOf(failures->ValueArrItem(0));
        EXPECT_STREQ(MemberString(failure, "path"), input.c_str());
        EXPECT_NE(std::string(MemberString(failure, "message")), "");
        // A failed run must leave no output file behind, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(m_folder + "/out.glb"));
    }
}

}  // namespace
