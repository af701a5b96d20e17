// Writes the subtree files of a generated implicit tree, for the expansion's tests and its
// benchmark: which tiles exist and which hold content are given as functions of the tile,
// and the writer lays the bitstreams itself (its own index arithmetic, not the library's),
// so a test can compare what the expansion makes with what was declared.
#ifndef GLTF2TO1_TESTS_TILESET_IMPLICITTREEWRITER_H
#define GLTF2TO1_TESTS_TILESET_IMPLICITTREEWRITER_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace implicit_test {

using TileId = std::array<uint64_t, 4>;  // level, x, y, z

enum class SubtreeForm {
    BinaryInternal,  // ".subtree" with the bitstreams in its binary chunk
    BinaryExternal,  // ".subtree" whose buffer is a file beside it
    Json,            // JSON subtree with an external buffer
};

struct TreeShape {
    unsigned m_nChildCount = 4;
    unsigned m_nSubtreeLevels = 2;
    unsigned m_nAvailableLevels = 4;
    SubtreeForm m_form = SubtreeForm::BinaryInternal;
    std::string m_strFolder = "subtrees";  // where the subtree files go, as "{level}.{x}.{y}[.{z}]"
};

inline std::string SubtreeTemplate(const TreeShape& shape) {
    const char* ending = shape.m_form == SubtreeForm::Json ? ".json" : ".subtree";
    return shape.m_strFolder + (shape.m_nChildCount == 8 ? "/{level}.{x}.{y}.{z}" : "/{level}.{x}.{y}") + ending;
}

inline std::string Expand(const std::string& pattern, const TileId& id) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const size_t end = pattern[i] == '{' ? pattern.find('}', i) : std::string::npos;
        if (end == std::string::npos) {
            out += pattern[i];
            continue;
        }
        const std::string name = pattern.substr(i + 1, end - i - 1);
        out += std::to_string(name == "level" ? id[0] : name == "x" ? id[1] : name == "y" ? id[2] : id[3]);
        i = end;
    }
    return out;
}

// The bit of a tile `depth` levels below the subtree root at (x, y, z) relative to it:
// the levels above it come first, then its coordinates' bits taken in turn.
inline uint64_t BitOf(unsigned childCount, unsigned depth, const TileId& relative, bool withLevelOffset) {
    uint64_t offset = 0, levelSize = 1;
    for (unsigned d = 0; d < depth; ++d) {
        offset += levelSize;
        levelSize *= childCount;
    }
    uint64_t index = 0;
    const unsigned axes = childCount == 8 ? 3 : 2;
    for (unsigned bit = depth; bit-- > 0;) {
        for (unsigned axis = axes; axis-- > 0;) index = index << 1 | (relative[1 + axis] >> bit & 1);
    }
    return (withLevelOffset ? offset : 0) + index;
}

inline void AppendLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

struct WrittenFile {
    std::string m_strPath;
    std::string m_strBytes;
};

// One availability as JSON: a constant when every bit agrees, else bitstream `view`.
inline std::string AvailabilityJson(const std::vector<uint8_t>& bits, uint64_t count, int view) {
    uint64_t set = 0;
    for (uint64_t i = 0; i < count; ++i) set += bits[i >> 3] >> (i & 7) & 1;
    if (set == 0 || set == count) return "{\"constant\":" + std::string(set == 0 ? "0" : "1") + "}";
    return "{\"bitstream\":" + std::to_string(view) + ",\"availableCount\":" + std::to_string(set) + "}";
}

// The subtree file (and its buffer) of one subtree's bitstreams.
inline void WriteSubtree(const TreeShape& shape, const std::string& path, const std::vector<uint8_t> streams[3],
                         const uint64_t counts[3], std::vector<WrittenFile>& out) {
    std::string binary, views;
    for (int i = 0; i < 3; ++i) {
        views += std::string(i ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(binary.size()) +
                 ",\"byteLength\":" + std::to_string(streams[i].size()) + "}";
        binary.append(streams[i].begin(), streams[i].end());
        while (binary.size() % 8 != 0) binary += '\0';
    }
    const std::string bufferName = path.substr(path.rfind('/') + 1) + ".bin";
    const bool internal = shape.m_form == SubtreeForm::BinaryInternal;
    std::string json = "{\"buffers\":[{" + (internal ? std::string() : "\"uri\":\"" + bufferName + "\",") +
                       "\"byteLength\":" + std::to_string(binary.size()) + "}],\"bufferViews\":[" + views +
                       "],\"tileAvailability\":" + AvailabilityJson(streams[0], counts[0], 0) +
                       ",\"contentAvailability\":[" + AvailabilityJson(streams[1], counts[1], 1) +
                       "],\"childSubtreeAvailability\":" + AvailabilityJson(streams[2], counts[2], 2) + "}";
    if (!internal) out.push_back({path.substr(0, path.rfind('/') + 1) + bufferName, binary});
    if (shape.m_form == SubtreeForm::Json) {
        out.push_back({path, json});
        return;
    }
    while (json.size() % 8 != 0) json += ' ';
    std::string file = "subt";
    AppendLe(file, 1, 4);
    AppendLe(file, json.size(), 8);
    AppendLe(file, internal ? binary.size() : 0, 8);
    file += json;
    if (internal) file += binary;
    out.push_back({path, file});
}

// Writes the subtrees of the tree whose tiles are those `available` accepts below an
// accepted parent (the root always exists); `hasContent` picks the tiles with content.
// Every tile written is handed to `declared` with whether it holds content.
inline void WriteImplicitTree(const TreeShape& shape, const std::function<bool(const TileId&)>& available,
                              const std::function<bool(const TileId&)>& hasContent,
                              const std::function<void(const TileId&, bool)>& declared, std::vector<WrittenFile>& out) {
    const unsigned n = shape.m_nChildCount, levels = shape.m_nSubtreeLevels;
    std::vector<TileId> subtreeRoots{{0, 0, 0, 0}};
    for (size_t s = 0; s < subtreeRoots.size(); ++s) {
        const TileId root = subtreeRoots[s];
        uint64_t counts[3] = {0, 0, 1};
        for (unsigned l = 0; l < levels; ++l) counts[2] *= n;
        counts[0] = counts[1] = (counts[2] - 1) / (n - 1);
        std::vector<uint8_t> streams[3];
        for (int i = 0; i < 3; ++i) streams[i].assign((counts[i] + 7) / 8, 0);
        std::vector<TileId> pending{root};  // absolute ids of the subtree's available tiles
        while (!pending.empty()) {
            const TileId tile = pending.back();
            pending.pop_back();
            const unsigned depth = static_cast<unsigned>(tile[0] - root[0]);
            const TileId relative{0, tile[1] - (root[1] << depth), tile[2] - (root[2] << depth), tile[3] - (root[3] << depth)};
            const bool content = hasContent(tile);
            declared(tile, content);
            const uint64_t bit = BitOf(n, depth, relative, true);
            streams[0][bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
            if (content) streams[1][bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
            if (tile[0] + 1 >= shape.m_nAvailableLevels) continue;
            for (unsigned c = 0; c < n; ++c) {
                const TileId child{tile[0] + 1, tile[1] * 2 + (c & 1), tile[2] * 2 + (c >> 1 & 1),
                                   n == 8 ? tile[3] * 2 + (c >> 2 & 1) : 0};
                if (!available(child)) continue;
                if (depth + 1 < levels) {
                    pending.push_back(child);
                    continue;
                }
                const TileId childRelative{0, child[1] - (root[1] << levels), child[2] - (root[2] << levels),
                                           child[3] - (root[3] << levels)};
                const uint64_t childBit = BitOf(n, levels, childRelative, false);
                streams[2][childBit >> 3] |= static_cast<uint8_t>(1u << (childBit & 7));
                subtreeRoots.push_back(child);
            }
        }
        WriteSubtree(shape, Expand(SubtreeTemplate(shape), root), streams, counts, out);
    }
}

}  // namespace implicit_test

#endif
