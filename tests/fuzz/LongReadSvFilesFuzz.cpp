// Fuzz target of LongReadSV's stage files against a reference of two
// contigs ("20" and "21"): the bytes as a signature file, read as stage 1
// reads it, and as a candidates file, read as stage 2 and the training
// export read it, then written again. Damaged lines of either must end in
// an Exception.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/sv/SVCandidate.h"
#include "algo/sv/SvEdge.h"
#include "base/Exception.h"

#include <deque>
#include <string>
#include <vector>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(longread_sv) {
    static const std::vector<Contig> contigs = {{"20", 0, 200000}, {"21", 0, 60000}};
    static const ContigNameMap names = {{"20", 0}, {"21", 1}};
    const std::string path = fuzz::scratchFile("candidates.txt", data, size);
    try {
        std::deque<SvEdgeSignature> sigs;
        readSignatures(path, names, contigs, sigs, "LongReadSV");
    } catch (const Exception&) {}
    try {
        std::deque<SVCandidate> cands;
        readCandidates(path, names, contigs, cands, "LongReadSV");
        std::string out;
        for (const SVCandidate& c : cands) {
            out.clear();
            c.print(out, contigs);
        }
    } catch (const Exception&) {}
}
