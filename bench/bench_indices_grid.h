// Generated grid models for the index-reduction benchmark and for make_grid_glb: POSITION,
// NORMAL and TEXCOORD_0 float attributes and 32-bit triangle indices, in one body.
//
// A model is one or more primitives, each a square-ish grid of its own vertices; all
// primitives share four buffer views (positions, normals, texcoords, indices), each
// primitive reading its part through accessors with a "byteOffset".
#ifndef GLTF2TO1_BENCH_BENCH_INDICES_GRID_H
#define GLTF2TO1_BENCH_BENCH_INDICES_GRID_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace benchgrid {

// Width and height count vertices, not cells, and both must be at least 1 for Indices to be right.
// The two first positions count elements, not bytes; GridJson multiplies them by the element size.
struct GridPrimitive {
    int width = 0;
    int height = 0;
    uint64_t firstVertex = 0;  // into the attribute views
    uint64_t firstIndex = 0;   // into the index view
    uint64_t Vertices() const { return static_cast<uint64_t>(width) * static_cast<uint64_t>(height); }
    // A grid has one cell fewer than vertices each way, and six indices per cell: 255 x 255
    // vertices give 6 x 254 x 254 = 387,096.
    uint64_t Indices() const { return 6ull * static_cast<uint64_t>(width - 1) * static_cast<uint64_t>(height - 1); }
};

// The totals are sums over the primitives, and the body holds the four views back to back without
// gaps.
struct GridModel {
    std::vector<GridPrimitive> primitives;
    uint64_t vertices = 0;
    uint64_t indices = 0;
    // Byte offsets of the four views in `body`, each a multiple of 4.
    uint64_t positionsAt = 0, normalsAt = 0, texcoordsAt = 0, indicesAt = 0;
    std::vector<unsigned char> body;
};

// About `vertices` vertices: one grid when `tileSide` is 0, else grids of tileSide x tileSide
// vertices (the last one shorter) so that every primitive stays below the 16-bit limit.
inline GridModel MakeGridModel(uint64_t vertices, int tileSide) {
    GridModel model;
    if (tileSide <= 0) {
        // The side is rounded up, and so is the height below, so the grid has at least the
        // vertices asked for: 100,000 gives 317 x 316 = 100,172. The count must not be 0, because
        // the side is then the divisor 0.
        const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(vertices))));
        GridPrimitive grid;
        grid.width = side;
        grid.height = static_cast<int>((vertices + side - 1) / side);
        model.primitives.push_back(grid);
    } else {
        // A side of 255 gives 65,025 vertices per tile, so the largest index is 65,024 and fits in
        // 16 bits.
        const uint64_t perTile = static_cast<uint64_t>(tileSide) * static_cast<uint64_t>(tileSide);
        for (uint64_t done = 0; done < vertices; done += perTile) {
            GridPrimitive tile;
            tile.width = tileSide;
            // Whole rows only, rounded down: of 100,000 vertices the second tile gets 34,975 / 255
            // = 137 rows, and the model ends with 99,960.
            tile.height = static_cast<int>(std::min<uint64_t>(perTile, vertices - done) / tileSide);
            // A rest of less than two rows still becomes two, since a single row has no cells and
            // so no triangles.
            if (tile.height < 2) tile.height = 2;
            model.primitives.push_back(tile);
        }
    }
    // Each primitive starts where the running totals stand, before its own counts are added. All
    // totals must be final before the view offsets below are worked out.
    for (GridPrimitive& primitive : model.primitives) {
        primitive.firstVertex = model.vertices;
        primitive.firstIndex = model.indices;
        model.vertices += primitive.Vertices();
        model.indices += primitive.Indices();
    }
    model.positionsAt = 0;
    // Positions and normals take 12 bytes a vertex, texcoords 8, indices 4 each. For 100,172
    // vertices the views start at 0, 1,202,064, 2,404,128 and 3,205,504.
    model.normalsAt = model.positionsAt + 12 * model.vertices;
    model.texcoordsAt = model.normalsAt + 12 * model.vertices;
    model.indicesAt = model.texcoordsAt + 8 * model.vertices;
    model.body.resize(model.indicesAt + 4 * model.indices);
    // These pointers are taken after the resize, which may move the storage; the body must not
    // grow while they are in use.
    float* positions = reinterpret_cast<float*>(model.body.data() + model.positionsAt);
    float* normals = reinterpret_cast<float*>(model.body.data() + model.normalsAt);
    float* texcoords = reinterpret_cast<float*>(model.body.data() + model.texcoordsAt);
    uint32_t* indices = reinterpret_cast<uint32_t*>(model.body.data() + model.indicesAt);
    for (const GridPrimitive& primitive : model.primitives) {
        uint64_t v = primitive.firstVertex;
        for (int y = 0; y < primitive.height; ++y) {
            for (int x = 0; x < primitive.width; ++x, ++v) {
                positions[3 * v] = static_cast<float>(x);
                positions[3 * v + 1] = static_cast<float>(y);
                // The remainder keeps z between 0 and 0.99, the limit PositionBounds declares. For
                // x = 3 and y = 2 it is (21 + 26) % 100 = 47, so z is 0.47.
                positions[3 * v + 2] = 0.01f * static_cast<float>((x * 7 + y * 13) % 100);
                normals[3 * v] = 0;
                normals[3 * v + 1] = 0;
                normals[3 * v + 2] = 1;
                // Divided by the width, not the width less one, so the coordinate stays below 1.
                texcoords[2 * v] = static_cast<float>(x) / static_cast<float>(primitive.width);
                texcoords[2 * v + 1] = static_cast<float>(y) / static_cast<float>(primitive.height);
            }
        }
        uint64_t i = primitive.firstIndex;
        for (int y = 0; y + 1 < primitive.height; ++y) {
            for (int x = 0; x + 1 < primitive.width; ++x) {
                // Indices count from the primitive's own first vertex; firstVertex is not added,
                // because the accessors' byte offsets already lead there. This keeps the indices
                // of a small tile within 16 bits however large the model is.
                const uint32_t a = static_cast<uint32_t>(y * primitive.width + x);
                const uint32_t b = a + 1;
                const uint32_t c = a + static_cast<uint32_t>(primitive.width);
                const uint32_t d = c + 1;
                // Both triangles share the diagonal from a to d and run counter-clockwise seen
                // from +z, in agreement with the normals. At width 255 the first cell gives 0, 1,
                // 256 and 0, 256, 255.
                const uint32_t corners[6] = {a, b, d, a, d, c};
                std::memcpy(indices + i, corners, sizeof corners);
                i += 6;
            }
        }
    }
    return model;
}

// The position bounds glTF 2.0 requires, per primitive.
inline std::string PositionBounds(const GridPrimitive& primitive) {
    // x and y equal the column and row numbers, so their maxima are the size less one. The z limit
    // is the largest value the height formula can give, 0.01 x 99.
    return "\"min\":[0,0,0],\"max\":[" + std::to_string(primitive.width - 1) + "," +
           std::to_string(primitive.height - 1) + ",0.99]";
}

// The model's JSON. `restructured`: the form the index step sees (dictionaries keyed "0",
// "1", ..., identifier strings, the buffer "binary_glTF"); otherwise glTF 2.0 with arrays,
// a node, a scene and one PBR material, as a GLB would carry it.
inline std::string GridJson(const GridModel& model, bool restructured) {
    // Writes a reference to an object: 3 becomes the string "3" in the restructured form and stays
    // a number otherwise.
    auto ref = [restructured](uint64_t n) {
        return restructured ? "\"" + std::to_string(n) + "\"" : std::to_string(n);
    };
    // Writes one member of a collection, with its number as key in the restructured form. In an
    // array the position is the number, so entries must be added in ascending order without gaps.
    auto entry = [restructured](uint64_t n, const std::string& body) {
        return restructured ? "\"" + std::to_string(n) + "\":" + body : body;
    };
    const char* open = restructured ? "{" : "[";
    const char* close = restructured ? "}" : "]";
    const std::string buffer = restructured ? "\"binary_glTF\"" : "0";
    const uint64_t lengths[4] = {12 * model.vertices, 12 * model.vertices, 8 * model.vertices, 4 * model.indices};
    const uint64_t offsets[4] = {model.positionsAt, model.normalsAt, model.texcoordsAt, model.indicesAt};
    std::string json = "{\"asset\":{\"version\":\"2.0\"},";
    json += restructured ? "\"buffers\":{\"binary_glTF\":{\"byteLength\":" + std::to_string(model.body.size()) + "}},"
                         : "\"buffers\":[{\"byteLength\":" + std::to_string(model.body.size()) + "}],";
    json += std::string("\"bufferViews\":") + open;
    for (int v = 0; v < 4; ++v) {
        // The first three views are vertex data and the last holds indices, which decides the
        // target value. The order must match the offsets and lengths above.
        json += (v ? "," : "") + entry(static_cast<uint64_t>(v), "{\"buffer\":" + buffer + ",\"byteOffset\":" +
                                                                     std::to_string(offsets[v]) + ",\"byteLength\":" +
                                                                     std::to_string(lengths[v]) + ",\"target\":" +
                                                                     (v < 3 ? "34962" : "34963") + "}");
    }
    json += std::string(close) + ",\"accessors\":" + open;
    std::string primitives;
    uint64_t accessor = 0;
    for (size_t p = 0; p < model.primitives.size(); ++p) {
        const GridPrimitive& primitive = model.primitives[p];
        // Each primitive takes four consecutive accessors, in the order positions, normals,
        // texcoords, indices; the second primitive gets 4 to 7. The references below count from
        // this first one.
        const uint64_t first = accessor;
        const std::string count = std::to_string(primitive.Vertices());
        // The byte offset is relative to the view, not to the body: a second tile after 65,025
        // vertices starts at 780,300.
        json += (p ? "," : "") +
                entry(accessor++, "{\"bufferView\":" + ref(0) + ",\"byteOffset\":" +
                                      std::to_string(12 * primitive.firstVertex) +
                                      ",\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC3\"," +
                                      PositionBounds(primitive) + "}");
        json += "," + entry(accessor++, "{\"bufferView\":" + ref(1) + ",\"byteOffset\":" +
                                            std::to_string(12 * primitive.firstVertex) +
                                            ",\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC3\"}");
        json += "," + entry(accessor++, "{\"bufferView\":" + ref(2) + ",\"byteOffset\":" +
                                            std::to_string(8 * primitive.firstVertex) +
                                            ",\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC2\"}");
        json += "," + entry(accessor++, "{\"bufferView\":" + ref(3) + ",\"byteOffset\":" +
                                            std::to_string(4 * primitive.firstIndex) +
                                            ",\"componentType\":5125,\"count\":" +
                                            std::to_string(primitive.Indices()) + ",\"type\":\"SCALAR\"}");
        // Collected in a string of its own, because the accessors are still being written and the
        // meshes can only follow once they are closed.
        primitives += (p ? "," : "") + std::string("{\"attributes\":{\"POSITION\":") + ref(first) +
                      ",\"NORMAL\":" + ref(first + 1) + ",\"TEXCOORD_0\":" + ref(first + 2) +
                      "},\"indices\":" + ref(first + 3) + ",\"material\":" + ref(0) + ",\"mode\":4}";
    }
    // All primitives go into a single mesh, and "primitives" stays an array in both forms.
    json += std::string(close) + ",\"meshes\":" + open + entry(0, "{\"primitives\":[" + primitives + "]}") + close;
    json += std::string(",\"materials\":") + open +
            entry(0, "{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.8,0.8,0.8,1],\"metallicFactor\":0}}") + close;
    json += std::string(",\"nodes\":") + open + entry(0, "{\"mesh\":" + ref(0) + "}") + close;
    // Only the glTF 2.0 form gets a scene, which shows the single node.
    json += restructured ? "" : ",\"scenes\":[{\"nodes\":[0]}],\"scene\":0";
    return json + "}";
}

}  // namespace benchgrid

#endif
