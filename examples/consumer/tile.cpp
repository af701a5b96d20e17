// Converts a model into a b3dm tile through the installed library's whole-model API, as the
// gltf2to1 tool does: tile_consumer INPUT OUTPUT.b3dm
#include <gltf2to1/Convert.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tile_consumer INPUT OUTPUT.b3dm\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    gltf2to1::ConvertOptions options;
    options.m_output = gltf2to1::Container::B3dm;
    // The tool's default prefix: the output file's name.
    const std::string output = argv[2];
    const size_t slash = output.find_last_of('/');
    options.m_strPrefix = slash == std::string::npos ? output : output.substr(slash + 1);
    const gltf2to1::ConvertResult result = gltf2to1::Convert(input.data(), input.size(), options);
    if (!result) {
        std::fprintf(stderr, "%s: %s\n", argv[1], result.m_strMessage.c_str());
        return 1;
    }
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.m_bytes.data()), static_cast<std::streamsize>(result.m_bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        return 1;
    }
    std::printf("tile_consumer: wrote %zu bytes\n", result.m_bytes.size());
    return 0;
}
