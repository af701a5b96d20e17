/*
 * Holds a conversion's output JSON to the body it describes and aborts at the first property that
 * fails. CheckConvertedOutput parses the text once and hands the same document to each check in
 * turn. Buffer views are measured against the body first, and accessors are then measured only
 * against their view, so the accessor check proves little without the view check before it. The
 * small readers at the top answer false or 0 for a missing or mistyped member, and each check
 * decides whether that means skip or fail.
 */
#include "FuzzChecks.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>

#include "json/Lookup.h"
#include "json/MyJson.h"

namespace {

// A whole JSON number from `minimum` to 2^53, where a double still counts exactly.
bool IsWhole(const CMyJsonValue* value, double minimum, double& number) {
    // A missing member arrives as null and is refused here, so callers pass a lookup's result
    // straight in. Once the value is numeric, `number` is overwritten even when the answer is
    // false.
    if (!value || !value->IsNumber()) return false;
    number = value->ValueNumber();
    return number >= minimum && number <= 9007199254740992.0 && std::floor(number) == number;
}

bool SameLettersIgnoringCase(const char* a, const char* b) {
    // The casts matter: toupper is undefined for a negative char other than EOF, and fuzzed text
    // can hold bytes above 127.
    for (; *a && *b; ++a, ++b) {
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
    }
    // The loop stops at the end of the shorter string, so this is true only when both ended
    // together: "VEC" against "VEC2" compares the terminator with '2' and fails.
    return *a == *b;
}

// Letter case aside, as the library's accessor reader takes a type: whatever it reads as
// "VEC3" must lie inside its view like a "VEC3".
int ComponentsOf(const CMyJsonValue* type) {
    if (!type || !type->IsStr()) return 0;
    static const char* const kNames[] = {"SCALAR", "VEC2", "VEC3", "VEC4", "MAT2", "MAT3", "MAT4"};
    // Runs parallel to kNames, and the loop's bound of 7 must change along with both arrays.
    static const int kCounts[] = {1, 2, 3, 4, 4, 9, 16};
    for (int i = 0; i < 7; ++i) {
        if (SameLettersIgnoringCase(type->ValueStr(), kNames[i])) return kCounts[i];
    }
    return 0;
}

// The library reads a component type truncated to a whole number, so 5125.5 counts as 5125.
double TruncatedNumber(const CMyJsonValue* value) {
    // A missing or non-numeric value becomes 0, which matches no component type and counts as no
    // elements.
    return value && value->IsNumber() ? std::trunc(value->ValueNumber()) : 0;
}

int ComponentBytesOf(const CMyJsonValue* componentType) {
    // Comparing doubles with == is exact here, because the number is already truncated. A result
    // of 0 means an unlisted type, which CheckAccessors skips.
    const double number = TruncatedNumber(componentType);
    if (number == 5120 || number == 5121) return 1;
    if (number == 5122 || number == 5123) return 2;
    if (number == 5125 || number == 5126) return 4;
    return 0;
}

void CheckBufferViews(const CMyJsonObj& doc, uint64_t bodyLength, bool newBody) {
    const CMyJsonValue* viewsValue = MemberValue(&doc, "bufferViews");
    if (!viewsValue) return;
    FUZZ_CHECK(viewsValue->IsObj(), "output bufferViews is not an object");
    const CMyJsonObj* views = viewsValue->ValueObj();
    for (int i = 0; i < views->ValueCount(); ++i) {
        const CMyJsonValue* entry = views->ItemValue(i);
        const CMyJsonObj* view = entry ? entry->ValueObj() : nullptr;
        const char* id = views->ItemKey(i);
        if (!view) continue;
        const CMyJsonValue* offsetValue = MemberValue(view, "byteOffset");
        const CMyJsonValue* lengthValue = MemberValue(view, "byteLength");
        // A view without both numbers claims no bytes of the body; an accessor naming one
        // fails below.
        if (!offsetValue || !offsetValue->IsNumber() || !lengthValue || !lengthValue->IsNumber()) continue;
        double offset = 0;
        double length = 0;
        FUZZ_CHECK(IsWhole(offsetValue, 0, offset), "buffer view %s: byteOffset is not a whole number >= 0", id);
        FUZZ_CHECK(IsWhole(lengthValue, 0, length), "buffer view %s: byteLength is not a whole number >= 0", id);
        // The length is compared with the room left after the offset, and the first half
        // guarantees that room is not negative. With a 16-byte body, offset 8 leaves 8 bytes, so a
        // length of 12 fails.
        FUZZ_CHECK(offset <= static_cast<double>(bodyLength) && length <= static_cast<double>(bodyLength) - offset,
                   "buffer view %s: %.0f bytes at %.0f reach past the body's %llu bytes", id, length, offset,
                   static_cast<unsigned long long>(bodyLength));
        // Views into a body that was not laid out anew may start at any offset, so only a new body
        // is held to the alignment.
        if (newBody) {
            FUZZ_CHECK(std::fmod(offset, 4.0) == 0, "buffer view %s: byteOffset %.0f is not a multiple of 4", id,
                       offset);
        }
    }
    if (newBody) {
        double length = 0;
        const CMyJsonValue* buffer = MemberValue(MemberObject(&doc, "buffers"), "binary_glTF");
        // The order of the && terms matters: IsWhole fills `length` before it is compared with the
        // body's.
        FUZZ_CHECK(buffer && IsWhole(MemberValue(buffer->ValueObj(), "byteLength"), 0, length) &&
                       length == static_cast<double>(bodyLength),
                   "buffers binary_glTF byteLength is not the new body's length %llu",
                   static_cast<unsigned long long>(bodyLength));
    }
}

void CheckAccessors(const CMyJsonObj& doc) {
    const CMyJsonObj* accessors = MemberObject(&doc, "accessors");
    const CMyJsonObj* views = MemberObject(&doc, "bufferViews");
    if (!accessors) return;
    for (int i = 0; i < accessors->ValueCount(); ++i) {
        const CMyJsonValue* entry = accessors->ItemValue(i);
        const CMyJsonObj* accessor = entry ? entry->ValueObj() : nullptr;
        const char* id = accessors->ItemKey(i);
        if (!accessor) continue;
        const CMyJsonValue* viewId = MemberValue(accessor, "bufferView");
        // Views are referred to by key, not by index. A "bufferView" that is not a string or names
        // no view leaves this null, and the accessor is skipped below.
        const CMyJsonObj* view = viewId && viewId->IsStr() ? MemberObject(views, viewId->ValueStr()) : nullptr;
        const int components = ComponentsOf(MemberValue(accessor, "type"));
        const int bytes = ComponentBytesOf(MemberValue(accessor, "componentType"));
        // Any count from 1 up, whole or not and however large: readers truncate it, and a
        // count beyond what any view holds must fail below rather than be passed over.
        const double count = TruncatedNumber(MemberValue(accessor, "count"));
        // Written as !(count >= 1) so that a NaN would be skipped too. Skipping is for accessors
        // that describe no measurable elements; past this line, every oddity is a failure.
        if (!view || components == 0 || bytes == 0 || !(count >= 1)) continue;

        const double elementSize = static_cast<double>(components) * bytes;
        double offset = 0;
        // Unlike a missing count or type, a missing byteOffset is a violation, since IsWhole
        // refuses null.
        FUZZ_CHECK(IsWhole(MemberValue(accessor, "byteOffset"), 0, offset),
                   "accessor %s: byteOffset is not a whole number >= 0", id);
        // Without a stride, or with a stride of 0, elements are packed tightly: a VEC3 of 4-byte
        // components advances by 12 bytes.
        double stride = elementSize;
        if (const CMyJsonValue* strideValue = MemberValue(accessor, "byteStride")) {
            double number = 0;
            FUZZ_CHECK(IsWhole(strideValue, 0, number) && (number == 0 || (number >= elementSize && number <= 255)),
                       "accessor %s: byteStride is neither 0 nor from the element size to 255", id);
            if (number != 0) stride = number;
        }
        double viewLength = 0;
        double viewOffset = 0;
        // CheckBufferViews passes over views lacking either number, so this is where one fails
        // once an accessor relies on it. Only the length is used afterwards; the offset just has
        // to be whole.
        const bool viewHasBytes =
            IsWhole(MemberValue(view, "byteLength"), 0, viewLength) && IsWhole(MemberValue(view, "byteOffset"), 0, viewOffset);
        FUZZ_CHECK(viewHasBytes, "accessor %s: its buffer view %s has no whole byteOffset and byteLength", id,
                   viewId->ValueStr());
        // Doubles hold these sums exactly while every term is below 2^53; a larger count makes
        // an end far past any view's length, rounded or not.
        const double end = offset + (count - 1) * stride + elementSize;
        FUZZ_CHECK(end <= viewLength, "accessor %s: %.0f elements end at byte %.0f of its %.0f-byte buffer view %s", id,
                   count, end, viewLength, viewId->ValueStr());
    }
}

void CheckIndexWidths(const CMyJsonObj& doc) {
    const CMyJsonObj* meshes = MemberObject(&doc, "meshes");
    const CMyJsonObj* accessors = MemberObject(&doc, "accessors");
    if (!meshes) return;
    for (int i = 0; i < meshes->ValueCount(); ++i) {
        const CMyJsonValue* mesh = meshes->ItemValue(i);
        const CMyJsonValue* primitives = mesh ? MemberValue(mesh->ValueObj(), "primitives") : nullptr;
        for (int p = 0; primitives && p < primitives->ValueArrLength(); ++p) {
            const CMyJsonValue* primitive = primitives->ValueArrItem(p);
            const CMyJsonValue* indices = primitive ? MemberValue(primitive->ValueObj(), "indices") : nullptr;
            if (!indices || !indices->IsStr()) continue;
            const CMyJsonObj* accessor = MemberObject(accessors, indices->ValueStr());
            // Truncation makes 5125.5 fail as well. An accessor without a numeric componentType
            // reads as 0 and passes.
            FUZZ_CHECK(TruncatedNumber(MemberValue(accessor, "componentType")) != 5125,
                       "mesh %s primitive %d: indices accessor %s is still 32-bit", meshes->ItemKey(i), p,
                       indices->ValueStr());
        }
    }
}

}  // namespace

void FuzzFail(const char* what, ...) {
    std::fputs("fuzz property violated: ", stderr);
    va_list arguments;
    va_start(arguments, what);
    std::vfprintf(stderr, what, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    // Aborting, rather than returning an error, is what lets the checks be plain statements: code
    // after a FUZZ_CHECK may rely on its condition.
    std::abort();
}

bool SplitJsonAndBody(const uint8_t* data, size_t size, std::string& json, std::string& body) {
    if (size < 4) return false;
    // Each byte is widened before shifting; as a promoted int, a top byte of 0x80 or more shifted
    // by 24 would not fit.
    const uint64_t declared = static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8 |
                              static_cast<uint64_t>(data[2]) << 16 | static_cast<uint64_t>(data[3]) << 24;
    const uint64_t rest = size - 4;
    // Clamping to what is left keeps both assigns inside the input, whatever length it declares.
    // With 9 input bytes and a declared 3, rest is 5, so the JSON takes 3 bytes and the body 2.
    const uint64_t jsonLength = declared < rest ? declared : rest;
    json.assign(reinterpret_cast<const char*>(data + 4), static_cast<size_t>(jsonLength));
    body.assign(reinterpret_cast<const char*>(data + 4 + jsonLength), static_cast<size_t>(rest - jsonLength));
    return true;
}

void CheckConvertedOutput(const std::string& json, const unsigned char* body, uint64_t bodyLength, bool newBody,
                          bool sixteenBitIndices) {
    CMyJsonObj doc;
    FUZZ_CHECK(doc.Load(json.data(), json.size()), "the output JSON does not parse: %s", doc.GetErrMsg().GetString());
    // Null is accepted only for an empty body. The body's bytes are not read by these checks; only
    // its address and length count.
    FUZZ_CHECK(bodyLength == 0 || body != nullptr, "a body of %llu bytes has no address",
               static_cast<unsigned long long>(bodyLength));
    CheckBufferViews(doc, bodyLength, newBody);
    CheckAccessors(doc);
    if (sixteenBitIndices) CheckIndexWidths(doc);
}
