#include <cstring>
#include <memory>

#include "messages/Messages.h"
#include "restructure/Members.h"
#include "restructure/Restructure.h"

CKLString IdentifierText(double number) {
    CKLString text;
    text.Format("%d", static_cast<int>(SaturateToInt32(number)));
    return text;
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
    const CMyJsonValue* array = MemberArray(document, key);
    if (array == nullptr) {
        message.Format(kMsgArrayMissing, key);
        return false;
    }
    // Built aside and only swapped in when every element converted, so a failure leaves the
    // source array exactly as it was.
    auto dictionary = std::make_unique<CMyJsonObj>();
    for (int i = 0; i < array->ValueArrLength(); ++i) {
        const CMyJsonValue* element = array->ValueArrItem(i);
        if (element == nullptr || !element->IsObj()) {
            message.Format(kMsgNotObjectArray, key);
            return false;
        }
        CMyJsonObj* entry = element->ValueObj()->Clone();
        dictionary->AddItem(IdentifierText(i), entry);
        RewriteReferences(referenceKeys, *entry);
    }
    document.SetMember(key, new CMyJsonValue(dictionary.release()));
    return true;
}
