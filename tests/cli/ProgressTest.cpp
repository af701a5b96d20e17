#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "alloc/FailingAllocator.h"
#include "cli/Progress.h"
#include "cli/Report.h"

namespace {

// What was written to `stream`, which is closed.
std::string WrittenAndClosed(FILE* stream) {
    std::rewind(stream);
    std::string text;
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, got);
    std::fclose(stream);
    return text;
}

TEST(FormatProgress, BarAndLine) {
    EXPECT_EQ(FormatProgress(512, 1000, 3.2 * 1024 * 1024, 12.4, true),
              "[############............]  512/1000 tiles  3.2 MiB/s  0:12 left");
    EXPECT_EQ(FormatProgress(512, 1000, 3.2 * 1024 * 1024, 3725, false), "512/1000 tiles, 3.2 MiB/s, 1:02:05 left");
    // Before any rate is known, and with nothing to do.
    EXPECT_EQ(FormatProgress(0, 10, 0, -1, false), "0/10 tiles, 0 B/s, ? left");
    EXPECT_EQ(FormatProgress(0, 0, 0, -1, true), "[########################]  0/0 tiles  0 B/s  ? left");
}

TEST(FormatSummary, CountsSizesAndTime) {
    RunTotals totals;
    totals.m_nConverted = 1;
    totals.m_nCopied = 12;
    totals.m_nTilesets = 3;
    totals.m_nFailed = 2;
    totals.m_nBytesIn = 1536;
    totals.m_nBytesOut = 10 * 1024 * 1024 + 1;
    totals.m_dSeconds = 61.6;
    EXPECT_EQ(FormatSummary(totals),
              "converted 1 tile, copied 12 files, wrote 3 tilesets, 2 failed; 1.5 KiB in, 10.0 MiB out; 1:02");
    // The contents by kind follow, in a fixed order, the kinds met only.
    totals.m_contents[static_cast<size_t>(ContentKind::Pnts)] = 12;
    totals.m_contents[static_cast<size_t>(ContentKind::B3dm)] = 1;
    EXPECT_EQ(FormatSummary(totals), "converted 1 tile, copied 12 files, wrote 3 tilesets, 2 failed; 1.5 KiB in, "
                                     "10.0 MiB out; 1:02; contents: b3dm 1, pnts 12");
}

// A quiet meter writes nothing; a line meter writes what it is asked to print and its lines.
TEST(ProgressMeter, QuietWritesNothingAndLinesStayWhole) {
    for (ProgressStyle style : {ProgressStyle::Quiet, ProgressStyle::Lines}) {
        FILE* stream = std::tmpfile();
        {
            ProgressMeter meter(style, stream, 2, 100);
            meter.Start();
            meter.Advance(50, true);
            meter.Print("gltf2to1: failed: x.b3dm: reason");
            meter.Advance(50, true);
            meter.Finish();
        }
        const std::string text = WrittenAndClosed(stream);
        EXPECT_EQ(text, style == ProgressStyle::Quiet ? "" : "gltf2to1: failed: x.b3dm: reason\n");
    }
}

// JSON lines: the progress, each printed line as a message (any bytes made valid UTF-8, so a
// reader's JSON parser never fails), and the final count at the end even of a short run.
TEST(ProgressMeter, JsonLinesAreOneObjectEach) {
    FILE* stream = std::tmpfile();
    {
        ProgressMeter meter(ProgressStyle::JsonLines, stream, 2, 100);
        meter.Start();
        meter.Advance(60, true);
        meter.Print("gltf2to1: failed: \"t\xFF.b3dm\": reason");
        meter.Advance(40, true);
        meter.Finish();
    }
    const std::string text = WrittenAndClosed(stream);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "{\"event\":\"message\",\"text\":\"gltf2to1: failed: \\\"t\xEF\xBF\xBD.b3dm\\\": reason\"}\n");
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(last.find("{\"event\":\"progress\",\"done\":2,\"total\":2,\"bytes\":100,\"totalBytes\":100,"), 0u) << text;
}

// The last line is drawn when the meter finishes, also from its destructor: with each of its
// allocations failing in turn, the line is left out and the run goes on (an exception there
// would end the process); once nothing fails it is written whole.
TEST(ProgressMeter, LowMemoryLeavesOutALineInsteadOfEndingTheRun) {
    for (ProgressStyle style : {ProgressStyle::Bar, ProgressStyle::JsonLines}) {
        long failedRuns = 0;
        for (long n = 0;; ++n) {
            FILE* stream = std::tmpfile();
            {
                ProgressMeter meter(style, stream, 2, 100);
                meter.Advance(50, true);
                meter.Advance(50, true);
                g_failureHit = false;
                g_allocationsLeft = n;
                meter.Finish();
                g_allocationsLeft = -1;
            }
            const std::string text = WrittenAndClosed(stream);
            if (!g_failureHit) {
                EXPECT_NE(text.find(style == ProgressStyle::JsonLines ? "\"done\":2" : "2/2 tiles"), std::string::npos)
                    << text;
                break;
            }
            EXPECT_EQ(text, "") << "allocation " << n;
            ++failedRuns;
        }
        EXPECT_GE(failedRuns, 1);
    }
}

TEST(ProgressStyleFor, JsonOnlyWhenAskedAndNotATerminal) {
    FILE* file = std::tmpfile();
    EXPECT_EQ(ProgressStyleFor(file, false, true), ProgressStyle::JsonLines);
    EXPECT_EQ(ProgressStyleFor(file, false, false), ProgressStyle::Lines);
    EXPECT_EQ(ProgressStyleFor(file, true, true), ProgressStyle::Quiet);
    std::fclose(file);
}

}  // namespace
