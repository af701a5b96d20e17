/*
 * Finds, adds and removes entries of the document's "accessors" and "bufferViews" dictionaries,
 * resolves a view to its bytes in the body, and sets single members. Both add functions go through
 * one helper that settles the identifier, so callers must read `id` back afterwards. Lookups
 * report failure as null.
 */
#include <memory>
#include <string>

#include "binary/Binary.h"
#include "json/Lookup.h"

namespace {

// Takes ownership of `object` and writes the identifier actually used back to `id`; a null object
// leaves both `id` and the document unchanged.
void AddEntry(CMyJsonObj& document, const char* dictionaryKey, CKLString& id, CMyJsonObj* object) {
    if (!object) return;
    std::unique_ptr<CMyJsonObj> owned(object);  // released if the entry cannot be added
    CMyJsonObj* dictionary = MemberObject(document, dictionaryKey);
    if (!dictionary) {
        // Never drop the object the caller handed over: its callers keep editing it through
        // their pointer, so it must end up in the document.
        dictionary = new CMyJsonObj();
        document.SetMember(dictionaryKey, CMyJsonValue::Adopting(dictionary));
    }
    // A given identifier that is taken gives way to the first free number after the count.
    if (id.IsEmpty()) {
        id = CKLString(std::to_string(dictionary->FirstFreeNumber(dictionary->ValueCount())));
    } else if (dictionary->Has(id)) {
        // Widened before the addition so the sum cannot overflow int. With 3 entries and a taken
        // "2", the search starts at 4.
        id = CKLString(std::to_string(dictionary->FirstFreeNumber(int64_t{dictionary->ValueCount()} + 1)));
    }
    dictionary->AddItem(id, owned.release());
}

}  // namespace

CMyJsonObj* FindAccessor(const CMyJsonObj& document, const char* id) {
    return EntryOf(document, "accessors", id);
}

CMyJsonObj* FindBufferView(const CMyJsonObj& document, const char* id) {
    return EntryOf(document, "bufferViews", id);
}

void AddAccessor(CMyJsonObj& document, CKLString& id, CMyJsonObj* object) {
    AddEntry(document, "accessors", id, object);
}

void AddBufferView(CMyJsonObj& document, CKLString& id, CMyJsonObj* object) {
    AddEntry(document, "bufferViews", id, object);
}

// An AppendedData record may still point at the deleted view, so LayOutBinaryBody looks the
// identifier up again before using that pointer.
void RemoveBufferView(CMyJsonObj& document, const char* id) {
    if (!id || !*id) return;
    CMyJsonObj* views = MemberObject(document, "bufferViews");
    if (views) views->DelItem(id);
}

const unsigned char* GetBufferViewData(const CMyJsonObj& document, const char* id, const BinaryBody& body,
                                       int32_t& byteLength) {
    const CMyJsonObj* view = FindBufferView(document, id);
    if (!view) return nullptr;
    int32_t offset = 0;
    int32_t length = 0;
    if (!MemberInt(view, "byteOffset", offset)) return nullptr;
    if (!MemberInt(view, "byteLength", length)) return nullptr;
    if (offset < 0 || length < 0 || !body.m_pData) return nullptr;
    const uint64_t start = static_cast<uint64_t>(offset);
    // The first test keeps the unsigned subtraction from wrapping. In a body of 100 bytes, start
    // 96 with length 4 passes and length 5 fails.
    if (start > body.m_nLength || static_cast<uint64_t>(length) > body.m_nLength - start) return nullptr;
    byteLength = length;
    return body.m_pData + start;
}

void SetIntItem(CMyJsonObj* object, const char* key, int number, bool flag1, bool flag2) {
    if (!object || !key || !*key) return;
    object->SetItem(key, new CMyJsonValue(number), flag1, flag2);
}

void SetStringItem(CMyJsonObj* object, const char* key, const char* text, bool flag1, bool flag2) {
    if (!object || !key || !*key) return;
    object->SetItem(key, new CMyJsonValue(text), flag1, flag2);
}
