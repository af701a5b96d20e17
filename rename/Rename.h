// Identifier renaming: after a successful conversion, images, textures and materials get new
// identifiers, the MD5 digest of the caller's prefix followed by the old identifier, and every
// reference to them is rewritten so the document stays consistent. No other dictionary is
// renamed. Identifiers are compared ignoring ASCII letter case (GBK pairs exactly), as
// CString::CompareNoCase does.
#ifndef GLTF2TO1_RENAME_RENAME_H
#define GLTF2TO1_RENAME_RENAME_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "gltf2to1/platform/CString.h"
#include "json/MyJson.h"

// ---- Digest.cpp ----

// The new identifier of an entry: MD5 (RFC 1321) over the bytes of `prefix` immediately
// followed by the bytes of `oldId` (no separator; an empty prefix digests `oldId` alone),
// written as 32 lowercase hexadecimal digits in digest order. The digest needs no set-up and
// no memory of its own, so it is safe on any thread.
CString MakeDigestId(const CString& prefix, const CString& oldId);

// ---- RenameTable.cpp ----

// The renames one step makes, old identifier -> new identifier, in the order the step met the
// entries. A reference updater applies the whole table in one walk over the referring
// dictionary, with the same result as applying the renames one at a time in table order (the
// i-th rename rewrites every reference that equals its old identifier ignoring case at that
// moment), but in time linear in the number of references.
class CRenameTable {
public:
    void Add(const std::string& oldId, const std::string& newId);
    bool IsEmpty() const { return m_renames.empty(); }
    size_t Count() const { return m_renames.size(); }
    const std::string& OldId(size_t i) const { return m_renames[i].oldId; }
    const std::string& NewId(size_t i) const { return m_renames[i].newId; }

    // The identifier that a reference with these bytes ends as once the renames have run in
    // order, or null when none of them touches it.
    const std::string* Resolve(const char* reference, size_t length) const;

private:
    struct Rename {
        std::string oldId;
        std::string newId;
    };
    // The first rename after `after` (SIZE_MAX: from the start) whose old identifier equals the
    // bytes ignoring case; SIZE_MAX when there is none.
    size_t FindAfter(const char* reference, size_t length, size_t after) const;

    std::vector<Rename> m_renames;
    // ASCII-lower-cased old identifier -> positions in m_renames, ascending. Two texts equal
    // ignoring case always share a key; a hit is confirmed with the exact comparison.
    std::unordered_map<std::string, std::vector<size_t>> m_byFoldedId;
};

// ASCII letters lower-cased, every other byte as it is: the key under which texts that are
// equal ignoring case meet.
std::string FoldIdentifier(const char* bytes, size_t length);

// ---- References.cpp ----

// Sets "source" of every texture object to its renamed image, where "source" is a string that
// a rename of `renames` touches. False when the document has no "textures" object (nothing to
// rewrite; not a failure of renaming).
bool UpdateImageReferences(CMyJsonObj& document, const CRenameTable& renames);
// The same for a single rename.
bool UpdateImageReferences(CMyJsonObj& document, const CString& oldId, const CString& newId);

// Rewrites the sampler values of every material object: a material with a string "technique"
// naming a technique (ignoring case; the first object entry of "techniques" that matches)
// with sampler parameters (see CollectSamplerParameters) and a "values" object gets each of
// those parameters' values that is a string touched by `renames` set to the renamed texture.
// Other values ("alphaMask", "diffuse", ...) and materials are left alone. False when the
// document has no "materials" object.
bool UpdateTextureReferences(CMyJsonObj& document, const CRenameTable& renames);
bool UpdateTextureReferences(CMyJsonObj& document, const CString& oldId, const CString& newId);

// Sets "material" of every primitive object (in the "primitives" array of every mesh object)
// to its renamed material; a primitive without a string "material" counts as naming "", which
// no identifier of a converted document is. False when the document has no "meshes" object.
bool UpdateMaterialReferences(CMyJsonObj& document, const CRenameTable& renames);
bool UpdateMaterialReferences(CMyJsonObj& document, const CString& oldId, const CString& newId);

// Empties `names`, then fills it with the names of the sampler parameters of the technique
// `techniqueId`: the first object entry of "techniques" whose identifier equals it ignoring
// case; its "parameters" members that are objects with a numeric "type" that truncates to
// 35678 (SAMPLER_2D), in member order. True when `names` is not empty.
bool CollectSamplerParameters(const CMyJsonObj& document, const CString& techniqueId,
                              std::vector<std::string>& names);

// ---- Rename.cpp ----

// Renames every object entry of the "images" dictionary to its digest identifier, sets its
// "name" to that identifier, and rewrites the textures' "source" references. Entries that are
// not objects are dropped. The new "images" stands after every other top-level member; an
// empty "images" stays as and where it is. False assigns kMsgRenameImagesMissing to `error`
// (no "images" object) and leaves the document unchanged.
bool RenameImages(const CString& prefix, CMyJsonObj& document, CString& error);
// The same for "textures" (no "name" is set; a texture's own "name" stays) with the sampler
// values of the materials; false assigns kMsgRenameTexturesMissing.
bool RenameTextures(const CString& prefix, CMyJsonObj& document, CString& error);
// The same for "materials" ("name" set) with the "material" of mesh primitives; false assigns
// kMsgRenameMaterialsMissing.
bool RenameMaterials(const CString& prefix, CMyJsonObj& document, CString& error);

#endif
