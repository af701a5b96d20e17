// GPU instancing of a glTF 2.0 model (EXT_mesh_gpu_instancing) turned into an i3dm: the model
// once, without the instanced node's placement, and one feature-table entry per instance
// that puts it where the source draws it. Pure work on the prepared document and body.
#ifndef GLTF2TO1_TILES_INSTANCING_H
#define GLTF2TO1_TILES_INSTANCING_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/Model.h"

// The instances in the frame of the tile (z up), as an i3dm's feature table holds them.
struct InstanceTable {
    bool m_bInstanced = false;
    std::vector<float> m_positions;     // x, y, z per instance
    std::vector<float> m_normalUp;      // the instance's y axis
    std::vector<float> m_normalRight;   // the instance's x axis
    std::vector<float> m_scales;        // x, y, z per instance
    std::vector<uint32_t> m_batchIds;   // empty without per-instance feature ids
    uint32_t m_nBatchLength = 0;
};

// Reads and removes the instancing of `model`. A model without EXT_mesh_gpu_instancing is left
// alone (m_bInstanced false). Handled: one node with the extension, which is the only node
// with a mesh; its global transform (its own and its parents') a rotation, a uniform scale and
// a translation. Each instance (TRANSLATION, ROTATION as float or normalized quaternion, SCALE,
// _FEATURE_ID_0 as BATCH_ID) is folded with that transform and turned from the model's y-up
// frame into the tile's z-up frame, which i3dm viewers apply to the model before the
// instance; the node loses its placement and becomes the scene's only root. False with an
// English `error` for other layouts, counts that differ or leave their accessors, and
// accessors of types the extension does not allow.
bool ExtractGpuInstancing(Gltf2Model& model, InstanceTable& instances, std::string& error);

// The i3dm of `instances` around the binary glTF `glb` (a multiple of 8 bytes): the 32-byte
// header (gltfFormat 1), the feature table (INSTANCES_LENGTH, POSITION, NORMAL_UP,
// NORMAL_RIGHT, SCALE_NON_UNIFORM, BATCH_ID and BATCH_LENGTH when there are batch ids), each
// section padded to 8. False with `error` above 4 GiB.
bool WriteI3dm(const InstanceTable& instances, const unsigned char* glb, uint64_t glbLength,
               std::vector<unsigned char>& out, std::string& error);

#endif
