/*
 * Divides a planned tileset among N shards by parsing an "I/N" text and then cutting the plan's
 * tile and copy lists down to every N-th entry, while the tileset list stays whole.
 */
#include "uri/Uri.h"
#include "tileset/Tileset.h"

namespace {

// Needs `count` above zero, or the loop would never advance; KeepShard sees to that. With 5 tasks,
// index 1 of 2 keeps tasks 1 and 3; an index past the end leaves the list empty.
void KeepSlice(std::vector<TileTask>& tasks, unsigned index, unsigned count) {
    std::vector<TileTask> kept;
    for (size_t i = index; i < tasks.size(); i += count) kept.push_back(std::move(tasks[i]));
    tasks.swap(kept);
}

}  // namespace

bool ParseShardNumber(const std::string& digits, unsigned& value) {
    // Ten digits reach at most 9999999999, so the 64-bit sum cannot overflow; longer text is
    // refused even when it is only leading zeros.
    if (digits.empty() || digits.size() > 10) return false;
    uint64_t parsed = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        parsed = parsed * 10 + static_cast<unsigned>(c - '0');
    }
    if (parsed > UINT32_MAX) return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

bool ParseShard(const std::string& text, unsigned& index, unsigned& count, std::string& error) {
    const size_t slash = text.find('/');
    unsigned i = 0, n = 0;
    // A second slash, as in "1/2/3", stays in the right-hand part and fails there as a non-digit.
    if (slash == std::string::npos || !ParseShardNumber(text.substr(0, slash), i) ||
        !ParseShardNumber(text.substr(slash + 1), n) || n == 0 || i >= n) {
        error = "--shard takes I/N with 0 <= I < N <= 4294967295 (for example 0/4), not \"" + PrintableText(text) + "\"";
        return false;
    }
    index = i;
    count = n;
    return true;
}

void KeepShard(TilesetPlan& plan, unsigned index, unsigned count) {
    if (count <= 1) return;
    KeepSlice(plan.m_tiles, index, count);
    KeepSlice(plan.m_copies, index, count);
}

std::vector<std::string> PlannedNames(const TilesetPlan& plan) {
    std::vector<std::string> names;
    for (const PlannedTileset& tileset : plan.m_tilesets) names.push_back(tileset.m_strPath);
    // A task whose target equals its source puts that name in twice.
    for (const std::vector<TileTask>* tasks : {&plan.m_tiles, &plan.m_copies}) {
        for (const TileTask& task : *tasks) {
            names.push_back(task.m_strSource);
            names.push_back(task.m_strTarget);
        }
    }
    return names;
}
