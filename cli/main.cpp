// gltf2to1 IN.glb -o OUT.glb [--prefix P]: converts a binary glTF 2.0 model into binary
// glTF 1.0. Exit status 0 on success, 1 when the conversion fails (message on stderr).
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/ConvertGlb.h"

int main(int argc, char** argv) {
    CLI::App app{"Converts a binary glTF 2.0 model (.glb) into binary glTF 1.0 (KHR_binary_glTF)."};
    app.set_version_flag("--version", std::string("gltf2to1 ") + GLTF2TO1_VERSION);
    std::string input;
    std::string output;
    std::string prefix;
    app.add_option("input", input, "binary glTF 2.0 file to read")->required();
    app.add_option("-o,--output", output, "binary glTF 1.0 file to write")->required();
    app.add_option("--prefix", prefix,
                   "text digested before each old identifier to make the new identifiers of images, textures and "
                   "materials (default: empty)");
    CLI11_PARSE(app, argc, argv);

    std::string error;
    if (!ConvertGlbFile(input, output, prefix, error)) {
        std::fprintf(stderr, "gltf2to1: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
