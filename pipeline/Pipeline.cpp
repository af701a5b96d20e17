#include "pipeline/Pipeline.h"

#include "batchids/BatchIds.h"
#include "draco/Draco.h"
#include "geometry/Geometry.h"
#include "indices/Indices.h"
#include "materials/Materials.h"
#include "messages/TileMessages.h"
#include "rename/Rename.h"
#include "restructure/Restructure.h"
#include "textures/Textures.h"

namespace {

// The body the steps read: the caller's, or the one made when compressed views were decoded.
struct WorkingBody {
    BinaryBody m_view;
    RebuiltBody m_decoded;
};

// Valid glTF 2.0 that the fixed steps of the legacy entry points refuse; the tile driver
// accepts it when asked (compressed views, a primitive without material, Draco VEC4).
struct AcceptedInput {
    bool m_bCompressedViews = false;
    bool m_bValidGltf2 = false;
};

// Decoded views are laid into a body of their own before any step reads an accessor, so
// every later step finds them where their views say, like the views of the caller's body.
bool DecodeCompressedViews(CMyJsonObj& document, WorkingBody& body, CKLString& message) {
    AppendedDataList list;
    if (!DecodeMeshoptViews(document, body.m_view, list, message)) return false;
    if (list.Count() == 0) return true;
    RebuiltBody decoded;
    if (!RebuildBinaryBody(document, body.m_view, list, decoded, message)) return false;
    body.m_decoded = std::move(decoded);
    body.m_view = body.m_decoded.View();
    return true;
}

// Steps 1 to 13, shared by every driver: the restructuring and the techniques that come with
// the source. `body` is null for the JSON-only driver, which reads no bytes.
bool RestructureDocument(CMyJsonObj& document, CKLString& message, WorkingBody* body, const AcceptedInput& accepted) {
    ConvertAsset(document);
    ConvertExtensionLists(document);
    if (!ArrayToDictionary(document, "accessors", kAccessorReferenceKeys, message)) return false;
    if (!ArrayToDictionary(document, "bufferViews", nullptr, message)) return false;
    if (!ConvertBuffers(document, message)) return false;
    AddDefaultByteOffsets(document);
    if (body && accepted.m_bCompressedViews && !DecodeCompressedViews(document, *body, message)) return false;
    // Every later read of the body goes through a buffer view: refuse views past its end once.
    if (body && !CheckBufferViewBounds(document, body->m_view, message)) return false;
    if (!ArrayToDictionary(document, "meshes", nullptr, message)) return false;
    if (accepted.m_bValidGltf2) AddDefaultMaterial(document);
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
bool ConvertGeometry(CMyJsonObj& document, const BinaryBody& source, AppendedDataList& list, CKLString& message,
                     const AcceptedInput& accepted) {
    if (!DensifySparseAccessors(document, source, list, message)) return false;
    if (!BakeMorphTargets(document, source, list, message)) return false;
    if (!ConvertPbrMaterials(document, list, message)) return false;
    if (!DecodeDraco(document, source, list, message, nullptr, accepted.m_bValidGltf2)) return false;
    if (!UpdateTriIndexFrom32To16(document, source, list, message)) return false;
    // Last of the readers: Draco's and the index step's blocks are made floats too, and each
    // integer block goes as soon as its floats are made, so a quantized model never holds its
    // attributes twice over.
    if (!DequantizeAttributes(document, source, list, message)) return false;
    ConvertNodesAndScenes(document);
    return true;
}

// A body decoded on the way moves into `laid`: the pieces of old views point into it, and
// when nothing else was appended it is the body itself.
void KeepDecodedBody(WorkingBody& body, LaidOutBody& laid) {
    if (body.m_decoded.IsEmpty()) return;
    if (!laid.m_bLaid) {
        laid.m_nLength = body.m_decoded.m_nLength;
        laid.m_pieces.push_back(BodyPiece{body.m_decoded.m_pData.get(), laid.m_nLength, 0});
        laid.m_bLaid = true;
    }
    laid.m_blocks.push_back(std::move(body.m_decoded.m_pData));
    body.m_decoded.m_nLength = 0;
}

// The last steps of the drivers with a body: the new body's layout when anything was
// appended, then the strides, which the layout drops from appended views and glTF 1.0 keeps
// on accessors.
bool LayBody(CMyJsonObj& document, WorkingBody& body, AppendedDataList& list, LaidOutBody& laid, CKLString& message) {
    LaidOutBody result;
    if (list.Count() > 0 && !LayOutBinaryBody(document, body.m_view, list, result, message)) return false;
    KeepDecodedBody(body, result);
    CopyByteStrideToAccessors(document);
    FreeAppendedDataList(list);
    laid = std::move(result);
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
    const AcceptedInput fixed;
    WorkingBody body{source, {}};
    if (!RestructureDocument(document, message, &body, fixed)) return false;
    // The list's destructor releases its records on every exit below.
    AppendedDataList list;
    if (!ConvertGeometry(document, body.m_view, list, message, fixed)) return false;
    LaidOutBody laid;
    if (!LayBody(document, body, list, laid, message)) return false;
    AssembleBody(laid, rebuilt);
    return true;
}

bool ConvertDocumentJsonOnly(CMyJsonObj& document, CKLString& message) {
    if (!RestructureDocument(document, message, nullptr, AcceptedInput())) return false;
    AppendedDataList list;
    if (!ConvertPbrMaterials(document, list, message)) return false;
    ConvertNodesAndScenes(document);
    CopyByteStrideToAccessors(document);
    FreeAppendedDataList(list);
    return true;
}

bool ConvertTileDocument(CMyJsonObj& document, const BinaryBody& source, const CString& prefix, bool declareBatchIds,
                         const TileSettings& settings, LaidOutBody& laid, CKLString& message,
                         std::vector<std::string>& warnings) {
    if (!RefuseUnconvertibleExtensions(document, message)) return false;
    AcceptedInput accepted;
    accepted.m_bCompressedViews = true;
    accepted.m_bValidGltf2 = settings.m_bAcceptValidGltf2;
    WorkingBody body{source, {}};
    if (!RestructureDocument(document, message, &body, accepted)) return false;
    AppendedDataList list;
    if (!ChooseTextureSources(document, message)) return false;
    RemoveUnusedImages(document);
    if (!DecodeWebpImages(document, body.m_view, list, message)) return false;
    if (!DensifySparseAccessors(document, body.m_view, list, message)) return false;
    if (!BakeMorphTargets(document, body.m_view, list, message)) return false;
    // The texture coordinates are decoded from Draco, then placed while the materials still
    // say how, before the index step gathers them.
    if (!DecodeDraco(document, body.m_view, list, message, nullptr, accepted.m_bValidGltf2)) return false;
    if (!BakeTextureTransforms(document, body.m_view, list, message)) return false;
    ShadingOptions shading;
    shading.m_bVertexColors = true;
    shading.m_bLit = settings.m_bLitShading;
    if (!ConvertPbrMaterials(document, list, message, shading)) return false;
    if (!UpdateTriIndexFrom32To16(document, body.m_view, list, message)) return false;
    // Last of the readers, as in ConvertGeometry.
    if (!DequantizeAttributes(document, body.m_view, list, message)) return false;
    ConvertNodesAndScenes(document);
    ConvertCameras(document);
    if (RemoveSkinsAndAnimations(document)) warnings.emplace_back(kMsgSkinsAndAnimationsRemoved);
    // Renaming touches no buffer view, so it may run before the layout; the batch-id step
    // names its material twins after the renamed materials.
    CString renameNote;
    RenameEntries(prefix, document, renameNote);
    if (declareBatchIds) SnapQuantisedBatchIds(document, body.m_view, list);
    if (declareBatchIds && !AddBatchIdSemantic(document, body.m_view, list, message)) return false;
    if (!LayBody(document, body, list, laid, message)) return false;
    AddBufferViewTargets(document);
    RemoveGltf2Leftovers(document);
    ListUsedExtensions(document);
    return true;
}

bool ConvertTileDocument(CMyJsonObj& document, const BinaryBody& source, const CString& prefix, bool declareBatchIds,
                         const TileSettings& settings, RebuiltBody& rebuilt, CKLString& message,
                         std::vector<std::string>& warnings) {
    LaidOutBody laid;
    if (!ConvertTileDocument(document, source, prefix, declareBatchIds, settings, laid, message, warnings))
        return false;
    AssembleBody(laid, rebuilt);
    return true;
}
