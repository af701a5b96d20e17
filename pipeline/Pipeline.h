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

// The conversion a tile container takes: ConvertDocument with the renaming under `prefix`,
// and, with `declareBatchIds` (b3dm output), AddBatchIdSemantic before the body is rebuilt,
// so that changed shader texts are laid into the same new body. Results as ConvertDocument.
bool ConvertTileDocument(CMyJsonObj& document, const BinaryBody& source, const CString& prefix, bool declareBatchIds,
                         RebuiltBody& rebuilt, CKLString& message);

// What a tile's conversion may do beyond the fixed road of the legacy entry points.
struct TileSettings {
    bool m_bLitShading = false;  // built-in techniques with Lambert lighting and culling
};

// ConvertTileDocument with `settings`, and the steps only tiles take: refusal of a required
// extension no step converts; texture sources, WebP images decoded into PNG and texture
// transforms baked (before the materials); vertex colours in the built-in techniques;
// cameras; skins and animations removed (a line in `warnings` then); and, last, everything
// of glTF 2.0 left over removed (RemoveGltf2Leftovers).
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
