// The conversion drivers: the fixed order in which the steps run over one document.
#ifndef GLTF2TO1_PIPELINE_PIPELINE_H
#define GLTF2TO1_PIPELINE_PIPELINE_H

#include <string>
#include <vector>

#include "binary/Binary.h"
#include "gltf2to1/platform/CString.h"
#include "json/KLString.h"
#include "json/MyJson.h"

// Converts the document together with its binary body `source`. On success, when any step
// appended bytes, `rebuilt` owns the new body (the old one is left alone); otherwise it stays
// empty and the body is still `source`. On false `message` holds the failing step's message
// and the document is partly converted (the caller discards it); `rebuilt` stays empty.
bool ConvertDocument(CMyJsonObj& document, const BinaryBody& source, RebuiltBody& rebuilt, CKLString& message);

// Converts the document alone: no Draco decoding, no index narrowing, no body rebuild. The
// shader blocks of the built-in techniques are released; their buffer views stay.
bool ConvertDocumentJsonOnly(CMyJsonObj& document, CKLString& message);

// What a tile's conversion may do beyond the fixed road of the legacy entry points.
struct TileSettings {
    bool m_bLitShading = false;  // built-in techniques with Lambert lighting and culling
    // Accept valid glTF 2.0 that the legacy drivers refuse: a primitive without material gets
    // the default material (AddDefaultMaterial), Draco VEC4 attributes are decoded.
    bool m_bAcceptValidGltf2 = true;
};

// The conversion a tile container takes: ConvertDocument's steps with, in this order:
// refusal of a required extension no step converts; compressed views decoded first of all
// (DecodeMeshoptViews); texture sources chosen, WebP images decoded into PNG, sparse accessors
// made dense, morph targets baked, texture transforms baked after the Draco decoding and
// before the materials; vertex colours in the built-in techniques (lit with
// `settings.m_bLitShading`); integer attributes made floats after the index step; cameras;
// skins and animations removed (a line in `warnings` then); the renaming under `prefix`; with
// `declareBatchIds` (b3dm output) SnapQuantisedBatchIds and AddBatchIdSemantic before the body
// is laid out, so that changed shader texts are laid into the same new body; and, last,
// everything of glTF 2.0 left over removed (RemoveGltf2Leftovers) and the extension lists
// made what the output uses. The new body is left in pieces (LayOutBinaryBody) for a caller
// that writes them from where they lie; `laid` stays not laid when the body is still
// `source`. The pieces of old views point into `source` (or into a decoded body `laid` owns),
// so `source` must outlive them. Results otherwise as ConvertDocument.
bool ConvertTileDocument(CMyJsonObj& document, const BinaryBody& source, const CString& prefix, bool declareBatchIds,
                         const TileSettings& settings, LaidOutBody& laid, CKLString& message,
                         std::vector<std::string>& warnings);
// The same with the body joined into one block.
bool ConvertTileDocument(CMyJsonObj& document, const BinaryBody& source, const CString& prefix, bool declareBatchIds,
                         const TileSettings& settings, RebuiltBody& rebuilt, CKLString& message,
                         std::vector<std::string>& warnings);

// Renames images, textures and materials under `prefix`. The results are not examined on
// purpose: a model without images or textures still converts, and the last step that found
// its dictionary missing leaves its message in `note`.
void RenameEntries(const CString& prefix, CMyJsonObj& document, CString& note);

// Releases every record of the list and leaves it empty.
void FreeAppendedDataList(AppendedDataList& list);

#endif
