// A property table of EXT_structural_metadata written as a b3dm batch table.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "json/Lookup.h"
#include "tiles/FeatureMetadataDetail.h"

namespace {

using Bytes = MetadataBytes;

// What the class says of one property, with the table's own offset and scale.
struct PropertyShape {
    std::string m_strType;           // SCALAR, VEC2..4, MAT2..4, STRING, BOOLEAN, ENUM
    std::string m_strComponentType;  // numbers; an enum's value type
    // Taken from ComponentsOf: 16 for MAT4, 1 for a string, boolean or enum. 0 marks a type that
    // is not known, which ReadShape refuses.
    unsigned m_nComponents = 1;
    unsigned m_nSize = 0;            // bytes of one component
    bool m_bArray = false;
    uint64_t m_nCount = 0;           // fixed-length arrays; 0 for variable length
    bool m_bNormalized = false;
    // Null when neither the table nor the class gives one; Part then falls back to 0 for the
    // offset and 1 for the scale. These pointers refer to values inside the JSON document, so a
    // shape must not outlive it.
    const CMyJsonValue* m_pOffset = nullptr;
    const CMyJsonValue* m_pScale = nullptr;
    const CMyJsonValue* m_pEnumValues = nullptr;  // [{name, value}]
};

// Returns 0 for a name it does not know. ReadShape and OffsetAt must turn that into a failure,
// because ComponentAt divides by the size.
unsigned ComponentSize(const std::string& type) {
    if (type == "INT8" || type == "UINT8") return 1;
    if (type == "INT16" || type == "UINT16") return 2;
    if (type == "INT32" || type == "UINT32" || type == "FLOAT32") return 4;
    if (type == "INT64" || type == "UINT64" || type == "FLOAT64") return 8;
    return 0;
}

// Matrices count all their cells, so a MAT3 is 9 numbers in a row. 0 stands for an unknown type.
unsigned ComponentsOf(const std::string& type) {
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4" || type == "MAT2") return 4;
    if (type == "MAT3") return 9;
    if (type == "MAT4") return 16;
    return type == "SCALAR" || type == "STRING" || type == "BOOLEAN" || type == "ENUM" ? 1 : 0;
}

// The name the batch table of 3D Tiles 1.0 gives a component type; null for none.
const char* BatchComponentType(const std::string& type) {
    // INT64 and UINT64 have no entry, so BinaryForm turns them down and their values are written
    // as JSON numbers.
    static const char* const kNames[][2] = {{"INT8", "BYTE"},    {"UINT8", "UNSIGNED_BYTE"}, {"INT16", "SHORT"},
                                            {"UINT16", "UNSIGNED_SHORT"}, {"INT32", "INT"}, {"UINT32", "UNSIGNED_INT"},
                                            {"FLOAT32", "FLOAT"}, {"FLOAT64", "DOUBLE"}};
    for (const auto& name : kNames) {
        if (type == name[0]) return name[1];
    }
    return nullptr;
}

// Fills `shape` from the class, the table's property and, for an enum, the schema's definition. It
// must succeed before TableReader::Open or any read, since both pick their path by the shape.
bool ReadShape(const CMyJsonObj& schema, const CMyJsonObj& classProperty, const CMyJsonObj& tableProperty,
               PropertyShape& shape, std::string& error) {
    MemberText(&classProperty, "type", shape.m_strType);
    MemberText(&classProperty, "componentType", shape.m_strComponentType);
    shape.m_nComponents = ComponentsOf(shape.m_strType);
    const CMyJsonValue* array = MemberValue(classProperty, "array");
    shape.m_bArray = array != nullptr && array->IsBool() && array->ValueBool();
    // The count is looked up for arrays alone and stays 0 when absent, which means variable
    // length. With the limit of UINT32_MAX, the products in Row fit into 64 bits for row numbers
    // below 2^32.
    if (shape.m_bArray && WholeMember(&classProperty, "count", shape.m_nCount) && shape.m_nCount > UINT32_MAX) {
        error = "its array count " + std::to_string(shape.m_nCount) + " is beyond what a tile holds";
        return false;
    }
    const CMyJsonValue* normalized = MemberValue(classProperty, "normalized");
    shape.m_bNormalized = normalized != nullptr && normalized->IsBool() && normalized->ValueBool();
    // The table's own offset or scale takes the place of the class's; the two are not combined.
    shape.m_pOffset = tableProperty.Has("offset") ? MemberValue(tableProperty, "offset") : MemberValue(classProperty, "offset");
    shape.m_pScale = tableProperty.Has("scale") ? MemberValue(tableProperty, "scale") : MemberValue(classProperty, "scale");
    if (shape.m_strType == "ENUM") {
        std::string enumType;
        MemberText(&classProperty, "enumType", enumType);
        const CMyJsonObj* definition = MemberObject(MemberObject(schema, "enums"), enumType.c_str());
        shape.m_pEnumValues = MemberArray(definition, "values");
        // UINT16 is the value type EXT_structural_metadata gives an enum that names none, so it is
        // set before the lookup. From here on the enum's stored numbers are read like those of any
        // other component type.
        shape.m_strComponentType = "UINT16";
        MemberText(definition, "valueType", shape.m_strComponentType);
        if (shape.m_pEnumValues == nullptr) {
            error = "the enum \"" + enumType + "\" is not in the schema";
            return false;
        }
    }
    // Strings and booleans are found through offsets and bits, not by a component size. They leave
    // here with m_nSize still 0, which the check below would refuse.
    if (shape.m_strType == "STRING" || shape.m_strType == "BOOLEAN") return shape.m_nComponents != 0;
    shape.m_nSize = ComponentSize(shape.m_strComponentType);
    if (shape.m_nComponents == 0 || shape.m_nSize == 0) {
        error = "the type " + shape.m_strType + " " + shape.m_strComponentType + " is unknown";
        return false;
    }
    return true;
}

// Component `index` of `values` as a number; false past the end.
bool ComponentAt(const Bytes& values, uint64_t index, const std::string& type, unsigned size, double& out) {
    // Dividing the length avoids the overflow that index * size could have, and leaves out a
    // cut-off last component: 10 bytes of FLOAT32 give 10 / 4 = 2, so indices 0 and 1 pass and 2
    // fails. `size` must not be 0.
    if (index >= values.m_n / size) return false;
    const unsigned char* p = values.m_p + index * size;
    if (type == "INT8") { out = static_cast<int8_t>(p[0]); return true; }
    if (type == "UINT8") { out = p[0]; return true; }
    // The wider types are copied out with memcpy because the bytes need not be aligned for them.
    if (type == "INT16") { int16_t v; std::memcpy(&v, p, 2); out = v; return true; }
    if (type == "UINT16") { uint16_t v; std::memcpy(&v, p, 2); out = v; return true; }
    if (type == "INT32") { int32_t v; std::memcpy(&v, p, 4); out = v; return true; }
    if (type == "UINT32") { uint32_t v; std::memcpy(&v, p, 4); out = v; return true; }
    if (type == "FLOAT32") { float v; std::memcpy(&v, p, 4); out = v; return true; }
    if (type == "INT64") { int64_t v; std::memcpy(&v, p, 8); out = static_cast<double>(v); return true; }
    if (type == "UINT64") { uint64_t v; std::memcpy(&v, p, 8); out = static_cast<double>(v); return true; }
    // FLOAT64 is the one type left of those ComponentSize knows, so it needs no test of its name.
    double v;
    std::memcpy(&v, p, 8);
    out = v;
    return true;
}

// JSON has no form for NaN or infinity, so these become null and the row keeps its place in the
// array.
void AppendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    // Whole numbers below 2^53 are written without fraction or exponent, 5.0 as "5". Others get 17
    // significant digits, enough to read the same double back. Both forms fit into the 32
    // characters.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.17g", value);
    }
    out += text;
}

void AppendString(std::string& out, const unsigned char* text, uint64_t length) {
    out += '"';
    for (uint64_t i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Offset `index` of an offset buffer of `type` (UINT8 to UINT64, UINT32 when absent).
bool OffsetAt(const Bytes& offsets, uint64_t index, const std::string& type, uint64_t& out) {
    const unsigned size = type.empty() ? 4 : ComponentSize(type);
    double value = 0;
    // Offsets are unsigned whole numbers. The prefix test catches INT8 to INT64 but not the UINT
    // names, which begin with U.
    if (size == 0 || type.rfind("INT", 0) == 0 || type == "FLOAT32" || type == "FLOAT64") return false;
    if (!ComponentAt(offsets, index, type.empty() ? "UINT32" : type, size, value)) return false;
    out = static_cast<uint64_t>(value);
    return true;
}

// The range of elements (components groups, strings or bits) row `row` takes.
struct RowRange {
    // Half open: m_nEnd is the first element after the row, and equal ends mean an empty array.
    uint64_t m_nBegin = 0, m_nEnd = 0;
};

// Reads one property's values. Open must succeed first; then Row turns a row into a range of
// elements and AppendElement writes one of them. The reader keeps references to the document,
// body, property and shape, so these must outlive it.
class TableReader {
public:
    TableReader(const CMyJsonObj& document, const Bytes& body, const CMyJsonObj& tableProperty, const PropertyShape& shape)
        : m_document(document), m_body(body), m_property(tableProperty), m_shape(shape) {}

    bool Open(std::string& error) {
        uint64_t view = 0;
        if (!WholeMember(&m_property, "values", view) || !ViewBytes(m_document, m_body, view, m_values, error)) {
            // A missing "values" member leaves the error empty, so it gets its message here; a
            // message that is already set is kept.
            if (error.empty()) error = "it has no values";
            return false;
        }
        // Arrays of fixed length need no offsets. A variable-length array of strings needs both
        // buffers: the array offsets give a row's range of string numbers, and the string offsets
        // give the bytes of each string.
        if (m_shape.m_bArray && m_shape.m_nCount == 0 && !OpenOffsets("arrayOffsets", m_arrayOffsets, error)) return false;
        if (m_shape.m_strType == "STRING" && !OpenOffsets("stringOffsets", m_stringOffsets, error)) return false;
        MemberText(&m_property, "arrayOffsetType", m_strArrayOffsetType);
        MemberText(&m_property, "stringOffsetType", m_strStringOffsetType);
        return true;
    }

    // The elements of row `row`: its array's, or the one of a plain value.
    bool Row(uint64_t row, RowRange& range, std::string& error) const {
        if (!m_shape.m_bArray) {
            range = {row, row + 1};
            return true;
        }
        // With a count of 3, row 2 takes elements 6 to 8, as the range {6, 9}.
        if (m_shape.m_nCount != 0) {
            range = {row * m_shape.m_nCount, (row + 1) * m_shape.m_nCount};
            return true;
        }
        // A row ends where the next begins, so n rows need n + 1 offsets. Equal offsets are
        // accepted as an empty array. Comparing elements with the length of the values is left to
        // AppendElement.
        if (!OffsetAt(m_arrayOffsets, row, m_strArrayOffsetType, range.m_nBegin) ||
            !OffsetAt(m_arrayOffsets, row + 1, m_strArrayOffsetType, range.m_nEnd) || range.m_nEnd < range.m_nBegin) {
            error = "its array offsets lie at row " + std::to_string(row);
            return false;
        }
        return true;
    }

    // Appends element `element` of the property as JSON.
    bool AppendElement(uint64_t element, std::string& out, std::string& error) const {
        const std::string& type = m_shape.m_strType;
        if (type == "BOOLEAN") {
            if (element / 8 >= m_values.m_n) return Fail(error, "its booleans end before element " + std::to_string(element));
            // Booleans are packed eight to a byte, lowest bit first: element 10 is bit 2 of byte
            // 1.
            out += (m_values.m_p[element / 8] >> (element % 8) & 1) != 0 ? "true" : "false";
            return true;
        }
        if (type == "STRING") {
            uint64_t begin = 0, end = 0;
            // String offsets count bytes in the values. Offsets 0, 3, 3 describe a string of three
            // bytes and then an empty one. The last test keeps the text within the values.
            if (!OffsetAt(m_stringOffsets, element, m_strStringOffsetType, begin) ||
                !OffsetAt(m_stringOffsets, element + 1, m_strStringOffsetType, end) || end < begin || end > m_values.m_n)
                return Fail(error, "its string offsets lie at string " + std::to_string(element));
            AppendString(out, m_values.m_p + begin, end - begin);
            return true;
        }
        if (type == "ENUM") return AppendEnum(element, out, error);
        // Vectors and matrices become one flat JSON array, a scalar a bare number. Element 2 of a
        // VEC3 is made of components 6, 7 and 8.
        if (m_shape.m_nComponents > 1) out += '[';
        for (unsigned c = 0; c < m_shape.m_nComponents; ++c) {
            double value = 0;
            if (!ComponentAt(m_values, element * m_shape.m_nComponents + c, m_shape.m_strComponentType, m_shape.m_nSize, value))
                return Fail(error, "its values end before element " + std::to_string(element));
            if (c > 0) out += ',';
            AppendNumber(out, Transformed(value, c));
        }
        if (m_shape.m_nComponents > 1) out += ']';
        return true;
    }

    const Bytes& Values() const { return m_values; }

private:
    static bool Fail(std::string& error, const std::string& message) {
        error = message;
        return false;
    }

    bool OpenOffsets(const char* key, Bytes& offsets, std::string& error) {
        uint64_t view = 0;
        if (!WholeMember(&m_property, key, view)) return Fail(error, std::string("it has no ") + key);
        return ViewBytes(m_document, m_body, view, offsets, error);
    }

    // Writes the enum's name instead of its number, taking the first entry with an equal value. A
    // number without a named entry fails the property. m_pEnumValues is not null here, as
    // ReadShape refuses an enum without values.
    bool AppendEnum(uint64_t element, std::string& out, std::string& error) const {
        double value = 0;
        if (!ComponentAt(m_values, element, m_shape.m_strComponentType, m_shape.m_nSize, value))
            return Fail(error, "its values end before element " + std::to_string(element));
        for (int i = 0; i < m_shape.m_pEnumValues->ValueArrLength(); ++i) {
            const CMyJsonObj* entry = ObjectOf(m_shape.m_pEnumValues->ValueArrItem(i));
            const CMyJsonValue* number = MemberNumber(entry, "value");
            std::string name;
            if (number != nullptr && number->ValueNumber() == value && MemberText(entry, "name", name)) {
                AppendString(out, reinterpret_cast<const unsigned char*>(name.data()), name.size());
                return true;
            }
        }
        return Fail(error, "its enum value " + std::to_string(value) + " has no name");
    }

    // An offset or scale is either one number, used for whichever component is asked for, or an
    // array with an item per component. `fallback` covers an absent value or item.
    static double Part(const CMyJsonValue* value, unsigned component, double fallback) {
        if (value == nullptr) return fallback;
        if (value->IsNumber()) return value->ValueNumber();
        const CMyJsonValue* item = value->ValueArrItem(static_cast<int>(component));
        return item != nullptr && item->IsNumber() ? item->ValueNumber() : fallback;
    }

    // Normalizing comes before scale and offset. A UINT8 is divided by 255 and an INT8 by 127,
    // where -128 would fall just below -1 and is raised to it. For example, UINT8 51 gives 0.2,
    // and with scale 2 and offset 10 the result is 10.4.
    double Transformed(double value, unsigned component) const {
        if (m_shape.m_bNormalized) {
            const std::string& type = m_shape.m_strComponentType;
            const double max = std::ldexp(1.0, static_cast<int>(m_shape.m_nSize * 8 - (type[0] == 'U' ? 0 : 1))) - 1;
            value = std::fmax(value / max, -1.0);
        }
        return Part(m_shape.m_pOffset, component, 0) + Part(m_shape.m_pScale, component, 1) * value;
    }

    const CMyJsonObj& m_document;
    const Bytes& m_body;
    const CMyJsonObj& m_property;
    const PropertyShape& m_shape;
    Bytes m_values, m_arrayOffsets, m_stringOffsets;
    std::string m_strArrayOffsetType, m_strStringOffsetType;
};

// Tells whether the stored bytes can be copied as they are. Normalizing, an offset or a scale
// would change the numbers, and the binary form of a 1.0 batch table knows just scalars and
// vectors. Arrays, matrices, strings, booleans and enums therefore go to AppendJson.
bool BinaryForm(const PropertyShape& shape) {
    return !shape.m_bArray && !shape.m_bNormalized && shape.m_pOffset == nullptr && shape.m_pScale == nullptr &&
           BatchComponentType(shape.m_strComponentType) != nullptr &&
           (shape.m_strType == "SCALAR" || shape.m_strType.rfind("VEC", 0) == 0);
}

// The property's values behind the binary body; its JSON reference into `json`.
bool AppendBinary(const TableReader& reader, const PropertyShape& shape, uint64_t rows, std::string& json,
                  std::vector<unsigned char>& binary, std::string& error) {
    // 100 rows of a VEC3 of FLOAT32 take 100 * 3 * 4 = 1200 bytes. Longer values are accepted and
    // what follows these bytes is not copied.
    const uint64_t bytes = rows * shape.m_nComponents * shape.m_nSize;
    if (reader.Values().m_n < bytes) {
        error = "its values hold " + std::to_string(reader.Values().m_n) + " bytes, fewer than the " + std::to_string(bytes) +
                " of its rows";
        return false;
    }
    // Pads to a multiple of 8, the size of a DOUBLE, so that each property starts aligned for its
    // component type: 13 bytes grow to 16. This must come before byteOffset is taken from the
    // size. The name lookup below is not null because BinaryForm has checked it.
    binary.resize((binary.size() + 7) / 8 * 8, 0);
    json += "{\"byteOffset\":" + std::to_string(binary.size()) + ",\"componentType\":\"" +
            BatchComponentType(shape.m_strComponentType) + "\",\"type\":\"" + shape.m_strType + "\"}";
    binary.insert(binary.end(), reader.Values().m_p, reader.Values().m_p + bytes);
    return true;
}

// Writes one entry per row, in row order, since a batch id is an index into this array. Array
// properties get brackets of their own for each row, so an empty one is written as [].
bool AppendJson(const TableReader& reader, const PropertyShape& shape, uint64_t rows, std::string& json,
                std::string& error) {
    json += '[';
    for (uint64_t row = 0; row < rows; ++row) {
        if (row > 0) json += ',';
        RowRange range;
        if (!reader.Row(row, range, error)) return false;
        if (shape.m_bArray) json += '[';
        for (uint64_t element = range.m_nBegin; element < range.m_nEnd; ++element) {
            if (element > range.m_nBegin) json += ',';
            if (!reader.AppendElement(element, json, error)) return false;
        }
        if (shape.m_bArray) json += ']';
    }
    json += ']';
    return true;
}

}  // namespace

// Turns the first `rows` rows of the table into one batch table member per property. The JSON is
// built locally and stored at the end, so a failure leaves m_strBatchTableJson untouched, while
// m_batchTableBinary may already have grown by earlier properties.
bool PropertyTableToBatchTable(const CMyJsonObj& document, const MetadataBytes& body, const CMyJsonObj& metadata,
                               uint64_t tableIndex, uint64_t rows, FeatureTables& tables, std::string& error) {
    const CMyJsonObj* table = ArrayEntry(metadata, "propertyTables", tableIndex);
    const CMyJsonObj* schema = MemberObject(metadata, "schema");
    std::string className;
    uint64_t count = 0;
    if (table == nullptr || schema == nullptr || !MemberText(table, "class", className) || !WholeMember(table, "count", count)) {
        error = metadata.Has("schemaUri") ? "its schema lies in another file, which a tile conversion does not read"
                                          : "it does not exist or has no class, schema or count";
        return false;
    }
    const CMyJsonObj* properties = MemberObject(MemberObject(MemberObject(schema, "classes"), className.c_str()), "properties");
    if (properties == nullptr) {
        error = "its class \"" + className + "\" is not in the schema";
        return false;
    }
    // Batch ids index the rows, so a shorter table would leave features without values. A longer
    // one is accepted.
    if (count < rows) {
        error = "it holds " + std::to_string(count) + " rows for " + std::to_string(rows) + " features";
        return false;
    }
    const CMyJsonObj* values = MemberObject(table, "properties");
    std::string json = "{";
    for (int i = 0; values != nullptr && i < values->ValueCount(); ++i) {
        const char* name = values->ItemKey(i);
        const CMyJsonObj* tableProperty = values->ItemObj(i);
        const CMyJsonObj* classProperty = properties->FindObj(name);
        PropertyShape shape;
        // A property missing from the table or the class is left out without an error, before any
        // text is added for it.
        if (tableProperty == nullptr || classProperty == nullptr) continue;
        // The reader is made while `shape` is still empty. That works because it keeps a
        // reference, and the || below runs ReadShape before Open.
        TableReader reader(document, body, *tableProperty, shape);
        std::string where;
        if (!ReadShape(*schema, *classProperty, *tableProperty, shape, where) || !reader.Open(where)) {
            error = "property \"" + std::string(name) + "\": " + where;
            return false;
        }
        // The test looks at the text, not at `i`, because skipped properties must not leave a
        // comma behind.
        if (json.size() > 1) json += ',';
        AppendString(json, reinterpret_cast<const unsigned char*>(name), std::strlen(name));
        json += ':';
        const bool done = BinaryForm(shape) ? AppendBinary(reader, shape, rows, json, tables.m_batchTableBinary, where)
                                            : AppendJson(reader, shape, rows, json, where);
        if (!done) {
            error = "property \"" + std::string(name) + "\": " + where;
            return false;
        }
    }
    // A table without properties gives {}.
    tables.m_strBatchTableJson = json + "}";
    return true;
}
