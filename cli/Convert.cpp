#include "cli/Convert.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/FileIO.h"
#include "cli/FileWrite.h"
#include "cli/PathSafety.h"
#include "json/MyJson.h"
#include "uri/Uri.h"

namespace {

bool Exists(const std::filesystem::path& path) {
    std::error_code code;
    return std::filesystem::exists(std::filesystem::symlink_status(path, code));
}

// The file a path names, for comparing two spellings of it: made absolute and canonical as far
// as it exists (so "./out.glb" and "out.glb" are one file before either exists).
std::filesystem::path ResolvedPath(const std::string& path) {
    std::error_code code;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), code);
    return code ? std::filesystem::path(path) : resolved;
}

// Whether two paths name one file: the same device and inode when both exist, else the same
// resolved path.
bool SameFile(const std::string& a, const std::string& b) {
    FileIdentity first, second;
    if (IdentityOfPath(a, first) && IdentityOfPath(b, second)) return first == second;
    return ResolvedPath(a) == ResolvedPath(b);
}

// The checks every path to be written passes before anything is converted.
bool CheckWritable(const std::string& path, const std::string& input, bool force, bool inPlace,
                   std::string& error) {
    if (SameFile(path, input)) {
        if (inPlace) return true;
        error = "refusing to overwrite the input " + PrintableText(input) + " (pass --in-place to replace it)";
        return false;
    }
    if (Exists(path) && !force) {
        error = PrintableText(path) + " exists already (pass -f/--force to replace it)";
        return false;
    }
    return true;
}

// The name with its percent escapes decoded; as it is when they are not valid.
std::string PercentDecoded(const std::string& name) {
    std::string decoded, ignored;
    return PercentDecode(name, decoded, ignored) ? decoded : name;
}

// A file name as a relative URI: bytes other than unreserved characters percent-escaped.
std::string PercentEncoded(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

}  // namespace

bool PlaceImageBeside(const ResourceReader& reader, const std::string& uri, const std::string& output, bool force,
                      ImageCopies& copies, std::string& newUri, std::string& error) {
    auto known = copies.find(uri);
    if (known != copies.end()) {
        newUri = known->second;
        return true;
    }
    std::vector<unsigned char> bytes;
    if (!reader(uri, bytes, error)) return false;
    // The file's own name, without any query or fragment and with its escapes decoded.
    std::string name = uri.substr(0, uri.find_first_of("?#"));
    name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    name = PercentDecoded(name);
    // An escaped separator must not lead the copy into another folder.
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == '\0'; }, '_');
    if (name.empty() || name == "." || name == "..") name = "image";
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    // Names already given in this run are taken; a second image of the same name gets a number.
    std::string chosen = name;
    // and so is the output's own name.
    const std::string outputName = std::filesystem::path(output).filename().string();
    auto taken = [&](const std::string& candidate) {
        return candidate == outputName || std::any_of(copies.begin(), copies.end(), [&](const auto& copy) {
                   return copy.second == PercentEncoded(candidate);
               });
    };
    for (int k = 2; taken(chosen); ++k) chosen = std::to_string(k) + "_" + name;
    const std::filesystem::path target = folder / chosen;
    std::vector<unsigned char> existing;
    std::string ignored;
    const bool same = Exists(target) && ReadWholeFile(target.string(), existing, ignored) && existing == bytes;
    if (!same) {
        if (Exists(target) && !force) {
            error = PrintableText(target.string()) + " exists already (pass -f/--force to replace it)";
            return false;
        }
        if (!WriteFileReplacing(target.string(), bytes.data(), bytes.size(), error)) return false;
    }
    newUri = PercentEncoded(chosen);
    copies.emplace(uri, newUri);
    return true;
}

bool OutputContainerFromPath(const std::string& path, OutputContainer& container) {
    if (EndsWithNoCase(path, ".glb")) {
        container = OutputContainer::Glb;
        return true;
    }
    if (EndsWithNoCase(path, ".b3dm")) {
        container = OutputContainer::B3dm;
        return true;
    }
    return false;
}

std::string DefaultOutputPath(const std::string& input, OutputContainer container) {
    const size_t slash = input.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input.find_last_of('.');
    // A leading dot (".hidden") is part of the name, not an extension.
    const size_t stemEnd = dot == std::string::npos || dot <= nameStart ? input.size() : dot;
    return input.substr(0, stemEnd) + ".gltf1" + (container == OutputContainer::B3dm ? ".b3dm" : ".glb");
}

namespace {

// The container asked for by --format, else by -o's name; a b3dm input without either keeps
// its container (ChooseOutput). False with `error` for a name that says neither.
bool ContainerAsked(const ModelFileCommand& command, OutputContainer& container, std::string& error) {
    container = OutputContainer::Glb;
    if (command.m_strFormat == "b3dm") {
        container = OutputContainer::B3dm;
    } else if (command.m_strFormat == "glb") {
        container = OutputContainer::Glb;
    } else if (!command.m_strFormat.empty()) {
        error = "unknown format \"" + PrintableText(command.m_strFormat) + "\" (expected glb or b3dm)";
        return false;
    } else if (!command.m_strOutput.empty() && !OutputContainerFromPath(command.m_strOutput, container)) {
        error = "cannot tell the output format from " + PrintableText(command.m_strOutput) +
                " (use a .glb or .b3dm name, or --format glb|b3dm)";
        return false;
    }
    return true;
}

// The files of one model run: where the outputs go and whether something stood there when
// they were checked.
struct ModelOutputs {
    std::string m_strOutput;
    bool m_bOutputExisted = false;
    bool m_bJsonExisted = false;
};

// The output path for `container` and the checks it and the JSON file pass before anything
// is converted.
bool ChooseOutput(const ModelFileCommand& command, OutputContainer container, ModelOutputs& outputs,
                  std::string& error) {
    std::string& output = outputs.m_strOutput;
    output = command.m_strOutput.empty() ? DefaultOutputPath(command.m_strInput, container) : command.m_strOutput;
    outputs.m_bOutputExisted = Exists(output);
    outputs.m_bJsonExisted = !command.m_strJsonOutput.empty() && Exists(command.m_strJsonOutput);
    if (!CheckWritable(output, command.m_strInput, command.m_bForce, command.m_bInPlace, error)) return false;
    if (command.m_strJsonOutput.empty()) return true;
    if (!CheckWritable(command.m_strJsonOutput, command.m_strInput, command.m_bForce, false, error)) return false;
    if (SameFile(command.m_strJsonOutput, output)) {
        error = "the JSON file and the output are the same file: " + PrintableText(output);
        return false;
    }
    return true;
}

// Writes one file: replacing what stood there when it was checked (forced, or in place), or
// anything with -f; otherwise only while the name is still free. A file that replaces another
// reaches the disk before the rename, so that a crash leaves the old or the new one; a new file
// is left to the system, as a copy's would be. A leftover temporary file of a killed run beside
// it is removed first.
bool WriteOne(const std::string& path, FileContent& content, bool existed, bool force, std::string& error) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    FolderHandle handle;
    std::string ignored;
    if (OpenFolderBelow(folder.empty() ? "." : folder.string(), "", false, handle, ignored))
        RemoveLeftoverTemporaries(handle.Fd());
    return WriteFileAtPath(path, content, existed || force ? WriteMode::Replace : WriteMode::New, existed, error);
}

// The converted file as the pieces to write, each block of the head's JSON and each laid-out
// block of the body given up as soon as its piece is in the file: the model's new blocks are
// hundreds of megabytes for a huge mesh, and their memory goes back to the system while the
// file's page cache grows, instead of the two being held at once.
void ModelFileContent(ConvertedModel& converted, FileContent& content) {
    // Zeros between pieces are a few bytes each; they all come from one block of zeros.
    static const unsigned char kZeros[4096] = {};
    std::vector<FilePiece>& pieces = content.m_pieces;
    // Per file piece, the block that goes once the piece is written, if any.
    struct Owner {
        int64_t m_nHeadBlock = -1;  // in converted.m_headBlocks
        int m_nBodyBlock = -1;      // in converted.m_laidBody.m_blocks
    };
    std::vector<Owner> owners;
    const size_t headBlocks = converted.m_headBlocks.size();
    pieces.reserve(converted.m_bodyPieces.size() + headBlocks + 1);
    pieces.push_back({converted.m_bytes.data(), converted.m_bytes.size()});
    owners.push_back({});
    for (size_t i = 0; i < headBlocks; ++i) {
        pieces.push_back({converted.m_headBlocks[i].data(), converted.m_headBlocks[i].size()});
        owners.push_back({static_cast<int64_t>(i), -1});
    }
    for (const BodyPiece& piece : converted.m_bodyPieces) {
        if (piece.m_pData) {
            pieces.push_back({piece.m_pData, static_cast<size_t>(piece.m_nLength)});
            owners.push_back({-1, piece.m_nBlock});
            continue;
        }
        for (uint64_t left = piece.m_nLength; left > 0;) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
            pieces.push_back({kZeros, step});
            owners.push_back({});
            left -= step;
        }
    }
    std::vector<std::vector<unsigned char>>& head = converted.m_headBlocks;
    std::vector<std::unique_ptr<unsigned char[]>>& body = converted.m_laidBody.m_blocks;
    content.m_piecesWritten = [owners = std::move(owners), released = size_t(0), &head, &body](size_t written) mutable {
        for (; released < written && released < owners.size(); ++released) {
            const Owner& owner = owners[released];
            if (owner.m_nHeadBlock >= 0 && static_cast<size_t>(owner.m_nHeadBlock) < head.size()) {
                std::vector<unsigned char>().swap(head[static_cast<size_t>(owner.m_nHeadBlock)]);
            }
            if (owner.m_nBodyBlock >= 0 && static_cast<size_t>(owner.m_nBodyBlock) < body.size()) {
                body[static_cast<size_t>(owner.m_nBodyBlock)].reset();
            }
        }
    };
}

// Writes the converted file from where its pieces lie, then the JSON file when asked.
bool WriteOutputs(const ModelFileCommand& command, const ModelOutputs& outputs, ConvertedModel& converted,
                  std::string& error) {
    const std::string& output = outputs.m_strOutput;
    FileContent content;
    ModelFileContent(converted, content);
    if (!WriteOne(output, content, outputs.m_bOutputExisted, command.m_bForce, error)) return false;
    if (command.m_strJsonOutput.empty()) return true;
    converted.m_strIndentedJson += '\n';
    FileContent json;
    json.m_pieces = {{converted.m_strIndentedJson.data(), converted.m_strIndentedJson.size()}};
    return WriteOne(command.m_strJsonOutput, json, outputs.m_bJsonExisted, command.m_bForce, error);
}

// The files the converted model still names (images left outside it), as paths below the
// model's folder.
std::vector<std::string> NamedFiles(const std::vector<std::string>& uris, const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const std::string& uri : uris) {
        std::string relative, ignored;
        if (ResolveRelativeUri(uri, "", "the model's folder", relative, ignored))
            files.push_back((folder / std::filesystem::u8path(relative)).string());
    }
    return files;
}

// Refuses, even with -f, an output that is one of the model's other inputs: a buffer or image it
// read, or an image the output still names.
bool CheckNotAnInput(const std::string& path, const std::vector<FileIdentity>& read,
                     const std::vector<std::string>& named, std::string& error) {
    FileIdentity identity;
    bool input = false;
    if (IdentityOfPath(path, identity)) {
        for (const FileIdentity& other : read) input = input || other == identity;
    }
    for (const std::string& other : named) input = input || SameFile(path, other);
    if (input) error = "refusing to overwrite " + PrintableText(path) + ": the model reads it (a buffer or an image)";
    return !input;
}

}  // namespace

bool RunModelFile(const ModelFileCommand& command, std::string& error, ModelFileOutcome* outcome) {
    OutputContainer container = OutputContainer::Glb;
    MappedFile input;
    if (!input.Open(command.m_strInput, error, UINT32_MAX)) return false;
    if (!ContainerAsked(command, container, error)) return false;
    if (command.m_strFormat.empty() && command.m_strOutput.empty() &&
        DetectModelContainer(input.Data(), input.Size()) == ModelContainer::B3dm) {
        container = OutputContainer::B3dm;
    }
    ModelOutputs outputs;
    if (!ChooseOutput(command, container, outputs, error)) return false;
    const std::string& output = outputs.m_strOutput;
    if (outcome) *outcome = {output, container, input.Size(), 0};

    ModelConversion options;
    options.m_output = container;
    options.m_bEmbedImages = command.m_bEmbedImages;
    options.m_bLitShading = command.m_bLitShading;
    options.m_bIndentedJson = !command.m_strJsonOutput.empty();
    options.m_strPrefix =
        command.m_bHasPrefix ? command.m_strPrefix : std::filesystem::path(output).filename().string();
    options.m_bBodyApart = true;
    options.m_strFeatureIdSet = command.m_strFeatureIdSet;
    // The JSON's pages leave before the converted model takes its memory.
    options.m_jsonRead = [&input](const unsigned char* bytes, size_t length) { input.Release(bytes, length); };
    const std::filesystem::path folder = std::filesystem::path(command.m_strInput).parent_path();
    const std::filesystem::path modelFolder = folder.empty() ? "." : folder;
    std::vector<FileIdentity> read;
    const ResourceReader reader = RecordingFolderResourceReader(modelFolder, &read);
    ImageCopies copies;
    options.m_placeImage = [&](const std::string& uri, std::string& newUri, std::string& failure) {
        return PlaceImageBeside(reader, uri, output, command.m_bForce, copies, newUri, failure);
    };
    ConvertedModel converted;
    if (!ConvertModel(input.Data(), input.Size(), reader, options, converted, error)) {
        error = PrintableText(command.m_strInput) + ": " + error;
        return false;
    }
    const std::vector<std::string> named = NamedFiles(converted.m_imageUris, modelFolder);
    if (!CheckNotAnInput(output, read, named, error)) return false;
    if (!command.m_strJsonOutput.empty() && !CheckNotAnInput(command.m_strJsonOutput, read, named, error)) return false;
    // Unless the body is still read from them, the input's bytes are done with: freed now, their
    // memory can take the file being written.
    if (!converted.m_bBodyInInput) input.Close();
    for (const std::string& warning : converted.m_warnings) {
        std::fprintf(stderr, "gltf2to1: warning: %s: %s\n", PrintableText(command.m_strInput).c_str(),
                     PrintableText(warning).c_str());
    }
    if (!WriteOutputs(command, outputs, converted, error)) return false;
    std::error_code code;
    const uintmax_t written = std::filesystem::file_size(output, code);
    if (outcome && !code) outcome->m_nBytesOut = written;
    return true;
}
