// Fuzz target of the model bundle reader: the bytes written as a bundle
// file and read back (header lines, frame, inflation, recorded length).
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/ModelFile.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(model_file) {
    const std::string path = fuzz::scratchDir() + "/model" + std::to_string(getpid()) + ".bundle";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    try {
        std::string header, payload;
        readModelFile(path, header, payload);
    } catch (const std::exception&) {
        // A refused bundle is an error, as it should be.
    }
}
