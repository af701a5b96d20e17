/*
 * Gathers the accessor ids that mesh primitives name under "_BATCHID", then reads each accessor's
 * values and rounds them when NeedsSnapping finds them near their integers but not all on them.
 * The rounded values go out through WriteFloatAccessor with `list`; an accessor that fails a test
 * is skipped and the loop moves on.
 */
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "batchids/BatchIds.h"
#include "geometry/Geometry.h"
#include "json/Lookup.h"

namespace {

constexpr double kBatchIdTolerance = 0.01;

// True when some value is off its integer and every one lies within the tolerance of it.
bool NeedsSnapping(const std::vector<float>& values) {
    bool off = false;
    for (float value : values) {
        const double nearest = std::round(static_cast<double>(value));
        // 2.000489 is 0.000489 from 2 and passes; 2.3 ends the scan. NaN needs its own test, since
        // its comparison with the tolerance is false.
        if (!std::isfinite(value) || std::fabs(value - nearest) > kBatchIdTolerance) return false;
        off = off || nearest != value;
    }
    return off;
}

}  // namespace

void SnapQuantisedBatchIds(CMyJsonObj& gltf1, const BinaryBody& body, AppendedDataList& list) {
    // A set, so that an accessor shared by several primitives is handled once.
    std::set<std::string> accessorIds;
    const CMyJsonObj* meshes = MemberObject(gltf1, "meshes");
    for (int m = 0; meshes && m < meshes->ValueCount(); ++m) {
        const CMyJsonValue* primitives = MemberArray(meshes->ItemObj(m), "primitives");
        for (int p = 0; primitives && p < primitives->ValueArrLength(); ++p) {
            std::string id;
            if (MemberText(MemberObject(ObjectOf(primitives->ValueArrItem(p)), "attributes"), "_BATCHID", id)) {
                accessorIds.insert(id);
            }
        }
    }
    std::vector<float> values;
    for (const std::string& id : accessorIds) {
        CMyJsonObj* accessor = FindAccessor(gltf1, id.c_str());
        int32_t componentType = 0;
        int components = 0;
        if (!accessor || !MemberInt(accessor, "componentType", componentType) || componentType != 5126 ||
            !ReadAccessorFloats(gltf1, body, list, id.c_str(), values, components) || components != 1 ||
            !NeedsSnapping(values)) {
            continue;
        }
        for (float& value : values) value = static_cast<float>(std::round(static_cast<double>(value)));
        WriteFloatAccessor(gltf1, list, *accessor, values, components);
    }
}
