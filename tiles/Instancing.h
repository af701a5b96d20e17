// GPU instancing of a glTF 2.0 model (EXT_mesh_gpu_instancing) turned into the forms of the
// i3dm era: each instanced node's mesh once in an i3dm whose feature table puts every instance
// where the source draws it, and the meshes drawn without instancing in a b3dm beside them
// (the tile writer puts several such tiles into one cmpt). Pure work on the prepared document
// and body.
#ifndef GLTF2TO1_TILES_INSTANCING_H
#define GLTF2TO1_TILES_INSTANCING_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/Model.h"

// The instances of one instanced node in the frame of the tile (z up), as an i3dm's feature
// table holds them.
struct InstanceTable {
    bool m_bInstanced = false;
    uint64_t m_nNode = 0;               // the instanced node of the source document
    std::vector<float> m_positions;     // x, y, z per instance, from m_rtcCenter when set
    std::vector<float> m_normalUp;      // the instance's y axis
    std::vector<float> m_normalRight;   // the instance's x axis
    std::vector<float> m_scales;        // x, y, z per instance
    std::vector<uint32_t> m_batchIds;   // empty without per-instance feature ids
    uint32_t m_nBatchLength = 0;
    // The instances' property table as the i3dm's batch table (empty without one).
    std::string m_strBatchTableJson;
    std::vector<unsigned char> m_batchTableBinary;
    // RTC_CENTER: the model's CESIUM_RTC centre, else the middle of instances placed so far
    // from the origin that 32-bit positions would move them.
    bool m_bRtcCenter = false;
    double m_rtcCenter[3] = {0, 0, 0};
};

// Each instanced node becomes an inner tile converted on its own: more in one model are refused.
inline constexpr size_t kMaxInstancedNodes = 1024;

// How a model with GPU instancing is drawn: one table per instanced node that the default
// scene draws, in node order, and whether that scene also draws meshes without instancing.
struct InstancingParts {
    std::vector<InstanceTable> m_instanced;
    bool m_bUninstanced = false;
};

// Reads the instancing of `model` without changing it; a model without it gives no tables.
// Each instanced node's global transform (its own and its parents') must be a rotation, a
// uniform scale and a translation. Each instance (TRANSLATION, ROTATION, SCALE as floats or,
// as quantized models write them, as normalized or plain integers) is folded with that
// transform and turned from the model's y-up frame into the tile's z-up frame, which i3dm
// viewers apply to the model before the instance.
// The batch ids: with EXT_instance_features on the node, its feature id set labelled
// `featureIdSet` (chosen as for primitives): the instancing attribute _FEATURE_ID_n its
// `attribute` names, or implicit ids (offset + instance / repeat, repeat 1 when absent);
// BATCH_LENGTH is its featureCount and the property table it names (of the model's
// EXT_structural_metadata) becomes the batch table, built as a b3dm's is. Without the
// extension, _FEATURE_ID_0 of the instancing, BATCH_LENGTH one past its largest id.
// False with an English `error` for uneven placements, counts that differ or leave their
// accessors, accessors of types the extension does not allow, rotations of no length, more
// than kMaxInstancedNodes instanced nodes, feature ids at or beyond featureCount, a missing
// feature id attribute or property table, and property tables the batch table builder
// refuses.
bool ReadGpuInstancing(const Gltf2Model& model, const std::string& featureIdSet, InstancingParts& parts,
                       std::string& error);

// More instances are refused where each becomes a node of its own (ExpandGpuInstancing).
inline constexpr uint64_t kMaxExpandedInstances = 100000;

// Draws every instance of every node with GPU instancing as a node of its own, for outputs
// that hold no instances (the model of a b3dm input, a binary glTF 1.0): the instanced node
// keeps its placement, name and children but no longer draws its mesh; a new child per
// instance draws that same mesh (shared, not copied) with the instance's translation,
// rotation and scale, read as ReadGpuInstancing reads them. Vertex batch ids and the tile's
// batch table thus stay valid. Per-instance feature ids have no place there: they leave with a
// warning into `warnings`, as do both extensions. False with an English `error` for
// instances ReadGpuInstancing refuses, skinned instanced nodes, and more than
// kMaxExpandedInstances instances in all.
bool ExpandGpuInstancing(Gltf2Model& model, std::vector<std::string>& warnings, std::string& error);

// A copy of `document` that draws only the mesh of `table`'s node, once, at the origin, as the
// scene's only root, without instancing and without a CESIUM_RTC centre (the i3dm holds it).
std::unique_ptr<CMyJsonObj> InstancedPartDocument(const CMyJsonObj& document, const InstanceTable& table);

// Removes the _BATCHID attribute from every primitive of the glTF 2.0 `part` of an instanced
// node: an i3dm's batch ids are per instance, and its viewers declare the per-instance one
// under the name a vertex one would take, so that a model with both draws nothing. True when
// one was removed.
bool RemoveVertexBatchIds(CMyJsonObj& part);

// A copy of `document` whose instanced nodes keep their placement and children but draw no
// mesh: the meshes drawn without instancing.
std::unique_ptr<CMyJsonObj> UninstancedPartDocument(const CMyJsonObj& document, const InstancingParts& parts);

// Removes from the glTF 1.0 `document` of one part what its scenes do not draw: nodes no scene
// reaches, meshes no node left names, accessors no mesh left reads and buffer views that only
// those accessors read (views of shaders and images stay), so that laying the body out again
// keeps only the part's own bytes.
void RemoveUndrawnObjects(CMyJsonObj& document);

// The i3dm of `instances` around the binary glTF `glb` (a multiple of 8 bytes): the 32-byte
// header (gltfFormat 1), the feature table (INSTANCES_LENGTH, RTC_CENTER when set, POSITION,
// NORMAL_UP, NORMAL_RIGHT, SCALE_NON_UNIFORM, BATCH_ID and BATCH_LENGTH when there are batch
// ids) and the instances' batch table, each section padded to 8. False with `error` above 4 GiB.
bool WriteI3dm(const InstanceTable& instances, const unsigned char* glb, uint64_t glbLength,
               std::vector<unsigned char>& out, std::string& error);

#endif
