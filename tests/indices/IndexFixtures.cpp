/*
 * Assembles small glTF 1.0 documents as JSON text beside a binary body, loads them, and turns
 * vertices and indices back into comparable values. Views, accessors and primitives are stored as
 * finished JSON strings whose vector position becomes their dictionary key, so a view is added
 * before an accessor can name its returned id. The strings are joined only when the JSON is asked
 * for, with the body's length at that moment. On the reading side, index lists and attribute bytes
 * become one string per vertex, so two documents can be compared by what they draw even when ids,
 * index values and layout differ.
 */
#include "IndexFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace indexfixture {

std::string ModelBuilder::AddView(const std::vector<unsigned char>& bytes, int stride, int target) {
    while (m_body.size() % 4 != 0) m_body.push_back(0);
    // Taken after the padding, so the offset is a multiple of 4: a body of 6 bytes first grows to
    // 8 and the view starts there. The padding counts in no view's byteLength.
    const size_t offset = m_body.size();
    m_body.insert(m_body.end(), bytes.begin(), bytes.end());
    std::string view = "{\"buffer\":\"binary_glTF\",\"byteOffset\":" + std::to_string(offset) +
                       ",\"byteLength\":" + std::to_string(bytes.size());
    if (stride > 0) view += ",\"byteStride\":" + std::to_string(stride);
    if (target > 0) view += ",\"target\":" + std::to_string(target);
    view += "}";
    m_views.push_back(view);
    return std::to_string(m_views.size() - 1);
}

// Nothing is checked against the views or the body: the view id may name no view and the count may
// ask for more bytes than the view holds. The failure tests rely on this.
std::string ModelBuilder::AddAccessor(const std::string& viewId, int byteOffset, int componentType,
                                      const std::string& type, int count, const std::string& extra) {
    std::string accessor = "{\"bufferView\":\"" + viewId + "\",\"byteOffset\":" + std::to_string(byteOffset) +
                           ",\"componentType\":" + std::to_string(componentType) + ",\"count\":" +
                           std::to_string(count) + ",\"type\":\"" + type + "\"";
    if (!extra.empty()) accessor += "," + extra;
    accessor += "}";
    m_accessors.push_back(accessor);
    return std::to_string(m_accessors.size() - 1);
}

std::string ModelBuilder::AddFloatAttribute(const std::vector<float>& values, const std::string& type, bool bounds) {
    // A type that is none of the three named ones is taken as four floats per element.
    const int components = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
    // Integer division: 10 floats as VEC3 count as 3 elements, though the view still holds all 40
    // bytes.
    const int count = static_cast<int>(values.size()) / components;
    std::string extra;
    // Without a first element there is nothing to start the bounds from, so an empty attribute
    // gets none.
    if (bounds && count > 0) {
        // Both bounds start from the first element and not from zero, which would be a wrong
        // minimum for data that is all positive.
        std::vector<float> low(values.begin(), values.begin() + components);
        std::vector<float> high = low;
        for (int v = 0; v < count; ++v) {
            for (int c = 0; c < components; ++c) {
                low[c] = std::min(low[c], values[v * components + c]);
                high[c] = std::max(high[c], values[v * components + c]);
            }
        }
        auto list = [](const std::vector<float>& numbers) {
            std::string text = "[";
            // std::to_string writes six decimals, so the bounds are rounded text: 0.25 becomes
            // 0.250000.
            for (size_t i = 0; i < numbers.size(); ++i) text += (i ? "," : "") + std::to_string(numbers[i]);
            return text + "]";
        };
        extra = "\"min\":" + list(low) + ",\"max\":" + list(high);
    }
    return AddAccessor(AddView(Bytes(values), 0, 34962), 0, 5126, type, count, extra);
}

// An empty list still gets a view, of byteLength 0, and an accessor with count 0.
std::string ModelBuilder::AddIndices(const std::vector<uint32_t>& indices, const std::string& extra) {
    return AddAccessor(AddView(Bytes(indices), 0, 34963), 0, 5125, "SCALAR", static_cast<int>(indices.size()), extra);
}

// Attributes are written in the order given, which matters to tests about the first attribute. An
// empty list still writes an empty "attributes" object.
void ModelBuilder::AddPrimitive(const AttributeList& attributes, const std::string& indicesId,
                                const std::string& members, int mesh) {
    std::string primitive = "{\"attributes\":{";
    for (size_t i = 0; i < attributes.size(); ++i) {
        primitive += (i ? "," : "") + ("\"" + attributes[i].first + "\":\"" + attributes[i].second + "\"");
    }
    primitive += "}";
    if (!indicesId.empty()) primitive += ",\"indices\":\"" + indicesId + "\"";
    if (!members.empty()) primitive += "," + members;
    primitive += "}";
    AddRawPrimitive(primitive, mesh);
}

void ModelBuilder::AddRawPrimitive(const std::string& json, int mesh) {
    // Grows up to the asked mesh: a primitive for mesh 2 in an empty builder also creates meshes 0
    // and 1 with empty arrays, so the keys stay consecutive.
    if (m_meshes.size() <= static_cast<size_t>(mesh)) m_meshes.resize(static_cast<size_t>(mesh) + 1);
    m_meshes[static_cast<size_t>(mesh)].push_back(json);
}

// Builds the text anew on each call and changes nothing, so a test can take it, edit it and load
// the edited text itself.
std::string ModelBuilder::Json() const {
    auto dictionary = [](const std::vector<std::string>& entries) {
        std::string text = "{";
        for (size_t i = 0; i < entries.size(); ++i) {
            text += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + entries[i];
        }
        return text + "}";
    };
    std::vector<std::string> meshes;
    for (const std::vector<std::string>& primitives : m_meshes) {
        std::string mesh = "{\"primitives\":[";
        for (size_t i = 0; i < primitives.size(); ++i) mesh += (i ? "," : "") + primitives[i];
        meshes.push_back(mesh + "]}");
    }
    std::string json = "{\"asset\":{\"version\":\"1.0\"},\"buffers\":{\"binary_glTF\":{\"byteLength\":" +
                       std::to_string(m_body.size()) + "}},\"bufferViews\":" + dictionary(m_views) +
                       ",\"accessors\":" + dictionary(m_accessors) + ",\"meshes\":" + dictionary(meshes);
    if (!m_topLevel.empty()) json += "," + m_topLevel;
    return json + "}";
}

bool Load(const ModelBuilder& builder, Model& model) {
    const std::string json = builder.Json();
    const bool loaded = model.document.Load(json.c_str(), json.size());
    // EXPECT_TRUE records the failure and goes on, because the fatal ASSERT macros need a function
    // that returns void. Callers assert on the result instead.
    EXPECT_TRUE(loaded) << json.substr(0, 400);
    // A copy, so the model does not depend on the builder afterwards.
    model.bodyBytes = builder.Body();
    return loaded;
}

std::vector<const CMyJsonObj*> Primitives(const CMyJsonObj& document, const char* meshId) {
    std::vector<const CMyJsonObj*> primitives;
    const CMyJsonValue* meshes = document.Find("meshes");
    // Each link is tested before it is followed. A missing mesh leaves `array` null, the loop does
    // not run and the result is empty.
    const CMyJsonValue* mesh = meshes && meshes->ValueObj() ? meshes->ValueObj()->Find(meshId) : nullptr;
    const CMyJsonValue* array = mesh && mesh->ValueObj() ? mesh->ValueObj()->Find("primitives") : nullptr;
    for (int i = 0; array && i < array->ValueArrLength(); ++i) primitives.push_back(array->ValueArrItem(i)->ValueObj());
    return primitives;
}

std::string Text(const CMyJsonObj& object, const char* key) {
    const CMyJsonValue* value = object.Find(key);
    return value && value->IsStr() ? value->ValueStr() : "";
}

double Number(const CMyJsonObj& object, const char* key) {
    const CMyJsonValue* value = object.Find(key);
    return value && value->IsNumber() ? value->ValueNumber() : -1;
}

std::vector<uint32_t> ReadIndices(const Model& model, const char* accessorId) {
    // The reader gets the list as well as the body, so this works before the step and after it,
    // when the data sits in an appended record.
    const CB3DMAccessor reader(model.document, model.Body(), model.list, accessorId);
    std::vector<uint32_t> indices;
    EXPECT_TRUE(reader.m_pData) << "indices " << accessorId << " unreadable";
    if (!reader.m_pData) return indices;
    const int size = ComponentSize(reader.m_nComponentType);
    for (int32_t i = 0; i < reader.m_nCount; ++i) {
        const unsigned char* at = reader.m_pData + static_cast<size_t>(i) * reader.m_nByteStride;
        uint32_t index = 0;
        // Puts the index together from its lowest byte up, whatever its width or the host's byte
        // order: fe ff gives 0xfffe.
        for (int b = 0; b < size; ++b) index |= static_cast<uint32_t>(at[b]) << (8 * b);
        indices.push_back(index);
    }
    return indices;
}

std::string ElementBytes(const Model& model, const char* accessorId, uint32_t vertex) {
    const CB3DMAccessor reader(model.document, model.Body(), model.list, accessorId);
    if (!reader.m_pData || vertex >= static_cast<uint32_t>(reader.m_nCount)) return "";
    const int size = ComponentsOfType(reader.m_nType) * ComponentSize(reader.m_nComponentType);
    // Built with an explicit length, since element bytes may hold zeros: the float 0 is four of
    // them.
    return std::string(reinterpret_cast<const char*>(reader.m_pData) + static_cast<size_t>(vertex) * reader.m_nByteStride,
                       static_cast<size_t>(size));
}

namespace {

// The readers of a primitive's attributes, by name order.
struct AttributeReaders {
    // names[i] belongs to readers[i]; both vectors grow together.
    std::vector<std::string> names;
    std::vector<std::unique_ptr<CB3DMAccessor>> readers;
};

AttributeReaders ReadersOf(const Model& model, const CMyJsonObj& primitive) {
    // The map sorts by name, so primitives that list the same attributes in a different order get
    // equal keys.
    std::map<std::string, std::string> byName;
    const CMyJsonObj* attributes = primitive.Find("attributes")->ValueObj();
    for (int i = 0; i < attributes->ValueCount(); ++i) byName[attributes->ItemKey(i)] = attributes->ItemValue(i)->ValueStr();
    AttributeReaders result;
    for (const auto& entry : byName) {
        result.names.push_back(entry.first);
        result.readers.emplace_back(new CB3DMAccessor(model.document, model.Body(), model.list, entry.second.c_str()));
        EXPECT_TRUE(result.readers.back()->m_pData) << "attribute " << entry.first << " unreadable";
    }
    return result;
}

std::string Key(const AttributeReaders& readers, uint32_t vertex) {
    std::string key;
    for (size_t i = 0; i < readers.readers.size(); ++i) {
        const CB3DMAccessor& reader = *readers.readers[i];
        key += readers.names[i] + "=";
        // The "?" keeps a field for the attribute, so the key names them all even when one cannot
        // be read.
        if (!reader.m_pData || vertex >= static_cast<uint32_t>(reader.m_nCount)) {
            key += "?;";
            continue;
        }
        const int size = ComponentsOfType(reader.m_nType) * ComponentSize(reader.m_nComponentType);
        key.append(reinterpret_cast<const char*>(reader.m_pData) + static_cast<size_t>(vertex) * reader.m_nByteStride,
                   static_cast<size_t>(size));
        key += ";";
    }
    return key;
}

}  // namespace

// Sets up all readers for a single vertex; Units sets them up once and reuses them.
std::string VertexKey(const Model& model, const CMyJsonObj& primitive, uint32_t vertex) {
    return Key(ReadersOf(model, primitive), vertex);
}

std::multiset<std::string> Units(const Model& model, const CMyJsonObj& primitive, int unit,
                                 const std::vector<int64_t>& corners) {
    const std::vector<uint32_t> indices = ReadIndices(model, Text(primitive, "indices").c_str());
    const AttributeReaders readers = ReadersOf(model, primitive);
    std::vector<int64_t> positions = corners;
    if (positions.empty()) {
        // Incomplete units at the end are dropped: 7 indices with a unit of 3 give positions 0 to
        // 5. Adding on the left avoids a size_t wrap when there are fewer indices than one unit.
        for (size_t i = 0; i + static_cast<size_t>(unit) <= indices.size(); i += static_cast<size_t>(unit)) {
            for (int k = 0; k < unit; ++k) positions.push_back(static_cast<int64_t>(i) + k);
        }
    }
    // A multiset forgets the order of the units but keeps duplicates, so a triangle drawn twice
    // counts twice.
    std::multiset<std::string> units;
    for (size_t u = 0; u + static_cast<size_t>(unit) <= positions.size(); u += static_cast<size_t>(unit)) {
        std::vector<std::string> keys;
        // Positions from `corners` have to lie within the index list.
        for (int k = 0; k < unit; ++k) keys.push_back(Key(readers, indices[static_cast<size_t>(positions[u + k])]));
        std::string joined;
        for (const std::string& key : keys) joined += key + "|";
        if (unit == 3) {
            // The smallest of the three rotations: the same for every start of one winding,
            // also when two corners are the same vertex.
            for (int r = 1; r < 3; ++r) {
                std::rotate(keys.begin(), keys.begin() + 1, keys.end());
                std::string rotated;
                for (const std::string& key : keys) rotated += key + "|";
                // Corners b, c, a give "b|c|a|", "c|a|b|" and "a|b|c|", and the last is kept. The
                // flipped triangle a, c, b is none of these rotations, so it stays different.
                joined = std::min(joined, rotated);
            }
        }
        units.insert(joined);
    }
    return units;
}

// Vertices are numbered row by row, so (x, y) is y * width + x. A width or height of 1 gives
// vertices but no triangles.
Grid MakeGrid(int width, int height) {
    Grid grid;
    grid.vertices = width * height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            grid.positions.insert(grid.positions.end(), {static_cast<float>(x), static_cast<float>(y), 0.0f});
            // Not of unit length: the values change with x and y, so each vertex has its own
            // normal bytes.
            grid.normals.insert(grid.normals.end(), {0.5f * x, -0.25f * y, 1.0f});
            grid.texcoords.insert(grid.texcoords.end(),
                                  {static_cast<float>(x) / static_cast<float>(width), static_cast<float>(y) / static_cast<float>(height)});
        }
    }
    for (int y = 0; y + 1 < height; ++y) {
        for (int x = 0; x + 1 < width; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * width + x);
            const uint32_t b = a + 1;
            const uint32_t c = a + static_cast<uint32_t>(width);
            const uint32_t d = c + 1;
            // In a grid of width 3 the cell at (1, 0) has a=1, b=2, c=4, d=5 and gives 1 2 5 and 1
            // 5 4. Both share the diagonal from a to d.
            grid.indices.insert(grid.indices.end(), {a, b, d, a, d, c});
        }
    }
    return grid;
}

}  // namespace indexfixture
