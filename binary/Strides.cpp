#include "binary/Binary.h"

void CopyByteStrideToAccessors(CMyJsonObj& document) {
    CMyJsonObj* accessors = document.FindObj("accessors");
    if (!accessors) return;
    for (int i = 0; i < accessors->ValueCount(); ++i) {
        CMyJsonObj* accessor = accessors->ItemObj(i);
        if (!accessor) continue;
        CMyJsonValue* viewId = nullptr;
        if (!accessor->Value("bufferView", viewId) || !viewId || !viewId->IsStr()) continue;
        const CMyJsonObj* view = FindBufferView(document, viewId->ValueStr());
        CMyJsonValue* stride = nullptr;
        if (!view || !view->Value("byteStride", stride) || !stride || !stride->IsNumber()) continue;
        accessor->SetMember("byteStride", stride->Clone());
    }
}
