// The JSON floor of a binary glTF: RapidJSON's own document parsing the JSON chunk and its
// writer writing it back, nothing else. bench/bench_scaling.sh compares the whole command line
// on JSON-heavy tiles with this.
//
//   build/bench/bench_json_floor MODEL.glb ...     # median seconds of 5 runs per model
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t Uint32At(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The JSON chunk of a GLB 2 file, or "" when the file is no such container.
std::string JsonChunk(const std::string& file) {
    if (file.size() < 20 || file.compare(0, 4, "glTF") != 0) return "";
    const uint32_t length = Uint32At(file, 12);
    if (Uint32At(file, 16) != 0x4E4F534A || length > file.size() - 20) return "";
    return file.substr(20, length);
}

double ParseAndWriteSeconds(const std::string& json) {
    const auto start = std::chrono::steady_clock::now();
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    document.Accept(writer);
    const auto end = std::chrono::steady_clock::now();
    if (document.HasParseError() || out.GetSize() == 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string json = JsonChunk(file);
        std::vector<double> runs;
        for (int run = 0; run < 5 && !json.empty(); ++run) runs.push_back(ParseAndWriteSeconds(json));
        if (runs.empty() || *std::min_element(runs.begin(), runs.end()) < 0) {
            std::fprintf(stderr, "%s: no JSON chunk that RapidJSON parses\n", argv[i]);
            status = 1;
            continue;
        }
        std::sort(runs.begin(), runs.end());
        std::printf("%s %.4f\n", argv[i], runs[runs.size() / 2]);
    }
    return status;
}
