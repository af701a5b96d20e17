#include <memory>
#include <string>

#include "json/KLString.h"
#include "json/Lookup.h"
#include "messages/Messages.h"
#include "rename/Rename.h"

namespace {

using ReferenceUpdater = bool (*)(CMyJsonObj& document, const CRenameTable& renames);

// One renaming step over the dictionary `key`. All renames are computed first and the
// references rewritten in one walk: the referring dictionary is never the renamed one, so
// this ends exactly where renaming entry by entry, each followed by its reference update, ends.
bool RenameDictionary(const CString& prefix, CMyJsonObj& document, const char* key, const char* missingMessage,
                      ReferenceUpdater updateReferences, bool setName, CString& error) {
    CMyJsonObj* dictionary = MemberObject(document, key);
    if (!dictionary) {
        error = missingMessage;
        return false;
    }
    // An empty dictionary is left as it is, in its place among the top-level members.
    if (dictionary->ValueCount() == 0) return true;

    CRenameTable renames;
    CKLString oldId;
    CMyJsonValue* entry = nullptr;
    for (int i = 0; i < dictionary->ValueCount(); ++i) {
        if (!dictionary->Item(i, oldId, entry) || !entry->IsObj()) continue;
        renames.Add(oldId.Bytes(), MakeDigestId(prefix, CString(oldId.Bytes())).Bytes());
    }
    // The result is of no interest: without a referring dictionary there is nothing to rewrite.
    updateReferences(document, renames);

    // Entries that are not objects are left behind with the old dictionary.
    auto renamed = std::make_unique<CMyJsonObj>();
    size_t next = 0;
    for (int i = 0; i < dictionary->ValueCount(); ++i) {
        if (!dictionary->Item(i, oldId, entry) || !entry->IsObj()) continue;
        const std::string& newId = renames.NewId(next++);
        CMyJsonObj* copy = entry->ValueObj()->Clone();
        renamed->AddItem(newId.c_str(), copy);
        if (setName) copy->SetItem("name", new CMyJsonValue(newId), true, true);
    }
    document.DelItemEx(key, true);
    document.AddItem(key, renamed.release());
    return true;
}

}  // namespace

bool RenameImages(const CString& prefix, CMyJsonObj& document, CString& error) {
    return RenameDictionary(prefix, document, "images", kMsgRenameImagesMissing, UpdateImageReferences, true, error);
}

bool RenameTextures(const CString& prefix, CMyJsonObj& document, CString& error) {
    return RenameDictionary(prefix, document, "textures", kMsgRenameTexturesMissing, UpdateTextureReferences, false,
                            error);
}

bool RenameMaterials(const CString& prefix, CMyJsonObj& document, CString& error) {
    return RenameDictionary(prefix, document, "materials", kMsgRenameMaterialsMissing, UpdateMaterialReferences, true,
                            error);
}
