#include "pipeline/Pipeline.h"

#include <memory>

#include "draco/Draco.h"
#include "indices/Indices.h"
#include "materials/Materials.h"
#include "restructure/Restructure.h"

namespace {

// Steps 1 to 13, shared by both drivers: the restructuring and the techniques that come with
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

}  // namespace

void FreeAppendedDataList(AppendedDataList& list) { list.Clear(); }

bool ConvertDocument(CMyJsonObj& document, CKLString& message, void*& body, unsigned int& bodyLength) {
    const BinaryBody source{static_cast<const unsigned char*>(body), bodyLength};
    if (!RestructureDocument(document, message, &source)) return false;
    // The list's destructor releases its records on every exit below.
    AppendedDataList list;
    if (!ConvertPbrMaterials(document, list, message)) return false;
    if (!DecodeDraco(document, source, list, message)) return false;
    if (!UpdateTriIndexFrom32To16(document, source, list, message)) return false;
    ConvertNodesAndScenes(document);
    const void* const sourceBody = body;
    if (list.Count() > 0 && !RebuildBinaryBody(document, body, bodyLength, list, message)) return false;
    // A rebuilt body stays this driver's until it returns: a step below that throws (out of
    // memory) must not leave it to nobody.
    std::unique_ptr<unsigned char[]> rebuilt(body != sourceBody ? static_cast<unsigned char*>(body) : nullptr);
    // After the rebuild, which lays appended blocks tightly packed and drops their strides.
    CopyByteStrideToAccessors(document);
    FreeAppendedDataList(list);
    rebuilt.release();
    return true;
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
