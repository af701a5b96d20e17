/*
 * Computes the bounding volumes and content URIs of the tiles that an implicit tile stands for.
 * ReadImplicitVolume takes the root's region or box once, and SubdividedVolume derives a tile's
 * volume from that root and the tile's key alone, so no rounding builds up from level to level.
 * Templates should pass CheckUriTemplate before ExpandUriTemplate fills them in, because the
 * latter reports no errors.
 */
#include <cmath>

#include "json/Lookup.h"
#include "uri/Uri.h"
#include "tileset/ImplicitDetail.h"

namespace {

// Needs exactly `count` finite numbers. On failure the first values may already be overwritten, so
// `values` counts only when this returns true.
bool ReadNumbers(const CMyJsonValue* array, int count, double* values) {
    if (array == nullptr || !array->IsArr() || array->ValueArrLength() != count) return false;
    for (int i = 0; i < count; ++i) {
        const CMyJsonValue* item = array->ValueArrItem(i);
        if (item == nullptr || !item->IsNumber() || !std::isfinite(item->ValueNumber())) return false;
        values[i] = item->ValueNumber();
    }
    return true;
}

// The caller owns the object returned.
CMyJsonObj* VolumeObject(const char* key, const double* values, int count) {
    CMyJsonObj* volume = new CMyJsonObj();
    volume->AddItem(key, values, count);
    return volume;
}

}  // namespace

bool ReadImplicitVolume(const CMyJsonObj& tile, ImplicitVolume& volume, std::string& error) {
    const CMyJsonObj* bounds = MemberObject(tile, "boundingVolume");
    const CMyJsonObj* extensions = MemberObject(bounds, "extensions");
    // Tested before region and box, so a volume that offers one of those beside the S2 extension
    // is refused as well.
    if (extensions != nullptr && extensions->Has("3DTILES_bounding_volume_S2")) {
        error = "the implicit tile has an S2 bounding volume, which viewers of 3D Tiles 1.0 cannot place";
        return false;
    }
    if (ReadNumbers(MemberValue(bounds, "region"), 6, volume.m_values)) {
        volume.m_bRegion = true;
        return true;
    }
    if (ReadNumbers(MemberValue(bounds, "box"), 12, volume.m_values)) {
        volume.m_bRegion = false;
        return true;
    }
    error = MemberValue(bounds, "sphere") != nullptr
                ? "the implicit tile has a bounding sphere, which implicit tiling cannot subdivide"
                : "the implicit tile has no bounding region or box of finite numbers";
    return false;
}

CMyJsonObj* SubdividedVolume(const ImplicitVolume& root, unsigned childCount, const ImplicitKey& key) {
    // An exact power of two: level 3 gives 0.125.
    const double scale = std::ldexp(1.0, -static_cast<int>(key.m_nLevel));
    const double at[3] = {static_cast<double>(key.m_nX), static_cast<double>(key.m_nY), static_cast<double>(key.m_nZ)};
    const unsigned axes = childCount == 8 ? 3 : 2;
    const double* v = root.m_values;
    double out[12];
    if (root.m_bRegion) {
        // West-east and south-north always; heights for octrees only.
        for (int i = 0; i < 6; ++i) out[i] = v[i];
        for (unsigned axis = 0; axis < axes; ++axis) {
            // A region lists west, south, east, north, then the two heights, so the bounds pair up
            // as 0 and 2, 1 and 3, 4 and 5.
            const int low = axis < 2 ? static_cast<int>(axis) : 4;
            const int high = axis < 2 ? low + 2 : 5;
            const double extent = v[high] - v[low];
            // Both bounds are measured from the root's low one. With bounds 0 and 8, level 2 and
            // coordinate 1, the tile spans 8 * 1 * 0.25 = 2 to 8 * 2 * 0.25 = 4.
            out[low] = v[low] + extent * at[axis] * scale;
            out[high] = v[low] + extent * (at[axis] + 1) * scale;
        }
        return VolumeObject("region", out, 6);
    }
    for (int i = 0; i < 12; ++i) out[i] = v[i];
    for (unsigned axis = 0; axis < axes; ++axis) {
        // The child's center moves from the parent's corner along the half axis.
        const double offset = -1.0 + (2.0 * at[axis] + 1.0) * scale;
        for (int c = 0; c < 3; ++c) {
            // The center adds up over the axes, while the half axes are read from `v`, which stays
            // unscaled.
            out[c] += v[3 + 3 * axis + c] * offset;
            out[3 + 3 * axis + c] = v[3 + 3 * axis + c] * scale;
        }
    }
    return VolumeObject("box", out, 12);
}

bool CheckUriTemplate(const std::string& uriTemplate, bool octree, std::string& error) {
    for (size_t at = uriTemplate.find('{'); at != std::string::npos; at = uriTemplate.find('{', at + 1)) {
        const size_t end = uriTemplate.find('}', at);
        const std::string name = end == std::string::npos ? uriTemplate.substr(at) : uriTemplate.substr(at + 1, end - at - 1);
        // `z` is known only for octrees, and a brace that is never closed is an error too. A
        // template without variables passes.
        if (end == std::string::npos || !(name == "level" || name == "x" || name == "y" || (octree && name == "z"))) {
            error = "the template URI \"" + PrintableText(uriTemplate) + "\" names the unknown variable \"" +
                    PrintableText(name) + "\"";
            return false;
        }
    }
    return true;
}

std::string ExpandUriTemplate(const std::string& uriTemplate, const ImplicitKey& key) {
    std::string out;
    out.reserve(uriTemplate.size() + 16);
    for (size_t i = 0; i < uriTemplate.size(); ++i) {
        // A brace without an end is copied as plain text. For level 2 and x = 1, "{level}/{x}"
        // becomes "2/1"; an unknown name would vanish from the result.
        const size_t end = uriTemplate[i] == '{' ? uriTemplate.find('}', i) : std::string::npos;
        if (end == std::string::npos) {
            out += uriTemplate[i];
            continue;
        }
        const std::string name = uriTemplate.substr(i + 1, end - i - 1);
        if (name == "level") out += std::to_string(key.m_nLevel);
        if (name == "x") out += std::to_string(key.m_nX);
        if (name == "y") out += std::to_string(key.m_nY);
        if (name == "z") out += std::to_string(key.m_nZ);
        // Continues at the closing brace, which the loop's own increment then skips.
        i = end;
    }
    return out;
}
