// Null-safe member lookups that every step shares, so that each question ("the object under
// this key, if there is one") is asked one way throughout the library.
//
// Every key is one member name taken as it is: none of these reads a backslash path, so a
// name read from the input is never split into steps. A null object or a null key gives null.
// Each function comes in two forms: the pointer form accepts null, so lookups chain
// (MemberString(MemberObject(document, "asset"), "version")); the reference form is for an
// object already at hand.
//
// All are inline: the steps run hundreds of thousands of lookups on large tiles, and a literal
// key then has its length known while compiling. Objects are found through CMyJsonObj's
// accessors that hand out no value; a number, string or array is handed out as the value the
// document keeps for that member (its address stays valid while siblings come and go).
#ifndef GLTF2TO1_JSON_LOOKUP_H
#define GLTF2TO1_JSON_LOOKUP_H

#include <cmath>
#include <cstdint>
#include <string>

#include "json/MyJson.h"

// The value of the member `key`, of whatever kind (JSON null included); null when the object
// is null or has no such member.
inline CMyJsonValue* MemberValue(const CMyJsonObj* object, const char* key) {
    return object ? object->Find(key) : nullptr;
}
inline CMyJsonValue* MemberValue(const CMyJsonObj& object, const char* key) { return object.Find(key); }

// The object the member `key` holds; null when the object is null, the member is absent or
// holds anything but an object. Hands out no value.
inline CMyJsonObj* MemberObject(const CMyJsonObj* object, const char* key) {
    return object ? object->FindObj(key) : nullptr;
}
inline CMyJsonObj* MemberObject(const CMyJsonObj& object, const char* key) { return object.FindObj(key); }

// The value of the member `key` when it is an array (empty ones included); null when the object
// is null, the member is absent or of another kind.
inline CMyJsonValue* MemberArray(const CMyJsonObj* object, const char* key) {
    CMyJsonValue* value = MemberValue(object, key);
    return value && value->IsArr() ? value : nullptr;
}
inline CMyJsonValue* MemberArray(const CMyJsonObj& object, const char* key) { return MemberArray(&object, key); }

// The value of the member `key` when it is a number (integer or not); null when the object is
// null, the member is absent or of another kind (a numeric string is not a number).
inline CMyJsonValue* MemberNumber(const CMyJsonObj* object, const char* key) {
    CMyJsonValue* value = MemberValue(object, key);
    return value && value->IsNumber() ? value : nullptr;
}
inline CMyJsonValue* MemberNumber(const CMyJsonObj& object, const char* key) { return MemberNumber(&object, key); }

// The number of the member `key` (integer or not) into `number`: true. False, `number`
// untouched, when the object is null or the member absent or of another kind. Hands out no
// value: for the offsets, lengths and counts that steps read by the hundred thousand.
inline bool MemberDouble(const CMyJsonObj* object, const char* key, double& number) {
    return object && object->FindNumber(key, number);
}
inline bool MemberDouble(const CMyJsonObj& object, const char* key, double& number) {
    return object.FindNumber(key, number);
}

// The text of the member `key` when it is a string (possibly ""); null when the object is
// null, the member is absent or of another kind. The text belongs to the document.
inline const char* MemberString(const CMyJsonObj* object, const char* key) {
    const CMyJsonValue* value = MemberValue(object, key);
    return value && value->IsStr() ? value->ValueStr() : nullptr;
}
inline const char* MemberString(const CMyJsonObj& object, const char* key) { return MemberString(&object, key); }

// The whole text of the member `key` (NUL bytes included) copied into `text` when it is a
// string; false, `text` untouched, when the object is null or the member absent or of
// another kind.
inline bool MemberText(const CMyJsonObj* object, const char* key, std::string& text) {
    const CMyJsonValue* value = MemberValue(object, key);
    if (!value || !value->IsStr()) return false;
    text.assign(value->ValueStr(), value->ValueStrLength());
    return true;
}

// The object a value holds; null for a null value or a value of another kind.
inline CMyJsonObj* ObjectOf(const CMyJsonValue* value) { return value ? value->ValueObj() : nullptr; }

// The entry `id` of a dictionary the caller found once ("accessors", "bufferViews"), null as
// EntryOf gives it: for a null or empty id, a null dictionary, a missing entry or one that is no
// object. A walk over every accessor then looks its dictionaries up once, not per entry.
inline CMyJsonObj* EntryIn(const CMyJsonObj* dictionary, const char* id) {
    return id && *id ? MemberObject(dictionary, id) : nullptr;
}

// The entry `id` of the top-level dictionary `dictionaryKey` ("accessors", "bufferViews" ...)
// when both are objects; null for a null or empty id, a dictionary that is missing or not an
// object, or an entry that is missing or not an object. Identifiers come from the input, so
// `id` is one member name, never a path. Hands out no value.
inline CMyJsonObj* EntryOf(const CMyJsonObj& document, const char* dictionaryKey, const char* id) {
    return EntryIn(document.FindObj(dictionaryKey), id);
}

// A JSON number truncated toward zero into a signed 32-bit integer. Values beyond the range
// saturate at its ends and NaN gives 0, so a hostile number never reaches an undefined
// conversion.
inline int32_t TruncateToInt32(double number) {
    if (std::isnan(number)) return 0;
    if (number >= 2147483647.0) return INT32_MAX;
    if (number <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(number);
}

// The number of the member `key` truncated (TruncateToInt32) into `number`: true. False,
// `number` untouched, as MemberDouble; GetIntValue(MemberValue(object, key), number) without
// handing out a value.
inline bool MemberInt(const CMyJsonObj* object, const char* key, int32_t& number) {
    double read = 0;
    if (!MemberDouble(object, key, read)) return false;
    number = TruncateToInt32(read);
    return true;
}
inline bool MemberInt(const CMyJsonObj& object, const char* key, int32_t& number) { return MemberInt(&object, key, number); }

// A number value truncated (TruncateToInt32) into `number`: true. False, `number` untouched,
// for a null value or one that is not a number.
inline bool GetIntValue(const CMyJsonValue* value, int32_t& number) {
    if (!value || !value->IsNumber()) return false;
    number = TruncateToInt32(value->ValueNumber());
    return true;
}

#endif
