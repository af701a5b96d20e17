// What the parts of the feature metadata hand each other; not for use outside tiles/.
#ifndef GLTF2TO1_TILES_FEATUREMETADATADETAIL_H
#define GLTF2TO1_TILES_FEATUREMETADATADETAIL_H

#include <cstdint>
#include <string>

#include "json/MyJson.h"
#include "tiles/FeatureMetadata.h"

struct MetadataBytes {
    const unsigned char* m_p = nullptr;
    uint64_t m_n = 0;
};

// A whole non-negative number up to 2^53; false when absent or anything else.
bool WholeMember(const CMyJsonObj* object, const char* key, uint64_t& value);

// Entry `index` of the array `key` of `object` when it is an object; null otherwise.
CMyJsonObj* ArrayEntry(const CMyJsonObj& object, const char* key, uint64_t index);

// The bytes of the glTF 2.0 buffer view `index` in the merged body. False with `error` for a
// missing or malformed view and one that leaves the body.
bool ViewBytes(const CMyJsonObj& document, const MetadataBytes& body, uint64_t index, MetadataBytes& out,
               std::string& error);

// The feature id set of a primitive or an instanced node that gives the batch ids.
struct FeatureIdChoice {
    const CMyJsonObj* m_pSet = nullptr;
    int64_t m_nPropertyTable = -1;  // none
    uint64_t m_nFeatureCount = 0;
};

// The set of the array `sets` labelled `label` (the first when `label` is empty or no set has
// it), with its featureCount and property table. False with `error` for no set, a featureCount
// outside 1 to 4294967295, and a null feature id below featureCount, which batch ids cannot
// tell from a feature.
bool ChooseFeatureIds(const CMyJsonValue* sets, const std::string& label, FeatureIdChoice& choice, std::string& error);

// The rows of property table `tableIndex` of the EXT_structural_metadata object `metadata`
// (`rows` of them: the feature count) as the batch table of `tables`, JSON and binary.
// False with `error` for a table without its class, fewer rows than features, unknown types,
// and values or offsets that leave their buffer views or decrease.
bool PropertyTableToBatchTable(const CMyJsonObj& document, const MetadataBytes& body, const CMyJsonObj& metadata,
                               uint64_t tableIndex, uint64_t rows, FeatureTables& tables, std::string& error);

#endif
