#include "gltf2to1/GLTF2ToGLTF1.h"

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "json/KLString.h"
#include "json/MyJson.h"
#include "messages/Messages.h"
#include "pipeline/Pipeline.h"

namespace {

bool LoadDocument(const CString& json, CMyJsonObj& document, CString& error) {
    if (document.Load(json.Bytes().data(), json.Bytes().size())) return true;
    error = CString(document.GetErrMsg().Bytes());
    return false;
}

// Callers see a bool, never an exception: an allocation that fails on a hostile count, or the
// crypto library refusing its digest, ends the call as a failure with a message. Every
// conversion works on its own copies until it commits, so the caller's data stays as it was.
template <typename Convert>
bool Guarded(CString& error, Convert&& convert) {
    try {
        return convert();
    } catch (const std::bad_alloc&) {
        error = CString(kMsgOutOfMemory);
    } catch (const std::exception& failure) {
        CKLString message;
        message.Format(kMsgUnexpectedError, failure.what());
        error = CString(message.Bytes());
    } catch (...) {
        CKLString message;
        message.Format(kMsgUnexpectedError, "?");
        error = CString(message.Bytes());
    }
    return false;
}

bool ConvertWithBody(const CString& prefix, CString& json, void*& body, unsigned int& bodyLength, CString& error) {
    CMyJsonObj document;
    if (!LoadDocument(json, document, error)) return false;
    CKLString message;
    RebuiltBody rebuilt;
    if (!ConvertDocument(document, BinaryBody{static_cast<const unsigned char*>(body), bodyLength}, rebuilt,
                         message)) {
        error = CString(message.Bytes());
        return false;
    }
    RenameEntries(prefix, document, error);
    std::string text;
    document.CreateJson(false, text);
    json = CString(std::move(text));
    // The caller's address and length change only here, once nothing can fail: the rebuild
    // refuses bodies whose length does not fit the caller's 32-bit count.
    if (!rebuilt.IsEmpty()) {
        bodyLength = static_cast<unsigned int>(rebuilt.m_nLength);
        body = rebuilt.m_pData.release();
    }
    return true;
}

bool ConvertJsonOnly(const CString& prefix, CString& json, CString& error) {
    CMyJsonObj document;
    if (!LoadDocument(json, document, error)) return false;
    CKLString message;
    if (!ConvertDocumentJsonOnly(document, message)) {
        error = CString(message.Bytes());
        return false;
    }
    RenameEntries(prefix, document, error);
    std::string text;
    document.CreateJson(false, text);
    json = CString(std::move(text));
    return true;
}

}  // namespace

namespace GLTF2ToGLTF1 {

bool GLTF2ToGLTF1(const CString& prefix, CString& json, void*& body, unsigned int& bodyLength, CString& error) {
    return Guarded(error, [&] { return ConvertWithBody(prefix, json, body, bodyLength, error); });
}

bool GLTF2ToGLTF1(const CString& prefix, CString& json, CString& error) {
    return Guarded(error, [&] { return ConvertJsonOnly(prefix, json, error); });
}

}  // namespace GLTF2ToGLTF1
