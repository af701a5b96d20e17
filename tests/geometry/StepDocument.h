// A document as the geometry steps meet it (dictionaries, "binary_glTF"), with its body, and
// readers of what a step appended.
#ifndef GLTF2TO1_TESTS_GEOMETRY_STEPDOCUMENT_H
#define GLTF2TO1_TESTS_GEOMETRY_STEPDOCUMENT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "binary/Binary.h"
#include "json/Lookup.h"
#include "json/MyJson.h"

struct StepDocument {
    CMyJsonObj document;
    std::vector<unsigned char> body;
    AppendedDataList list;

    BinaryBody Body() const { return BinaryBody{body.empty() ? nullptr : body.data(), body.size()}; }

    template <typename T>
    void Put(const std::vector<T>& values) {
        const size_t at = body.size();
        body.resize(at + values.size() * sizeof(T));
        if (!values.empty()) std::memcpy(body.data() + at, values.data(), values.size() * sizeof(T));
    }

    // The floats of accessor `id` as the block appended for it holds them.
    std::vector<float> AppendedFloats(const char* id) const {
        const CMyJsonObj* accessor = FindAccessor(document, id);
        const char* view = MemberString(accessor, "bufferView");
        const AppendedData* record = FindAppendedData(list, view);
        if (!record) return {};
        std::vector<float> values(static_cast<size_t>(record->m_nLength) / sizeof(float));
        std::memcpy(values.data(), record->m_pData, values.size() * sizeof(float));
        return values;
    }

    std::string Json(const char* key) const {
        const CMyJsonValue* value = MemberValue(document, key);
        if (!value) return "";
        CMyJsonObj wrapper;
        wrapper.SetMember("v", value->Clone());
        std::string text;
        wrapper.CreateJson(false, text);
        return text;
    }
};

#endif
