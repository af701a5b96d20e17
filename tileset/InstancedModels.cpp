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

// A model a content names: where it lies and what it is.
struct ModelLook {
    std::string m_strUri;   // as the tile writes it
    std::string m_strPath;  // relative to the root
    std::filesystem::path m_located;
    FileClass m_class;
};

// The model `uri` names from `tile`, located and classified; false with `error` when the URI is
// refused, the model missing, or no glTF.
bool LookAtModel(const FileAccess& files, const TileTask& tile, const std::string& uri, ModelLook& look,
                 std::string& error) {
    look.m_strUri = uri;
    if (!ResolveRelativeUri(uri, RelativeDirOf(tile.m_strSource), kTilesetRootName, look.m_strPath, error) ||
        !files.Locate(look.m_strPath, look.m_located, error))
        return false;
    look.m_class = files.Classify(look.m_located);
    if (look.m_class.m_format != FileFormat::Glb && look.m_class.m_format != FileFormat::Gltf) {
        error = TileMessage(kMsgModelKind, PrintableText(look.m_strPath).c_str());
        return false;
    }
    return true;
}

// The model of `look`, converted once however many tiles name it; the URI to write instead
// goes into the tile's task.
bool PlanModel(const ModelLook& look, TileTask& tile, std::set<std::string>& taken,
               std::map<std::string, ModelName>& models, std::vector<TileTask>& modelTasks, std::string& error) {
    auto known = models.find(look.m_strPath);
    if (known == models.end()) {
        ModelName name;
        // A binary glTF 1.0 model is drawn as it is.
        if (look.m_class.m_format != FileFormat::Glb || look.m_class.m_nGltfVersion != 1) {
            if (!FreeModelName(look.m_strPath, taken, name, error)) return false;
            TileTask task = NewTask(TaskKind::Convert, look.m_strPath, name.m_strPath, look.m_located, look.m_class.m_nSize);
            task.m_bInstancedModel = true;
            modelTasks.push_back(std::move(task));
        }
        known = models.emplace(look.m_strPath, name).first;
    }
    if (known->second.m_strPath.empty()) return true;
    std::string renamed;
    if (!RenamedUri(look.m_strUri, known->second, renamed, error)) return false;
    tile.m_modelUris[look.m_strUri] = renamed;
    return true;
}

// Every model `tile` names by `uris`, each looked at before any is planned, so that a content
// failing on one of them leaves no conversion behind; false with the failing URI and `error`.
bool PlanModelsOf(const FileAccess& files, TileTask& tile, const std::vector<std::string>& uris,
                  std::set<std::string>& taken, std::map<std::string, ModelName>& models,
                  std::vector<TileTask>& modelTasks, std::string& failedUri, std::string& error) {
    std::vector<ModelLook> looks(uris.size());
    for (size_t i = 0; i < uris.size(); ++i) {
        failedUri = uris[i];
        if (!LookAtModel(files, tile, uris[i], looks[i], error)) return false;
    }
    for (const ModelLook& look : looks) {
        failedUri = look.m_strUri;
        if (!PlanModel(look, tile, taken, models, modelTasks, error)) return false;
    }
    return true;
}

// Whether a content of `kind` may hold instanced tiles that name their models.
bool MayNameModels(FileFormat kind) {
    return kind == FileFormat::I3dm || kind == FileFormat::Cmpt || kind == FileFormat::Gzip;
}

// The URIs by which the instanced tiles of a content of a kind that MayNameModels name their
// models; false when it names none or cannot be read (the conversion then says why).
bool ModelUrisOf(const FileAccess& files, const TileTask& tile, std::vector<std::string>& uris) {
    std::vector<unsigned char> bytes;
    std::string ignored;
    return files.Read(tile.m_sourcePath, bytes, ignored, kMaxModelLength) &&
           ListModelUris(bytes.data(), bytes.size(), uris) && !uris.empty();
}

}  // namespace

void PlanInstancedModels(const FileAccess& files, const std::map<std::string, std::filesystem::path>& listing,
                         const ParallelLoop& loop, TilesetPlan& plan) {
    std::vector<std::vector<std::string>> uris(plan.m_tiles.size());
    std::vector<char> namesModels(plan.m_tiles.size(), 0);
    // Reading the contents is most of the work, and each is read on its own; a tileset of b3dm
    // and glb tiles alone has none to read, and starts no threads for them.
    std::vector<size_t> readable;
    for (size_t i = 0; i < plan.m_tiles.size(); ++i) {
        if (MayNameModels(plan.m_tiles[i].m_contentKind)) readable.push_back(i);
    }
    loop(readable.size(), [&](size_t k) {
        const size_t i = readable[k];
        namesModels[i] = ModelUrisOf(files, plan.m_tiles[i], uris[i]);
    });
    std::set<std::string> taken;
    for (const auto& file : listing) taken.insert(file.first);
    for (const TileTask& task : plan.m_tiles) taken.insert(task.m_strTarget);
    std::map<std::string, ModelName> models;
    std::vector<TileTask> kept, modelTasks;
    for (size_t i = 0; i < plan.m_tiles.size(); ++i) {
        TileTask& task = plan.m_tiles[i];
        std::string failedUri, error;
        if (!PlanModelsOf(files, task, uris[i], taken, models, modelTasks, failedUri, error)) {
            plan.m_failures.push_back({task.m_strSource, failedUri, error});
            plan.m_withheld.insert(task.m_strSource);
            continue;
        }
        task.m_bModelUriKnown = namesModels[i] != 0;
        kept.push_back(std::move(task));
    }
    for (TileTask& task : modelTasks) kept.push_back(std::move(task));
    std::sort(kept.begin(), kept.end(),
              [](const TileTask& a, const TileTask& b) { return a.m_strSource < b.m_strSource; });
    plan.m_tiles.swap(kept);
}
