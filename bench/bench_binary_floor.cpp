// The floors of a binary-heavy model: what the work of the whole command line costs when done
// by its bare parts, one part per process, so that each starts cold as the tool does.
// bench/bench_scaling.sh runs these by turns with the tool and prints the tool over their sum.
//
//   build/bench/bench_binary_floor split MODEL.glb     # the index step alone
//   build/bench/bench_binary_floor decode MODEL.glb    # the Draco library decoding alone
//   build/bench/bench_binary_floor write BYTES FOLDER  # writing BYTES from memory into a new file
//
// Each prints the seconds of its one timed run.
// split: the model's JSON restructured as the conversion does before its geometry steps, Draco
// primitives decoded by DecodeDraco, then only UpdateTriIndexFrom32To16 is timed, with the
// heap settings and the trimmed heap of bench_indices' cold runs (every new block on pages
// the process never had).
// decode: every Draco stream of the model's primitives through the library's own decoder
// (DecodeMeshFromBuffer), each mesh released, as the library does it for any caller.
// write: open, write and close of a file that did not exist, no flush (as the tool writes a
// new output), from a block touched before the timing; the file is removed afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "binary/Binary.h"
#include "draco/Draco.h"
#include "draco/compression/decode.h"
#include "indices/Indices.h"
#include "json/MyJson.h"
#include "restructure/Restructure.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint32_t Uint32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The JSON and BIN chunks of a GLB 2 file; false when it is no such container.
bool SplitGlb(const std::string& file, std::string& json, BinaryBody& body) {
    if (file.size() < 20 || file.compare(0, 4, "glTF") != 0) return false;
    const uint64_t jsonLength = Uint32At(file, 12);
    if (Uint32At(file, 16) != 0x4E4F534A || jsonLength > file.size() - 20) return false;
    json = file.substr(20, jsonLength);
    const uint64_t binAt = 20 + jsonLength;
    body = {};
    if (file.size() - binAt >= 8 && Uint32At(file, binAt + 4) == 0x004E4942) {
        const uint64_t binLength = Uint32At(file, binAt);
        if (binLength > file.size() - binAt - 8) return false;
        body = {reinterpret_cast<const unsigned char*>(file.data()) + binAt + 8, binLength};
    }
    return true;
}

bool ReadFile(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The restructuring steps the geometry steps rely on (dictionaries, buffers, offsets, view
// bounds, meshes), in the conversion's order.
bool Restructure(CMyJsonObj& document, const BinaryBody& body, CKLString& message) {
    ConvertAsset(document);
    ConvertExtensionLists(document);
    return ArrayToDictionary(document, "accessors", kAccessorReferenceKeys, message) &&
           ArrayToDictionary(document, "bufferViews", nullptr, message) && ConvertBuffers(document, message) &&
           (AddDefaultByteOffsets(document), CheckBufferViewBounds(document, body, message)) &&
           ArrayToDictionary(document, "meshes", nullptr, message) && ConvertMeshes(document, message);
}

int SplitFloor(const char* path) {
    std::string file, json;
    BinaryBody body;
    if (!ReadFile(path, file) || !SplitGlb(file, json, body)) {
        std::fprintf(stderr, "%s: not a binary glTF 2.0 model\n", path);
        return 1;
    }
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    std::unique_ptr<CMyJsonObj> document(new CMyJsonObj);
    AppendedDataList list;
    CKLString message;
    if (!document->Load(json.data(), json.size()) || !Restructure(*document, body, message) ||
        !DecodeDraco(*document, body, list, message, nullptr, true)) {
        std::fprintf(stderr, "%s: cannot prepare the index step: %s\n", path, message.GetString());
        return 1;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    const Clock::time_point start = Clock::now();
    const bool converted = UpdateTriIndexFrom32To16(*document, body, list, message);
    const double seconds = Since(start);
    if (!converted) {
        std::fprintf(stderr, "%s: the index step failed: %s\n", path, message.GetString());
        return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
}

// The Draco streams of every primitive, as (offset, length) into the body.
std::vector<std::pair<uint64_t, uint64_t>> DracoStreams(const std::string& json) {
    std::vector<std::pair<uint64_t, uint64_t>> streams;
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("meshes") ||
        !document.HasMember("bufferViews"))
        return streams;
    const rapidjson::Value& views = document["bufferViews"];
    for (const rapidjson::Value& mesh : document["meshes"].GetArray()) {
        for (const rapidjson::Value& primitive : mesh["primitives"].GetArray()) {
            if (!primitive.HasMember("extensions")) continue;
            const rapidjson::Value& extensions = primitive["extensions"];
            if (!extensions.HasMember("KHR_draco_mesh_compression")) continue;
            const rapidjson::Value& view = views[extensions["KHR_draco_mesh_compression"]["bufferView"].GetUint()];
            const uint64_t offset = view.HasMember("byteOffset") ? view["byteOffset"].GetUint64() : 0;
            streams.emplace_back(offset, view["byteLength"].GetUint64());
        }
    }
    return streams;
}

int DecodeFloor(const char* path) {
    std::string file, json;
    BinaryBody body;
    if (!ReadFile(path, file) || !SplitGlb(file, json, body)) {
        std::fprintf(stderr, "%s: not a binary glTF 2.0 model\n", path);
        return 1;
    }
    const std::vector<std::pair<uint64_t, uint64_t>> streams = DracoStreams(json);
    if (streams.empty()) {
        std::fprintf(stderr, "%s: no Draco primitive\n", path);
        return 1;
    }
    const Clock::time_point start = Clock::now();
    for (const auto& stream : streams) {
        if (stream.first > body.m_nLength || stream.second > body.m_nLength - stream.first) return 1;
        draco::DecoderBuffer buffer;
        buffer.Init(reinterpret_cast<const char*>(body.m_pData + stream.first), stream.second);
        draco::Decoder decoder;
        auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
        if (!decoded.ok() || !decoded.value()) {
            std::fprintf(stderr, "%s: the library does not decode a stream\n", path);
            return 1;
        }
    }
    std::printf("%.6f\n", Since(start));
    return 0;
}

int WriteFloor(const char* bytesText, const char* folder) {
    const uint64_t size = std::strtoull(bytesText, nullptr, 10);
    std::vector<unsigned char> block(size, 0x5a);  // touched before the timing
    const std::string path = std::string(folder) + "/floor-" + std::to_string(getpid()) + ".bin";
    const Clock::time_point start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    for (uint64_t done = 0; ok && done < size;) {
        const ssize_t put = write(fd, block.data() + done, size - done);
        ok = put > 0;
        done += ok ? static_cast<uint64_t>(put) : 0;
    }
    if (fd >= 0 && close(fd) != 0) ok = false;
    const double seconds = Since(start);
    unlink(path.c_str());
    if (!ok) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "split" && argc == 3) return SplitFloor(argv[2]);
    if (mode == "decode" && argc == 3) return DecodeFloor(argv[2]);
    if (mode == "write" && argc == 4) return WriteFloor(argv[2], argv[3]);
    std::fprintf(stderr, "usage: bench_binary_floor split|decode MODEL.glb | write BYTES FOLDER\n");
    return 2;
}
