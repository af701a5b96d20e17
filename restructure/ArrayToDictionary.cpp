#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "messages/Messages.h"
#include "restructure/Members.h"
#include "restructure/Restructure.h"

CKLString IdentifierText(double number) {
    // The "%d" text without the printf machinery: a large tile formats hundreds of thousands.
    char digits[12];
    const char* end = std::to_chars(digits, digits + sizeof digits, SaturateToInt32(number)).ptr;
    return CKLString(digits, static_cast<size_t>(end - digits));
}

void ReplaceByIdentifier(CMyJsonValue& value) {
    if (!value.IsNumber()) return;
    const CMyJsonValue identifier(IdentifierText(value.ValueNumber()).Bytes());
    value.CopyFrom(identifier);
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
        const CMyJsonValue* element = array->ValueArrItem(i);
        if (element == nullptr || !element->IsObj()) {
            message.Format(kMsgNotObjectArray, key);
            return false;
        }
    }
    // The elements move into the dictionary instead of being copied: deep copies of every
    // accessor, view, mesh and node of a large tile, and the release of the originals, cost
    // more than all the other restructuring. Taken from the back, each removal is O(1).
    std::vector<std::unique_ptr<CMyJsonValue>> elements(static_cast<size_t>(count));
    for (int i = count - 1; i >= 0; --i) elements[static_cast<size_t>(i)].reset(array->RemoveFromArr(i, false));
    auto dictionary = std::make_unique<CMyJsonObj>();
    for (int i = 0; i < count; ++i) {
        CMyJsonObj* entry = elements[static_cast<size_t>(i)]->ValueObj();
        dictionary->AddItem(IdentifierText(i), elements[static_cast<size_t>(i)].release());
        RewriteReferences(referenceKeys, *entry);
    }
    document.SetMember(key, new CMyJsonValue(dictionary.release()));
    return true;
}
