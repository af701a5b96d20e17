// Small meshes encoded with the Draco library inside the tests, and a way to compare decoded
// geometry with its source whatever order the decoder puts vertices and corners in.
#ifndef GLTF2TO1_TESTS_DRACO_DRACOTESTMESH_H
#define GLTF2TO1_TESTS_DRACO_DRACOTESTMESH_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "draco/compression/encode.h"
#include "draco/mesh/mesh.h"
#include "draco/point_cloud/point_cloud.h"

// One attribute of a source mesh: `values` holds one element per point, tightly packed.
struct SourceAttribute {
    draco::GeometryAttribute::Type semantic;
    draco::DataType dataType;
    int components;
    std::vector<uint8_t> values;
    int uniqueId = -1;  // -1: the id the library gives by the order of adding (0, 1, ...)

    size_t ElementSize() const { return static_cast<size_t>(draco::DataTypeLength(dataType)) * components; }
};

struct SourceMesh {
    uint32_t points = 0;
    std::vector<std::array<uint32_t, 3>> faces;
    std::vector<SourceAttribute> attributes;
};

template <typename T>
std::vector<uint8_t> BytesOf(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

inline void AddAttributes(draco::PointCloud& cloud, const SourceMesh& source) {
    for (const SourceAttribute& attribute : source.attributes) {
        draco::GeometryAttribute geometry;
        geometry.Init(attribute.semantic, nullptr, static_cast<uint8_t>(attribute.components), attribute.dataType,
                      false, static_cast<int64_t>(attribute.ElementSize()), 0);
        const int id = cloud.AddAttribute(geometry, true, source.points);
        ASSERT_GE(id, 0);
        ASSERT_EQ(attribute.values.size(), attribute.ElementSize() * source.points);
        for (uint32_t p = 0; p < source.points; ++p) {
            cloud.attribute(id)->SetAttributeValue(draco::AttributeValueIndex(p),
                                                   attribute.values.data() + p * attribute.ElementSize());
        }
        if (attribute.uniqueId >= 0) cloud.attribute(id)->set_unique_id(static_cast<uint32_t>(attribute.uniqueId));
    }
}

inline std::vector<unsigned char> ToBytes(const draco::EncoderBuffer& buffer) {
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(buffer.data());
    return std::vector<unsigned char>(begin, begin + buffer.size());
}

// Encodes without quantisation, so every value comes back exactly.
inline std::vector<unsigned char> EncodeMesh(const SourceMesh& source,
                                             int method = draco::MESH_SEQUENTIAL_ENCODING) {
    draco::Mesh mesh;
    mesh.set_num_points(source.points);
    mesh.SetNumFaces(source.faces.size());
    for (size_t f = 0; f < source.faces.size(); ++f) {
        draco::Mesh::Face face;
        for (int c = 0; c < 3; ++c) face[c] = draco::PointIndex(source.faces[f][c]);
        mesh.SetFace(draco::FaceIndex(static_cast<uint32_t>(f)), face);
    }
    AddAttributes(mesh, source);
    draco::Encoder encoder;
    encoder.SetEncodingMethod(method);
    draco::EncoderBuffer buffer;
    const draco::Status status = encoder.EncodeMeshToBuffer(mesh, &buffer);
    EXPECT_TRUE(status.ok()) << status.error_msg_string();
    return ToBytes(buffer);
}

inline std::vector<unsigned char> EncodePointCloud(const SourceMesh& source) {
    draco::PointCloud cloud;
    cloud.set_num_points(source.points);
    AddAttributes(cloud, source);
    draco::Encoder encoder;
    draco::EncoderBuffer buffer;
    const draco::Status status = encoder.EncodePointCloudToBuffer(cloud, &buffer);
    EXPECT_TRUE(status.ok()) << status.error_msg_string();
    return ToBytes(buffer);
}

// A quad of two triangles: POSITION float x3 (unique id 0), NORMAL float x3 (1),
// TEX_COORD float x2 (2).
inline SourceMesh QuadMesh() {
    SourceMesh mesh;
    mesh.points = 4;
    mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    const std::vector<float> positions = {0, 0, 0, 1.5f, 0, 0, 1.5f, 2.25f, 0, 0, 2.25f, -0.125f};
    const std::vector<float> normals = {0, 0, 1, 0, 0.6f, 0.8f, 0.6f, 0, 0.8f, 0, -1, 0};
    const std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    mesh.attributes = {{draco::GeometryAttribute::POSITION, draco::DT_FLOAT32, 3, BytesOf(positions)},
                       {draco::GeometryAttribute::NORMAL, draco::DT_FLOAT32, 3, BytesOf(normals)},
                       {draco::GeometryAttribute::TEX_COORD, draco::DT_FLOAT32, 2, BytesOf(uvs)}};
    return mesh;
}

// A strip of `points` points in two rows, every point used: faces (i, i+1, i+2) with the
// winding alternating. POSITION float x3 only.
inline SourceMesh StripMesh(uint32_t points) {
    SourceMesh mesh;
    mesh.points = points;
    std::vector<float> positions;
    for (uint32_t p = 0; p < points; ++p) {
        positions.push_back(static_cast<float>(p / 2));
        positions.push_back(static_cast<float>(p % 2));
        positions.push_back(0.0f);
    }
    for (uint32_t i = 0; i + 2 < points; ++i) {
        if (i % 2 == 0) {
            mesh.faces.push_back({i, i + 1, i + 2});
        } else {
            mesh.faces.push_back({i + 1, i, i + 2});
        }
    }
    mesh.attributes = {{draco::GeometryAttribute::POSITION, draco::DT_FLOAT32, 3, BytesOf(positions)}};
    return mesh;
}

// The decoded data of one attribute: `data` holds one element of `elementSize` bytes per vertex.
struct AttributeView {
    const uint8_t* data;
    size_t elementSize;
};

// Every triangle written as the bytes of its three corners (each corner: the elements of all
// attributes in the given order), rotated to start at its smallest corner, then sorted. Two
// meshes with equal results have the same triangles with the same winding.
inline std::vector<std::string> CanonicalTriangles(const std::vector<std::array<uint32_t, 3>>& faces,
                                                   const std::vector<AttributeView>& attributes) {
    std::vector<std::string> triangles;
    triangles.reserve(faces.size());
    for (const std::array<uint32_t, 3>& face : faces) {
        std::array<std::string, 3> corners;
        for (int c = 0; c < 3; ++c) {
            for (const AttributeView& attribute : attributes) {
                corners[c].append(reinterpret_cast<const char*>(attribute.data) + face[c] * attribute.elementSize,
                                  attribute.elementSize);
            }
        }
        const int first = static_cast<int>(std::min_element(corners.begin(), corners.end()) - corners.begin());
        std::string triangle;
        for (int c = 0; c < 3; ++c) triangle += corners[(first + c) % 3] + '|';
        triangles.push_back(triangle);
    }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

inline std::vector<std::string> SourceTriangles(const SourceMesh& source, const std::vector<int>& order) {
    std::vector<AttributeView> views;
    for (int k : order) views.push_back({source.attributes[k].values.data(), source.attributes[k].ElementSize()});
    return CanonicalTriangles(source.faces, views);
}

// Faces from a decoded index block of 16- or 32-bit indices.
inline std::vector<std::array<uint32_t, 3>> FacesOf(const uint8_t* indices, bool indices16, int32_t indexCount) {
    std::vector<std::array<uint32_t, 3>> faces(static_cast<size_t>(indexCount / 3));
    for (int32_t i = 0; i < indexCount; ++i) {
        uint32_t index = 0;
        if (indices16) {
            uint16_t narrow = 0;
            std::memcpy(&narrow, indices + 2 * i, 2);
            index = narrow;
        } else {
            std::memcpy(&index, indices + 4 * i, 4);
        }
        faces[i / 3][i % 3] = index;
    }
    return faces;
}

#endif
