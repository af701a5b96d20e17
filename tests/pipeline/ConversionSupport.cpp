/*
 * Gives the end-to-end tests their common tools: it loads a GLB 2 fixture into JSON text, body
 * bytes and a parsed document, runs the body overload of the converter as a host would, and reads
 * values back out of either document. The JSON lookups build on Member, which turns a missing
 * parent or key into null, so lookups can be chained and checked once at the end. ReadElements and
 * ReadView check a range against the body before they copy from it. Apart from the fixed error
 * text, the functions share no state; what they find goes to the caller as a return value or
 * through a reference.
 */
#include "ConversionSupport.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "TestUtil.h"
#include "tiles/Tiles.h"

namespace e2e {

const char kUntouchedError[] = "untouched";

// The name may hold a subfolder, as in "geometry/sparse"; the extension is added here, so callers
// leave it off.
std::string FixturePath(const std::string& name) { return std::string(GLTF2TO1_TEST_DATA) + "/" + name + ".glb"; }

std::string SharedSamplePath(const std::string& file) {
    return std::string(GLTF2TO1_SOURCE_DIR) + "/../shared/samples/gltf1/" + file;
}

::testing::AssertionResult LoadSourceModel(const std::string& path, SourceModel& model) {
    std::vector<unsigned char> file;
    if (!testutil::ReadFileBytes(path, file)) return ::testing::AssertionFailure() << "cannot read " << path;
    Glb2Content content;
    std::string error;
    if (!ReadGlb2(file.data(), file.size(), content, error)) {
        return ::testing::AssertionFailure() << path << " is not a GLB 2: " << error;
    }
    // The model takes copies because `file` ends with this function. The JSON is copied by its
    // length, so no terminator is needed. A failure further down leaves these two members filled,
    // so a caller should use the model only on success.
    model.m_json.assign(content.m_pJson, static_cast<size_t>(content.m_nJsonLength));
    model.m_body.assign(content.m_pBody, content.m_pBody + content.m_nBodyLength);
    model.m_document = std::make_unique<CMyJsonObj>();
    if (!model.m_document->Load(model.m_json.data(), model.m_json.size())) {
        return ::testing::AssertionFailure() << path << ": JSON does not load: "
                                             << testutil::GbkToUtf8(model.m_document->GetErrMsg().Bytes());
    }
    return ::testing::AssertionSuccess();
}

void CallBodyOverload(const std::string& prefix, const std::string& json, const unsigned char* body,
                      size_t bodyLength, BodyCall& call) {
    call.m_json = CString(json);
    call.m_error = CString(kUntouchedError);
    // new[] of 0 bytes still gives an address of its own, which no byte may be read through.
    call.m_callerBlock.reset(new unsigned char[bodyLength]);
    // An empty body may come with a null pointer, which memcpy must not be given even for 0 bytes.
    if (bodyLength > 0) std::memcpy(call.m_callerBlock.get(), body, bodyLength);
    call.m_callerBytes.assign(body, body + bodyLength);
    call.m_body = call.m_callerBlock.get();
    call.m_bodyLength = static_cast<unsigned int>(bodyLength);
    call.m_result = GLTF2ToGLTF1::GLTF2ToGLTF1(CString(prefix), call.m_json, call.m_body, call.m_bodyLength,
                                               call.m_error);
    // The call takes the body address by reference, so a changed address means a new block, which
    // the array form of unique_ptr frees with delete[]. An unchanged address still belongs to
    // m_callerBlock; adopting it here too would free it twice.
    if (call.m_body != call.m_callerBlock.get()) call.m_newBody.reset(static_cast<unsigned char*>(call.m_body));
}

const CMyJsonValue* Member(const CMyJsonObj* object, const char* key) {
    CMyJsonValue* value = nullptr;
    if (!object || !object->Value(key, value)) return nullptr;
    return value;
}

const CMyJsonObj* ObjectMember(const CMyJsonObj* object, const char* key) {
    const CMyJsonValue* value = Member(object, key);
    return value ? value->ValueObj() : nullptr;
}

std::string StringMember(const CMyJsonObj* object, const char* key) {
    const CMyJsonValue* value = Member(object, key);
    // Building from pointer and length keeps a zero byte inside the string.
    return value && value->IsStr() ? std::string(value->ValueStr(), value->ValueStrLength()) : std::string();
}

std::vector<std::string> Keys(const CMyJsonObj* object) {
    std::vector<std::string> keys;
    // The test of `object` in the loop condition gives a null object an empty list.
    for (int i = 0; object && i < object->ValueCount(); ++i) keys.emplace_back(object->ItemKey(i));
    return keys;
}

std::vector<std::string> StringArray(const CMyJsonValue* array) {
    std::vector<std::string> strings;
    for (int i = 0; array && i < array->ValueArrLength(); ++i) {
        const CMyJsonValue* element = array->ValueArrItem(i);
        strings.emplace_back(element && element->IsStr() ? element->ValueStr() : "<not a string>");
    }
    return strings;
}

std::vector<double> NumberArray(const CMyJsonValue* array) {
    std::vector<double> numbers;
    for (int i = 0; array && i < array->ValueArrLength(); ++i) {
        const CMyJsonValue* element = array->ValueArrItem(i);
        // NaN keeps the later numbers at their positions and equals nothing, so comparing it with
        // an expected value fails.
        numbers.push_back(element && element->IsNumber() ? element->ValueNumber() : std::nan(""));
    }
    return numbers;
}

std::string Serialize(const CMyJsonObj* object) {
    if (!object) return "null";
    std::string text;
    object->CreateJson(false, text);
    return text;
}

const CMyJsonObj* SourceEntry(const CMyJsonObj& document, const char* key, int i) {
    const CMyJsonValue* array = Member(&document, key);
    const CMyJsonValue* element = array ? array->ValueArrItem(i) : nullptr;
    return element ? element->ValueObj() : nullptr;
}

int SourceCount(const CMyJsonObj& document, const char* key) {
    const CMyJsonValue* array = Member(&document, key);
    return array ? array->ValueArrLength() : 0;
}

int64_t IntMember(const CMyJsonObj* object, const char* key, int64_t fallback) {
    const CMyJsonValue* value = Member(object, key);
    if (!value || !value->IsNumber()) return fallback;
    const double number = value->ValueNumber();
    // Within 2^53 either way a double holds each whole number exactly, and the cast below is
    // defined. The negated form also sends NaN to the fallback. A fraction is cut towards zero:
    // 2.7 gives 2.
    if (!(number >= -9007199254740992.0 && number <= 9007199254740992.0)) return fallback;
    return static_cast<int64_t>(number);
}

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The text returned on failure has no 32 hexadecimal digits, so it cannot equal a real digest.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return "<no md5>";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // Two digits and the terminator; %02x keeps the leading zero, so byte 10 gives "0a".
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

double SrgbFromLinear(double linear) {
    // Linear below the threshold, a power curve above it: 0.0031308 gives about 0.0404 and 0.5
    // gives about 0.735.
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

namespace {

int ComponentCount(const std::string& type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4" || type == "MAT2") return 4;
    if (type == "MAT3") return 9;
    if (type == "MAT4") return 16;
    // Zero for an unknown type makes the element size in ReadElements zero, which it rejects.
    return 0;
}

int ComponentBytes(int64_t componentType) {
    if (componentType == 5120 || componentType == 5121) return 1;
    if (componentType == 5122 || componentType == 5123) return 2;
    if (componentType == 5125 || componentType == 5126) return 4;
    return 0;
}

}  // namespace

bool ReadElements(const CMyJsonObj& accessor, const CMyJsonObj& view, bool strideOnAccessor,
                  const unsigned char* body, size_t bodyLength, std::vector<unsigned char>& elements,
                  std::string& problem) {
    elements.clear();
    // A VEC3 of 5126 gives 3 * 4 = 12 bytes.
    const uint64_t elementSize = static_cast<uint64_t>(ComponentCount(StringMember(&accessor, "type"))) *
                                 static_cast<uint64_t>(ComponentBytes(IntMember(&accessor, "componentType", 0)));
    // The fallbacks separate required from optional members: a missing count or byteLength becomes
    // -1 and is refused below, while a missing byteOffset or byteStride counts as 0.
    const int64_t count = IntMember(&accessor, "count", -1);
    const int64_t accessorOffset = IntMember(&accessor, "byteOffset", 0);
    const int64_t viewOffset = IntMember(&view, "byteOffset", 0);
    const int64_t viewLength = IntMember(&view, "byteLength", -1);
    const int64_t declaredStride = IntMember(strideOnAccessor ? &accessor : &view, "byteStride", 0);
    if (elementSize == 0 || count < 1 || accessorOffset < 0 || viewOffset < 0 || viewLength < 0 ||
        declaredStride < 0) {
        problem = "accessor or view members missing or invalid";
        return false;
    }
    const uint64_t stride = declaredStride == 0 ? elementSize : static_cast<uint64_t>(declaredStride);
    // The last element needs its own size, not a whole stride: three 12-byte elements at stride 20
    // from offset 0 need 2 * 20 + 12 = 52 bytes, not 60.
    const uint64_t needed = static_cast<uint64_t>(accessorOffset) + (static_cast<uint64_t>(count) - 1) * stride +
                            elementSize;
    if (needed > static_cast<uint64_t>(viewLength)) {
        problem = "elements reach past the view";
        return false;
    }
    // The offset is compared first so that the unsigned subtraction cannot wrap. The whole view
    // must lie in the body, even where the elements use less of it.
    if (static_cast<uint64_t>(viewOffset) > bodyLength ||
        static_cast<uint64_t>(viewLength) > bodyLength - static_cast<uint64_t>(viewOffset)) {
        problem = "view reaches past the body";
        return false;
    }
    const unsigned char* first = body + viewOffset + accessorOffset;
    for (int64_t i = 0; i < count; ++i) {
        const unsigned char* element = first + static_cast<uint64_t>(i) * stride;
        // Only the element's own bytes are copied, so interleaved data between elements is dropped
        // and results of different strides can be compared.
        elements.insert(elements.end(), element, element + elementSize);
    }
    return true;
}

bool ReadView(const CMyJsonObj& view, const unsigned char* body, size_t bodyLength,
              std::vector<unsigned char>& bytes) {
    bytes.clear();
    // Unlike ReadElements, a missing byteOffset is refused here, not read as 0.
    const int64_t offset = IntMember(&view, "byteOffset", -1);
    const int64_t length = IntMember(&view, "byteLength", -1);
    if (offset < 0 || length < 0 || static_cast<uint64_t>(offset) > bodyLength ||
        static_cast<uint64_t>(length) > bodyLength - static_cast<uint64_t>(offset)) {
        return false;
    }
    bytes.assign(body + offset, body + offset + length);
    return true;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    // No lines give an empty string, so a test can compare the result with "" and have the
    // problems printed when it fails.
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace e2e
