// CMyJsonValue.
#include <cstring>
#include <memory>

#include "json/MyJson.h"
#include "json/JsonDetail.h"

using jsondetail::Content;
using jsondetail::ContentGuard;
using jsondetail::FromPointer;
using jsondetail::ToPointer;

CMyJsonValue::CMyJsonValue() : m_kind(Null), m_payload(0) {}
CMyJsonValue::CMyJsonValue(int number) : CMyJsonValue(static_cast<int64_t>(number)) {}
CMyJsonValue::CMyJsonValue(int64_t number) : m_kind(Integer), m_payload(static_cast<uint64_t>(number)) {}
CMyJsonValue::CMyJsonValue(double number) : m_kind(Number), m_payload(jsondetail::FromDouble(number)) {}
CMyJsonValue::CMyJsonValue(bool flag) : m_kind(Bool), m_payload(flag ? 1 : 0) {}
CMyJsonValue::CMyJsonValue(const char* text) : CMyJsonValue(text, text ? std::strlen(text) : 0) {}
CMyJsonValue::CMyJsonValue(const char* bytes, size_t length)
    : m_kind(String), m_payload(FromPointer(JsonStrBlock::Make(bytes ? bytes : "", bytes ? length : 0))) {}
CMyJsonValue::CMyJsonValue(const std::string& text) : CMyJsonValue(text.data(), text.size()) {}

CMyJsonValue::CMyJsonValue(CMyJsonObj* object) : m_kind(Object), m_payload(FromPointer(object)) {
    if (!object) m_payload = FromPointer(new CMyJsonObj());
}

CMyJsonValue::CMyJsonValue(CMyJsonValue** values, int count) : m_kind(Array), m_payload(0) {
    if (!values || count <= 0) return;
    JsonArrBlock* block = nullptr;
    int adopted = 0;
    try {
        block = JsonArrBlock::Make(static_cast<size_t>(count));
        for (; adopted < count; ++adopted) {
            CMyJsonValue* value = values[adopted] ? values[adopted] : new CMyJsonValue();
            block->Payloads()[adopted] = FromPointer(value);
            block->Tags()[adopted] = jsondetail::kValue;
            ++block->size;
        }
    } catch (...) {
        // The values are adopted in any case: release those not yet placed, then the block.
        for (int i = adopted; i < count; ++i) delete values[i];
        JsonTree::Release({FromPointer(block), jsondetail::kArray});
        throw;
    }
    m_payload = FromPointer(block);
}

CMyJsonValue::~CMyJsonValue() { Release(); }

CMyJsonValue* CMyJsonValue::NewArray() { return new CMyJsonValue(nullptr, 0); }

void CMyJsonValue::Release() {
    const Content content = JsonTree::Of(*this);
    m_kind = Null;
    m_payload = 0;
    JsonTree::Release(content);
}

CMyJsonObj* CMyJsonValue::ValueObj() const { return m_kind == Object ? ToPointer<CMyJsonObj>(m_payload) : nullptr; }
const char* CMyJsonValue::ValueStr() const { return m_kind == String ? ToPointer<JsonStrBlock>(m_payload)->Text() : ""; }
size_t CMyJsonValue::ValueStrLength() const { return m_kind == String ? ToPointer<JsonStrBlock>(m_payload)->length : 0; }

double CMyJsonValue::ValueNumber() const {
    if (m_kind == Integer) return static_cast<double>(static_cast<int64_t>(m_payload));
    if (m_kind == Number) return jsondetail::ToDouble(m_payload);
    return 0.0;
}

bool CMyJsonValue::ValueBool() const { return m_kind == Bool && m_payload != 0; }

int CMyJsonValue::ValueArrLength() const {
    if (m_kind != Array) return 0;
    const JsonArrBlock* block = ToPointer<JsonArrBlock>(m_payload);
    return block ? static_cast<int>(block->size) : 0;
}

CMyJsonValue* CMyJsonValue::ValueArrItem(int i) const {
    if (i < 0 || i >= ValueArrLength()) return nullptr;
    JsonArrBlock* block = ToPointer<JsonArrBlock>(m_payload);
    return JsonTree::Materialize(block->Tags()[i], block->Payloads()[i]);
}

void CMyJsonValue::AddToArr(const CMyJsonObj* object, int pos) {
    if (m_kind != Array) return;
    ContentGuard copy(object ? Content{FromPointer(JsonTree::CopyObject(*object)), jsondetail::kObject}
                             : Content{FromPointer(new CMyJsonObj()), jsondetail::kObject});
    std::unique_ptr<CMyJsonValue> value(new CMyJsonValue());
    JsonTree::Set(*value, copy.Take());
    AddValueToArr(value.release(), pos);
}

void CMyJsonValue::AddValueToArr(CMyJsonValue* value, int pos) {
    std::unique_ptr<CMyJsonValue> owned(value ? value : new CMyJsonValue());
    if (m_kind != Array) return;  // nowhere to put it: released
    JsonArrBlock* block = ToPointer<JsonArrBlock>(m_payload);
    const size_t size = block ? block->size : 0;
    block = JsonArrBlock::Reserve(block, size + 1);
    m_payload = FromPointer(block);
    const size_t at = pos < 0 || static_cast<size_t>(pos) >= size ? size : static_cast<size_t>(pos);
    std::memmove(block->Payloads() + at + 1, block->Payloads() + at, (size - at) * 8);
    std::memmove(block->Tags() + at + 1, block->Tags() + at, size - at);
    block->Payloads()[at] = FromPointer(owned.release());
    block->Tags()[at] = jsondetail::kValue;
    ++block->size;
}

CMyJsonValue* CMyJsonValue::RemoveFromArr(int i, bool release) {
    if (i < 0 || i >= ValueArrLength()) return nullptr;
    JsonArrBlock* block = ToPointer<JsonArrBlock>(m_payload);
    const size_t at = static_cast<size_t>(i);
    Content removed{block->Payloads()[at], block->Tags()[at]};
    CMyJsonValue* handed = release ? nullptr : JsonTree::Materialize(removed.tag, removed.payload);
    const size_t later = block->size - at - 1;
    std::memmove(block->Payloads() + at, block->Payloads() + at + 1, later * 8);
    std::memmove(block->Tags() + at, block->Tags() + at + 1, later);
    --block->size;
    if (release) JsonTree::Release(removed);
    return handed;
}

void CMyJsonValue::CopyFrom(const CMyJsonValue& other) {
    if (&other == this) return;
    // Copy first: `other` may live inside this value's current content.
    const Content copy = JsonTree::Copy(JsonTree::Of(other));
    Release();
    JsonTree::Set(*this, copy);
}

CMyJsonValue* CMyJsonValue::Clone() const {
    ContentGuard copy(JsonTree::Copy(JsonTree::Of(*this)));
    CMyJsonValue* value = new CMyJsonValue();
    JsonTree::Set(*value, copy.Take());
    return value;
}
