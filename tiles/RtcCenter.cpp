#include "tiles/Tiles.h"

#include <memory>
#include <cmath>
#include <cstring>

#include "json/Lookup.h"
#include "messages/TileMessages.h"

namespace {

float ReadFloat32(const unsigned char* bytes) {
    const uint32_t bits = ReadUint32(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// RTC_CENTER as three finite numbers: a JSON array, or three 32-bit floats at a byteOffset of
// the binary part.
bool ReadRtcCenter(const CMyJsonValue& property, const std::vector<unsigned char>& binary, double center[3],
                   std::string& error) {
    if (property.IsArr() && property.ValueArrLength() == 3) {
        for (int i = 0; i < 3; ++i) {
            const CMyJsonValue* item = property.ValueArrItem(i);
            center[i] = item && item->IsNumber() ? item->ValueNumber() : NAN;
        }
    } else if (const CMyJsonValue* offset = MemberNumber(property.ValueObj(), "byteOffset")) {
        const double at = offset->ValueNumber();
        if (!(at >= 0) || at != std::floor(at) || at > static_cast<double>(binary.size()) ||
            binary.size() - static_cast<size_t>(at) < 12) {
            error = kMsgRtcOutside;
            return false;
        }
        for (int i = 0; i < 3; ++i) center[i] = ReadFloat32(binary.data() + static_cast<size_t>(at) + 4 * i);
    } else {
        error = kMsgRtcForm;
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(center[i])) {
            error = kMsgRtcNotFinite;
            return false;
        }
    }
    return true;
}

void DeclareCesiumRtc(CMyJsonObj& document, const double center[3]) {
    CMyJsonObj* extensions = MemberObject(document, "extensions");
    if (extensions == nullptr) {
        document.SetMember("extensions", CMyJsonValue::Adopting(new CMyJsonObj()));
        extensions = MemberObject(document, "extensions");
    }
    auto rtc = std::make_unique<CMyJsonObj>();
    rtc->AddItem("center", center, 3);
    extensions->SetMember("CESIUM_RTC", CMyJsonValue::Adopting(rtc.release()));
    CMyJsonValue* used = MemberArray(document, "extensionsUsed");
    if (used == nullptr) {
        document.SetMember("extensionsUsed", CMyJsonValue::NewArray());
        used = MemberArray(document, "extensionsUsed");
    }
    for (int i = 0; i < used->ValueArrLength(); ++i) {
        const CMyJsonValue* name = used->ValueArrItem(i);
        if (name && name->IsStr() && std::strcmp(name->ValueStr(), "CESIUM_RTC") == 0) return;
    }
    used->AddValueToArr(new CMyJsonValue("CESIUM_RTC"), -1);
}

}  // namespace

bool MoveRtcCenterIntoModel(B3dmTables& tables, CMyJsonObj& document, std::string& error) {
    if (tables.m_strFeatureTableJson.find("RTC_CENTER") == std::string::npos) return true;
    CMyJsonObj table;
    if (!table.Load(tables.m_strFeatureTableJson.data(), tables.m_strFeatureTableJson.size())) {
        error = kMsgB3dmTableNotJson;
        return false;
    }
    const CMyJsonValue* property = MemberValue(table, "RTC_CENTER");
    if (property == nullptr) return true;
    double center[3];
    if (!ReadRtcCenter(*property, tables.m_featureTableBinary, center, error)) return false;
    if (MemberObject(MemberObject(document, "extensions"), "CESIUM_RTC") != nullptr) {
        error = kMsgRtcTwice;
        return false;
    }
    DeclareCesiumRtc(document, center);
    table.DelItem("RTC_CENTER");
    table.CreateJson(false, tables.m_strFeatureTableJson);
    return true;
}
