// The tileset walk's files on the real file system: a folder tree on disk, whose contents
// are told apart by the container headers of the command line's readers.
#ifndef GLTF2TO1_CLI_TILESETFOLDER_H
#define GLTF2TO1_CLI_TILESETFOLDER_H

#include <filesystem>
#include <memory>
#include <string>

#include "tileset/FileAccess.h"

class RootLocator;

class FolderFileAccess final : public FileAccess {
public:
    // `canonicalRoot` is made canonical by the caller. The listing leaves out `skipFolder`
    // (an absolute path, may be empty) and what lies below it, as the output folder may lie
    // inside the root, and the temporary files of this tool (IsLeftoverTemporary). The root
    // tileset `rootTileset` (a name in the root) is located wherever a link there leads: it
    // is the file the user named.
    FolderFileAccess(const std::filesystem::path& canonicalRoot, const std::filesystem::path& skipFolder,
                     const std::string& rootTileset = "");
    ~FolderFileAccess() override;

    // Makes each folder of `relativePaths` canonical once (see RootLocator).
    void PrepareLocating(const std::vector<std::string>& relativePaths) override;
    bool Locate(const std::string& relativePath, std::filesystem::path& located, std::string& error) const override;
    // One open file answers both the format and the size, as planning looks at every content
    // of a tileset before anything is converted.
    FileClass Classify(const std::filesystem::path& located) const override;
    bool Read(const std::filesystem::path& located, std::vector<unsigned char>& bytes, std::string& error,
              uint64_t maxLength) const override;
    uint64_t Size(const std::filesystem::path& located) const override;
    uint64_t SizeAndId(const std::filesystem::path& located, FileId& id) const override;
    bool NameTaken(const std::string& relativePath) const override;
    // The types come from the listing itself where the file system gives them, without a look
    // at each file.
    std::map<std::string, std::filesystem::path> List() const override;

private:
    std::filesystem::path m_root;
    std::filesystem::path m_skipFolder;
    std::string m_strRootTileset;
    std::unique_ptr<RootLocator> m_pLocator;  // once prepared
};

// The tileset file that `input` names: "tileset.json" inside a folder, or the file itself
// when it is a regular file. False when it is neither.
bool FindTilesetFile(const std::string& input, std::filesystem::path& tilesetFile);

// What the tool's INPUT is.
enum class InputKind { Model, Tileset, Refused };

// Tells a model from a tileset without waiting on anything: a folder is a tileset (refused
// without tileset.json); a FIFO, device or missing path is refused; a regular file that begins
// as a GLB or a b3dm is a model; JSON text is a tileset when its object has a "root" member,
// or when it cannot be parsed and its name ends in ".json"; anything else is a model, for the
// conversion to tell what is wrong with it. Refused: `error` says why.
InputKind ClassifyInput(const std::string& input, std::string& error);

#endif
