// Test driver for the model-bundle codec, so that bundles can be written and
// read in processes of their own, each with its own key settings (the codec
// reads QUIRAVEL_MODEL_SEAL_CERT and QUIRAVEL_MODEL_OPEN_KEY once per process).
//
//   modelfile write BUNDLE HEADER_FILE PAYLOAD_FILE   bundle from the two files' bytes
//   modelfile read BUNDLE HEADER_OUT PAYLOAD_OUT      the header lines and payload of a bundle
//
// Exit status 0 on success, 1 when the codec fails (its line is on standard
// error), 2 for a usage or auxiliary-file error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "algo/ModelFile.h"

namespace {

bool slurp(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool spill(const char* path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), (std::streamsize)data.size());
    out.close();
    return !out.fail();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "write") != 0 && strcmp(argv[1], "read") != 0)) {
        fprintf(stderr, "usage: modelfile write|read BUNDLE HEADER_FILE PAYLOAD_FILE\n");
        return 2;
    }
    if (strcmp(argv[1], "write") == 0) {
        std::string header, payload;
        if (!slurp(argv[3], header) || !slurp(argv[4], payload)) {
            fprintf(stderr, "modelfile: cannot read %s or %s\n", argv[3], argv[4]);
            return 2;
        }
        return quiravel::writeModelFile(argv[2], header, payload) ? 0 : 1;
    }
    std::string header, payload;
    if (!quiravel::readModelFile(argv[2], header, payload)) return 1;
    if (!spill(argv[3], header) || !spill(argv[4], payload)) {
        fprintf(stderr, "modelfile: cannot write %s or %s\n", argv[3], argv[4]);
        return 2;
    }
    return 0;
}
