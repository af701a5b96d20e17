/*
 * Reports how far a run has come, as a bar, plain lines or JSON lines. Worker threads only add to
 * two atomic counters; a reporting thread wakes at an interval set by the style, derives rate and
 * time left from the counters, and writes one line. One mutex guards the stream, the stop flag and
 * the bar's state, so messages and progress never mix within a line. Start launches the thread,
 * and Finish, also run by the destructor, stops it before the last line is drawn.
 */
#include "cli/Progress.h"

#include <new>
#include <system_error>

#include <unistd.h>

#include <cmath>

#include "cli/Report.h"
#include "json/MyJson.h"

namespace {

constexpr int kBarWidth = 24;
constexpr auto kBarInterval = std::chrono::milliseconds(200);
constexpr auto kLineInterval = std::chrono::seconds(5);
constexpr auto kJsonInterval = std::chrono::seconds(1);

std::chrono::milliseconds IntervalOf(ProgressStyle style) {
    if (style == ProgressStyle::Bar) return kBarInterval;
    if (style == ProgressStyle::JsonLines) return kJsonInterval;
    return kLineInterval;
}

}  // namespace

ProgressStyle ProgressStyleFor(FILE* stream, bool quiet, bool json) {
    // Quiet wins over everything, and a terminal gets the bar even when `json` is set.
    if (quiet) return ProgressStyle::Quiet;
    if (isatty(fileno(stream))) return ProgressStyle::Bar;
    return json ? ProgressStyle::JsonLines : ProgressStyle::Lines;
}

std::string FormatProgressJson(uint64_t done, uint64_t total, uint64_t bytes, uint64_t totalBytes,
                               double bytesPerSecond, double secondsLeft) {
    CMyJsonObj line;
    line.AddItem("event", "progress");
    line.AddItem("done", static_cast<int64_t>(done));
    line.AddItem("total", static_cast<int64_t>(total));
    line.AddItem("bytes", static_cast<int64_t>(bytes));
    line.AddItem("totalBytes", static_cast<int64_t>(totalBytes));
    line.AddItem("bytesPerSecond", std::round(bytesPerSecond));
    // Rounded to tenths: 12.34 becomes 123.4, then 123, then 12.3. A negative value stands for an
    // unknown time and is written as -1.
    line.AddItem("secondsLeft", secondsLeft >= 0 ? std::round(secondsLeft * 10) / 10 : -1.0);
    std::string text;
    line.CreateJson(false, text);
    return text;
}

std::string FormatMessageJson(const std::string& message) {
    CMyJsonObj line;
    line.AddItem("event", "message");
    line.AddItem("text", ValidUtf8(message));
    std::string text;
    line.CreateJson(false, text);
    return text;
}

std::string FormatProgress(uint64_t done, uint64_t total, double bytesPerSecond, double secondsLeft, bool bar) {
    const std::string count = std::to_string(done) + "/" + std::to_string(total) + " tiles";
    const std::string rate = FormatBytes(bytesPerSecond > 0 ? static_cast<uint64_t>(bytesPerSecond) : 0) + "/s";
    const std::string left = (secondsLeft >= 0 ? FormatDuration(secondsLeft) : std::string("?")) + " left";
    if (!bar) return count + ", " + rate + ", " + left;
    // 512 of 1000 tiles give 512 * 24 / 1000 = 12 filled cells and 12 dots. A total of 0 shows a
    // full bar instead of dividing by zero. `done` must not exceed `total`, or the number of dots
    // would be negative.
    const int filled = total == 0 ? kBarWidth : static_cast<int>(done * kBarWidth / total);
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBarWidth - filled), '.') +
           "]  " + count + "  " + rate + "  " + left;
}

ProgressMeter::ProgressMeter(ProgressStyle style, FILE* stream, uint64_t totalItems, uint64_t totalBytes)
    : m_style(style), m_pStream(stream), m_nTotalItems(totalItems), m_nTotalBytes(totalBytes),
      m_start(std::chrono::steady_clock::now()) {}

ProgressMeter::~ProgressMeter() { Finish(); }

void ProgressMeter::Start() {
    m_start = std::chrono::steady_clock::now();
    // The clock restarts even for a quiet meter, but a second thread is never started: assigning
    // to a thread that is still joinable would end the process.
    if (m_style == ProgressStyle::Quiet || m_thread.joinable()) return;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to spare (low memory): the run goes on without the bar; the messages
        // and the summary still show.
    } catch (const std::bad_alloc&) {
        // No memory for the thread's state: the same.
    }
}

void ProgressMeter::Advance(uint64_t bytes, bool item) {
    // The counters are separate atomics, so a line drawn between the two additions can show the
    // bytes of a task before its item. The next line evens that out.
    m_nDoneBytes += bytes;
    if (item) ++m_nDoneItems;
}

void ProgressMeter::Print(const std::string& line) {
    if (m_style == ProgressStyle::Quiet) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // "\r" then erase to the end of the line: the bar gives way to the message and is
    // drawn again below it at the next tick.
    if (m_bBarShown) std::fputs("\r\x1B[K", m_pStream);
    // The cursor now goes to a fresh line, so a second message before the next tick has no bar to
    // erase.
    m_bBarShown = false;
    std::fputs(m_style == ProgressStyle::JsonLines ? FormatMessageJson(line).c_str() : line.c_str(), m_pStream);
    std::fputc('\n', m_pStream);
    std::fflush(m_pStream);
}

void ProgressMeter::Finish() {
    {
        // The lock ends with this block, before the join: the reporting thread needs the mutex to
        // see the flag and return, so joining while holding it would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStop) return;
        m_bStop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    // A program reading the JSON lines always learns the final count.
    if (m_style == ProgressStyle::Bar || m_style == ProgressStyle::JsonLines) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Draw(true);
    }
}

void ProgressMeter::Run() {
    const std::chrono::milliseconds interval = IntervalOf(m_style);
    // wait_for gives the mutex up while it sleeps and holds it again when it returns, which is
    // what Draw needs. It yields false on a timeout, so the first line comes one interval after
    // the start, and true as soon as the flag is set.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, interval, [this] { return m_bStop; })) Draw(false);
}

// Called with the mutex held.
void ProgressMeter::Draw(bool last) {
    // Drawn on the meter's thread and from the destructor, where an exception would end the
    // process: a line that finds no memory for its text is left out, the next one tries again.
    try {
        DrawLine(last);
    } catch (const std::bad_alloc&) {
    }
}

void ProgressMeter::DrawLine(bool last) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // Read once, so that the rate and the bytes left agree while other threads keep counting.
    const uint64_t bytes = m_nDoneBytes;
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    // With 30 of 120 MiB done in 10 s the average since the start is 3 MiB/s, leaving 90 / 3 = 30
    // s. The comparison keeps the unsigned subtraction from wrapping when more bytes were counted
    // than announced.
    const double left = rate > 0 && m_nTotalBytes >= bytes ? static_cast<double>(m_nTotalBytes - bytes) / rate : -1;
    if (m_style == ProgressStyle::JsonLines) {
        std::fputs((FormatProgressJson(m_nDoneItems, m_nTotalItems, bytes, m_nTotalBytes, rate, left) + "\n").c_str(),
                   m_pStream);
        std::fflush(m_pStream);
        return;
    }
    const std::string text = FormatProgress(m_nDoneItems, m_nTotalItems, rate, left, m_style == ProgressStyle::Bar);
    if (m_style == ProgressStyle::Bar) {
        std::fputs(("\r\x1B[K" + text).c_str(), m_pStream);
        if (last) std::fputc('\n', m_pStream);
        m_bBarShown = !last;
    } else {
        std::fputs(("gltf2to1: " + text + "\n").c_str(), m_pStream);
    }
    std::fflush(m_pStream);
}
