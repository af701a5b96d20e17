// The two conversion drivers: the fixed order in which the steps run over one document.
#ifndef GLTF2TO1_PIPELINE_PIPELINE_H
#define GLTF2TO1_PIPELINE_PIPELINE_H

#include "binary/Binary.h"
#include "json/KLString.h"
#include "json/MyJson.h"

// Converts the document together with its binary body. On success, when any step appended
// bytes, `body` and `bodyLength` name a new body allocated with new[] (the old block is left
// alone); otherwise they are unchanged. On false `message` holds the failing step's message
// and the document is partly converted (the caller discards it); `body`/`bodyLength` unchanged.
bool ConvertDocument(CMyJsonObj& document, CKLString& message, void*& body, unsigned int& bodyLength);

// Converts the document alone: no Draco decoding, no index narrowing, no body rebuild. The
// shader blocks of the built-in techniques are released; their buffer views stay.
bool ConvertDocumentJsonOnly(CMyJsonObj& document, CKLString& message);

// Releases every record of the list and leaves it empty.
void FreeAppendedDataList(AppendedDataList& list);

#endif
