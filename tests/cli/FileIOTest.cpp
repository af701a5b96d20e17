/*
 * Runs the file functions against a real temporary folder on a POSIX system. The tests write with
 * one function and read back with another, and several then list the folder, so a temporary file
 * left behind shows up as an extra entry. Failures are compared as full messages, path and system
 * reason included, and some outputs are filled beforehand to show that they stay untouched. The
 * last suite hands over pieces in memory and spoils them as the writer reports them written, which
 * tests the order between writing and reporting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/FileIO.h"
#include "cli/FileWrite.h"

namespace {

class FileIO : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's name over the six X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/gltf2to1-fileio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        // The iterator's order is unspecified, so a test that expects more than one name has to
        // sort. Names starting with a dot are listed too.
        for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string m_folder;
};

TEST_F(FileIO, WriteReplacesWholeFileAndLeavesNoTemporary) {
    const std::string path = m_folder + "/out.glb";
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(path, "a much longer first content", 27, error)) << error;
    // Shorter than the first content, so bytes left over from the old file would show.
    ASSERT_TRUE(WriteFileReplacing(path, "new", 3, error)) << error;
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.glb"});
    ASSERT_TRUE(WriteFileReplacing(path, nullptr, 0, error)) << error;
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// More pieces than one system call takes, empty ones among them (also first and last), come
// out as one file in their order.
TEST_F(FileIO, ManyPiecesMakeOneFileInOrder) {
    const std::string path = m_folder + "/pieces.glb";
    std::vector<std::string> texts;
    // Index 0 and the further multiples of 7 give an empty piece. Linux takes at most 1024 buffers
    // in one vectored write, so 3000 pieces cannot go out in one.
    for (int i = 0; i < 3000; ++i) texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
    std::vector<FilePiece> pieces;
    std::string expected;
    // The pieces point into texts, so this loop starts once texts is complete: growing the vector
    // could move the strings, and short text stored inside them with it.
    for (const std::string& text : texts) {
        pieces.push_back({text.data(), text.size()});
        expected += text;
    }
    pieces.push_back({nullptr, 0});
    std::string error;
    ASSERT_TRUE(WriteFilePiecesReplacing(path, pieces, error)) << error;
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    EXPECT_EQ(Entries(), std::vector<std::string>{"pieces.glb"});
}

// A new file appears complete or not at all, and a name taken meanwhile is left alone: the
// write fails and leaves no temporary file.
TEST_F(FileIO, WriteNewFileCreatesWholeFilesAndNeverReplacesOneThatAppeared) {
    std::string error;
    const std::string path = m_folder + "/tile.b3dm";
    ASSERT_TRUE(WriteNewFile(path, "first", 5, error)) << error;
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
    EXPECT_FALSE(WriteNewFile(path, "2nd", 3, error));
    EXPECT_EQ(error, "cannot write " + path + ": the file appeared while the tool ran (pass -f/--force to replace it)");
    ASSERT_TRUE(ReadWholeFile(path, bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
    ASSERT_TRUE(WriteNewFile(m_folder + "/empty", nullptr, 0, error)) << error;
    EXPECT_EQ(std::filesystem::file_size(m_folder + "/empty"), 0u);
    std::vector<std::string> names = Entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "tile.b3dm"}));
    // Readable and writable by its owner, as a file made by open(O_CREAT, 0666) is.
    const std::filesystem::perms ownerReadWrite = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    EXPECT_EQ(std::filesystem::status(path).permissions() & ownerReadWrite, ownerReadWrite);

    EXPECT_FALSE(WriteNewFile(m_folder + "/missing/out.glb", "x", 1, error));
    EXPECT_EQ(error, "cannot write " + m_folder + "/missing/out.glb: No such file or directory");
}

TEST_F(FileIO, FailuresNameThePathAndTouchNothing) {
    std::string error;
    EXPECT_FALSE(WriteFileReplacing(m_folder + "/missing/out.glb", "x", 1, error));
    EXPECT_EQ(error, "cannot write " + m_folder + "/missing/out.glb: No such file or directory");

    // The 7 has to survive the failed reads below.
    std::vector<unsigned char> bytes = {7};
    EXPECT_FALSE(ReadWholeFile(m_folder + "/absent.glb", bytes, error));
    EXPECT_EQ(error, "cannot open " + m_folder + "/absent.glb: No such file or directory");
    EXPECT_FALSE(ReadWholeFile(m_folder, bytes, error));
    EXPECT_EQ(error, "cannot read " + m_folder + ": not a regular file");
    EXPECT_EQ(bytes, std::vector<unsigned char>{7});
    EXPECT_TRUE(Entries().empty());

    ASSERT_TRUE(WriteFileReplacing(m_folder + "/four", "1234", 4, error)) << error;
    // The limit is inclusive: 4 bytes are refused with a limit of 3 and read with a limit of 4.
    EXPECT_FALSE(ReadWholeFile(m_folder + "/four", bytes, error, 3));
    EXPECT_EQ(error, "cannot read " + m_folder + "/four: larger than 3 bytes");
    EXPECT_EQ(bytes, std::vector<unsigned char>{7});
    EXPECT_TRUE(ReadWholeFile(m_folder + "/four", bytes, error, 4)) << error;
    // Removed so that the final listing can expect the folder alone.
    std::filesystem::remove(m_folder + "/four");

    // A folder in the way: the temporary file is written, cannot take its place, and goes.
    std::filesystem::create_directory(m_folder + "/dir");
    EXPECT_FALSE(WriteFileReplacing(m_folder + "/dir", "x", 1, error));
    EXPECT_EQ(error, "cannot replace " + m_folder + "/dir: Is a directory");
    EXPECT_EQ(Entries(), std::vector<std::string>{"dir"});
}

TEST_F(FileIO, MappedFileHoldsTheBytesUntilClosed) {
    std::string error;
    const std::string path = m_folder + "/model.glb";
    ASSERT_TRUE(WriteFileReplacing(path, "glTF and more", 13, error)) << error;
    MappedFile file;
    ASSERT_TRUE(file.Open(path, error)) << error;
    ASSERT_EQ(file.Size(), 13u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), file.Size()), "glTF and more");
    // Replaced on disk by a new file, the open one still shows the old bytes.
    ASSERT_TRUE(WriteFileReplacing(path, "other", 5, error)) << error;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), file.Size()), "glTF and more");
    // Open on an object that is already open lets go of the old mapping and shows the new file.
    ASSERT_TRUE(file.Open(path, error)) << error;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), file.Size()), "other");
    file.Close();
    EXPECT_EQ(file.Data(), nullptr);
    EXPECT_EQ(file.Size(), 0u);

    ASSERT_TRUE(WriteFileReplacing(m_folder + "/empty", nullptr, 0, error)) << error;
    // An empty file opens with success although there is nothing to map: mmap refuses a length of
    // 0. Data() is then null as it is after Close(), so success is told by the result of Open, not
    // by the pointer.
    ASSERT_TRUE(file.Open(m_folder + "/empty", error)) << error;
    EXPECT_EQ(file.Data(), nullptr);
    EXPECT_EQ(file.Size(), 0u);
}

// Released pages come back from the file as they were; ranges that are not the file's own are
// left alone.
TEST_F(FileIO, MappedFileReadsTheSameBytesAfterReleasingPages) {
    std::string error;
    const std::string path = m_folder + "/large.glb";
    std::string bytes(5 * 4096 + 123, '\0');
    // i * 7 repeats after 256 bytes, so on its own it would make the 4096-byte pages alike; i /
    // 4096 shifts the values by one from page to page, and a page that came back from the wrong
    // place would differ.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    ASSERT_TRUE(WriteFileReplacing(path, bytes.data(), bytes.size(), error)) << error;
    MappedFile file;
    ASSERT_TRUE(file.Open(path, error)) << error;
    const unsigned char* data = file.Data();
    const auto same = [&] { return std::string(reinterpret_cast<const char*>(file.Data()), file.Size()) == bytes; };
    ASSERT_TRUE(same());
    // With 4096-byte pages the first range runs from byte 100 up to 12438, thus over pages 1 and 2
    // whole and pages 0 and 3 in part. The second is the whole file and the third lies inside one
    // page. The last four are not the file's own: null, a start at the end, a length one byte too
    // long, and SIZE_MAX, which would wrap if it were added to the start.
    const struct {
        const unsigned char* start;
        size_t length;
    } ranges[] = {{data + 100, 3 * 4096 + 50}, {data, file.Size()}, {data + 10, 20}, {nullptr, 10},
                  {data + file.Size(), 1}, {data + 1, file.Size()}, {data, SIZE_MAX}};
    for (const auto& range : ranges) {
        file.Release(range.start, range.length);
        EXPECT_TRUE(same()) << (range.start - data) << " + " << range.length;
    }
}

TEST_F(FileIO, MappedFileRefusesWhatReadWholeFileRefuses) {
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(m_folder + "/four", "1234", 4, error)) << error;
    const struct {
        std::string path;
        // UINT64_MAX amounts to no limit, so that those rows fail for their other reason.
        uint64_t limit;
        std::string message;
    } cases[] = {
        {m_folder + "/absent.glb", UINT64_MAX, "cannot open " + m_folder + "/absent.glb: No such file or directory"},
        {m_folder, UINT64_MAX, "cannot read " + m_folder + ": not a regular file"},
        {m_folder + "/four", 3, "cannot read " + m_folder + "/four: larger than 3 bytes"},
    };
    for (const auto& c : cases) {
        MappedFile file;
        // What was open before a failed Open is closed, not kept.
        ASSERT_TRUE(file.Open(m_folder + "/four", error, 4)) << error;
        EXPECT_FALSE(file.Open(c.path, error, c.limit)) << c.path;
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(file.Data(), nullptr);
        EXPECT_EQ(file.Size(), 0u);
    }
}

// A file located while planning is read only while it is still that file, reached without
// a link: swapped for a link, or for another file, it is refused.
TEST_F(FileIO, PlannedFilesAreRefusedOnceSwapped) {
    std::string error;
    const std::string path = m_folder + "/tile.b3dm";
    ASSERT_TRUE(WriteFileReplacing(path, "planned", 7, error)) << error;
    ASSERT_TRUE(WriteFileReplacing(m_folder + "/secret", "outside", 7, error)) << error;
    FileIdentity planned;
    ASSERT_TRUE(IdentityOfPath(path, planned));
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(ReadPlannedFile(path, planned, bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "planned");

    const struct {
        const char* name;
        std::function<void()> swap;
        std::string message;
    } rows[] = {
        {"FileBecameALink", [&] { std::filesystem::remove(path); std::filesystem::create_symlink(m_folder + "/secret", path); },
         "refused " + path + ": it became a symbolic link after it was located"},
        // Made while the planned one still exists, so that it cannot reuse its inode.
        {"AnotherFileTookItsPlace", [&] {
             // Seven bytes like the planned content, so a comparison of sizes alone would miss the
             // swap.
             WriteFileReplacing(m_folder + "/another", "another", 7, error);
             std::filesystem::remove(path);
             std::filesystem::rename(m_folder + "/another", path);
         },
         "refused " + path + ": another file took its place after it was located"},
        {"FolderBecameALink", [&] {
             std::filesystem::create_directories(m_folder + "/real");
             std::filesystem::create_directories(m_folder + "/moved");
             WriteFileReplacing(m_folder + "/real/t.b3dm", "planned", 7, error);
             // Taken while the folder is real, and replaces the identity the loop took for path.
             // The rename below keeps the file itself, so its identity still matches; the link in
             // the folder's place is what gives a reason to refuse.
             IdentityOfPath(m_folder + "/real/t.b3dm", planned);
             std::filesystem::rename(m_folder + "/real", m_folder + "/elsewhere");
             std::filesystem::create_directory_symlink(m_folder + "/elsewhere", m_folder + "/real");
         },
         "refused " + m_folder + "/real/t.b3dm: it became a symbolic link after it was located"},
    };
    // The rows share the folder and run in order, so a later row starts from what the one before
    // left at path.
    for (const auto& row : rows) {
        IdentityOfPath(path, planned);
        row.swap();
        const std::string target = std::string(row.name) == "FolderBecameALink" ? m_folder + "/real/t.b3dm" : path;
        bytes.assign({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'});
        EXPECT_FALSE(ReadPlannedFile(target, planned, bytes, error)) << row.name;
        EXPECT_EQ(error, row.message) << row.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "untouched") << row.name;
    }
}

// A name as long as the system allows can be replaced: the temporary name is cut to fit, and
// keeps the form the next run recognises as a leftover.
TEST_F(FileIO, LongestNamesAreReplacedThroughTemporariesThatFit) {
    std::string error;
    // 255 bytes is the longest file name on common Linux file systems, so appending a suffix such
    // as .tmp-1234-0badc0de would make the name too long.
    const std::string path = m_folder + "/" + std::string(255, 'n');
    ASSERT_TRUE(WriteFileReplacing(path, "first", 5, error)) << error;
    ASSERT_TRUE(WriteFileReplacing(path, "second", 6, error)) << error;
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes, error)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second");
    EXPECT_EQ(Entries().size(), 1u);
    pid_t pid = 0;
    // The form is a name, .tmp-, a decimal process id, a dash and eight lower-case hex digits. The
    // id comes back through pid.
    EXPECT_TRUE(IsLeftoverTemporary("a.b3dm.tmp-1234-0badc0de", pid));
    EXPECT_EQ(pid, 1234);
    // Refused in turn: no suffix, seven hex digits, an empty process id, upper-case digits, and a
    // process id that is no number.
    for (const char* name : {"a.b3dm", "a.tmp-12-0badc0d", "a.tmp--0badc0de", "a.tmp-12-0BADC0DE", "a.tmp-x-0badc0de"})
        EXPECT_FALSE(IsLeftoverTemporary(name, pid)) << name;
}

// Pieces whose owner gives them up as it is told they are written: each piece is spoilt the
// moment the writer says it is in the file, so a file that is not exactly the pieces as they
// were shows a piece read again, or reported before it was written.
struct ReleasedPiecesRow {
    const char* name;
    std::vector<size_t> sizes;  // bytes of each piece, in order
    bool replacing;             // over an existing file (through a named temporary), else new
};
void PrintTo(const ReleasedPiecesRow& row, std::ostream* out) { *out << row.name; }

class ReleasedPieces : public testing::TestWithParam<ReleasedPiecesRow> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gltf2to1-released-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::string m_folder;
};

TEST_P(ReleasedPieces, FileHoldsEveryPieceAsItWasBeforeItWasGivenUp) {
    const ReleasedPiecesRow& row = GetParam();
    // Owns the bytes the pieces point to. It is filled completely before the pointers are taken
    // and has to outlive the write.
    std::vector<std::vector<unsigned char>> blocks;
    std::string expected;
    for (size_t i = 0; i < row.sizes.size(); ++i) {
        blocks.emplace_back(row.sizes[i]);
        // Letters only, so the '#' of a spoilt piece cannot pass for content. i * 7 lets
        // neighbouring pieces start differently: piece 0 with a, piece 1 with h, piece 2 with o.
        for (size_t k = 0; k < row.sizes[i]; ++k) blocks.back()[k] = static_cast<unsigned char>('a' + (i * 7 + k) % 26);
        expected.append(blocks.back().begin(), blocks.back().end());
    }
    FileContent content;
    for (const auto& block : blocks) content.m_pieces.push_back({block.empty() ? nullptr : block.data(), block.size()});
    size_t told = 0;
    bool backwards = false;
    // written counts the pieces done since the start, not those new since the last call. told
    // remembers how far the spoiling has come.
    content.m_piecesWritten = [&](size_t written) {
        backwards = backwards || written < told || written > blocks.size();
        // Spoils the newly reported pieces. The second bound keeps the index inside blocks even
        // when the count is too high.
        for (; told < written && told < blocks.size(); ++told) std::fill(blocks[told].begin(), blocks[told].end(), '#');
    };
    const std::string path = m_folder + "/out.glb";
    std::string error;
    if (row.replacing) {
        ASSERT_TRUE(WriteFileReplacing(path, "old", 3, error)) << error;
    }
    ASSERT_TRUE(WriteFileAtPath(path, content, row.replacing ? WriteMode::Replace : WriteMode::New, false, error))
        << error;
    EXPECT_FALSE(backwards);
    // By the time the write returns, the last piece must be reported too, also when it is empty.
    EXPECT_EQ(told, blocks.size());
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes, error)) << error;
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of many megabytes of
    // text.
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected) << bytes.size() << " bytes, " << expected.size()
                                                                     << " expected";
}

const size_t kMiB = size_t(1) << 20;

// The vector type is written out because ValuesIn cannot deduce it from nested braces. In the last
// row, 1 MiB + 13 keeps the ends of the pieces off megabyte boundaries: the twentieth ends 260
// bytes past one.
INSTANTIATE_TEST_SUITE_P(Rows, ReleasedPieces, testing::ValuesIn(std::vector<ReleasedPiecesRow>{
    {"OneSmallPiece", {5}, false},
    {"MorePiecesThanOneCallTakes", std::vector<size_t>(2500, 3), false},
    {"EmptyPiecesFirstAndLast", {0, 17, 0, 4096, 0}, true},
    {"PiecesLargerThanOneCallTakes", {9 * kMiB, 3, 12 * kMiB + 1, 1}, false},
    {"MegabytePiecesAcrossCalls", std::vector<size_t>(20, kMiB + 13), true},
}), [](const testing::TestParamInfo<ReleasedPiecesRow>& info) { return std::string(info.param.name); });

}  // namespace
