#include <algorithm>
#include <cstring>
#include <set>

#include "messages/TileMessages.h"
#include "tiles/Tiles.h"
#include "uri/Uri.h"
#include "tileset/TilesetDetail.h"

namespace {

// The converted model of one model file.
struct ModelName {
    std::string m_strPath;    // relative to the root; empty: the model needs no conversion
    std::string m_strEnding;  // the ending of the model's name that the new name replaces
    std::string m_strSuffix;  // what replaces it
};

// The last step of a "/"-separated path and where it starts.
size_t LastStepStart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

// A name beside `model` that no file takes: its ".glb" or ".gltf" ending replaced.
bool FreeModelName(const std::string& model, std::set<std::string>& taken, ModelName& name, std::string& error) {
    name.m_strEnding = EndsWithNoCase(model, ".gltf") ? model.substr(model.size() - 5)
                       : EndsWithNoCase(model, ".glb") ? model.substr(model.size() - 4) : "";
    const std::string stem = model.substr(0, model.size() - name.m_strEnding.size());
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string suffix = attempt == 1 ? "-gltf1.glb" : "-gltf1-" + std::to_string(attempt) + ".glb";
        if (taken.insert(stem + suffix).second) {
            name.m_strPath = stem + suffix;
            name.m_strSuffix = suffix;
            return true;
        }
    }
    error = TileMessage(kMsgNoFreeModelName, PrintableText(model).c_str());
    return false;
}

// `uri` naming the converted model: the ending of its last step replaced as in the file's name.
bool RenamedUri(const std::string& uri, const ModelName& name, std::string& renamed, std::string& error) {
    const std::string path = UriPathPart(uri);
    const std::string& ending = name.m_strEnding;
    if (path.size() - LastStepStart(path) < ending.size() || path.compare(path.size() - ending.size(), ending.size(), ending) != 0) {
        error = kMsgModelUriSpelling;
        return false;
    }
    renamed = path.substr(0, path.size() - ending.size()) + name.m_strSuffix + uri.substr(path.size());
    return true;
}

// The model an instanced tile names: looked at once, converted once.
bool PlanModelOf(const FileAccess& files, TileTask& tile, const std::string& uri, std::set<std::string>& taken,
                 std::map<std::string, ModelName>& models, std::vector<TileTask>& modelTasks, std::string& error) {
    std::string model;
    if (!ResolveRelativeUri(uri, RelativeDirOf(tile.m_strSource), kTilesetRootName, model, error)) return false;
    auto known = models.find(model);
    if (known == models.end()) {
        std::filesystem::path located;
        if (!files.Locate(model, located, error)) return false;
        const FileClass format = files.Classify(located);
        ModelName name;
        if (format.m_format == FileFormat::Glb && format.m_nGltfVersion == 1) {
            // Drawn as it is.
        } else if (format.m_format == FileFormat::Glb || format.m_format == FileFormat::Gltf) {
            if (!FreeModelName(model, taken, name, error)) return false;
            TileTask task = NewTask(TaskKind::Convert, model, name.m_strPath, located, format.m_nSize);
            task.m_bInstancedModel = true;
            modelTasks.push_back(std::move(task));
        } else {
            error = TileMessage(kMsgModelKind, PrintableText(model).c_str());
            return false;
        }
        known = models.emplace(model, name).first;
    }
    tile.m_bModelUriKnown = true;
    return known->second.m_strPath.empty() || RenamedUri(uri, known->second, tile.m_strModelUri, error);
}

// The URI an instanced tile names its model by; false when it embeds the model or cannot be
// read (the conversion then says why).
bool ModelUriOf(const FileAccess& files, const TileTask& tile, std::string& uri) {
    std::vector<unsigned char> bytes;
    std::string ignored;
    I3dmContent content;
    if (!files.Read(tile.m_sourcePath, bytes, ignored, kMaxModelLength) ||
        !ReadI3dm(bytes.data(), bytes.size(), content, ignored) || content.m_nGltfFormat != 0)
        return false;
    uri = content.m_strUri;
    return true;
}

}  // namespace

void PlanInstancedModels(const FileAccess& files, const std::map<std::string, std::filesystem::path>& listing,
                         TilesetPlan& plan) {
    std::set<std::string> taken;
    for (const auto& file : listing) taken.insert(file.first);
    for (const TileTask& task : plan.m_tiles) taken.insert(task.m_strTarget);
    std::map<std::string, ModelName> models;
    std::vector<TileTask> kept, modelTasks;
    for (TileTask& task : plan.m_tiles) {
        std::string uri, error;
        if (task.m_contentKind == FileFormat::I3dm && ModelUriOf(files, task, uri) &&
            !PlanModelOf(files, task, uri, taken, models, modelTasks, error)) {
            plan.m_failures.push_back({task.m_strSource, uri, error});
            plan.m_withheld.insert(task.m_strSource);
            continue;
        }
        kept.push_back(std::move(task));
    }
    for (TileTask& task : modelTasks) kept.push_back(std::move(task));
    std::sort(kept.begin(), kept.end(),
              [](const TileTask& a, const TileTask& b) { return a.m_strSource < b.m_strSource; });
    plan.m_tiles.swap(kept);
}
