// The conversion drivers: the fixed order in which the steps run over one document.
#ifndef GLTF2TO1_PIPELINE_PIPELINE_H
#define GLTF2TO1_PIPELINE_PIPELINE_H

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
// and, with `declareBatchIds` (b3dm output), SnapQuantisedBatchIds and AddBatchIdSemantic
// before the body is rebuilt, so that changed shader texts are laid into the same new body.
// It also decodes compressed buffer views (DecodeMeshoptViews) first of all, and, with
// `acceptValidGltf2`, gives primitives without material the default one and decodes Draco
// VEC4 attributes, which the legacy drivers refuse. Results as ConvertDocument.
bool ConvertTileDocument(CMyJsonObj& document, const BinaryBody& source, const CString& prefix, bool declareBatchIds,
                         bool acceptValidGltf2, RebuiltBody& rebuilt, CKLString& message);
// The same with the new body left in pieces (LayOutBinaryBody) for a caller that writes them
// from where they lie; `laid` stays not laid when the body is still `source`. The pieces of
// old views point into `source` (or into a decoded body `laid` owns), so `source` must
// outlive them.
bool ConvertTileDocument(CMyJsonObj& document, const BinaryBody& source, const CString& prefix, bool declareBatchIds,
                         bool acceptValidGltf2, LaidOutBody& laid, CKLString& message);

// Renames images, textures and materials under `prefix`. The results are not examined on
// purpose: a model without images or textures still converts, and the last step that found
// its dictionary missing leaves its message in `note`.
void RenameEntries(const CString& prefix, CMyJsonObj& document, CString& note);

// Releases every record of the list and leaves it empty.
void FreeAppendedDataList(AppendedDataList& list);

#endif
