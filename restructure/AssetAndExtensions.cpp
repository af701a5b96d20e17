/*
 * Writes the top-level members that declare a glTF 1.0 document: a new "asset" object and an
 * "extensionsUsed" list built from scratch, with the list of required extensions removed.
 */
#include <memory>

#include "restructure/Restructure.h"

void ConvertAsset(CMyJsonObj& document) {
    auto* asset = new CMyJsonObj();
    // The object is attached while still empty and filled through the same pointer afterwards, as
    // "profile" is below.
    document.SetItem("asset", CMyJsonValue::Adopting(asset), true, false);
    asset->AddItem("generator", "korvel");
    // glTF 1.0 viewers read this as a number, not as a boolean.
    asset->AddItem("premultipliedAlpha", 0);
    asset->AddItem("version", "1.0");
    auto* profile = new CMyJsonObj();
    asset->AddItem("profile", profile);
    profile->AddItem("api", "WebGL");
    profile->AddItem("version", "1.0.2");
}

void ConvertExtensionLists(CMyJsonObj& document) {
    bool cesiumRtcUsed = false;
    CMyJsonValue* used = nullptr;
    if (document.ValueEx("extensionsUsed", used, false) && used != nullptr && used->IsArr()) {
        for (int i = 0; i < used->ValueArrLength(); ++i) {
            const CMyJsonValue* name = used->ValueArrItem(i);
            if (name == nullptr || !name->IsStr()) continue;
            // Compared with its full length, so a name with an embedded NUL does not match.
            const CKLString text(name->ValueStr(), name->ValueStrLength());
            if (text.CompareNoCase("CESIUM_RTC") == 0) {
                cesiumRtcUsed = true;
                break;
            }
        }
    }
    // The old list has to be scanned before this replaces it, since no other entry is carried
    // over: "KHR_texture_transform", "cesium_rtc" becomes "KHR_binary_glTF", "CESIUM_RTC".
    std::unique_ptr<CMyJsonValue> names(CMyJsonValue::NewArray());
    names->AddValueToArr(new CMyJsonValue("KHR_binary_glTF"), -1);
    if (cesiumRtcUsed) names->AddValueToArr(new CMyJsonValue("CESIUM_RTC"), -1);
    document.SetItem("extensionsUsed", names.release(), false, false);
    document.DelItemEx("extensionsRequired", false);
}
