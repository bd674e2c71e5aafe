// Test-only driver of the Smith-Waterman code: reads one alignment per line
// from standard input,
//
//   ref alt strategy [match mismatch open extend [splitHint]]
//
// (strategy by number 0-4 or name; scores default to 200 -150 -260 -11) and
// prints, per line, tab-separated: cigar (or "*" when empty), alignment
// offset, score, ref end, alt end and the flags as four digits
// (reserved, band, tie, junction).
//
// usage: swtool [--engine NAME | --front pairwise|multiple|prefix|alterpath]
//               [--maxlen N]
// --engine aligns with a new engine of that swimpl name (full align);
// --front uses a front end on the thread's engine (swimpl, else CPUID).
// "multiple" prepares once per distinct ref and scores and passes the split
// hint; "prefix" runs the haplotype settings (alternative path, keep length
// difference).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "algo/assembler/SmithWaterman.h"
#include "base/Exception.h"

using namespace quiravel;
using namespace quiravel::SMITHWATERMAN;

namespace {

int parseStrategy(const std::string& s) {
    static const char* names[] = {"CLIP_OVERHANG", "GAP_OVERHANG", "LEADING_GAP_OVERHANG", "KEEP_OVERHANG",
                                  "LOCAL_ALIGNMENT"};
    for (int k = 0; k < 5; ++k)
        if (s == names[k]) return k;
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end || v < 0 || v > 4) return -1;
    return static_cast<int>(v);
}

int usage() {
    fprintf(stderr,
            "usage: swtool [--engine NAME | --front pairwise|multiple|prefix|alterpath] [--maxlen N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string engineName, front = "pairwise";
    int maxLen = 4096;
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        if (a == "--engine" && k + 1 < argc)
            engineName = argv[++k];
        else if (a == "--front" && k + 1 < argc)
            front = argv[++k];
        else if (a == "--maxlen" && k + 1 < argc)
            maxLen = atoi(argv[++k]);
        else
            return usage();
    }
    try {
        std::unique_ptr<SWEngine> own;
        if (!engineName.empty()) {
            own = SWEngine::createByName(engineName.c_str());
            if (!own) {
                fprintf(stderr, "swtool: unknown engine %s\n", engineName.c_str());
                return 2;
            }
        } else {
            SWEngine::checkSettings();
        }
        std::string line, preparedKey;
        std::unique_ptr<Parameters> prepParams;
        std::string prepRef;
        std::unique_ptr<SWMultipleAlignment> multi;
        while (std::getline(std::cin, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream in(line);
            std::string ref, alt, strat;
            int w[4] = {200, -150, -260, -11};
            int hint = -1;
            if (!(in >> ref >> alt >> strat)) {
                fprintf(stderr, "swtool: bad line: %s\n", line.c_str());
                return 2;
            }
            for (int& x : w)
                if (!(in >> x)) break;
            in >> hint;
            int s = parseStrategy(strat);
            if (s < 0) {
                fprintf(stderr, "swtool: bad strategy: %s\n", strat.c_str());
                return 2;
            }
            OVERHANG_STRATEGY st = static_cast<OVERHANG_STRATEGY>(s);
            Parameters param(w[0], w[1], w[2], w[3]);
            Cigar cigar;
            SWPairwiseAlignmentResult r;
            r.reset(&cigar);
            const int rl = static_cast<int>(ref.size()), al = static_cast<int>(alt.size());
            if (own) {
                own->align(r, ref.data(), rl, alt.data(), al, param, st);
            } else if (front == "pairwise") {
                SWPairwiseAlignment(st).align(r, ref.data(), rl, alt.data(), al, param);
            } else if (front == "prefix") {
                SWPairwiseAlignmentPrefix(st, 1, 0, 1).align(r, ref.data(), rl, alt.data(), al, param);
            } else if (front == "alterpath") {
                SWPairwiseAlignmentWithAlterPath(st).align(r, ref.data(), rl, alt.data(), al, param);
            } else if (front == "multiple") {
                std::ostringstream key;
                key << ref << ' ' << s << ' ' << w[0] << ' ' << w[1] << ' ' << w[2] << ' ' << w[3];
                if (!multi || key.str() != preparedKey) {
                    preparedKey = key.str();
                    prepRef = ref;
                    prepParams = std::make_unique<Parameters>(w[0], w[1], w[2], w[3]);
                    multi = std::make_unique<SWMultipleAlignment>(st);
                    multi->prepare(prepRef.data(), rl, maxLen, *prepParams);
                }
                multi->align(alt.data(), al, r, hint);
            } else {
                return usage();
            }
            printf("%s\t%d\t%d\t%d\t%d\t%d%d%d%d\n", cigar.empty() ? "*" : cigar.toString().c_str(),
                   r.alignment_offset, r.score, r.ref_end, r.alt_end, r.reserved_flag, r.band_flag,
                   r.tie_flag, r.junction_flag);
        }
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
