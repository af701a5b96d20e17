// Helpers of the end-to-end tests: the GLB fixtures, the caller's side of a body-overload call,
// and reading members, digests and accessor elements out of source and converted documents.
#ifndef GLTF2TO1_TESTS_PIPELINE_CONVERSIONSUPPORT_H
#define GLTF2TO1_TESTS_PIPELINE_CONVERSIONSUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gltf2to1/GLTF2ToGLTF1.h"
#include "json/MyJson.h"

namespace e2e {

// The fixtures whose body conversion needs the Draco step, the index step or both.
inline const char* const kStepFixtures[] = {"large_uint32", "draco_textured", "draco_gltfpipeline", "draco_large"};
// The fixtures that convert with the restructuring and material steps alone.
inline const char* const kPlainFixtures[] = {"textured", "alpha_mask", "constant_color", "no_byteoffset",
                                             "interleaved"};

std::string FixturePath(const std::string& name);  // tests/data/<name>.glb
// The public glTF 2.0 sample kept outside the repository (may be absent).
std::string SharedSamplePath(const std::string& file);

// A glTF 2.0 GLB as read from disk: its JSON chunk, its BIN chunk, the JSON parsed.
struct SourceModel {
    std::string m_json;
    std::vector<unsigned char> m_body;
    std::unique_ptr<CMyJsonObj> m_document;
};
::testing::AssertionResult LoadSourceModel(const std::string& path, SourceModel& model);

// A host's side of one body-overload call. The body handed in is a heap block of exactly
// the given bytes, so a read past its end shows under AddressSanitizer.
struct BodyCall {
    CString m_json;
    CString m_error;
    std::unique_ptr<unsigned char[]> m_callerBlock;  // the caller's body, still the caller's after the call
    std::vector<unsigned char> m_callerBytes;        // a copy, to see that the block stays untouched
    void* m_body = nullptr;
    unsigned int m_bodyLength = 0;
    bool m_result = false;
    std::unique_ptr<unsigned char[]> m_newBody;  // adopted when the call returned a new body

    // The body to read the output from: the new one, else the caller's block.
    const unsigned char* OutputBody() const { return static_cast<const unsigned char*>(m_body); }
};
// Runs GLTF2ToGLTF1 (body overload) with `prefix`, the JSON text and `bodyLength` bytes of
// `body`; `error` starts as "untouched".
void CallBodyOverload(const std::string& prefix, const std::string& json, const unsigned char* body,
                      size_t bodyLength, BodyCall& call);

extern const char kUntouchedError[];

// Member lookups taking one literal name; null for a missing member or a non-object parent.
const CMyJsonValue* Member(const CMyJsonObj* object, const char* key);
const CMyJsonObj* ObjectMember(const CMyJsonObj* object, const char* key);
std::string StringMember(const CMyJsonObj* object, const char* key);  // "" unless a string
std::vector<std::string> Keys(const CMyJsonObj* object);               // member names in order
// The elements of a string array; a non-string element shows as "<not a string>".
std::vector<std::string> StringArray(const CMyJsonValue* array);
std::vector<double> NumberArray(const CMyJsonValue* array);
std::string Serialize(const CMyJsonObj* object);  // compact JSON, "null" for null
// Element i (an object) of a glTF 2.0 top-level array, or null.
const CMyJsonObj* SourceEntry(const CMyJsonObj& document, const char* key, int i);
int SourceCount(const CMyJsonObj& document, const char* key);
// The number of a member as a whole number, or `fallback` when it is absent or not a number.
int64_t IntMember(const CMyJsonObj* object, const char* key, int64_t fallback);

// MD5 of the bytes, as 32 lowercase hexadecimal digits.
std::string Md5Hex(const std::string& bytes);
// The sRGB encoding of a linear colour component in [0, 1].
double SrgbFromLinear(double linear);

// The elements of `accessor` in `view`, tightly packed, read from `body` (`bodyLength` bytes).
// The stride comes from the accessor's "byteStride" (glTF 1.0) when `strideOnAccessor`, from the
// view's (glTF 2.0) otherwise; absent or 0 means the element size. False, with `problem`
// saying why, when a number is missing or the elements do not lie in the view and the body.
bool ReadElements(const CMyJsonObj& accessor, const CMyJsonObj& view, bool strideOnAccessor,
                  const unsigned char* body, size_t bodyLength, std::vector<unsigned char>& elements,
                  std::string& problem);
// The bytes of a view with numeric "byteOffset" and "byteLength" inside the body.
bool ReadView(const CMyJsonObj& view, const unsigned char* body, size_t bodyLength, std::vector<unsigned char>& bytes);

// One line per problem, for a failure message.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace e2e

#endif
