#include <charconv>
#include <cstring>
#include <memory>

#include "json/Lookup.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

CKLString IdentifierText(double number) {
    // The "%d" text without the printf machinery: a large tile formats hundreds of thousands.
    char digits[12];
    const char* end = std::to_chars(digits, digits + sizeof digits, TruncateToInt32(number)).ptr;
    return CKLString(digits, static_cast<size_t>(end - digits));
}

void ReplaceByIdentifier(CMyJsonValue& value) {
    if (!value.IsNumber()) return;
    char digits[12];
    const char* end = std::to_chars(digits, digits + sizeof digits, TruncateToInt32(value.ValueNumber())).ptr;
    value.SetText(digits, static_cast<size_t>(end - digits));
}

void RewriteReferences(ReferenceKeys referenceKeys, CMyJsonObj& object) {
    if (referenceKeys == nullptr) return;
    for (const char* key = referenceKeys; *key != '\0'; key += std::strlen(key) + 1) {
        if (CMyJsonValue* reference = MemberValue(object, key)) ReplaceByIdentifier(*reference);
    }
}

bool ArrayToDictionary(CMyJsonObj& document, const char* key, ReferenceKeys referenceKeys, CKLString& message) {
    CMyJsonValue* array = MemberArray(document, key);
    if (array == nullptr) {
        message.Format(kMsgArrayMissing, key);
        return false;
    }
    // Every element is checked before any moves, so a failure leaves the source array exactly
    // as it was.
    const int count = array->ValueArrLength();
    for (int i = 0; i < count; ++i) {
        if (array->ValueArrItemKind(i) != CMyJsonValue::Object) {
            message.Format(kMsgNotObjectArray, key);
            return false;
        }
    }
    // The elements move into the dictionary instead of being copied: deep copies of every
    // accessor, view, mesh and node of a large tile, and the release of the originals, cost
    // more than all the other restructuring. Entry i is the "%d" text of i.
    std::unique_ptr<CMyJsonObj> dictionary(array->TakeElementsAsMembers());
    for (int i = 0; i < count; ++i) RewriteReferences(referenceKeys, *dictionary->ItemObj(i));
    document.SetMember(key, new CMyJsonValue(dictionary.release()));
    return true;
}
