// Fuzz target of the CNV target coverage files (a sample's coverage, the
// panel's target weights, TNcnv's tangent-normalised ".tn.tsv"): the bytes
// as the file, read with 0-based starts or, when the size is odd, 1-based
// ones, then its medians and a copy written again. A damaged file must end
// in an error.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "base/Exception.h"

#include <cstdio>
#include <memory>
#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(cnv_coverage) {
    const std::string path = fuzz::scratchFile("coverage.tsv", data, size);
    try {
        std::unique_ptr<TargetWeightMatrix> m = TargetWeightMatrix::read(path, size % 2 == 1);
        m->computeMedians("all");
        if (FILE* f = fopen("/dev/null", "w")) {
            m->clone()->write(f);
            fclose(f);
        }
    } catch (const Exception&) {}
}
