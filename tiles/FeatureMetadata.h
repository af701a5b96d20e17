// Feature ids and property tables of a glTF 2.0 model turned into what a b3dm carries: a
// _BATCHID attribute per primitive, BATCH_LENGTH and a batch table, so that viewers of the
// glTF 1.0 era pick features and style them by property. Works on the prepared glTF 2.0
// document and body, before the conversion; the extensions leave the document.
#ifndef GLTF2TO1_TILES_FEATUREMETADATA_H
#define GLTF2TO1_TILES_FEATUREMETADATA_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/Model.h"

struct FeatureTables {
    bool m_bHasFeatures = false;     // some primitive had feature ids
    uint32_t m_nBatchLength = 0;     // the feature count
    std::string m_strBatchTableJson; // empty without a property table
    std::vector<unsigned char> m_batchTableBinary;
    std::vector<std::string> m_warnings;  // what has no b3dm form and was removed
};

// Reads and removes the feature metadata of `model`:
// - each primitive's EXT_mesh_features: its feature id set labelled `featureIdSet` (the
//   first when empty or when no set has that label) becomes the primitive's _BATCHID
//   attribute: the set's vertex attribute (_FEATURE_ID_n) itself, or, for implicit ids, a new
//   float accessor (offset + vertex / repeat) behind the body. A set on a texture is
//   removed with a warning;
// - the property table that set names becomes the batch table: strings, booleans, enums
//   (by name), 64-bit numbers, matrices, arrays and values with offset, scale or
//   normalization as JSON; other numeric scalars and vectors in the binary body
//   ({"byteOffset","componentType","type"}), each at a multiple of 8;
// - property textures and property attributes are removed with a warning naming them;
// - EXT_mesh_features and EXT_structural_metadata leave the document and its extension
//   lists.
// BATCH_LENGTH is the largest featureCount of the sets used. A model without either
// extension is left alone (m_bHasFeatures false). False with an English `error` when a feature
// id reaches featureCount (the null feature id included), an accessor or buffer view leaves
// the body, primitives name different property tables, the table holds fewer rows than
// features, or its offsets (array or string) lie: decrease, or leave their values.
bool ExtractFeatureMetadata(Gltf2Model& model, const std::string& featureIdSet, FeatureTables& tables,
                            std::string& error);

#endif
