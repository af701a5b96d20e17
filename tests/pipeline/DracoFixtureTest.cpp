// Draco-compressed fixtures converted end to end: the triangles that come out of the decoding
// must be those of the uncompressed model the fixture was made from, winding included, within
// the quantisation the encoder recorded in the Draco stream.
#include <draco/attributes/attribute_octahedron_transform.h>
#include <draco/attributes/attribute_quantization_transform.h>
#include <draco/compression/decode.h>
#include <draco/mesh/mesh.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ConversionSupport.h"
#include "Gltf1Invariants.h"
#include "TestUtil.h"
#include "tiles/Tiles.h"
#include "json/MyJson.h"

namespace {

using namespace e2e;

const char kPrefix[] = "draco_tile/";
constexpr int64_t kLargestPieceVertexCount = 65534;

// ---- Triangles of a document ----

// One corner of a triangle: its POSITION, NORMAL and TEXCOORD_0 values.
struct Corner {
    std::array<double, 3> m_position;
    std::array<double, 3> m_normal;
    std::array<double, 2> m_texcoord;
};
// The corners in the order the indices give them, so the winding is part of the triangle.
struct Triangle {
    std::array<Corner, 3> m_corners;
};

// The entry of top-level `key` that `reference` names: an identifier in a glTF 1.0
// dictionary, an array position in glTF 2.0. Null when there is none.
const CMyJsonObj* Referenced(const CMyJsonObj& document, const char* key, const CMyJsonValue* reference) {
    if (!reference) return nullptr;
    if (reference->IsStr()) return ObjectMember(ObjectMember(&document, key), reference->ValueStr());
    if (!reference->IsNumber()) return nullptr;
    const double position = reference->ValueNumber();
    if (!(position >= 0 && position < 2147483647.0) || position != std::floor(position)) return nullptr;
    return SourceEntry(document, key, static_cast<int>(position));
}

// Every primitive of every mesh, in a glTF 2.0 ("meshes" an array) or glTF 1.0 document.
std::vector<const CMyJsonObj*> Primitives(const CMyJsonObj& document) {
    std::vector<const CMyJsonObj*> meshes;
    const CMyJsonValue* meshesValue = Member(&document, "meshes");
    if (meshesValue && meshesValue->IsArr()) {
        for (int i = 0; i < meshesValue->ValueArrLength(); ++i)
            meshes.push_back(meshesValue->ValueArrItem(i)->ValueObj());
    } else if (const CMyJsonObj* dictionary = meshesValue ? meshesValue->ValueObj() : nullptr) {
        for (int i = 0; i < dictionary->ValueCount(); ++i) meshes.push_back(dictionary->ItemValue(i)->ValueObj());
    }
    std::vector<const CMyJsonObj*> primitives;
    for (const CMyJsonObj* mesh : meshes) {
        const CMyJsonValue* list = Member(mesh, "primitives");
        for (int i = 0; list && i < list->ValueArrLength(); ++i) {
            if (const CMyJsonObj* primitive = list->ValueArrItem(i)->ValueObj()) primitives.push_back(primitive);
        }
    }
    return primitives;
}

struct AccessorData {
    std::vector<unsigned char> m_bytes;  // the elements, tightly packed
    int64_t m_componentType = 0;
    std::string m_type;
    int64_t m_count = 0;
};

// The accessor that `reference` names, read out of `body`. glTF 1.0 (accessors in a
// dictionary) keeps the stride on the accessor, glTF 2.0 on the view.
bool ReadAccessor(const CMyJsonObj& document, const unsigned char* body, size_t bodyLength,
                  const CMyJsonValue* reference, AccessorData& data, std::string& problem) {
    const CMyJsonObj* accessor = Referenced(document, "accessors", reference);
    const CMyJsonObj* view = Referenced(document, "bufferViews", Member(accessor, "bufferView"));
    if (!accessor || !view) {
        problem = "accessor or its buffer view not found";
        return false;
    }
    const bool gltf1 = ObjectMember(&document, "accessors") != nullptr;
    if (!ReadElements(*accessor, *view, gltf1, body, bodyLength, data.m_bytes, problem)) return false;
    data.m_componentType = IntMember(accessor, "componentType", 0);
    data.m_type = StringMember(accessor, "type");
    data.m_count = IntMember(accessor, "count", 0);
    return true;
}

bool ReadFloatAttribute(const CMyJsonObj& document, const unsigned char* body, size_t bodyLength,
                        const CMyJsonObj& primitive, const char* name, const char* type, std::vector<float>& values,
                        int64_t& count, std::string& problem) {
    AccessorData data;
    if (!ReadAccessor(document, body, bodyLength, Member(ObjectMember(&primitive, "attributes"), name), data,
                      problem)) {
        problem = std::string(name) + ": " + problem;
        return false;
    }
    if (data.m_componentType != 5126 || data.m_type != type) {
        problem = std::string(name) + ": not a float " + type + " accessor";
        return false;
    }
    values.resize(data.m_bytes.size() / sizeof(float));
    std::memcpy(values.data(), data.m_bytes.data(), values.size() * sizeof(float));
    count = data.m_count;
    return true;
}

bool ReadIndices(const CMyJsonObj& document, const unsigned char* body, size_t bodyLength, const CMyJsonObj& primitive,
                 std::vector<uint32_t>& indices, std::string& problem) {
    AccessorData data;
    if (!ReadAccessor(document, body, bodyLength, Member(&primitive, "indices"), data, problem)) {
        problem = "indices: " + problem;
        return false;
    }
    const size_t width = data.m_componentType == 5121   ? 1
                         : data.m_componentType == 5123 ? 2
                         : data.m_componentType == 5125 ? 4
                                                        : 0;
    if (width == 0 || data.m_type != "SCALAR") {
        problem = "indices: not an unsigned SCALAR accessor";
        return false;
    }
    indices.assign(data.m_bytes.size() / width, 0);
    for (size_t i = 0; i < indices.size(); ++i) {
        uint32_t index = 0;
        for (size_t b = 0; b < width; ++b) index |= static_cast<uint32_t>(data.m_bytes[i * width + b]) << (8 * b);
        indices[i] = index;
    }
    return true;
}

// The triangles of every primitive of the document, in a glTF 2.0 or glTF 1.0 document with
// its body. Every primitive must draw indexed triangles with float POSITION, NORMAL and
// TEXCOORD_0 of one vertex count.
::testing::AssertionResult CollectTriangles(const CMyJsonObj& document, const unsigned char* body, size_t bodyLength,
                                            std::vector<Triangle>& triangles) {
    triangles.clear();
    const std::vector<const CMyJsonObj*> primitives = Primitives(document);
    if (primitives.empty()) return ::testing::AssertionFailure() << "no primitives";
    for (size_t p = 0; p < primitives.size(); ++p) {
        const CMyJsonObj& primitive = *primitives[p];
        std::vector<float> positions, normals, texcoords;
        std::vector<uint32_t> indices;
        int64_t positionCount = 0, normalCount = 0, texcoordCount = 0;
        std::string problem;
        if (IntMember(&primitive, "mode", 4) != 4) problem = "not triangles";
        const bool read = problem.empty() &&
                          ReadFloatAttribute(document, body, bodyLength, primitive, "POSITION", "VEC3", positions,
                                             positionCount, problem) &&
                          ReadFloatAttribute(document, body, bodyLength, primitive, "NORMAL", "VEC3", normals,
                                             normalCount, problem) &&
                          ReadFloatAttribute(document, body, bodyLength, primitive, "TEXCOORD_0", "VEC2", texcoords,
                                             texcoordCount, problem) &&
                          ReadIndices(document, body, bodyLength, primitive, indices, problem);
        if (read && (normalCount != positionCount || texcoordCount != positionCount)) {
            problem = "attributes of different counts";
        }
        if (problem.empty() && indices.size() % 3 != 0) problem = "index count not a multiple of 3";
        for (size_t i = 0; problem.empty() && i < indices.size(); ++i) {
            if (indices[i] >= positionCount) problem = "index " + std::to_string(indices[i]) + " past the vertices";
        }
        if (!problem.empty()) return ::testing::AssertionFailure() << "primitive " << p << ": " << problem;
        for (size_t t = 0; t < indices.size(); t += 3) {
            Triangle triangle;
            for (size_t k = 0; k < 3; ++k) {
                const size_t v = indices[t + k];
                Corner& corner = triangle.m_corners[k];
                for (size_t c = 0; c < 3; ++c) corner.m_position[c] = positions[3 * v + c];
                for (size_t c = 0; c < 3; ++c) corner.m_normal[c] = normals[3 * v + c];
                for (size_t c = 0; c < 2; ++c) corner.m_texcoord[c] = texcoords[2 * v + c];
            }
            triangles.push_back(triangle);
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- Matching triangles within tolerance ----

// How far a decoded value may lie from its source: per component for positions and texture
// coordinates, as an angle for normals (octahedral coding moves a normal on the sphere).
struct Tolerance {
    double m_position = 0;
    double m_normalRadians = 0;
    double m_texcoord = 0;
};

double Ratio(double deviation, double tolerance) {
    if (!(deviation <= tolerance)) return std::numeric_limits<double>::infinity();
    return tolerance > 0 ? deviation / tolerance : 0;
}

// atan2 of |a x b| and a . b: exactly 0 for equal vectors, accurate for small angles.
double AngleBetween(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::atan2(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]), dot);
}

// The largest ratio of a deviation to its tolerance when corner k of `expected` is compared
// with corner (k + rotation) % 3 of `actual`: at most 1 within tolerance, infinite outside.
// Rotating keeps the winding; a triangle drawn the other way round never matches.
double Deviation(const Triangle& expected, const Triangle& actual, int rotation, const Tolerance& tolerance) {
    double worst = 0;
    for (int k = 0; k < 3; ++k) {
        const Corner& e = expected.m_corners[k];
        const Corner& a = actual.m_corners[(k + rotation) % 3];
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, Ratio(std::fabs(e.m_position[c] - a.m_position[c]), tolerance.m_position));
        }
        for (int c = 0; c < 2; ++c) {
            worst = std::max(worst, Ratio(std::fabs(e.m_texcoord[c] - a.m_texcoord[c]), tolerance.m_texcoord));
        }
        worst = std::max(worst, Ratio(AngleBetween(e.m_normal, a.m_normal), tolerance.m_normalRadians));
        if (std::isinf(worst)) break;
    }
    return worst;
}

using CellKey = std::array<int64_t, 3>;
struct CellKeyHash {
    size_t operator()(const CellKey& key) const {
        uint64_t hash = 0;
        for (int64_t part : key) {
            // splitmix64 finaliser: neighbouring cells must not share buckets.
            uint64_t mixed = hash + static_cast<uint64_t>(part) + 0x9E3779B97F4A7C15ull;
            mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
            mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
            hash = mixed ^ (mixed >> 31);
        }
        return static_cast<size_t>(hash);
    }
};

// Where a triangle's centroid lies in a grid of cubes `cell` wide: its cube, and per axis the
// neighbours (-1 below, +1 above, 0 none) that lie within `reach` of it. Corners within a
// tolerance give centroids within it, so a match lies in the cube or those neighbours.
struct CellSearch {
    CellKey m_key;
    std::array<int64_t, 3> m_low;
    std::array<int64_t, 3> m_high;
};

bool LocateCentroid(const Triangle& triangle, double cell, double reach, CellSearch& search) {
    for (int c = 0; c < 3; ++c) {
        const double centroid = (triangle.m_corners[0].m_position[c] + triangle.m_corners[1].m_position[c] +
                                 triangle.m_corners[2].m_position[c]) /
                                3;
        const double scaled = std::floor(centroid / cell);
        if (!(std::fabs(scaled) < 1e15)) return false;
        // The slack covers the rounding of sums taken from another starting corner.
        const double within = reach + 1e-9 * (1 + std::fabs(centroid));
        search.m_key[c] = static_cast<int64_t>(scaled);
        search.m_low[c] = centroid - scaled * cell <= within ? -1 : 0;
        search.m_high[c] = (scaled + 1) * cell - centroid <= within ? 1 : 0;
    }
    return true;
}

std::string Describe(const Triangle& triangle) {
    std::ostringstream text;
    text.precision(9);
    for (const Corner& corner : triangle.m_corners) {
        text << " (p " << corner.m_position[0] << " " << corner.m_position[1] << " " << corner.m_position[2] << ", n "
             << corner.m_normal[0] << " " << corner.m_normal[1] << " " << corner.m_normal[2] << ", t "
             << corner.m_texcoord[0] << " " << corner.m_texcoord[1] << ")";
    }
    return text.str();
}

// `actual` holds the triangles of `expected` as a multiset, each matched once, within
// `tolerance`, in any order and starting at any corner of a triangle, but with the same
// winding. Expected triangles are matched greedily to the closest unmatched candidate of
// the neighbouring grid cells, so the run stays linear in the triangle count.
::testing::AssertionResult SameTriangles(const std::vector<Triangle>& expected, const std::vector<Triangle>& actual,
                                         const Tolerance& tolerance) {
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << actual.size() << " triangles, expected " << expected.size();
    }
    // Cubes several tolerances wide: most centroids then need no neighbour looked at.
    const double cell = std::max(8 * tolerance.m_position, 1e-6);
    std::unordered_map<CellKey, std::vector<size_t>, CellKeyHash> grid;
    for (size_t i = 0; i < actual.size(); ++i) {
        CellSearch search;
        if (!LocateCentroid(actual[i], cell, 0, search)) {
            return ::testing::AssertionFailure() << "triangle " << i << " lies nowhere:" << Describe(actual[i]);
        }
        grid[search.m_key].push_back(i);
    }
    std::vector<bool> matched(actual.size(), false);
    std::vector<size_t> unmatched;
    double worst = 0;
    for (size_t e = 0; e < expected.size(); ++e) {
        CellSearch search;
        if (!LocateCentroid(expected[e], cell, tolerance.m_position, search)) {
            unmatched.push_back(e);
            continue;
        }
        double best = std::numeric_limits<double>::infinity();
        size_t bestIndex = actual.size();
        for (int64_t dx = search.m_low[0]; dx <= search.m_high[0]; ++dx) {
            for (int64_t dy = search.m_low[1]; dy <= search.m_high[1]; ++dy) {
                for (int64_t dz = search.m_low[2]; dz <= search.m_high[2]; ++dz) {
                    const auto found = grid.find({search.m_key[0] + dx, search.m_key[1] + dy, search.m_key[2] + dz});
                    if (found == grid.end()) continue;
                    for (size_t candidate : found->second) {
                        if (matched[candidate]) continue;
                        for (int rotation = 0; rotation < 3; ++rotation) {
                            const double deviation = Deviation(expected[e], actual[candidate], rotation, tolerance);
                            if (deviation < best) {
                                best = deviation;
                                bestIndex = candidate;
                            }
                        }
                    }
                }
            }
        }
        if (bestIndex == actual.size()) {
            unmatched.push_back(e);
        } else {
            matched[bestIndex] = true;
            worst = std::max(worst, best);
        }
    }
    if (unmatched.empty()) return ::testing::AssertionSuccess() << "largest deviation " << worst << " of tolerance";
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << unmatched.size() << " of " << expected.size() << " triangles have no match within tolerance (position "
            << tolerance.m_position << ", normal " << tolerance.m_normalRadians << " rad, texcoord "
            << tolerance.m_texcoord << "); the first:";
    for (size_t i = 0; i < unmatched.size() && i < 3; ++i) failure << "\n " << Describe(expected[unmatched[i]]);
    return failure;
}

// ---- The quantisation recorded in the Draco streams ----

// Quantisation bits per attribute, 0 when the attribute is stored unquantised.
struct QuantisationBits {
    int m_position = 0;
    int m_normal = 0;
    int m_texcoord = 0;
};

bool operator==(const QuantisationBits& a, const QuantisationBits& b) {
    return a.m_position == b.m_position && a.m_normal == b.m_normal && a.m_texcoord == b.m_texcoord;
}
void PrintTo(const QuantisationBits& bits, std::ostream* out) {
    *out << "{position " << bits.m_position << ", normal " << bits.m_normal << ", texcoord " << bits.m_texcoord << "}";
}

// Reads, without undoing them, the transforms the encoder applied to one attribute. A
// quantised attribute with bits b over range r decodes to min + q * r / (2^b - 1), so it lies
// within one step r / (2^b - 1) of its source. An octahedral normal with b bits has
// coordinates in [-1, 1] on a grid of step 2 / (2^b - 2), so each is off by at most
// e = 1 / (2^b - 2); the unnormalised vector (u, v, 1 - |u| - |v|) then moves by at most
// sqrt(6) e while its length stays at least 1 / sqrt(3), which turns it by at most sqrt(18) e.
::testing::AssertionResult ReadAttributeQuantisation(const draco::Mesh& mesh, const CMyJsonObj& extension,
                                                     const char* name, bool octahedral, int& bits, double& tolerance) {
    const int64_t uniqueId = IntMember(ObjectMember(&extension, "attributes"), name, -1);
    const draco::PointAttribute* attribute = uniqueId >= 0 && uniqueId <= 0xFFFFFFFF
                                                 ? mesh.GetAttributeByUniqueId(static_cast<uint32_t>(uniqueId))
                                                 : nullptr;
    if (!attribute) return ::testing::AssertionFailure() << name << ": no Draco attribute " << uniqueId;
    const draco::AttributeTransformData* transform = attribute->GetAttributeTransformData();
    if (!transform) {
        bits = 0;  // stored as it was: decodes exactly
        return ::testing::AssertionSuccess();
    }
    if (!octahedral && transform->transform_type() == draco::ATTRIBUTE_QUANTIZATION_TRANSFORM) {
        draco::AttributeQuantizationTransform quantisation;
        if (!quantisation.InitFromAttribute(*attribute))
            return ::testing::AssertionFailure() << name << ": no parameters";
        bits = quantisation.quantization_bits();
        if (bits < 1 || bits > 30) return ::testing::AssertionFailure() << name << ": " << bits << " bits";
        tolerance = std::max(tolerance, static_cast<double>(quantisation.range()) / ((1 << bits) - 1));
        return ::testing::AssertionSuccess();
    }
    if (octahedral && transform->transform_type() == draco::ATTRIBUTE_OCTAHEDRON_TRANSFORM) {
        draco::AttributeOctahedronTransform octahedron;
        if (!octahedron.InitFromAttribute(*attribute))
            return ::testing::AssertionFailure() << name << ": no parameters";
        bits = octahedron.quantization_bits();
        if (bits < 2 || bits > 30) return ::testing::AssertionFailure() << name << ": " << bits << " bits";
        tolerance = std::max(tolerance, std::sqrt(18.0) / ((1 << bits) - 2));
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << name << ": unexpected transform " << transform->transform_type();
}

// The quantisation bits of the compressed primitives of a glTF 2.0 model (those of the last
// one), and the tolerance within which their decoded values must lie (the widest over the
// primitives, with a thousandth more for the float arithmetic of the dequantisation).
::testing::AssertionResult ReadDracoQuantisation(const SourceModel& model, QuantisationBits& bits,
                                                 Tolerance& tolerance) {
    int compressed = 0;
    for (const CMyJsonObj* primitive : Primitives(*model.m_document)) {
        const CMyJsonObj* extension = ObjectMember(ObjectMember(primitive, "extensions"), "KHR_draco_mesh_compression");
        if (!extension) continue;
        ++compressed;
        const CMyJsonObj* view = Referenced(*model.m_document, "bufferViews", Member(extension, "bufferView"));
        std::vector<unsigned char> stream;
        if (!view || !ReadView(*view, model.m_body.data(), model.m_body.size(), stream)) {
            return ::testing::AssertionFailure() << "the Draco buffer view is not in the body";
        }
        draco::DecoderBuffer buffer;
        buffer.Init(reinterpret_cast<const char*>(stream.data()), stream.size());
        draco::Decoder decoder;
        decoder.SetSkipAttributeTransform(draco::GeometryAttribute::POSITION);
        decoder.SetSkipAttributeTransform(draco::GeometryAttribute::NORMAL);
        decoder.SetSkipAttributeTransform(draco::GeometryAttribute::TEX_COORD);
        draco::StatusOr<std::unique_ptr<draco::Mesh>> decoded = decoder.DecodeMeshFromBuffer(&buffer);
        if (!decoded.ok()) return ::testing::AssertionFailure() << decoded.status().error_msg_string();
        const draco::Mesh& mesh = *decoded.value();
        const struct {
            const char* m_name;
            bool m_octahedral;
            int& m_bits;
            double& m_tolerance;
        } attributes[] = {{"POSITION", false, bits.m_position, tolerance.m_position},
                          {"NORMAL", true, bits.m_normal, tolerance.m_normalRadians},
                          {"TEXCOORD_0", false, bits.m_texcoord, tolerance.m_texcoord}};
        for (const auto& attribute : attributes) {
            ::testing::AssertionResult read = ReadAttributeQuantisation(
                mesh, *extension, attribute.m_name, attribute.m_octahedral, attribute.m_bits, attribute.m_tolerance);
            if (!read) return read;
        }
    }
    if (compressed == 0) return ::testing::AssertionFailure() << "no compressed primitive";
    tolerance.m_position *= 1.001;
    tolerance.m_normalRadians *= 1.001;
    tolerance.m_texcoord *= 1.001;
    return ::testing::AssertionSuccess();
}

// ---- Conversions ----

// One body-overload conversion and the glTF 1.0 document it gave.
struct Converted {
    BodyCall m_call;
    CMyJsonObj m_document;

    const unsigned char* Body() const { return m_call.OutputBody(); }
    size_t BodyLength() const { return m_call.m_bodyLength; }
};

// Converts the model, loads the output and checks the glTF 1.0 invariants (16-bit indices).
::testing::AssertionResult Convert(const SourceModel& model, Converted& out) {
    CallBodyOverload(kPrefix, model.m_json, model.m_body.data(), model.m_body.size(), out.m_call);
    if (!out.m_call.m_result) {
        return ::testing::AssertionFailure()
               << "conversion failed: " << testutil::GbkToUtf8(out.m_call.m_error.Bytes());
    }
    const std::string& json = out.m_call.m_json.Bytes();
    if (!out.m_document.Load(json.data(), json.size())) {
        return ::testing::AssertionFailure()
               << "output JSON does not load: " << testutil::GbkToUtf8(out.m_document.GetErrMsg().Bytes());
    }
    const std::vector<std::string> problems = CheckGltf1Invariants(out.m_document, out.Body(), out.BodyLength(), true);
    if (!problems.empty()) return ::testing::AssertionFailure() << "invariants:\n" << JoinLines(problems);
    return ::testing::AssertionSuccess();
}

// Every primitive of a converted document uses 16-bit (or 8-bit) indices and at most
// kLargestPieceVertexCount vertices.
void ExpectSixteenBitPieces(const CMyJsonObj& document, size_t expectedAtLeast) {
    const std::vector<const CMyJsonObj*> primitives = Primitives(document);
    EXPECT_GE(primitives.size(), expectedAtLeast);
    for (size_t p = 0; p < primitives.size(); ++p) {
        const CMyJsonObj* indices = Referenced(document, "accessors", Member(primitives[p], "indices"));
        const int64_t componentType = IntMember(indices, "componentType", 0);
        EXPECT_TRUE(componentType == 5121 || componentType == 5123) << "primitive " << p << ": " << componentType;
        const CMyJsonObj* attributes = ObjectMember(primitives[p], "attributes");
        for (int a = 0; attributes && a < attributes->ValueCount(); ++a) {
            const CMyJsonObj* accessor = Referenced(document, "accessors", attributes->ItemValue(a));
            EXPECT_LE(IntMember(accessor, "count", kLargestPieceVertexCount + 1), kLargestPieceVertexCount)
                << "primitive " << p << " " << attributes->ItemKey(a);
        }
    }
}

// ---- The fixtures ----

struct DracoCase {
    const char* m_name;       // the compressed fixture
    const char* m_source;     // the uncompressed fixture it was made from
    QuantisationBits m_bits;  // the encoder's defaults, as its stream records them
    bool m_needsSplitting;    // more than 65535 vertices: the index step splits it
};

void PrintTo(const DracoCase& row, std::ostream* out) { *out << row.m_name; }

const DracoCase kDracoCases[] = {
    {"draco_textured", "textured", {11, 8, 10}, false},
    {"draco_gltfpipeline", "textured", {11, 8, 10}, false},
    {"draco_large", "large_uint32", {11, 8, 10}, true},
};

class DracoFixtureTest : public ::testing::TestWithParam<DracoCase> {};

TEST_P(DracoFixtureTest, DecodedTrianglesMatchTheUncompressedSource) {
    const DracoCase& row = GetParam();
    SourceModel compressed, source;
    ASSERT_TRUE(LoadSourceModel(FixturePath(row.m_name), compressed));
    ASSERT_TRUE(LoadSourceModel(FixturePath(row.m_source), source));

    QuantisationBits bits;
    Tolerance tolerance;
    ASSERT_TRUE(ReadDracoQuantisation(compressed, bits, tolerance));
    EXPECT_EQ(row.m_bits, bits);

    std::vector<Triangle> sourceTriangles;
    ASSERT_TRUE(CollectTriangles(*source.m_document, source.m_body.data(), source.m_body.size(), sourceTriangles));

    Converted convertedSource;
    ASSERT_TRUE(Convert(source, convertedSource));
    std::vector<Triangle> plainTriangles;
    ASSERT_TRUE(CollectTriangles(convertedSource.m_document, convertedSource.Body(), convertedSource.BodyLength(),
                                 plainTriangles));
    // Without compression the values are copied, split or not: exactly the source's triangles.
    EXPECT_TRUE(SameTriangles(sourceTriangles, plainTriangles, Tolerance{}));

    Converted decoded;
    ASSERT_TRUE(Convert(compressed, decoded));
    std::vector<Triangle> decodedTriangles;
    ASSERT_TRUE(CollectTriangles(decoded.m_document, decoded.Body(), decoded.BodyLength(), decodedTriangles));
    EXPECT_TRUE(SameTriangles(plainTriangles, decodedTriangles, tolerance));

    // Nothing of the compressed form is left behind.
    for (const CMyJsonObj* primitive : Primitives(decoded.m_document)) {
        EXPECT_EQ(nullptr, Member(primitive, "extensions"));
    }
    EXPECT_EQ(std::string::npos, decoded.m_call.m_json.Bytes().find("KHR_draco_mesh_compression"));
    if (row.m_needsSplitting) {
        ExpectSixteenBitPieces(convertedSource.m_document, 2);
        ExpectSixteenBitPieces(decoded.m_document, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DracoFixtureTest, ::testing::ValuesIn(kDracoCases),
                         [](const ::testing::TestParamInfo<DracoCase>& info) {
                             return std::string(info.param.m_name);
                         });

// The matcher must see a flipped winding, a value just outside the tolerance and a missing
// or doubled triangle, or the comparisons above prove nothing.
TEST(DracoTriangleMatching, RejectsWindingValuesAndMultiplicity) {
    SourceModel source;
    ASSERT_TRUE(LoadSourceModel(FixturePath("textured"), source));
    std::vector<Triangle> triangles;
    ASSERT_TRUE(CollectTriangles(*source.m_document, source.m_body.data(), source.m_body.size(), triangles));
    ASSERT_EQ(12u, triangles.size());
    const Tolerance tolerance{0.001, 0.02, 0.001};

    std::vector<Triangle> reordered(triangles.rbegin(), triangles.rend());
    for (Triangle& triangle : reordered)
        std::rotate(triangle.m_corners.begin(), triangle.m_corners.begin() + 1, triangle.m_corners.end());
    reordered[3].m_corners[1].m_position[2] += 0.0009;
    reordered[4].m_corners[2].m_texcoord[0] -= 0.0009;
    EXPECT_TRUE(SameTriangles(triangles, reordered, tolerance));

    std::vector<Triangle> flipped = triangles;
    std::swap(flipped[5].m_corners[1], flipped[5].m_corners[2]);
    EXPECT_FALSE(SameTriangles(triangles, flipped, tolerance));

    std::vector<Triangle> moved = triangles;
    moved[7].m_corners[0].m_position[1] += 0.0011;
    EXPECT_FALSE(SameTriangles(triangles, moved, tolerance));

    std::vector<Triangle> turned = triangles;
    std::array<double, 3>& normal = turned[2].m_corners[0].m_normal;
    const double angle = 0.021;
    const std::array<double, 3> before = normal;
    // Turn about an axis perpendicular to the box normal, by just more than the tolerance.
    const std::array<double, 3> axis =
        std::fabs(before[0]) < 0.5 ? std::array<double, 3>{1, 0, 0} : std::array<double, 3>{0, 1, 0};
    const std::array<double, 3> side = {axis[1] * before[2] - axis[2] * before[1],
                                        axis[2] * before[0] - axis[0] * before[2],
                                        axis[0] * before[1] - axis[1] * before[0]};
    for (int c = 0; c < 3; ++c) normal[c] = std::cos(angle) * before[c] + std::sin(angle) * side[c];
    EXPECT_FALSE(SameTriangles(triangles, turned, tolerance));

    std::vector<Triangle> doubled = triangles;
    doubled[9] = doubled[8];
    EXPECT_FALSE(SameTriangles(triangles, doubled, tolerance));
    std::vector<Triangle> shorter(triangles.begin(), triangles.end() - 1);
    EXPECT_FALSE(SameTriangles(triangles, shorter, tolerance));
}

// ---- The command line ----

// The parts of a binary glTF 1.0 file: 20-byte header, JSON content, body.
::testing::AssertionResult ParseGlb1(const std::vector<unsigned char>& file, std::string& json,
                                     std::vector<unsigned char>& body) {
    if (file.size() < kGlb1HeaderLength) return ::testing::AssertionFailure() << "shorter than the header";
    uint32_t header[5];
    std::memcpy(header, file.data(), sizeof header);
    if (header[0] != kGlbMagic) return ::testing::AssertionFailure() << "no glTF magic";
    if (header[1] != 1) return ::testing::AssertionFailure() << "version " << header[1];
    if (header[2] != file.size())
        return ::testing::AssertionFailure() << "length " << header[2] << " of " << file.size();
    if (header[3] > file.size() - kGlb1HeaderLength) return ::testing::AssertionFailure() << "content past the end";
    if (header[4] != 0) return ::testing::AssertionFailure() << "content format " << header[4];
    if ((kGlb1HeaderLength + header[3]) % 4 != 0) return ::testing::AssertionFailure() << "body not aligned";
    const auto content = file.begin() + kGlb1HeaderLength;
    json.assign(content, content + header[3]);
    body.assign(content + header[3], file.end());
    return ::testing::AssertionSuccess();
}

TEST(DracoFixtureCommandLine, WritesBinaryGltf1WithTheDecodedTriangles) {
    const std::string program = std::string(GLTF2TO1_BINARY_DIR) + "/cli/gltf2to1";
    if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not built (target gltf2to1_cli)";
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("draco_cli_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string output = (folder / "draco_textured.glb").string();
    const std::string command = "'" + program + "' '" + FixturePath("draco_textured") + "' -o '" + output + "' -f";
    ASSERT_EQ(0, std::system(command.c_str())) << command;

    std::vector<unsigned char> file;
    ASSERT_TRUE(testutil::ReadFileBytes(output, file));
    std::filesystem::remove_all(folder);
    std::string json;
    std::vector<unsigned char> body;
    ASSERT_TRUE(ParseGlb1(file, json, body));
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, json));
    EXPECT_EQ("", JoinLines(CheckGltf1Invariants(document, body.data(), body.size(), true)));

    SourceModel compressed, source;
    ASSERT_TRUE(LoadSourceModel(FixturePath("draco_textured"), compressed));
    ASSERT_TRUE(LoadSourceModel(FixturePath("textured"), source));
    QuantisationBits bits;
    Tolerance tolerance;
    ASSERT_TRUE(ReadDracoQuantisation(compressed, bits, tolerance));
    std::vector<Triangle> sourceTriangles, written;
    ASSERT_TRUE(CollectTriangles(*source.m_document, source.m_body.data(), source.m_body.size(), sourceTriangles));
    ASSERT_TRUE(CollectTriangles(document, body.data(), body.size(), written));
    EXPECT_TRUE(SameTriangles(sourceTriangles, written, tolerance));
}

}  // namespace
