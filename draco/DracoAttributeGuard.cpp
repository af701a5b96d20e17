#include "draco/DracoAttributeGuard.h"

#include <vector>

#include "draco/DracoStreamReader.h"
#include "draco/compression/config/decoder_options.h"
#include "draco/compression/entropy/symbol_decoding.h"
#include "draco/compression/mesh/mesh_edgebreaker_decoder.h"
#include "draco/compression/mesh/mesh_sequential_decoder.h"

// The walk below follows the attribute data as Draco 1.5.5 reads bitstream version 2.2,
// byte for byte; where the stream leaves a choice to the library (which prediction scheme a
// method and transform make), it makes the library's choice.
namespace {

// Sequential attribute decoder kinds, as the stream names them.
constexpr uint8_t kGenericValues = 0;
constexpr uint8_t kIntegerValues = 1;
constexpr uint8_t kQuantizedValues = 2;
constexpr uint8_t kNormalValues = 3;

constexpr int8_t kNoPrediction = -2;
constexpr int8_t kParallelogram = 1;
constexpr int8_t kMultiParallelogram = 2;
constexpr int8_t kTexCoordsDeprecated = 3;
constexpr int8_t kConstrainedMultiParallelogram = 4;
constexpr int8_t kTexCoordsPortable = 5;
constexpr int8_t kGeometricNormal = 6;

constexpr int8_t kTransformNone = -1;
constexpr int8_t kTransformWrap = 1;
constexpr int8_t kTransformOctahedron = 2;
constexpr int8_t kTransformOctahedronCanonicalized = 3;
constexpr int8_t kTransformCount = 4;

constexpr uint8_t kRawSymbols = 1;
constexpr uint8_t kTaggedSymbols = 0;
constexpr int kConstrainedContexts = 4;

// What the walk knows of one attribute when it reaches its values.
struct AttributeShape {
    uint8_t kind = kGenericValues;
    uint64_t entries = 0;     // values the attribute holds: exact where the data's length depends on it
    uint64_t maxEntries = 0;  // an upper bound of the values, known without a pass over the corners
    uint32_t stride = 0;      // bytes of one value in its own data type
    int valueComponents = 0;  // components of the portable form
    uint64_t corners = 0;     // corners of the mesh: bounds the crease flags
    bool meshSchemes = false; // the mesh's connectivity is there for mesh prediction schemes
};

// A bit block of Draco's binary rANS coder: a probability byte, the byte count, the bytes.
bool SkipBitBlock(CDracoStreamReader& reader) {
    uint8_t probability = 0;
    uint32_t size = 0;
    return reader.Byte(probability) && reader.Varint32(size) && reader.Skip(size);
}

// A block of the rANS symbol coder: the probability table (a byte per symbol, with up to two
// more, or a run of absent symbols) and the coded bytes.
bool SkipSymbolTable(CDracoStreamReader& reader) {
    uint32_t symbols = 0;
    if (!reader.Varint32(symbols) || symbols / 64 > reader.Remaining()) return false;
    for (uint64_t i = 0; i < symbols; ++i) {
        uint8_t data = 0;
        if (!reader.Byte(data)) return false;
        if ((data & 3) == 3) {
            const uint64_t run = data >> 2;
            if (i + run >= symbols) return false;
            i += run;
        } else if (!reader.Skip(data & 3)) {
            return false;
        }
    }
    if (symbols == 0) return false;  // a block with values needs symbols
    uint64_t coded = 0;
    return reader.Varint64(coded) && reader.Skip(coded);
}

// Entropy-coded values. The raw scheme's length is in its headers; the tagged scheme follows
// its tags with bits whose count only decoding the tags tells, so Draco's own decoder reads it.
bool SkipSymbols(CDracoStreamReader& reader, uint64_t values, int components) {
    if (values == 0) return true;
    if (values > 0xFFFFFFFFu) return false;
    uint8_t scheme = 0;
    if (!reader.Byte(scheme)) return false;
    if (scheme == kRawSymbols) {
        uint8_t maxBitLength = 0;
        return reader.Byte(maxBitLength) && maxBitLength >= 1 && maxBitLength <= 18 && SkipSymbolTable(reader);
    }
    if (scheme != kTaggedSymbols) return false;
    draco::DecoderBuffer tagged;
    // The scheme byte again: DecodeSymbols reads it itself.
    tagged.Init(reinterpret_cast<const char*>(reader.Position() - 1), reader.Remaining() + 1,
                DRACO_BITSTREAM_VERSION(2, 2));
    std::vector<uint32_t> decoded(static_cast<size_t>(values));
    if (!draco::DecodeSymbols(static_cast<uint32_t>(values), components, &tagged, decoded.data())) return false;
    const int64_t read = tagged.decoded_size();
    return read >= 1 && reader.Skip(static_cast<uint64_t>(read) - 1);
}

bool SkipTransformData(CDracoStreamReader& reader, int8_t transform) {
    switch (transform) {
        case kTransformWrap: return reader.Skip(8);                      // smallest and largest value
        case kTransformOctahedron: return reader.Skip(4);                // largest quantised value
        case kTransformOctahedronCanonicalized: return reader.Skip(8);   // the same and a centre
        default: return false;
    }
}

// The data of the prediction scheme that Draco makes for `method` and `transform`, and the
// checks on the counts it declares: an orientation is recorded for a predicted value at most.
bool SkipPredictionData(CDracoStreamReader& reader, const AttributeShape& shape, int8_t method, int8_t transform) {
    const bool normalTransform = transform != kTransformWrap;
    int8_t scheme = 0;  // delta coding, unless the mesh schemes apply
    if (shape.meshSchemes) {
        if (normalTransform) {
            scheme = method == kGeometricNormal ? kGeometricNormal : 0;
        } else if (method >= kParallelogram && method <= kGeometricNormal) {
            scheme = method;
        }
    }
    switch (scheme) {
        case kConstrainedMultiParallelogram:
            for (int context = 0; context < kConstrainedContexts; ++context) {
                uint32_t flags = 0;
                if (!reader.Varint32(flags) || flags > shape.corners) return false;
                if (flags > 0 && !SkipBitBlock(reader)) return false;
            }
            break;
        case kTexCoordsDeprecated: {
            uint32_t orientations = 0;
            if (!reader.Varint32(orientations) || orientations == 0 || orientations > shape.maxEntries) return false;
            if (!SkipBitBlock(reader)) return false;
            break;
        }
        case kTexCoordsPortable: {
            int32_t orientations = 0;
            if (!reader.Int32(orientations) || orientations < 0 ||
                static_cast<uint64_t>(orientations) > shape.maxEntries) {
                return false;
            }
            if (!SkipBitBlock(reader)) return false;
            break;
        }
        case kGeometricNormal:
            // The transform's data comes first here; the flip bits follow.
            return SkipTransformData(reader, transform) && SkipBitBlock(reader);
        default: break;  // delta, parallelogram, multi-parallelogram: the transform's data only
    }
    return SkipTransformData(reader, transform);
}

// One attribute's values in their portable form, then its prediction data.
bool SkipValues(CDracoStreamReader& reader, const AttributeShape& shape) {
    if (shape.kind == kGenericValues) return reader.Skip(shape.entries * shape.stride);
    int8_t method = 0;
    int8_t transform = kTransformNone;
    if (!reader.SignedByte(method)) return false;
    bool predicted = false;
    if (method != kNoPrediction) {
        if (!reader.SignedByte(transform) || transform < kTransformNone || transform >= kTransformCount) return false;
        // Integer values take only the wrap transform, normals only the two octahedral ones;
        // with any other the library makes no scheme and reads no prediction data.
        predicted = shape.kind == kNormalValues
                        ? transform == kTransformOctahedron || transform == kTransformOctahedronCanonicalized
                        : transform == kTransformWrap;
    }
    const uint64_t values = shape.entries * static_cast<uint64_t>(shape.valueComponents);
    uint8_t compressed = 0;
    if (!reader.Byte(compressed)) return false;
    if (compressed > 0) {
        if (!SkipSymbols(reader, values, shape.valueComponents)) return false;
    } else {
        uint8_t bytesPerValue = 0;
        if (!reader.Byte(bytesPerValue) || bytesPerValue > 4 || !reader.Skip(values * bytesPerValue)) return false;
    }
    return !predicted || SkipPredictionData(reader, shape, method, transform);
}

// What an attribute needs to turn its portable form back, read after the values of all the
// attributes of its decoder.
bool SkipPortableTransform(CDracoStreamReader& reader, const AttributeShape& shape, int components) {
    switch (shape.kind) {
        case kQuantizedValues: return reader.Skip(4 * static_cast<uint64_t>(components) + 4 + 1);  // minima, range, bits
        case kNormalValues: return reader.Skip(1);                                               // bits
        default: return true;
    }
}

// Distinct vertices that the faces of a corner table reach: the values an attribute decoder
// traversing that table holds.
template <typename Table>
uint64_t ReachedVertices(const Table& table) {
    const int vertices = table.num_vertices();
    if (vertices <= 0) return 0;
    std::vector<bool> seen(static_cast<size_t>(vertices), false);
    uint64_t reached = 0;
    const int corners = table.num_corners();
    for (int c = 0; c < corners; ++c) {
        const uint32_t v = table.Vertex(draco::CornerIndex(c)).value();
        if (v < static_cast<uint32_t>(vertices) && !seen[v]) {
            seen[v] = true;
            ++reached;
        }
    }
    return reached;
}

// Generic values, raw values and tagged symbols take their length from the exact value count.
bool NeedsExactEntries(CDracoStreamReader probe, uint8_t kind) {
    if (kind == kGenericValues) return true;
    int8_t method = 0;
    int8_t transform = 0;
    uint8_t compressed = 0;
    uint8_t scheme = 0;
    if (!probe.SignedByte(method)) return false;
    if (method != kNoPrediction && !probe.SignedByte(transform)) return false;
    if (!probe.Byte(compressed)) return false;
    return compressed == 0 || (probe.Byte(scheme) && scheme == kTaggedSymbols);
}

// A Draco mesh decoder that, when the library is about to decode the attribute values, walks
// the attribute headers again from where they began, then the values, on its own reader.
template <class Base, bool kEdgebreaker>
class CGuardedMeshDecoder : public Base {
public:
    // The checks refused the attribute data (the decode failed because of them).
    bool Refused() const { return m_bRefused; }

protected:
    bool DecodePointAttributes() override {
        m_pAttributes = reinterpret_cast<const unsigned char*>(this->buffer()->data_head());
        m_nAttributesLength = static_cast<size_t>(this->buffer()->remaining_size());
        return Base::DecodePointAttributes();
    }
    bool DecodeAllAttributes() override {
        const unsigned char* walked = nullptr;
        if (!CheckAttributeData(walked)) {
            m_bRefused = true;
            return false;
        }
        if (!Base::DecodeAllAttributes()) return false;
        // The library ends where the walk ended; had the walk lost its place, its checks
        // would have been made on other bytes than the library read.
        m_bRefused = reinterpret_cast<const unsigned char*>(this->buffer()->data_head()) != walked;
        return !m_bRefused;
    }

private:
    // The corner table that attribute decoder `d` traverses (edgebreaker only): the mesh's,
    // or the attribute's own when its values are per corner.
    template <typename Visit>
    bool WithTable(int d, bool perCorner, Visit visit) {
        if (perCorner) {
            const draco::MeshAttributeCornerTable* table =
                this->GetAttributeCornerTable(this->attributes_decoder(d)->GetAttributeId(0));
            return table && visit(*table, false);
        }
        const draco::CornerTable* table = this->GetCornerTable();
        return table && visit(*table, true);
    }

    // An upper bound of the values of decoder `d` (every vertex of its table; every point of
    // a sequential mesh, exactly) and the corners that bound its crease flags. Without faces
    // nothing is traversed: no values at all.
    bool Bounds(int d, bool perCorner, AttributeShape& shape) {
        if (!kEdgebreaker) {
            shape.maxEntries = shape.entries = this->point_cloud()->num_points();
            return true;
        }
        return WithTable(d, perCorner, [&shape](const auto& table, bool) {
            shape.corners = static_cast<uint64_t>(table.num_corners());
            shape.maxEntries = shape.corners > 0 ? static_cast<uint64_t>(table.num_vertices()) : 0;
            shape.entries = shape.maxEntries;
            return true;
        });
    }

    // The exact value count of decoder `d`: the vertices its traversal reaches. The mesh
    // table's count is kept, as several decoders may traverse it.
    bool Exact(int d, bool perCorner, AttributeShape& shape) {
        if (!kEdgebreaker || shape.corners == 0) return true;
        return WithTable(d, perCorner, [this, &shape](const auto& table, bool meshTable) {
            if (!meshTable) {
                shape.entries = ReachedVertices(table);
            } else {
                if (m_nMeshTableEntries < 0) m_nMeshTableEntries = static_cast<int64_t>(ReachedVertices(table));
                shape.entries = static_cast<uint64_t>(m_nMeshTableEntries);
            }
            return true;
        });
    }

    bool CheckAttributeData(const unsigned char*& walked) {
        CDracoStreamReader reader(m_pAttributes, m_nAttributesLength);
        uint8_t decoders = 0;
        if (!reader.Byte(decoders) || decoders != this->num_attributes_decoders()) return false;
        std::vector<bool> perCorner(decoders, false);
        if (kEdgebreaker) {
            for (int d = 0; d < decoders; ++d) {
                int8_t dataId = 0;
                uint8_t element = 0;
                uint8_t traversal = 0;
                if (!reader.SignedByte(dataId) || !reader.Byte(element) || !reader.Byte(traversal)) return false;
                perCorner[d] = element == draco::MESH_CORNER_ATTRIBUTE;
            }
        }
        std::vector<std::vector<uint8_t>> kinds(decoders);
        for (int d = 0; d < decoders; ++d) {
            uint32_t count = 0;
            if (!reader.Varint32(count) ||
                count != static_cast<uint32_t>(this->attributes_decoder(d)->GetNumAttributes())) {
                return false;
            }
            for (uint32_t a = 0; a < count; ++a) {
                uint32_t uniqueId = 0;
                // Semantic, data type, components and the normalised flag, then the unique id.
                if (!reader.Skip(4) || !reader.Varint32(uniqueId)) return false;
            }
            kinds[d].resize(count);
            for (uint32_t a = 0; a < count; ++a) {
                if (!reader.Byte(kinds[d][a])) return false;
            }
        }
        // The library has read the same headers: the walk must stand where the library does.
        if (reader.Position() != reinterpret_cast<const unsigned char*>(this->buffer()->data_head())) return false;

        const uint64_t points = this->point_cloud()->num_points();
        uint64_t bytes = 0;
        for (int d = 0; d < decoders; ++d) {
            const draco::AttributesDecoderInterface* decoder = this->attributes_decoder(d);
            AttributeShape bounds;
            bounds.meshSchemes = kEdgebreaker;
            if (!Bounds(d, perCorner[d], bounds)) return false;
            std::vector<AttributeShape> shapes(kinds[d].size(), bounds);
            std::vector<const draco::PointAttribute*> attributes(kinds[d].size(), nullptr);
            for (size_t a = 0; a < shapes.size(); ++a) {
                attributes[a] = this->point_cloud()->attribute(decoder->GetAttributeId(static_cast<int>(a)));
                if (!attributes[a] || attributes[a]->num_components() > kDracoMaxComponents) return false;
                AttributeShape& shape = shapes[a];
                shape.kind = kinds[d][a];
                shape.stride = static_cast<uint32_t>(attributes[a]->byte_stride());
                shape.valueComponents = shape.kind == kNormalValues ? 2 : attributes[a]->num_components();
                // Values, their portable form and the point map, at the largest count.
                bytes += shape.maxEntries * (shape.stride + 4 * static_cast<uint64_t>(shape.valueComponents)) + 4 * points;
                if (bytes > kDracoMaxAttributeBytes) return false;
            }
            for (AttributeShape& shape : shapes) {
                if (NeedsExactEntries(reader, shape.kind) && !Exact(d, perCorner[d], shape)) return false;
                if (!SkipValues(reader, shape)) return false;
            }
            for (size_t a = 0; a < shapes.size(); ++a) {
                if (!SkipPortableTransform(reader, shapes[a], attributes[a]->num_components())) return false;
            }
        }
        walked = reader.Position();
        return true;
    }

    const unsigned char* m_pAttributes = nullptr;
    size_t m_nAttributesLength = 0;
    int64_t m_nMeshTableEntries = -1;
    bool m_bRefused = false;
};

template <class Decoder>
std::unique_ptr<draco::Mesh> DecodeWith(draco::DecoderBuffer& buffer, bool& refusedAttributes) {
    Decoder decoder;
    draco::DecoderOptions options;
    std::unique_ptr<draco::Mesh> mesh(new draco::Mesh());
    const bool decoded = decoder.Decode(options, &buffer, mesh.get()).ok();
    refusedAttributes = decoder.Refused();
    if (!decoded) return nullptr;
    return mesh;
}

}  // namespace

std::unique_ptr<draco::Mesh> DecodeGuardedDracoMesh(draco::DecoderBuffer& buffer, int method, bool& refusedAttributes) {
    refusedAttributes = false;
    if (method == draco::MESH_SEQUENTIAL_ENCODING) {
        return DecodeWith<CGuardedMeshDecoder<draco::MeshSequentialDecoder, false>>(buffer, refusedAttributes);
    }
    if (method == draco::MESH_EDGEBREAKER_ENCODING) {
        return DecodeWith<CGuardedMeshDecoder<draco::MeshEdgebreakerDecoder, true>>(buffer, refusedAttributes);
    }
    return nullptr;
}
