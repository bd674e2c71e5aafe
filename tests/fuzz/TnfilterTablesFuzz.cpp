// Fuzz target of TNfilter's three tables: the first byte picks the reader
// (contamination table, tumor segments table, orientation prior table, the
// last with its model's state probabilities for one site of every
// context); the rest is the file. A damaged table must end in an error.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/onco/ClusteringTNFilters.h"
#include "algo/onco/OrientationBiasModel.h"
#include "algo/onco/SiteCounts.h"
#include "base/Exception.h"

#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(tnfilter_tables) {
    if (size == 0) return;
    const std::string path = fuzz::scratchFile("table.tsv", data + 1, size - 1);
    try {
        switch (data[0] % 3) {
            case 0: readContaminationTable(path); break;
            case 1: readTumorSegments(path, "TUMOR"); break;
            default: {
                OrientationBiasModel m;
                m.readPriorTable(path, "TUMOR");
                m.initStates();
                for (const std::string& c : allContexts()) m.stateLogLikelihoods(c, 'T', 3, 2, 30, true);
            }
        }
    } catch (const Exception&) {}
}
