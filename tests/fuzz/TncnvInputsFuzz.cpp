// Fuzz target of TNcnv's inputs, read together as TNcnv reads them: up to
// three parts separated by "===" lines, the tangent-normalised coverage
// (".tn.tsv"), the copy-number segments (".seg") of its first sample over
// its targets in contig order, and a site file (".het"). Damaged parts must
// end in an error. The marks of the two call files (run tag, digest of
// their rows) are read too, but a digest that does not match stops
// nothing: the tables are read whatever it says, since nearly every
// mutation would change the rows. The corpus holds the files of one run
// from before the marks and one with them.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/cnv/Segments.h"
#include "algo/cnv/TNcnv.h"
#include "algo/cnv/TargetWeightMatrix.h"
#include "base/Exception.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(tncnv_inputs) {
    const std::vector<std::string> parts = fuzz::splitParts(data, size, 3);
    const std::string tn = fuzz::scratchFile("tn.tsv", parts[0].data(), parts[0].size());
    const std::string seg = fuzz::scratchFile("seg", parts[1].data(), parts[1].size());
    const std::string het = fuzz::scratchFile("het", parts[2].data(), parts[2].size());
    try {
        readHetSites(het);
    } catch (const Exception&) {}
    for (const std::string& path : {tn, seg}) {
        try {
            readCallFileMarks(path).rowsMatch();
        } catch (const Exception&) {}
    }
    try {
        std::unique_ptr<TargetWeightMatrix> m = TargetWeightMatrix::read(tn, true);
        if (m->nCols < 1) return;
        // Each contig's first run of targets, contigs in the order they
        // first appear (TNcnv takes the reference's order).
        std::vector<TargetWeightMatrix::TargetRecord> targets;
        std::vector<double> values;
        std::map<std::string, int> first;
        std::vector<std::string> order;
        for (int i = 0; i < m->nRows; ++i)
            if (first.emplace(m->targets[i].contig, i).second) order.push_back(m->targets[i].contig);
        const std::vector<double> column = m->getColumn(0);
        for (const std::string& c : order)
            for (int i = first[c]; i < m->nRows && strcmp(c.c_str(), m->targets[i].contig) == 0; ++i) {
                targets.push_back(m->targets[i]);
                values.push_back(column[static_cast<size_t>(i)]);
            }
        std::vector<const TargetWeightMatrix::TargetRecord*> pointers;
        for (const auto& t : targets) pointers.push_back(&t);
        Segments::readSegmentFile(m->sampleNames[0], seg, pointers, values.data());
    } catch (const Exception&) {}
}
