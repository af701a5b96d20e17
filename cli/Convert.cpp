#include "cli/Convert.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/FileIO.h"
#include "cli/PathSafety.h"

namespace {

bool Exists(const std::filesystem::path& path) {
    std::error_code code;
    return std::filesystem::exists(std::filesystem::symlink_status(path, code));
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code code;
    return std::filesystem::equivalent(a, b, code) && !code;
}

// The checks every path to be written passes before anything is converted.
bool CheckWritable(const std::string& path, const std::string& input, bool force, bool inPlace,
                   std::string& error) {
    if (!Exists(path)) return true;
    if (SameFile(path, input)) {
        if (inPlace) return true;
        error = "refusing to overwrite the input " + PrintableText(input) + " (pass --in-place to replace it)";
        return false;
    }
    if (!force) {
        error = PrintableText(path) + " exists already (pass -f/--force to replace it)";
        return false;
    }
    return true;
}

}  // namespace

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

// The output path for `container` and the checks it and the JSON file pass before anything
// is converted.
bool ChooseOutput(const ModelFileCommand& command, OutputContainer container, std::string& output,
                  std::string& error) {
    output = command.m_strOutput.empty() ? DefaultOutputPath(command.m_strInput, container) : command.m_strOutput;
    if (!CheckWritable(output, command.m_strInput, command.m_bForce, command.m_bInPlace, error)) return false;
    if (command.m_strJsonOutput.empty()) return true;
    if (!CheckWritable(command.m_strJsonOutput, command.m_strInput, command.m_bForce, false, error)) return false;
    if (command.m_strJsonOutput == output || (Exists(output) && SameFile(command.m_strJsonOutput, output))) {
        error = "the JSON file and the output are the same file: " + PrintableText(output);
        return false;
    }
    return true;
}

// Writes the converted file from where its pieces lie, then the JSON file when asked. A file
// that replaces another (in place, or forced) reaches the disk before the rename, so that a
// crash leaves the old or the new one; a new file is left to the system, as a copy's would be.
bool WriteOutputs(const ModelFileCommand& command, const std::string& output, ConvertedModel& converted,
                  std::string& error) {
    const std::vector<FilePiece> pieces = {{converted.m_bytes.data(), converted.m_bytes.size()},
                                           {converted.m_pBody, static_cast<size_t>(converted.m_nBodyLength)}};
    if (!WriteFilePiecesReplacing(output, pieces, error, Exists(output))) return false;
    if (command.m_strJsonOutput.empty()) return true;
    converted.m_strIndentedJson += '\n';
    return WriteFileReplacing(command.m_strJsonOutput, converted.m_strIndentedJson.data(),
                              converted.m_strIndentedJson.size(), error);
}

}  // namespace

bool RunModelFile(const ModelFileCommand& command, std::string& error) {
    OutputContainer container = OutputContainer::Glb;
    if (!ContainerAsked(command, container, error)) return false;
    MappedFile input;
    if (!input.Open(command.m_strInput, error, UINT32_MAX)) return false;
    if (command.m_strFormat.empty() && command.m_strOutput.empty() &&
        DetectModelContainer(input.Data(), input.Size()) == ModelContainer::B3dm) {
        container = OutputContainer::B3dm;
    }
    std::string output;
    if (!ChooseOutput(command, container, output, error)) return false;

    ModelConversion options;
    options.m_output = container;
    options.m_bEmbedImages = command.m_bEmbedImages;
    options.m_bIndentedJson = !command.m_strJsonOutput.empty();
    options.m_strPrefix =
        command.m_bHasPrefix ? command.m_strPrefix : std::filesystem::path(output).filename().string();
    options.m_bBodyApart = true;
    options.m_strFeatureIdSet = command.m_strFeatureIdSet;
    const std::filesystem::path folder = std::filesystem::path(command.m_strInput).parent_path();
    ConvertedModel converted;
    if (!ConvertModel(input.Data(), input.Size(), FolderResourceReader(folder.empty() ? "." : folder), options,
                      converted, error)) {
        error = PrintableText(command.m_strInput) + ": " + error;
        return false;
    }
    // Unless the body is still read from them, the input's bytes are done with: freed now, their
    // memory can take the file being written.
    if (!converted.m_bBodyInInput) input.Close();
    for (const std::string& warning : converted.m_warnings) {
        std::fprintf(stderr, "gltf2to1: warning: %s: %s\n", PrintableText(command.m_strInput).c_str(),
                     PrintableText(warning).c_str());
    }
    return WriteOutputs(command, output, converted, error);
}
