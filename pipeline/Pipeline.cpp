#include "pipeline/Pipeline.h"

#include "batchids/BatchIds.h"
#include "draco/Draco.h"
#include "indices/Indices.h"
#include "materials/Materials.h"
#include "messages/TileMessages.h"
#include "rename/Rename.h"
#include "restructure/Restructure.h"
#include "textures/Textures.h"

namespace {

// Steps 1 to 13, shared by every driver: the restructuring and the techniques that come with
// the source. `body` is null for the JSON-only driver, which reads no bytes.
bool RestructureDocument(CMyJsonObj& document, CKLString& message, const BinaryBody* body) {
    ConvertAsset(document);
    ConvertExtensionLists(document);
    if (!ArrayToDictionary(document, "accessors", kAccessorReferenceKeys, message)) return false;
    if (!ArrayToDictionary(document, "bufferViews", nullptr, message)) return false;
    if (!ConvertBuffers(document, message)) return false;
    AddDefaultByteOffsets(document);
    // Every later read of the body goes through a buffer view: refuse views past its end once.
    if (body && !CheckBufferViewBounds(document, *body, message)) return false;
    if (!ArrayToDictionary(document, "meshes", nullptr, message)) return false;
    if (!ConvertMeshes(document, message)) return false;
    if (!ArrayToDictionary(document, "materials", nullptr, message)) return false;
    // Images, samplers and textures are optional: a failure leaves that member as it was.
    ConvertImages(document, message);
    ArrayToDictionary(document, "samplers", nullptr, message);
    ArrayToDictionary(document, "textures", kTextureReferenceKeys, message);
    AddDefaultSamplers(document);
    if (!ConvertTechniquesExtension(document, message)) return false;
    if (!ConvertTechniqueMaterials(document, message)) return false;
    return true;
}

// The steps that read and append bytes, shared by the drivers with a body.
bool ConvertGeometry(CMyJsonObj& document, const BinaryBody& source, AppendedDataList& list, CKLString& message) {
    if (!ConvertPbrMaterials(document, list, message)) return false;
    if (!DecodeDraco(document, source, list, message)) return false;
    if (!UpdateTriIndexFrom32To16(document, source, list, message)) return false;
    ConvertNodesAndScenes(document);
    return true;
}

// The last steps of the drivers with a body: the new body when anything was appended, then
// the strides, which the rebuild drops from appended views and glTF 1.0 keeps on accessors.
bool LayBody(CMyJsonObj& document, const BinaryBody& source, AppendedDataList& list, RebuiltBody& rebuilt,
             CKLString& message) {
    RebuiltBody laid;
    if (list.Count() > 0 && !RebuildBinaryBody(document, source, list, laid, message)) return false;
    CopyByteStrideToAccessors(document);
    FreeAppendedDataList(list);
    rebuilt = std::move(laid);
    return true;
}

}  // namespace

void FreeAppendedDataList(AppendedDataList& list) { list.Clear(); }

void RenameEntries(const CString& prefix, CMyJsonObj& document, CString& note) {
    RenameImages(prefix, document, note);
    RenameTextures(prefix, document, note);
    RenameMaterials(prefix, document, note);
}

bool ConvertDocument(CMyJsonObj& document, const BinaryBody& source, RebuiltBody& rebuilt, CKLString& message) {
    if (!RestructureDocument(document, message, &source)) return false;
    // The list's destructor releases its records on every exit below.
    AppendedDataList list;
    if (!ConvertGeometry(document, source, list, message)) return false;
    return LayBody(document, source, list, rebuilt, message);
}

bool ConvertDocumentJsonOnly(CMyJsonObj& document, CKLString& message) {
    if (!RestructureDocument(document, message, nullptr)) return false;
    AppendedDataList list;
    if (!ConvertPbrMaterials(document, list, message)) return false;
    ConvertNodesAndScenes(document);
    CopyByteStrideToAccessors(document);
    FreeAppendedDataList(list);
    return true;
}

bool ConvertTileDocument(CMyJsonObj& document, const BinaryBody& source, const CString& prefix, bool declareBatchIds,
                         RebuiltBody& rebuilt, CKLString& message) {
    std::vector<std::string> warnings;
    return ConvertTileDocument(document, source, prefix, declareBatchIds, TileSettings(), rebuilt, message, warnings);
}

bool ConvertTileDocument(CMyJsonObj& document, const BinaryBody& source, const CString& prefix, bool declareBatchIds,
                         const TileSettings& settings, RebuiltBody& rebuilt, CKLString& message,
                         std::vector<std::string>& warnings) {
    if (!RefuseUnconvertibleExtensions(document, message)) return false;
    if (!RestructureDocument(document, message, &source)) return false;
    AppendedDataList list;
    if (!ChooseTextureSources(document, message)) return false;
    RemoveUnusedImages(document);
    if (!DecodeWebpImages(document, source, list, message)) return false;
    // The geometry steps in the order the texture coordinates need: decoded from Draco, then
    // placed while the materials still say how, before the index step gathers them.
    ShadingOptions shading;
    shading.m_bVertexColors = true;
    shading.m_bLit = settings.m_bLitShading;
    if (!DecodeDraco(document, source, list, message)) return false;
    if (!BakeTextureTransforms(document, source, list, message)) return false;
    if (!ConvertPbrMaterials(document, list, message, shading)) return false;
    if (!UpdateTriIndexFrom32To16(document, source, list, message)) return false;
    ConvertNodesAndScenes(document);
    ConvertCameras(document);
    if (RemoveSkinsAndAnimations(document)) warnings.emplace_back(kMsgSkinsAndAnimationsRemoved);
    // Renaming touches no buffer view, so it may run before the rebuild; the batch-id step
    // names its material twins after the renamed materials.
    CString renameNote;
    RenameEntries(prefix, document, renameNote);
    if (declareBatchIds && !AddBatchIdSemantic(document, source, list, message)) return false;
    if (!LayBody(document, source, list, rebuilt, message)) return false;
    RemoveGltf2Leftovers(document);
    ListUsedExtensions(document);
    return true;
}
