// Small helpers shared by the materials tests: documents from JSON text, compact JSON for
// comparison, and formatted messages.
#ifndef GLTF2TO1_TESTS_MATERIALS_MATERIALSTESTSUPPORT_H
#define GLTF2TO1_TESTS_MATERIALS_MATERIALSTESTSUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/KLString.h"
#include "json/MyJson.h"

// A document loaded from `text`; a text that does not parse fails the test.
inline std::unique_ptr<CMyJsonObj> LoadDocument(const std::string& text) {
    auto document = std::make_unique<CMyJsonObj>();
    if (!document->Load(text.c_str())) {
        ADD_FAILURE() << "fixture does not parse: " << document->GetErrMsg().GetString() << "\n" << text;
    }
    return document;
}

inline std::string Compact(const CMyJsonObj& document) { return document.CreateJson(false).Bytes(); }

// `text` as the JSON layer writes it compactly, so expectations may be spaced for reading.
inline std::string Canonical(const std::string& text) { return Compact(*LoadDocument(text)); }

inline std::string Formatted(const char* pattern, int number) {
    CKLString text;
    text.Format(pattern, number);
    return text.Bytes();
}

// The object at member `key` of `object`, or null.
inline CMyJsonObj* ObjectAt(const CMyJsonObj& object, const char* key) {
    CMyJsonValue* value = nullptr;
    if (!object.Value(key, value) || !value->IsObj()) return nullptr;
    return value->ValueObj();
}

#endif
