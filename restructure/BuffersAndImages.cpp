/*
 * Converts the members that describe binary data: the one buffer becomes the entry "binary_glTF"
 * that the views name, omitted byte offsets are written out, and the image array becomes a
 * dictionary keyed by position. ConvertBuffers needs "bufferViews" to be a dictionary already,
 * while "buffers" must still be an array. Both replacement dictionaries are completed before they
 * take the place of the arrays.
 */
#include <memory>

#include "json/Lookup.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

// An offset that is present stays as it is, whatever its value.
void AddZeroByteOffset(CMyJsonObj& object) {
    if (!object.Has("byteOffset")) object.AddItem("byteOffset", 0);
}

}  // namespace

bool ConvertBuffers(CMyJsonObj& document, CKLString& message) {
    CMyJsonObj* bufferViews = MemberObject(document, "bufferViews");
    if (bufferViews == nullptr) {
        message = kMsgBufferViewsMissing;
        return false;
    }
    for (int i = 0; i < bufferViews->ValueCount(); ++i) {
        CMyJsonObj* view = bufferViews->ItemObj(i);
        if (view != nullptr) view->AddItem("buffer", "binary_glTF");
    }

    const CMyJsonValue* buffers = MemberArray(document, "buffers");
    if (buffers == nullptr) {
        message = kMsgBuffersMissing;
        return false;
    }
    // A KHR_binary_glTF container has a single body, so there is room for exactly one buffer. With
    // 0 or 2 of them the message carries the count.
    if (buffers->ValueArrLength() != 1) {
        message.Format(kMsgBuffersCount, buffers->ValueArrLength());
        return false;
    }
    const CMyJsonValue* source = buffers->ValueArrItem(0);
    if (source == nullptr || !source->IsObj()) {
        message = kMsgBuffersNotObject;
        return false;
    }
    auto dictionary = std::make_unique<CMyJsonObj>();
    // The copy is needed because the source belongs to the array that is replaced below. It also
    // keeps the other members of the buffer, such as "byteLength".
    CMyJsonObj* buffer = source->ValueObj()->Clone();
    dictionary->AddItem("binary_glTF", buffer);
    buffer->SetItem("type", new CMyJsonValue("arraybuffer"), false, false);
    // The body travels beside the JSON (KHR_binary_glTF); the uri only has to be a valid one.
    buffer->SetItem("uri", new CMyJsonValue("data:,"), false, false);
    document.SetItem("buffers", new CMyJsonValue(dictionary.release()), true, true);
    return true;
}

// In glTF 2.0 an omitted "byteOffset" means 0, whereas glTF 1.0 requires the member on views and
// accessors. Both must be dictionaries by now; arrays are passed over.
void AddDefaultByteOffsets(CMyJsonObj& document) {
    if (CMyJsonObj* bufferViews = MemberObject(document, "bufferViews")) {
        for (int i = 0; i < bufferViews->ValueCount(); ++i) {
            if (CMyJsonObj* view = bufferViews->ItemObj(i)) AddZeroByteOffset(*view);
        }
    }
    if (CMyJsonObj* accessors = MemberObject(document, "accessors")) {
        for (int i = 0; i < accessors->ValueCount(); ++i) {
            CMyJsonObj* accessor = accessors->ItemObj(i);
            // An accessor without a view reads as zeros; an offset would mean nothing there.
            if (accessor != nullptr && accessor->Has("bufferView")) AddZeroByteOffset(*accessor);
        }
    }
}

bool ConvertImages(CMyJsonObj& document, CKLString& message) {
    const CMyJsonValue* images = MemberArray(document, "images");
    if (images == nullptr) {
        message = kMsgImagesMissing;
        return false;
    }
    // Built aside so that a failure leaves the array in the document as it was.
    auto dictionary = std::make_unique<CMyJsonObj>();
    for (int i = 0; i < images->ValueArrLength(); ++i) {
        const CMyJsonValue* image = images->ValueArrItem(i);
        if (image == nullptr || !image->IsObj()) {
            message = kMsgImagesNotObjectArray;
            return false;
        }
        // The key is the decimal text of the index, so a texture whose "source" 2 is rewritten by
        // the same rule finds image "2".
        const CKLString identifier = IdentifierText(i);
        const CMyJsonValue* bufferView = MemberValue(*image->ValueObj(), "bufferView");
        if (bufferView != nullptr && bufferView->IsNumber()) {
            // An image in the body is described by the extension; the outer object holds
            // nothing else.
            auto* outer = new CMyJsonObj();
            dictionary->AddItem(identifier, outer);
            auto* extensions = new CMyJsonObj();
            outer->AddItem("extensions", extensions);
            CMyJsonObj* binary = image->ValueObj()->Clone();
            extensions->AddItem("KHR_binary_glTF", binary);
            // Only the copy is changed, from the number 5 to the text "5" for example, which is
            // the form of a key in the "bufferViews" dictionary.
            if (CMyJsonValue* copiedView = MemberValue(*binary, "bufferView")) ReplaceByIdentifier(*copiedView);
        } else {
            dictionary->AddItem(identifier, image->Clone());
        }
    }
    document.SetItem("images", new CMyJsonValue(dictionary.release()), false, false);
    return true;
}
