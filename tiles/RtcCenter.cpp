#include "tiles/Tiles.h"

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "json/Lookup.h"
#include "uri/Uri.h"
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

// The numbers of the array member `key` of `node` into `values` when it holds `count` finite
// numbers; `values` keeps its defaults when the member is absent. False for anything else.
bool ReadNumbers(const CMyJsonObj& node, const char* key, double* values, int count) {
    const CMyJsonValue* member = MemberValue(node, key);
    if (member == nullptr) return true;
    if (!member->IsArr() || member->ValueArrLength() != count) return false;
    for (int i = 0; i < count; ++i) {
        const CMyJsonValue* item = member->ValueArrItem(i);
        values[i] = item && item->IsNumber() ? item->ValueNumber() : NAN;
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

// The node placed `offset` further, in its parent's axes: the offset is added to its matrix's
// translation, or else to its translation.
bool TranslateNode(CMyJsonObj& node, const char* id, const double offset[3], std::string& error) {
    const bool hasMatrix = node.Has("matrix");
    double values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double* translation = hasMatrix ? values + 12 : values;
    if (!hasMatrix) values[0] = values[1] = values[2] = 0;
    if (!ReadNumbers(node, hasMatrix ? "matrix" : "translation", values, hasMatrix ? 16 : 3)) {
        error = TileMessage(kMsgRtcRootUnplaceable, PrintableText(id).c_str());
        return false;
    }
    for (int i = 0; i < 3; ++i) translation[i] += offset[i];
    node.AddItem(hasMatrix ? "matrix" : "translation", values, hasMatrix ? 16 : 3);
    return true;
}

// `center` (3D Tiles axes, z up) added to the placement of every root node of every scene of
// the glTF 1.0 `document`, each root once. glTF is y up and the viewers turn it z up before the
// tile's transform applies, so the roots move by (x, z, -y).
bool TranslateSceneRoots(CMyJsonObj& document, const double center[3], std::string& error) {
    const double offset[3] = {center[0], center[2], -center[1]};
    const CMyJsonObj* scenes = MemberObject(document, "scenes");
    std::set<std::string> moved;
    for (int s = 0; scenes != nullptr && s < scenes->ValueCount(); ++s) {
        const CMyJsonValue* roots = MemberArray(scenes->ItemObj(s), "nodes");
        for (int r = 0; roots != nullptr && r < roots->ValueArrLength(); ++r) {
            const CMyJsonValue* id = roots->ValueArrItem(r);
            if (id == nullptr || !id->IsStr()) continue;
            const std::string name(id->ValueStr(), id->ValueStrLength());
            CMyJsonObj* node = EntryOf(document, "nodes", name.c_str());
            if (node == nullptr || !moved.insert(name).second) continue;
            if (!TranslateNode(*node, name.c_str(), offset, error)) return false;
        }
    }
    return true;
}

}  // namespace

bool MoveRtcCenterIntoModel(B3dmTables& tables, CMyJsonObj& document, std::string& error) {
    double center[3] = {0, 0, 0};
    CMyJsonObj table;
    bool inTable = false;
    if (tables.m_strFeatureTableJson.find("RTC_CENTER") != std::string::npos) {
        if (!table.Load(tables.m_strFeatureTableJson.data(), tables.m_strFeatureTableJson.size())) {
            error = kMsgB3dmTableNotJson;
            return false;
        }
        const CMyJsonValue* property = MemberValue(table, "RTC_CENTER");
        inTable = property != nullptr;
        if (inTable && !ReadRtcCenter(*property, tables.m_featureTableBinary, center, error)) return false;
    }
    CMyJsonObj* extensions = MemberObject(document, "extensions");
    const CMyJsonObj* own = MemberObject(extensions, "CESIUM_RTC");
    if (own != nullptr) {
        double added[3] = {0, 0, 0};
        if (!ReadNumbers(*own, "center", added, 3)) {
            error = kMsgRtcGltfCenter;
            return false;
        }
        for (int i = 0; i < 3; ++i) center[i] += added[i];
    }
    if (!inTable && own == nullptr) return true;
    if (!TranslateSceneRoots(document, center, error)) return false;
    if (own != nullptr) extensions->DelItem("CESIUM_RTC");
    if (inTable) {
        table.DelItem("RTC_CENTER");
        table.CreateJson(false, tables.m_strFeatureTableJson);
    }
    return true;
}
