// Runs a fuzz target over inputs saved as files, without libFuzzer, so the seed corpus and
// the regressions replay as ordinary tests with any compiler. Each argument is a file or a
// folder (searched recursively, in name order). A target that finds a fault aborts; the run
// also fails when an argument cannot be read or no input was found at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool CollectInputs(const std::filesystem::path& path, std::vector<std::filesystem::path>& inputs) {
    std::error_code failure;
    if (std::filesystem::is_regular_file(path, failure)) {
        inputs.push_back(path);
        return true;
    }
    if (!std::filesystem::is_directory(path, failure)) return false;
    std::vector<std::filesystem::path> found;
    for (std::filesystem::recursive_directory_iterator it(path, failure), end; !failure && it != end;
         it.increment(failure)) {
        if (it->is_regular_file(failure) && it->path().filename().string()[0] != '.') found.push_back(it->path());
    }
    if (failure) return false;
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

bool ReadBytes(const std::filesystem::path& path, std::vector<char>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!CollectInputs(argv[i], inputs)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const std::filesystem::path& input : inputs) {
        std::vector<char> bytes;
        if (!ReadBytes(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
            return 1;
        }
        // A block of exactly the input's length, as libFuzzer hands it, so a read one byte
        // past the end is caught under AddressSanitizer.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
        if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
        std::fprintf(stderr, "replaying %s\n", input.string().c_str());
        LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    }
    std::printf("replayed %zu inputs, no fault found\n", inputs.size());
    return 0;
}
