// Fuzz target of the panel-of-normals reader: the bytes written as an HDF5
// file and loaded (its raw metadata and string heap references, dataset
// shapes and types, then the library's reading). The corpus holds a panel
// the driver wrote (12 targets, 4 normals drawn from the example BAM), a
// copy of it whose first target-name heap object claims 2^44 bytes, one
// written the same way since panels carry the digest of their data and a
// run tag, and four found by fuzzing: raw target names of 4 GB characters, a sample-name
// type the library copied past its buffer while opening the dataset, a heap
// of names of 2^49 bytes, and a dataset header whose failed opening leaked
// the library's buffers. The digest of the panel's data is not checked:
// nearly every mutation would stop there, before the structural checks
// and the library's reading that the harness is for.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/cnv/PanelOfNormals.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(cnv_panel) {
    const std::string path = fuzz::scratchDir() + "/panel" + std::to_string(getpid()) + ".h5";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    try {
        PanelOfNormals::load(path, PanelOfNormals::DigestCheck::kSkip);
    } catch (const std::exception&) {
        // A refused panel is an error, as it should be.
    }
}
