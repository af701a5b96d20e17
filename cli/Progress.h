// Progress of a tileset run on a stream (stderr): a bar redrawn in place on a terminal,
// plain lines every few seconds otherwise (or, when asked, one JSON object a line every
// second for a program that reads them), nothing when quiet.
#ifndef GLTF2TO1_CLI_PROGRESS_H
#define GLTF2TO1_CLI_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

enum class ProgressStyle { Quiet, Lines, Bar, JsonLines };

// The style for `stream`: Bar on a terminal, Lines otherwise (JsonLines with `json`), Quiet
// when asked.
ProgressStyle ProgressStyleFor(FILE* stream, bool quiet, bool json = false);

// One JSON line of progress: {"event":"progress","done","total","bytes","totalBytes",
// "bytesPerSecond","secondsLeft"} (secondsLeft -1 until a rate is known).
std::string FormatProgressJson(uint64_t done, uint64_t total, uint64_t bytes, uint64_t totalBytes,
                               double bytesPerSecond, double secondsLeft);

// Any other line of the run as JSON: {"event":"message","text"}.
std::string FormatMessageJson(const std::string& line);

// The text of one report: with `bar` "[#####.....]  512/1000 tiles  3.2 MiB/s  0:12 left",
// without "512/1000 tiles, 3.2 MiB/s, 0:12 left". The time left is "?" until a rate is known.
std::string FormatProgress(uint64_t done, uint64_t total, double bytesPerSecond, double secondsLeft, bool bar);

// Counts finished items from any thread and reports them from a thread of its own.
class ProgressMeter {
public:
    // `totalItems` items (tiles) and `totalBytes` bytes (of every task) to go.
    ProgressMeter(ProgressStyle style, FILE* stream, uint64_t totalItems, uint64_t totalBytes);
    ~ProgressMeter();  // Finish()
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void Start();
    // A task of `bytes` input bytes is done; `item` says whether it counts as one item.
    void Advance(uint64_t bytes, bool item);
    // Writes `line` (plus a line feed) on its own line, keeping the bar below it; as a
    // message object in JsonLines. Quiet meters write nothing.
    void Print(const std::string& line);
    // Stops the reporting thread and ends the bar's line. Idempotent.
    void Finish();

private:
    void Run();
    void Draw(bool last);
    void DrawLine(bool last);

    const ProgressStyle m_style;
    FILE* const m_pStream;
    const uint64_t m_nTotalItems;
    const uint64_t m_nTotalBytes;
    std::atomic<uint64_t> m_nDoneItems{0};
    std::atomic<uint64_t> m_nDoneBytes{0};
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;  // the stream and the stop flag
    std::condition_variable m_wake;
    bool m_bStop = false;
    bool m_bBarShown = false;
    std::thread m_thread;
};

#endif
