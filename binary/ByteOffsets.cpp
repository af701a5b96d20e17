#include "binary/Binary.h"

namespace {

bool HasMember(const CMyJsonObj& object, const char* key) {
    CMyJsonValue* value = nullptr;
    return object.Value(key, value);
}

bool HasNumber(const CMyJsonObj& object, const char* key) {
    CMyJsonValue* value = nullptr;
    return object.Value(key, value) && value && value->IsNumber();
}

CMyJsonObj* Dictionary(const CMyJsonObj& document, const char* key) {
    CMyJsonValue* value = nullptr;
    if (!document.Value(key, value) || !value) return nullptr;
    return value->ValueObj();
}

}  // namespace

void SetDefaultByteOffsets(CMyJsonObj& document) {
    if (CMyJsonObj* views = Dictionary(document, "bufferViews")) {
        for (int i = 0; i < views->ValueCount(); ++i) {
            CMyJsonObj* view = views->ItemValue(i) ? views->ItemValue(i)->ValueObj() : nullptr;
            // Only a view that describes bytes of the source body: one without "byteLength"
            // is nobody's range, and an explicit "byteOffset" of any kind is left as it is.
            if (!view || !HasNumber(*view, "byteLength") || HasMember(*view, "byteOffset")) continue;
            view->SetMember("byteOffset", new CMyJsonValue(0));
        }
    }
    if (CMyJsonObj* accessors = Dictionary(document, "accessors")) {
        for (int i = 0; i < accessors->ValueCount(); ++i) {
            CMyJsonObj* accessor = accessors->ItemValue(i) ? accessors->ItemValue(i)->ValueObj() : nullptr;
            // An accessor without "bufferView" has no data to point at (glTF 2.0: all zeros).
            if (!accessor || !HasMember(*accessor, "bufferView") || HasMember(*accessor, "byteOffset")) continue;
            accessor->SetMember("byteOffset", new CMyJsonValue(0));
        }
    }
}
