// Restructured documents around compressed primitives, with the body that holds the stream.
#ifndef GLTF2TO1_TESTS_DRACO_DRACODOCUMENT_H
#define GLTF2TO1_TESTS_DRACO_DRACODOCUMENT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DracoTestMesh.h"
#include "binary/Binary.h"
#include "json/KLString.h"
#include "json/MyJson.h"

// The compressed stream lies at this offset of the body, behind the bytes of view "0".
constexpr uint64_t kStreamOffset = 8;

// Accessors of the quad: "0" indices, "1" POSITION, "2" NORMAL, "3" TEXCOORD_0.
inline const char* QuadAccessors() {
    // The list has no outer braces because DracoDocumentText wraps it in the "accessors" object.
    // No entry names a buffer view, so the values can only come from the compressed stream. The
    // counts describe two triangles (6 indices) over 4 shared vertices.
    return R"("0":{"componentType":5125,"count":6,"type":"SCALAR"},)"
           R"("1":{"componentType":5126,"count":4,"type":"VEC3"},)"
           R"("2":{"componentType":5126,"count":4,"type":"VEC3"},)"
           R"("3":{"componentType":5126,"count":4,"type":"VEC2"})";
}
// The values here are accessor keys, written as strings, while those of QuadIds are numeric
// attribute ids inside the compressed stream. Both lists must use the same semantic names, because
// the name is what links an accessor to its stream attribute.
inline const char* QuadAttributes() { return R"("POSITION":"1","NORMAL":"2","TEXCOORD_0":"3")"; }
inline const char* QuadIds() { return R"("POSITION":0,"NORMAL":1,"TEXCOORD_0":2)"; }

// A compressed primitive: the given "attributes" and extension "attributes" members, indices
// "0", the extension's "bufferView" written as given.
inline std::string Primitive(const std::string& attributes, const std::string& extensionIds,
                             const std::string& bufferView = "1") {
    // `bufferView` goes in without quotes: the default becomes the JSON number 1, although the
    // document keys its views by strings. A caller that wants a string must pass the quotes as
    // well.
    return R"({"attributes":{)" + attributes + R"(},"indices":"0","mode":4,"extensions":{"KHR_draco_mesh_compression":{"bufferView":)" +
           bufferView + R"(,"attributes":{)" + extensionIds + "}}}}";
}
inline std::string QuadPrimitive() { return Primitive(QuadAttributes(), QuadIds()); }

// The stream's buffer view "1" covers exactly the stream unless `compressedView` is given.
inline std::string DracoDocumentText(const std::string& accessors, const std::string& primitives,
                                     size_t streamLength, const std::string& compressedView = "") {
    // A given `compressedView` replaces the whole view object, so it must bring its own braces.
    const std::string view = compressedView.empty()
                                 ? R"({"buffer":"binary_glTF","byteOffset":8,"byteLength":)" +
                                       std::to_string(streamLength) + "}"
                                 : compressedView;
    // The buffer's length follows from `streamLength` even when the view is replaced: a stream of
    // 100 bytes gives a buffer of 108.
    return R"({"accessors":{)" + accessors + R"(},"bufferViews":{"0":{"buffer":"binary_glTF","byteOffset":0,"byteLength":8},"1":)" +
           view + R"(},"buffers":{"binary_glTF":{"byteLength":)" + std::to_string(kStreamOffset + streamLength) +
           R"(}},"meshes":{"0":{"primitives":[)" + primitives + "]}}}";
}

// The eight leading bytes fill view "0", so their number must equal kStreamOffset; otherwise view
// "1" would not begin at the stream's first byte.
inline std::vector<unsigned char> BodyWith(const std::vector<unsigned char>& stream) {
    std::vector<unsigned char> body = {1, 2, 3, 4, 5, 6, 7, 8};
    body.insert(body.end(), stream.begin(), stream.end());
    return body;
}

template <typename... Args>
std::string Formatted(const char* pattern, Args... arguments) {
    CKLString text;
    text.Format(pattern, arguments...);
    return text.Bytes();
}

// A null object gives null, so that lookups can be nested without a check between them. The result
// is not const: tests also use it to edit the document.
inline CMyJsonObj* Member(const CMyJsonObj* object, const char* key) {
    if (!object) return nullptr;
    const CMyJsonValue* value = object->Find(key);
    return value ? value->ValueObj() : nullptr;
}
inline std::string StringMember(const CMyJsonObj* object, const char* key) {
    const CMyJsonValue* value = object ? object->Find(key) : nullptr;
    return value && value->IsStr() ? value->ValueStr() : "<none>";
}
// -1 marks a missing or non-numeric member, a value that no count or length can have.
inline double NumberMember(const CMyJsonObj* object, const char* key) {
    const CMyJsonValue* value = object ? object->Find(key) : nullptr;
    return value && value->IsNumber() ? value->ValueNumber() : -1.0;
}
// Looks only in mesh "0"; `index` picks the primitive within it.
inline CMyJsonObj* FirstPrimitive(const CMyJsonObj& document, int index = 0) {
    const CMyJsonObj* mesh = Member(Member(&document, "meshes"), "0");
    const CMyJsonValue* primitives = mesh ? mesh->Find("primitives") : nullptr;
    const CMyJsonValue* primitive = primitives ? primitives->ValueArrItem(index) : nullptr;
    return primitive ? primitive->ValueObj() : nullptr;
}

// No buffer view of the document still describes body bytes past the first 8 (the stream's).
inline void ExpectStreamViewGone(const CMyJsonObj& document) {
    const CMyJsonObj* views = Member(&document, "bufferViews");
    // A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_NE(views, nullptr);
    for (int i = 0; i < views->ValueCount(); ++i) {
        const CMyJsonObj* view = views->ItemValue(i)->ValueObj();
        // A view without "byteOffset" starts at 0 by glTF's default, ahead of the stream, so it
        // needs no check.
        if (view && view->Find("byteOffset")) {
            EXPECT_LT(NumberMember(view, "byteOffset"), static_cast<double>(kStreamOffset)) << views->ItemKey(i);
        }
    }
}

#endif
