// Builders of restructured documents (dictionaries keyed "0", "1", ...) with a binary body,
// and readers that take the result of the index step apart again.
#ifndef GLTF2TO1_TESTS_INDICES_INDEXFIXTURES_H
#define GLTF2TO1_TESTS_INDICES_INDEXFIXTURES_H

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "binary/Binary.h"
#include "json/MyJson.h"

namespace indexfixture {

template <typename T>
std::vector<unsigned char> Bytes(const std::vector<T>& values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Attribute name -> accessor identifier, in member order.
using AttributeList = std::vector<std::pair<std::string, std::string>>;

// Collects views, accessors and primitives; every view's bytes go into one body, each view
// at a multiple of 4.
class ModelBuilder {
public:
    // A view over `bytes`; `stride` > 0 writes "byteStride", `target` > 0 writes "target".
    std::string AddView(const std::vector<unsigned char>& bytes, int stride = 0, int target = 0);
    // `extra`: further members, as JSON text without the leading comma.
    std::string AddAccessor(const std::string& viewId, int byteOffset, int componentType, const std::string& type,
                            int count, const std::string& extra = "");
    // An attribute of floats with its own view; `bounds` writes its "min"/"max".
    std::string AddFloatAttribute(const std::vector<float>& values, const std::string& type, bool bounds = false);
    // 32-bit indices with their own view (target 34963).
    std::string AddIndices(const std::vector<uint32_t>& indices, const std::string& extra = "");
    // `members`: the primitive's members besides "attributes" and "indices", as JSON text.
    void AddPrimitive(const AttributeList& attributes, const std::string& indicesId, const std::string& members = "",
                      int mesh = 0);
    // A raw primitive element (any JSON value).
    void AddRawPrimitive(const std::string& json, int mesh = 0);
    // Further top-level members, as JSON text without the leading comma.
    void SetTopLevel(const std::string& members) { m_topLevel = members; }

    std::string Json() const;
    const std::vector<unsigned char>& Body() const { return m_body; }

private:
    std::vector<std::string> m_views;
    std::vector<std::string> m_accessors;
    std::vector<std::vector<std::string>> m_meshes;
    std::string m_topLevel;
    std::vector<unsigned char> m_body;
};

// A loaded document with its body and list, ready for the step.
struct Model {
    CMyJsonObj document;
    std::vector<unsigned char> bodyBytes;
    AppendedDataList list;
    BinaryBody Body() const { return BinaryBody{bodyBytes.empty() ? nullptr : bodyBytes.data(), bodyBytes.size()}; }
};
// Loads `builder` into `model`; false (with a gtest failure) when the JSON does not parse.
bool Load(const ModelBuilder& builder, Model& model);

// The primitive objects of mesh `meshId`, in array order.
std::vector<const CMyJsonObj*> Primitives(const CMyJsonObj& document, const char* meshId = "0");
// A string member, or "" when absent.
std::string Text(const CMyJsonObj& object, const char* key);
// A number member, or -1 when absent.
double Number(const CMyJsonObj& object, const char* key);

// Indices of any of the three index types, read through the accessor reader.
std::vector<uint32_t> ReadIndices(const Model& model, const char* accessorId);
// The bytes of element `vertex` of an accessor (stride-aware), or "" when unreadable.
std::string ElementBytes(const Model& model, const char* accessorId, uint32_t vertex);
// One vertex of a primitive: for each attribute, by name order, the name and element bytes.
std::string VertexKey(const Model& model, const CMyJsonObj& primitive, uint32_t vertex);
// The drawing units of a primitive as vertex keys: `unit` corners each, taken from
// `corners` (positions in the index list) or, when empty, consecutively from the index list.
// Triangles are rotated so that the smallest key comes first (the winding stays).
std::multiset<std::string> Units(const Model& model, const CMyJsonObj& primitive, int unit,
                                 const std::vector<int64_t>& corners = {});

// A w x h grid of vertices, two triangles per cell, every triangle wound the same way.
struct Grid {
    std::vector<float> positions;   // VEC3
    std::vector<float> normals;     // VEC3
    std::vector<float> texcoords;   // VEC2
    std::vector<uint32_t> indices;  // triangle list
    int vertices = 0;
};
Grid MakeGrid(int width, int height);

}  // namespace indexfixture

#endif
