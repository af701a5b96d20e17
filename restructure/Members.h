// Null-safe member access shared by the restructuring steps.
#ifndef GLTF2TO1_RESTRUCTURE_MEMBERS_H
#define GLTF2TO1_RESTRUCTURE_MEMBERS_H

#include "json/MyJson.h"

// The value of the direct member `key`, or null.
inline CMyJsonValue* MemberValue(const CMyJsonObj& object, const char* key) {
    CMyJsonValue* value = nullptr;
    if (!object.Value(key, value)) return nullptr;
    return value;
}

// The object held by the direct member `key`, or null when absent or of another kind.
inline CMyJsonObj* MemberObject(const CMyJsonObj& object, const char* key) { return object.FindObj(key); }

// The array held by the direct member `key`, or null when absent or of another kind.
inline CMyJsonValue* MemberArray(const CMyJsonObj& object, const char* key) {
    CMyJsonValue* value = MemberValue(object, key);
    return value != nullptr && value->IsArr() ? value : nullptr;
}

// The object held by member i (in member order), or null when it is not an object.
inline CMyJsonObj* ItemObject(const CMyJsonObj& object, int i) { return object.ItemObj(i); }

#endif
