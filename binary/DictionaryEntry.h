// The entry lookup of the binary steps' walks over whole dictionaries.
#ifndef GLTF2TO1_BINARY_DICTIONARYENTRY_H
#define GLTF2TO1_BINARY_DICTIONARYENTRY_H

#include "json/Lookup.h"

// Entry `id` of a dictionary the caller found once ("accessors", "bufferViews"); null as
// EntryOf gives it: for a null or empty id, a null dictionary, a missing entry or one that is
// no object. A walk over every accessor then looks its dictionaries up once, not per entry.
inline CMyJsonObj* EntryIn(const CMyJsonObj* dictionary, const char* id) {
    return id && *id ? MemberObject(dictionary, id) : nullptr;
}

#endif
