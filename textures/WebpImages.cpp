/*
 * Replaces WebP images embedded in the model by PNG ones. DecodeWebpImages finds the bytes through
 * each image's KHR_binary_glTF object, WebpToPng decodes them and encodes the pixels again, and
 * StorePng puts the result into a new appended view to which the image is then pointed. The loop
 * ends at the first image that fails, with its identifier in the message; images before it stay
 * converted.
 */
#include <webp/decode.h>

#include <cstring>
#include <memory>
#include <string>

#include "json/Lookup.h"
#include "messages/TileMessages.h"
#include "textures/Textures.h"

namespace {

// 67108864 pixels, 256 MiB as RGBA. The cap is on the area and not on a side, so 16383 x 4096
// still passes.
constexpr uint64_t kMaxWebpPixels = 8192ull * 8192ull;

// Bytes 4 to 7 hold the RIFF size and are not looked at; 12 is the smallest length that covers
// both marks.
bool IsWebp(const unsigned char* bytes, int32_t length) {
    return bytes != nullptr && length >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 &&
           std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

// Tells what the image claims to be, whatever its bytes are. "mimeType" is compared exactly but
// the file ending without regard to case, so "wall.WEBP" counts.
bool NamesWebp(const CMyJsonObj& image) {
    const char* mimeType = MemberString(image, "mimeType");
    if (mimeType != nullptr && std::strcmp(mimeType, "image/webp") == 0) return true;
    const char* uri = MemberString(image, "uri");
    if (uri == nullptr) return false;
    const std::string text(uri);
    return text.size() >= 5 && CKLString(text.substr(text.size() - 5).c_str()).CompareNoCase(".webp") == 0;
}

// The PNG encoding of the WebP image in `bytes`; false when libwebp refuses it.
bool WebpToPng(const unsigned char* bytes, int32_t length, std::vector<unsigned char>& png, int& width, int& height) {
    // Reads the size from the header without decoding, so the cap applies before the pixel memory
    // is allocated.
    if (!WebPGetInfo(bytes, static_cast<size_t>(length), &width, &height)) return false;
    // A few bytes may declare 16383 x 16383 pixels (1 GiB decoded): no texture a WebGL 1.0
    // viewer takes is larger than the cap.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxWebpPixels) return false;
    // libwebp allocates this buffer, so WebPFree and not delete has to release it.
    std::unique_ptr<uint8_t, void (*)(void*)> pixels(WebPDecodeRGBA(bytes, static_cast<size_t>(length), &width, &height),
                                                     WebPFree);
    if (!pixels || width <= 0 || height <= 0) return false;
    return EncodePngRgba(pixels.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), png);
}

// Lays `png` into a new appended view and points the image's KHR_binary_glTF object at it.
bool StorePng(CMyJsonObj& document, CMyJsonObj& binary, std::vector<unsigned char>& png, int width, int height,
              AppendedDataList& list) {
    if (png.size() > 0x7FFFFFFFu) return false;
    const int32_t length = static_cast<int32_t>(png.size());
    std::unique_ptr<unsigned char[]> block(new unsigned char[png.size()]);
    std::memcpy(block.get(), png.data(), png.size());
    auto ownedView = std::make_unique<CMyJsonObj>();
    ownedView->AddItem("buffer", "binary_glTF");
    ownedView->AddItem("byteLength", length);
    CMyJsonObj* view = ownedView.get();
    if (document.FindObj("bufferViews") == nullptr) document.SetItem("bufferViews", new CMyJsonValue(new CMyJsonObj), false, false);
    CKLString viewId;
    AddBufferView(document, viewId, ownedView.release());
    list.Append(std::unique_ptr<AppendedData>(new AppendedData(viewId.GetString(), view, block.release(), length)));
    binary.SetMember("bufferView", new CMyJsonValue(viewId.GetString()));
    binary.SetMember("mimeType", new CMyJsonValue("image/png"));
    binary.SetMember("width", new CMyJsonValue(width));
    binary.SetMember("height", new CMyJsonValue(height));
    return true;
}

}  // namespace

bool DecodeWebpImages(CMyJsonObj& document, const BinaryBody& body, AppendedDataList& list, CKLString& message) {
    CMyJsonObj* images = MemberObject(document, "images");
    for (int i = 0; images != nullptr && i < images->ValueCount(); ++i) {
        CMyJsonObj* image = images->ItemObj(i);
        if (image == nullptr) continue;
        CMyJsonObj* binary = MemberObject(MemberObject(image, "extensions"), "KHR_binary_glTF");
        if (binary == nullptr) {
            // No embedded bytes to decode: an image that names WebP is an error, another one is
            // left as it is.
            if (NamesWebp(*image)) {
                message.Format(kMsgWebpExternal, images->ItemKey(i));
                return false;
            }
            continue;
        }
        const char* viewId = MemberString(binary, "bufferView");
        int32_t length = 0;
        const unsigned char* bytes = viewId ? GetBufferViewData(document, viewId, body, length) : nullptr;
        if (!IsWebp(bytes, length)) {
            // Other bytes are normal for a PNG or JPEG image and an error just when the object
            // names WebP. An image without a "bufferView" comes here too, with null bytes.
            if (!NamesWebp(*binary)) continue;
            message.Format(kMsgWebpUnreadable, images->ItemKey(i));
            return false;
        }
        std::vector<unsigned char> png;
        int width = 0, height = 0;
        if (!WebpToPng(bytes, length, png, width, height) || !StorePng(document, *binary, png, width, height, list)) {
            message.Format(kMsgWebpUnreadable, images->ItemKey(i));
            return false;
        }
    }
    return true;
}
