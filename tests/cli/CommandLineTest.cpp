// Runs the built gltf2to1 program on small containers made here.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GlbBuilder.h"
#include "cli/FileIO.h"
#include "messages/TextEncoding.h"
#include "json/MyJson.h"
#include "messages/Messages.h"
#include "rename/Rename.h"

namespace {

// The path is joined at compile time from the build folder macro, so the tests run the program of
// this build tree and not one found on PATH.
const char kProgram[] = GLTF2TO1_BINARY_DIR "/cli/gltf2to1";

// One triangle with a PBR material: 3 float positions (36 bytes), 3 16-bit indices (6 bytes)
// and 2 bytes of padding. The material's built-in technique brings shader blocks, so the
// conversion builds a new body.
std::vector<unsigned char> TriangleGlb(bool withAccessors = true) {
    std::string bin(44, '\0');
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::memcpy(&bin[0], positions, sizeof positions);
    const unsigned short indices[3] = {0, 1, 2};
    // The indices start at byte 36, where the second bufferView begins. memcpy keeps the host's
    // byte order, and glTF data is little-endian, so the fixture assumes a little-endian host.
    std::memcpy(&bin[36], indices, sizeof indices);
    std::string json =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":44}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)";
    // Without accessors the mesh still refers to accessors 0 and 1, but the container stays well
    // formed, so the failure comes from the conversion and not from reading the file.
    if (withAccessors) {
        json += R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
                R"("min":[0,0,0],"max":[1,1,0]},{"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)";
    }
    json += R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
            R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}}],)"
            R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
    while (json.size() % 4 != 0) json += ' ';
    // GLB wants the JSON chunk first and chunk lengths that are multiples of 4, hence the spaces
    // added to the JSON above.
    return BuildGlb({{kGlbChunkJson, json}, {kGlbChunkBin, bin}});
}

// Reads a little-endian number: bytes 01 02 00 00 give 513. Each byte is widened before its shift,
// since a byte of 0x80 or more shifted by 24 would overflow int. The caller must make sure that
// offset + 3 is inside the vector.
uint32_t Uint32At(const std::vector<unsigned char>& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Gives each test its own temporary folder, so tests share no files. A test writes its inputs,
// calls Run, then checks the exit status, the captured text and the files left behind.
class CommandLine : public testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs without the program or
    // its folder.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built (target gltf2to1_cli)";
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/gltf2to1-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // Run passes these paths to a shell unquoted, so names must hold no spaces or shell
    // characters.
    std::string PathOf(const char* name) const { return m_folder + "/" + name; }

    // Returns void because ASSERT_TRUE needs that. A failure ends only this helper, and the
    // calling test goes on.
    void Write(const char* name, const std::vector<unsigned char>& bytes) const {
        std::string error;
        ASSERT_TRUE(WriteFileReplacing(PathOf(name), bytes.data(), bytes.size(), error)) << error;
    }

    // A file that can't be read gives a marker text instead of a failure, so the caller's
    // comparison fails and shows it. Zero bytes are kept, which binary output needs.
    std::string Read(const char* name) const {
        std::vector<unsigned char> bytes;
        std::string error;
        if (!ReadWholeFile(PathOf(name), bytes, error)) return "<unreadable>";
        return std::string(bytes.begin(), bytes.end());
    }

    // Runs the program with `arguments`; its output and error text land in m_stdout/m_stderr.
    int Run(const std::string& arguments) {
        const std::string command =
            std::string(kProgram) + " " + arguments + " >" + PathOf("stdout") + " 2>" + PathOf("stderr");
        const int status = std::system(command.c_str());
        m_stdout = Read("stdout");
        m_stderr = Read("stderr");
        // Both captures are read before they are removed, and the folder then holds only what the
        // test and the program wrote.
        std::filesystem::remove(PathOf("stdout"));
        std::filesystem::remove(PathOf("stderr"));
        // -1 can't be an exit status, so an abnormal end matches neither 0 nor 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_folder;
    std::string m_stdout;
    std::string m_stderr;
};

TEST_F(CommandLine, ConvertsGlb2IntoBinaryGltf1) {
    Write("in.glb", TriangleGlb());
    ASSERT_EQ(Run(PathOf("in.glb") + " -o " + PathOf("out.glb") + " --prefix tile/"), 0) << m_stderr;
    EXPECT_EQ(m_stderr, "");

    const std::string text = Read("out.glb");
    const std::vector<unsigned char> out(text.begin(), text.end());
    // The header is 20 bytes, and the reads below reach byte 19.
    ASSERT_GE(out.size(), 20u);
    EXPECT_EQ(text.substr(0, 4), "glTF");
    EXPECT_EQ(Uint32At(out, 4), 1u);
    EXPECT_EQ(Uint32At(out, 8), out.size());
    const uint32_t contentLength = Uint32At(out, 12);
    // The body starts at 20 + contentLength, so a multiple of 4 keeps it on a 4-byte boundary.
    EXPECT_EQ(contentLength % 4, 0u);
    EXPECT_EQ(Uint32At(out, 16), 0u);
    // The size is known to be at least 20, so the subtraction can't wrap. This check also keeps
    // Load and the body size below inside the file.
    ASSERT_LE(contentLength, out.size() - 20);

    CMyJsonObj document;
    ASSERT_TRUE(document.Load(text.data() + 20, contentLength)) << document.GetErrMsg().GetString();
    CMyJsonValue* byteLength = nullptr;
    ASSERT_TRUE(document.ValueEx("buffers\\binary_glTF\\byteLength", byteLength, true));
    // The material's shaders were appended, so the body is the new one the library built.
    EXPECT_EQ(byteLength->ValueNumber(), static_cast<double>(out.size() - 20 - contentLength));
    EXPECT_GT(out.size() - 20 - contentLength, 44u);
    // The expected id comes from the same function with the prefix and the material's old index,
    // so this checks how ids are applied, not the digest itself.
    const std::string material = MakeDigestId(CString("tile/"), CString("0")).Bytes();
    CMyJsonValue* materials = nullptr;
    ASSERT_TRUE(document.Value("materials", materials));
    // In glTF 1 materials are an object keyed by id, where glTF 2 has an array.
    ASSERT_EQ(materials->ValueObj()->ValueCount(), 1);
    EXPECT_STREQ(materials->ValueObj()->ItemKey(0), material.c_str());
    CMyJsonValue* primitives = nullptr;
    ASSERT_TRUE(document.ValueEx("meshes\\0\\primitives", primitives, true));
    // The primitive must name the same new id as the key above, or its material reference would
    // point at nothing.
    CMyJsonValue* reference = primitives->ValueArrItem(0)->ValueObj()->Find("material");
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(std::string(reference->ValueStr()), material);
}

TEST_F(CommandLine, MalformedContainerFailsAndWritesNothing) {
    std::vector<unsigned char> glb = TriangleGlb();
    // Byte 4 holds the container version. The rest stays as in the converting test, so the version
    // alone causes the refusal.
    SetUint32(glb, 4, 3);
    Write("in.glb", glb);
    EXPECT_EQ(Run(PathOf("in.glb") + " -o " + PathOf("out.glb")), 1);
    EXPECT_EQ(m_stderr, "gltf2to1: " + PathOf("in.glb") + ": unsupported binary glTF version 3 (expected 2)\n");
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.glb")));
}

TEST_F(CommandLine, ConversionFailureShowsLibraryMessageInUtf8AndKeepsOldOutput) {
    Write("in.glb", TriangleGlb(false));
    // These three bytes are a marker: finding them unchanged after the run shows that a failed
    // conversion leaves an existing output alone, even with -f.
    Write("out.glb", {'o', 'l', 'd'});
    EXPECT_EQ(Run(PathOf("in.glb") + " -o " + PathOf("out.glb") + " -f"), 1);
    CKLString message;
    // The expected text is built from the library's own format and then turned from GBK into
    // UTF-8, so a reworded message needs no change here.
    message.Format(kMsgArrayMissing, "accessors");
    EXPECT_EQ(m_stderr, "gltf2to1: " + PathOf("in.glb") + ": conversion failed: " + GbkToUtf8(message.Bytes()) + "\n");
    EXPECT_EQ(Read("out.glb"), "old");
}

TEST_F(CommandLine, MissingInputFileFails) {
    EXPECT_EQ(Run(PathOf("absent.glb") + " -o " + PathOf("out.glb")), 1);
    EXPECT_EQ(m_stderr, "gltf2to1: cannot open " + PathOf("absent.glb") + ": No such file or directory\n");
}

TEST_F(CommandLine, HelpVersionAndUsageErrors) {
    EXPECT_EQ(Run("--version"), 0);
    // The match is exact, so a new version number must be changed here too.
    EXPECT_EQ(m_stdout, "gltf2to1 0.1.0\n");
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(m_stdout.find("--prefix"), std::string::npos) << m_stdout;
    EXPECT_NE(m_stdout.find("-o,--output"), std::string::npos) << m_stdout;
    EXPECT_NE(Run("--format obj " + PathOf("in.glb")), 0);
    // in.glb was never written, so a nonzero status alone could mean a missing file. The option's
    // name in the error shows what was refused.
    EXPECT_NE(m_stderr.find("--format"), std::string::npos) << m_stderr;
    EXPECT_NE(Run("-o " + PathOf("out.glb")), 0);  // no input
}

// A model too big for the memory the tool may take ends with a message and status 1, not an
// abort, and writes nothing. (Address space is what `ulimit -v` bounds; the sanitizers reserve
// far more than any bound, so they cannot run this.)
TEST_F(CommandLine, OutOfMemoryFailsWithMessageAndWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // 20 MB of zeros in a data: URI: decoding it needs more than the 100 MB the run may take
    // beside its libraries and the mapped text.
    const size_t length = 20000000;
    std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(length) +
                       R"(,"uri":"data:application/octet-stream;base64,)";
    // In base64 'A' stands for six zero bits, so four of them decode to three zero bytes. The text
    // is 20000000 / 3 * 4 = 26666664 characters long.
    json.append(length / 3 * 4, 'A');
    // A VEC3 of floats takes 12 bytes. The division rounds down to 1666666, so the accessor ends
    // inside its bufferView.
    json += R"("}],"bufferViews":[{"buffer":0,"byteLength":)" + std::to_string(length) +
            R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":)" + std::to_string(length / 12) +
            R"(,"type":"VEC3"}],"materials":[{}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],)"
            R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
    Write("big.gltf", std::vector<unsigned char>(json.begin(), json.end()));
    Write("small.glb", TriangleGlb());
    // ulimit -v counts in KiB. It binds the shell that std::system starts and the program under
    // it, not the test process.
    const std::string limit = "ulimit -v 100000; ";
    const std::string program = kProgram;

    // The same limit leaves room for a small model.
    const int small = std::system((limit + program + " " + PathOf("small.glb") + " -o " + PathOf("small.out.glb") +
                                   " >/dev/null 2>&1").c_str());
    // Without this control run, a limit too low for the program even to start could pass for the
    // failure expected below.
    ASSERT_TRUE(WIFEXITED(small) && WEXITSTATUS(small) == 0) << "status " << small;

    // Run puts the program first in its command, leaving no place for the limit, so this command
    // is built and its error text captured by hand.
    const int big = std::system((limit + program + " " + PathOf("big.gltf") + " -o " + PathOf("big.glb") + " 2>" +
                                 PathOf("stderr")).c_str());
    ASSERT_TRUE(WIFEXITED(big)) << "the tool was killed by a signal: " << big;
    // A shell may report a child killed by a signal as an ordinary exit of 128 plus the signal
    // number, such as 134 for an abort, so the exact status matters as well.
    EXPECT_EQ(WEXITSTATUS(big), 1);
    // Whether the tool's reader or the library meets the limit first depends on the machine.
    const std::string message = Read("stderr");
    const std::string head = "gltf2to1: " + PathOf("big.gltf") + ": ";
    EXPECT_TRUE(message == head + "out of memory\n" ||
                message == head + "conversion failed: " + GbkToUtf8(kMsgOutOfMemory) + "\n")
        << message;
    EXPECT_FALSE(std::filesystem::exists(PathOf("big.glb")));
#endif
}

}  // namespace
