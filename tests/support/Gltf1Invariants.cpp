/*
 * Examines a converted document and returns the problems found as text, so an empty list means
 * that every check passed. Checker tests structure: the header, the dictionaries, the references
 * between them, and byte ranges down to the index values in the body. It works in stages, where
 * views inside the body feed the accessor check and accessor facts feed the primitive check.
 * LeftoverChecker looks for members that should be gone after conversion and compares the
 * extensions in use with those listed. Both only read the document and carry on after a problem,
 * so one run can report several.
 */
#include "Gltf1Invariants.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

namespace {

// What CheckAccessors learns about one accessor, kept for CheckPrimitive. The start is set only
// for a usable accessor, while type and component type are also kept for an unusable one.
struct AccessorFacts {
    bool usable = false;  // every member valid and the elements inside a view inside the body
    uint64_t start = 0;   // body offset of the first element
    uint64_t count = 0;
    // Distance in bytes from one element to the next; equal to the element size when byteStride is
    // absent or 0.
    uint64_t stride = 0;
    int componentType = 0;
    std::string type;
};

// Accepts a number without a fraction from `minimum` to 2^53, the limit up to which a double holds
// every whole number exactly, so later casts to uint64_t lose nothing. NaN fails the first
// comparison. `number` is also written when a numeric value is rejected, so use it only after a
// true result.
bool IsWhole(const CMyJsonValue* value, double minimum, double& number) {
    if (!value || !value->IsNumber()) return false;
    number = value->ValueNumber();
    return number >= minimum && number <= 9007199254740992.0 && std::floor(number) == number;
}

// The number of components in one element, or 0 for an unknown name. The two arrays are matched by
// position and the loop bound is their length, so all three must change together.
int Components(const std::string& type) {
    static const char* const kNames[] = {"SCALAR", "VEC2", "VEC3", "VEC4", "MAT2", "MAT3", "MAT4"};
    static const int kCounts[] = {1, 2, 3, 4, 4, 9, 16};
    for (int i = 0; i < 7; ++i) {
        if (type == kNames[i]) return kCounts[i];
    }
    return 0;
}

// Zero means an unknown code. CheckAccessors reports it and marks the accessor unusable, so a zero
// element size does not reach the range check.
int ComponentBytes(int componentType) {
    switch (componentType) {
        case 5120: case 5121: return 1;
        case 5122: case 5123: return 2;
        case 5125: case 5126: return 4;
        default: return 0;
    }
}

// Meant for one run: the problems and both maps grow during Run and are not cleared, so a second
// run would repeat the problems.
class Checker {
public:
    // The document is held by reference and the body by pointer, without copies, so both must
    // outlive the checker.
    Checker(const CMyJsonObj& doc, const unsigned char* body, size_t bodyLength, bool sixteenBit)
        : m_doc(doc), m_body(body), m_bodyLength(bodyLength), m_sixteenBit(sixteenBit) {}

    // The order matters from the views on. Before CheckBufferViews has run, CheckAccessors would
    // find no view, silently mark every accessor unusable and skip its range check. Before
    // CheckAccessors has run, CheckPrimitive would have no vertex counts to hold the indices
    // against.
    std::vector<std::string> Run() {
        CheckHeader();
        CheckDictionaries();
        CheckBuffers();
        CheckBufferViews();
        CheckAccessors();
        CheckMeshes();
        CheckNodesAndScenes();
        CheckMaterialChain();
        return m_problems;
    }

private:
    void Problem(const std::string& text) { m_problems.push_back(text); }

    // Gives null for a null object as well as for a missing key, so lookups can be nested without
    // a test at each level.
    const CMyJsonValue* Member(const CMyJsonObj* object, const char* key) const {
        CMyJsonValue* value = nullptr;
        if (!object || !object->Value(key, value)) return nullptr;
        return value;
    }
    // Null when the document has no such member. Each and CheckBuffers test for it, and Resolves
    // passes it on to Member.
    const CMyJsonObj* Dict(const char* key) const {
        const CMyJsonValue* value = Member(&m_doc, key);
        return value ? value->ValueObj() : nullptr;
    }
    // A reference counts only if it is a string naming an entry that is itself an object. The
    // number 0 does not resolve even when the dictionary has a member "0". A null reference is
    // simply false, so callers can pass the result of Member directly.
    bool Resolves(const char* dictionary, const CMyJsonValue* reference) const {
        if (!reference || !reference->IsStr()) return false;
        const CMyJsonValue* entry = Member(Dict(dictionary), reference->ValueStr());
        return entry && entry->IsObj();
    }
    // A reference member that must be present (or may be absent when `optional`).
    void Reference(const std::string& where, const CMyJsonObj* object, const char* key, const char* dictionary,
                   bool optional) {
        // `optional` excuses only absence. A reference that is present but wrong is reported in
        // either case.
        const CMyJsonValue* reference = Member(object, key);
        if (!reference && optional) return;
        if (!Resolves(dictionary, reference)) {
            // Tells three cases apart in the message: the quoted identifier, "a non-string" for a
            // value such as 3, and "nothing" for a missing member.
            const std::string text = reference && reference->IsStr() ? std::string("\"") + reference->ValueStr() + "\""
                                                                     : std::string(reference ? "a non-string" : "nothing");
            Problem(where + ": " + key + " names " + text + ", not a member of " + dictionary);
        }
    }
    // An absent or empty array is accepted. Each bad element gets its own problem with its
    // position, so ["0",1] reports only [1] when "0" exists.
    void ReferenceArray(const std::string& where, const CMyJsonObj* object, const char* key, const char* dictionary) {
        const CMyJsonValue* array = Member(object, key);
        if (!array) return;
        if (!array->IsArr()) {
            Problem(where + ": " + key + " is not an array");
            return;
        }
        for (int i = 0; i < array->ValueArrLength(); ++i) {
            if (!Resolves(dictionary, array->ValueArrItem(i))) {
                Problem(where + ": " + key + "[" + std::to_string(i) + "] does not name a member of " + dictionary);
            }
        }
    }
    // Calls `visit` for every object member of a top-level dictionary.
    template <class Visit>
    void Each(const char* dictionary, Visit visit) const {
        const CMyJsonObj* dict = Dict(dictionary);
        if (!dict) return;
        for (int i = 0; i < dict->ValueCount(); ++i) {
            const CMyJsonValue* value = dict->ItemValue(i);
            // The object handed over can be null, so every visitor tests it first. Entries that
            // are not objects are reported by CheckDictionaries, which spares the visitors a
            // second message.
            visit(std::string(dictionary) + "/" + dict->ItemKey(i), dict->ItemKey(i), value ? value->ValueObj() : nullptr);
        }
    }

    // The version must be the string "1.0"; a number is a problem. A missing asset, extension list
    // or scene ends in the same message as a wrong one, since the lookups pass null along.
    void CheckHeader() {
        const CMyJsonValue* asset = Member(&m_doc, "asset");
        const CMyJsonValue* version = asset ? Member(asset->ValueObj(), "version") : nullptr;
        if (!version || !version->IsStr() || std::strcmp(version->ValueStr(), "1.0") != 0) {
            Problem("asset: version is not \"1.0\"");
        }
        const CMyJsonValue* used = Member(&m_doc, "extensionsUsed");
        bool binary = false;
        // Testing `used` in the loop condition lets a missing list fall through with `binary`
        // still false, so one message covers both cases.
        for (int i = 0; used && i < used->ValueArrLength(); ++i) {
            const CMyJsonValue* name = used->ValueArrItem(i);
            if (name && name->IsStr() && std::strcmp(name->ValueStr(), "KHR_binary_glTF") == 0) binary = true;
        }
        if (!binary) Problem("extensionsUsed does not name KHR_binary_glTF");
        const CMyJsonValue* scene = Member(&m_doc, "scene");
        if (!Resolves("scenes", scene)) Problem("scene does not name a member of scenes");
    }

    // A dictionary may be absent, but if present it must be an object holding only objects.
    // accessors and bufferViews must exist; an absent buffers is left to CheckBuffers.
    void CheckDictionaries() {
        static const char* const kKeys[] = {"accessors", "bufferViews", "buffers",    "meshes",   "materials",
                                            "nodes",     "scenes",      "textures",   "images",   "samplers",
                                            "techniques", "programs",   "shaders"};
        for (const char* key : kKeys) {
            const CMyJsonValue* value = Member(&m_doc, key);
            if (value && !value->IsObj()) Problem(std::string(key) + " is not an object");
            if (!value && (std::strcmp(key, "accessors") == 0 || std::strcmp(key, "bufferViews") == 0)) {
                Problem(std::string(key) + " is missing");
            }
            if (value && value->IsObj()) {
                const CMyJsonObj* dict = value->ValueObj();
                for (int i = 0; i < dict->ValueCount(); ++i) {
                    const CMyJsonValue* entry = dict->ItemValue(i);
                    if (!entry || !entry->IsObj()) Problem(std::string(key) + "/" + dict->ItemKey(i) + " is not an object");
                }
            }
        }
        // The range checks compare only lengths and would not notice a null body. CheckPrimitive
        // tests the pointer again before it reads any index.
        if (m_bodyLength > 0 && !m_body) Problem("the body has a length but no bytes");
    }

    void CheckBuffers() {
        const CMyJsonObj* buffers = Dict("buffers");
        // Exactly one member is allowed, so a second buffer beside binary_glTF is a problem too.
        if (!buffers || buffers->ValueCount() != 1 || !Member(buffers, "binary_glTF")) {
            Problem("buffers does not hold exactly the member binary_glTF");
        }
        const CMyJsonValue* buffer = Member(buffers, "binary_glTF");
        double length = 0;
        // The length must equal the body's, not merely fit into it. A missing buffer also ends
        // here, so a document without buffers gets two problems from this method.
        if (!buffer || !IsWhole(Member(buffer->ValueObj(), "byteLength"), 0, length) ||
            length != static_cast<double>(m_bodyLength)) {
            Problem("buffers/binary_glTF: byteLength is not the body length " + std::to_string(m_bodyLength));
        }
    }

    void CheckBufferViews() {
        Each("bufferViews", [this](const std::string& where, const char* id, const CMyJsonObj* view) {
            if (!view) return;
            const CMyJsonValue* buffer = Member(view, "buffer");
            if (!buffer || !buffer->IsStr() || std::strcmp(buffer->ValueStr(), "binary_glTF") != 0) {
                Problem(where + ": buffer is not \"binary_glTF\"");
            }
            double offset = 0;
            double length = 0;
            // Absence is a problem too: the offset must be written out even when it is 0. Without
            // a valid offset no range can be formed, so the visitor stops here.
            if (!IsWhole(Member(view, "byteOffset"), 0, offset)) {
                Problem(where + ": byteOffset is not a whole number >= 0");
                return;
            }
            // A misaligned view is reported, but the check goes on. Its range is still known, so
            // its accessors can be tested.
            if (std::fmod(offset, 4.0) != 0) Problem(where + ": byteOffset " + std::to_string(offset) + " is not a multiple of 4");
            if (!IsWhole(Member(view, "byteLength"), 0, length)) {
                Problem(where + ": byteLength is not a whole number >= 0");
                return;
            }
            // Testing the offset first keeps the subtraction from going negative. With a body of
            // 100 bytes and an offset of 96, 4 bytes remain, so a length of 8 is reported.
            if (offset > static_cast<double>(m_bodyLength) || length > static_cast<double>(m_bodyLength) - offset) {
                Problem(where + ": reaches past the body's end");
                return;
            }
            // Recorded only when the range lies inside the body. CheckAccessors relies on this and
            // compares an accessor with its view alone.
            m_viewsInside[id] = {static_cast<uint64_t>(offset), static_cast<uint64_t>(length)};
        });
    }

    void CheckAccessors() {
        Each("accessors", [this](const std::string& where, const char* id, const CMyJsonObj* accessor) {
            if (!accessor) return;
            AccessorFacts facts;
            double number = 0;
            const CMyJsonValue* type = Member(accessor, "type");
            facts.type = type && type->IsStr() ? type->ValueStr() : "";
            const int components = Components(facts.type);
            if (components == 0) Problem(where + ": type is not a glTF type name");
            const CMyJsonValue* componentType = Member(accessor, "componentType");
            // The bound comes before the cast so that the value fits an int. Anything larger,
            // negative or fractional leaves 0, which ComponentBytes rejects.
            if (IsWhole(componentType, 0, number) && number < 65536) facts.componentType = static_cast<int>(number);
            const int bytes = ComponentBytes(facts.componentType);
            if (bytes == 0) Problem(where + ": componentType is not a glTF component type");
            // For example, VEC3 with component type 5126 gives 3 * 4 = 12 bytes.
            const uint64_t elementSize = static_cast<uint64_t>(components) * static_cast<uint64_t>(bytes);
            bool ok = components != 0 && bytes != 0;
            // The minimum of 1 also protects the range check below, where count - 1 would wrap
            // around for an unsigned 0.
            if (!IsWhole(Member(accessor, "count"), 1, number)) {
                Problem(where + ": count is not a whole number >= 1");
                ok = false;
            } else {
                facts.count = static_cast<uint64_t>(number);
            }
            uint64_t offset = 0;
            if (!IsWhole(Member(accessor, "byteOffset"), 0, number)) {
                Problem(where + ": byteOffset is not a whole number >= 0");
                ok = false;
            } else {
                offset = static_cast<uint64_t>(number);
            }
            facts.stride = elementSize;
            if (const CMyJsonValue* stride = Member(accessor, "byteStride")) {
                // A stride of 0 means tightly packed and leaves the element size in place. For
                // 12-byte elements, 12 to 255 is accepted, while 8 would make neighbours overlap
                // and is reported.
                if (!IsWhole(stride, 0, number) || (number != 0 && (number < static_cast<double>(elementSize) || number > 255))) {
                    Problem(where + ": byteStride is neither 0 nor from the element size to 255");
                    ok = false;
                } else if (number != 0) {
                    facts.stride = static_cast<uint64_t>(number);
                }
            }
            const CMyJsonValue* viewId = Member(accessor, "bufferView");
            // Once this passes, viewId is known to be a string, so the map lookup below can use
            // its text.
            if (!Resolves("bufferViews", viewId)) {
                Problem(where + ": bufferView does not name a member of bufferViews");
                ok = false;
            }
            if (ok) {
                const auto view = m_viewsInside.find(viewId->ValueStr());
                if (view == m_viewsInside.end()) {
                    ok = false;  // the view's own problem is reported already
                } else {
                    // The last element needs only its own size, not a full stride: offset 4, count
                    // 3, stride 16 and element size 12 need 4 + 2 * 16 + 12 = 48 bytes. The sum
                    // cannot wrap, since offset and count are at most 2^53 and the stride at most
                    // 255.
                    const uint64_t needed = offset + (facts.count - 1) * facts.stride + elementSize;
                    if (facts.count > (1ull << 32) || needed > view->second.length) {
                        Problem(where + ": elements reach past the end of its buffer view");
                        ok = false;
                    } else {
                        // Adds the view's offset, so the start counts from the beginning of the
                        // body and not of the view.
                        facts.start = view->second.offset + offset;
                    }
                }
            }
            facts.usable = ok;
            // Stored even when unusable, because CheckPrimitive still reports a wrong type or
            // component type for it.
            m_accessors[id] = facts;
        });
    }

    // The largest index of a usable index accessor; the accessor lies inside the body.
    uint64_t LargestIndex(const AccessorFacts& facts) const {
        uint64_t largest = 0;
        for (uint64_t i = 0; i < facts.count; ++i) {
            // The whole range was checked against the view, and the view against the body, so
            // every element address stays within the body. This holds only for a usable accessor,
            // which the caller ensures.
            const unsigned char* element = m_body + facts.start + i * facts.stride;
            uint64_t index = 0;
            if (facts.componentType == 5121) {
                index = element[0];
            } else if (facts.componentType == 5123) {
                // Puts the low byte first: the bytes 0x34 0x12 give 0x1234.
                index = static_cast<uint64_t>(element[0]) | static_cast<uint64_t>(element[1]) << 8;
            } else {
                // The caller lets only 5121, 5123 and 5125 through, so this branch is the
                // four-byte case. Copying the bytes avoids reading a uint32_t from an address that
                // may not be aligned for it.
                uint32_t wide = 0;
                std::memcpy(&wide, element, 4);  // little-endian hosts only, like the library
                index = wide;
            }
            if (index > largest) largest = index;
        }
        return largest;
    }

    void CheckPrimitive(const std::string& where, const CMyJsonObj* primitive) {
        const CMyJsonValue* attributesValue = Member(primitive, "attributes");
        const CMyJsonObj* attributes = attributesValue ? attributesValue->ValueObj() : nullptr;
        // Becomes the smallest count among the usable attributes, since an index must be valid in
        // all of them. The starting value means that no usable attribute was found, and then the
        // index values are not checked.
        uint64_t vertexCount = UINT64_MAX;
        if (!attributes || attributes->ValueCount() == 0) {
            Problem(where + ": attributes is missing or empty");
        } else {
            for (int i = 0; i < attributes->ValueCount(); ++i) {
                const CMyJsonValue* reference = attributes->ItemValue(i);
                if (!Resolves("accessors", reference)) {
                    Problem(where + ": attribute " + attributes->ItemKey(i) + " does not name a member of accessors");
                    continue;
                }
                const auto facts = m_accessors.find(reference->ValueStr());
                if (facts != m_accessors.end() && facts->second.usable && facts->second.count < vertexCount) {
                    vertexCount = facts->second.count;
                }
            }
        }
        // A material is required on every primitive. This comes before the early return below, so
        // primitives without indices are checked as well.
        Reference(where, primitive, "material", "materials", false);
        const CMyJsonValue* indices = Member(primitive, "indices");
        if (!indices) return;
        if (!Resolves("accessors", indices)) {
            Problem(where + ": indices does not name a member of accessors");
            return;
        }
        // The reference has resolved to an object in accessors, and CheckAccessors stores facts
        // for each such entry, so the lookup finds an existing one.
        const AccessorFacts& facts = m_accessors[indices->ValueStr()];
        const bool narrow = facts.componentType == 5121 || facts.componentType == 5123;
        // 5125 passes only if the caller did not ask for sixteen-bit indices.
        if (!narrow && !(facts.componentType == 5125 && !m_sixteenBit)) {
            Problem(where + ": indices accessor has componentType " + std::to_string(facts.componentType));
        }
        if (facts.type != "SCALAR") Problem(where + ": indices accessor is not SCALAR");
        // Includes 5125 even where it was just reported, so a too-wide accessor still has its
        // index values checked.
        const bool unsignedIndices = narrow || facts.componentType == 5125;
        if (m_body && facts.usable && facts.type == "SCALAR" && unsignedIndices && vertexCount != UINT64_MAX) {
            const uint64_t largest = LargestIndex(facts);
            // Indices count from 0, so with 20 vertices 19 is the highest valid one and 20 is
            // reported.
            if (largest >= vertexCount) {
                Problem(where + ": index " + std::to_string(largest) + " is not below the vertex count " +
                        std::to_string(vertexCount));
            }
        }
    }

    void CheckMeshes() {
        Each("meshes", [this](const std::string& where, const char*, const CMyJsonObj* mesh) {
            if (!mesh) return;
            const CMyJsonValue* primitives = Member(mesh, "primitives");
            // A mesh must have the array, but an empty one is accepted.
            if (!primitives || !primitives->IsArr()) {
                Problem(where + ": primitives is not an array");
                return;
            }
            for (int i = 0; i < primitives->ValueArrLength(); ++i) {
                const CMyJsonValue* primitive = primitives->ValueArrItem(i);
                const std::string at = where + "/primitives[" + std::to_string(i) + "]";
                if (!primitive || !primitive->IsObj()) {
                    Problem(at + " is not an object");
                    continue;
                }
                CheckPrimitive(at, primitive->ValueObj());
            }
        });
    }

    // Nodes need neither meshes nor children, and scenes need no nodes; only the references that
    // are present must resolve. Cycles among children are not looked for.
    void CheckNodesAndScenes() {
        Each("nodes", [this](const std::string& where, const char*, const CMyJsonObj* node) {
            if (!node) return;
            ReferenceArray(where, node, "meshes", "meshes");
            ReferenceArray(where, node, "children", "nodes");
        });
        Each("scenes", [this](const std::string& where, const char*, const CMyJsonObj* scene) {
            if (scene) ReferenceArray(where, scene, "nodes", "nodes");
        });
    }

    // A shader or image: either its bytes are in the body through KHR_binary_glTF, or a uri.
    void CheckBinaryExtension(const std::string& where, const CMyJsonObj* object) {
        const CMyJsonValue* extensions = Member(object, "extensions");
        const CMyJsonValue* binary = extensions ? Member(extensions->ValueObj(), "KHR_binary_glTF") : nullptr;
        // When the extension is present its bufferView must resolve, and uri is not examined.
        // Otherwise a string uri is enough, whatever its text.
        if (binary) {
            Reference(where + "/extensions/KHR_binary_glTF", binary->ValueObj(), "bufferView", "bufferViews", false);
            return;
        }
        const CMyJsonValue* uri = Member(object, "uri");
        if (!uri || !uri->IsStr()) Problem(where + ": neither KHR_binary_glTF nor uri");
    }

    // Tests each link where it is stored instead of following the chain from a material, so a
    // technique or program that nothing refers to is checked too. Texture source and sampler may
    // be absent; technique, program and both shaders may not.
    void CheckMaterialChain() {
        Each("textures", [this](const std::string& where, const char*, const CMyJsonObj* texture) {
            if (!texture) return;
            Reference(where, texture, "source", "images", true);
            Reference(where, texture, "sampler", "samplers", true);
        });
        Each("materials", [this](const std::string& where, const char*, const CMyJsonObj* material) {
            if (material) Reference(where, material, "technique", "techniques", false);
        });
        Each("techniques", [this](const std::string& where, const char*, const CMyJsonObj* technique) {
            if (technique) Reference(where, technique, "program", "programs", false);
        });
        Each("programs", [this](const std::string& where, const char*, const CMyJsonObj* program) {
            if (!program) return;
            Reference(where, program, "vertexShader", "shaders", false);
            Reference(where, program, "fragmentShader", "shaders", false);
        });
        Each("shaders", [this](const std::string& where, const char*, const CMyJsonObj* shader) {
            if (shader) CheckBinaryExtension(where, shader);
        });
        Each("images", [this](const std::string& where, const char*, const CMyJsonObj* image) {
            if (image) CheckBinaryExtension(where, image);
        });
    }

    struct ViewRange {
        uint64_t offset;
        uint64_t length;
    };

    const CMyJsonObj& m_doc;
    const unsigned char* m_body;
    size_t m_bodyLength;
    bool m_sixteenBit;
    std::vector<std::string> m_problems;
    // Holds only views that lie inside the body. For an identifier missing here, the view's
    // problem is already in the list, so CheckAccessors adds none.
    std::map<std::string, ViewRange> m_viewsInside;
    std::map<std::string, AccessorFacts> m_accessors;
};

}  // namespace

// The body may be null when its length is 0. With `requireSixteenBitIndices` set, index accessors
// of component type 5125 become a problem.
std::vector<std::string> CheckGltf1Invariants(const CMyJsonObj& doc, const unsigned char* body, size_t bodyLength,
                                              bool requireSixteenBitIndices) {
    return Checker(doc, body, bodyLength, requireSixteenBitIndices).Run();
}

namespace {

// Walk matches these keys by name at any depth and reports numeric values, which are array
// positions instead of identifiers. Whether an identifier resolves is left to Checker.
const char* const kReferenceKeys[] = {"bufferView", "indices", "material", "source", "sampler", "technique",
                                      "program", "vertexShader", "fragmentShader", "camera"};

// Searches by member name and tests neither ranges nor whether references resolve, so it
// complements Checker and does not replace it.
class LeftoverChecker {
public:
    explicit LeftoverChecker(const CMyJsonObj& doc) : m_doc(doc) {}

    std::vector<std::string> Run() {
        for (const char* key : {"extensionsRequired", "skins", "animations"}) {
            if (m_doc.Has(key)) Problem(std::string("top-level \"") + key + "\" remains");
        }
        // Must run before CheckExtensionsUsed, because it collects the extension names that the
        // last check compares with the list.
        Walk(m_doc, "");
        CheckEntries("accessors", {"normalized", "sparse"});
        CheckEntries("nodes", {"weights", "mesh", "skin"});
        CheckEntries("meshes", {"weights"});
        // A stride belongs on the accessor in the converted form, where Checker reads it, so one
        // left on a view is reported.
        CheckEntries("bufferViews", {"byteStride"});
        CheckMeshes();
        CheckImagesAndMaterials();
        CheckExtensionsUsed();
        return m_problems;
    }

private:
    void Problem(const std::string& text) { m_problems.push_back(text); }

    // Every "extensions" object and every numeric reference, at any depth.
    void Walk(const CMyJsonObj& object, const std::string& path) {
        for (int i = 0; i < object.ValueCount(); ++i) {
            const std::string key = object.ItemKey(i);
            const CMyJsonValue* value = object.ItemValue(i);
            const std::string where = path + "/" + key;
            for (const char* reference : kReferenceKeys) {
                if (key == reference && value->IsNumber()) Problem(where + " is a number");
            }
            // Collects the names of extensions wherever such an object occurs, nested ones
            // included, since the walk goes on into it below.
            if (key == "extensions" && value->IsObj()) {
                const CMyJsonObj* extensions = value->ValueObj();
                for (int k = 0; k < extensions->ValueCount(); ++k) m_used.insert(extensions->ItemKey(k));
            }
            // "nodes" counts as a reference list only below "/scenes"; calling rfind with position
            // 0 tests for that prefix. The top-level "meshes" is a dictionary in the converted
            // form and is skipped by the array test.
            if ((key == "meshes" || key == "children" || (key == "nodes" && path.rfind("/scenes", 0) == 0)) &&
                value->IsArr()) {
                for (int k = 0; k < value->ValueArrLength(); ++k) {
                    if (!value->ValueArrItem(k)->IsStr()) Problem(where + " holds a non-string reference");
                }
            }
            // The path grows with each level, and array elements add their position, so a second
            // primitive appears as "/meshes/0/primitives/1".
            if (value->IsObj()) Walk(*value->ValueObj(), where);
            for (int k = 0; value->IsArr() && k < value->ValueArrLength(); ++k) {
                const CMyJsonValue* element = value->ValueArrItem(k);
                if (element->IsObj()) Walk(*element->ValueObj(), where + "/" + std::to_string(k));
            }
        }
    }

    void CheckEntries(const char* dictionary, std::initializer_list<const char*> members) {
        CMyJsonValue* value = nullptr;
        // A missing or wrongly typed dictionary is passed over, as its shape is Checker's concern.
        if (!m_doc.Value(dictionary, value) || !value->IsObj()) return;
        const CMyJsonObj* entries = value->ValueObj();
        for (int i = 0; i < entries->ValueCount(); ++i) {
            const CMyJsonObj* entry = entries->ItemObj(i);
            for (const char* member : members) {
                // Presence alone is the problem; the member's value does not matter.
                if (entry && entry->Has(member))
                    Problem(std::string(dictionary) + "/" + entries->ItemKey(i) + " has \"" + member + "\"");
            }
        }
    }

    void CheckMeshes() {
        const CMyJsonObj* meshes = m_doc.FindObj("meshes");
        for (int m = 0; meshes && m < meshes->ValueCount(); ++m) {
            CMyJsonValue* primitives = nullptr;
            const CMyJsonObj* mesh = meshes->ItemObj(m);
            if (!mesh || !mesh->Value("primitives", primitives) || !primitives->IsArr()) continue;
            for (int p = 0; p < primitives->ValueArrLength(); ++p) {
                const CMyJsonObj* primitive = primitives->ValueArrItem(p)->ValueObj();
                if (!primitive) continue;
                const std::string where = std::string("meshes/") + meshes->ItemKey(m) + "/" + std::to_string(p);
                if (primitive->Has("targets")) Problem(where + " has \"targets\"");
                const CMyJsonObj* attributes = primitive->FindObj("attributes");
                for (int a = 0; attributes && a < attributes->ValueCount(); ++a) {
                    // Attribute names such as POSITION are not in kReferenceKeys, so Walk would
                    // not notice a numeric reference here.
                    if (!attributes->ItemValue(a)->IsStr()) Problem(where + " attribute " + attributes->ItemKey(a) + " is no identifier");
                }
            }
        }
    }

    void CheckImagesAndMaterials() {
        const CMyJsonObj* images = m_doc.FindObj("images");
        for (int i = 0; images && i < images->ValueCount(); ++i) {
            const CMyJsonObj* image = images->ItemObj(i);
            // Only the pair is a problem. A mimeType inside KHR_binary_glTF sits one level deeper
            // and is not seen by this test.
            if (image && image->Has("uri") && image->Has("mimeType"))
                Problem(std::string("images/") + images->ItemKey(i) + " has a uri and a \"mimeType\"");
        }
        const CMyJsonObj* materials = m_doc.FindObj("materials");
        for (int i = 0; materials && i < materials->ValueCount(); ++i) {
            const CMyJsonObj* material = materials->ItemObj(i);
            for (int k = 0; material && k < material->ValueCount(); ++k) {
                const std::string key = material->ItemKey(k);
                // Lists what is allowed, unlike the other checks, which list what is forbidden.
                // Any further member is reported, including an "extensions" object on the
                // material.
                if (key != "name" && key != "technique" && key != "values" && key != "extras")
                    Problem(std::string("materials/") + materials->ItemKey(i) + " has \"" + key + "\"");
            }
        }
    }

    void CheckExtensionsUsed() {
        // A set, so a name listed twice counts once and comes out in sorted order.
        std::set<std::string> listed;
        CMyJsonValue* used = nullptr;
        if (m_doc.Value("extensionsUsed", used) && used->IsArr()) {
            for (int i = 0; i < used->ValueArrLength(); ++i) listed.insert(used->ValueArrItem(i)->ValueStr());
        }
        const CMyJsonObj* buffers = m_doc.FindObj("buffers");
        // The buffer's name alone counts as using the extension, even when no "extensions" object
        // mentions it.
        if (buffers && buffers->Has("binary_glTF")) m_used.insert("KHR_binary_glTF");
        // The semantic belongs to the extension: a technique using it uses CESIUM_RTC.
        if (m_doc.CreateJson(false).Bytes().find("\"CESIUM_RTC_MODELVIEW\"") != std::string::npos)
            m_used.insert("CESIUM_RTC");
        // Compares in both directions. With CESIUM_RTC in use and only KHR_binary_glTF listed,
        // this loop reports the missing name; a listed name that nothing uses is caught by the
        // next loop.
        for (const std::string& name : m_used) {
            if (!listed.count(name)) Problem("extension " + name + " is used but not in extensionsUsed");
        }
        for (const std::string& name : listed) {
            if (!m_used.count(name)) Problem("extensionsUsed lists " + name + ", which nothing uses");
        }
    }

    const CMyJsonObj& m_doc;
    // Names found in use: first those from Walk, then the two that CheckExtensionsUsed derives
    // from the buffer name and the technique semantic.
    std::set<std::string> m_used;
    std::vector<std::string> m_problems;
};

}  // namespace

// Builds a new checker for each call, so names and problems do not carry over from one document to
// the next.
std::vector<std::string> CheckNothingOfGltf2(const CMyJsonObj& doc) { return LeftoverChecker(doc).Run(); }
