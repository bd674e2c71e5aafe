#include "algo/dedup/DupCounters.h"

#include <cstring>

namespace quiravel {

const char* const DupCounters::kLabels[DupCounters::kCount] = {"chimeric_paired",
                                                               "duped",
                                                               "duped_chimeric_paired",
                                                               "duped_paired",
                                                               "duped_unpaired",
                                                               "isize_errors",
                                                               "optical_dup",
                                                               "paired",
                                                               "reads",
                                                               "r_errors",
                                                               "secondary_supplementary",
                                                               "u_errors",
                                                               "unmapped",
                                                               "unpaired",
                                                               "qcfail"};

int DupCounters::indexOf(const std::string& label) {
    for (int i = 0; i < kCount; ++i)
        if (label == kLabels[i]) return i;
    return -1;
}

DupCounters& DupCounters::operator+=(const DupCounters& o) {
    for (size_t i = 0; i < v.size(); ++i) v[i] += o.v[i];
    return *this;
}

Histogram makeOpticalHistogram() {
    return Histogram(1, 1, 2147483647, 1);
}

void printDupReport(FILE* out, const std::vector<std::string>& libraries,
                    const std::vector<DupCounters>& totals, const std::vector<Histogram>* histograms,
                    bool showHistogram) {
    for (size_t l = 0; l < libraries.size(); ++l) {
        fprintf(out, "library %s:\n", libraries[l].c_str());
        const DupCounters c = l < totals.size() ? totals[l] : DupCounters();
        for (int i = 0; i < DupCounters::kCount; ++i)
            if (c[i] != 0) fprintf(out, "%s %ld\n", DupCounters::kLabels[i], (long)c[i]);
        if (!histograms || l >= histograms->size()) continue;
        const Histogram& h = (*histograms)[l];
        fprintf(out, "optical dup clusters %lld, maxdup %ld, total optical dup pairs %ld\n",
                (long long)h.total(), (long)h.counts.size(), (long)c[DupCounters::optical_dup]);
        if (showHistogram) {
            fprintf(out, "optical duplicates histogram:\n");
            for (size_t j = 0; j < h.counts.size(); ++j) fprintf(out, "%f %d\n", h.binValue(j), h.counts[j]);
        }
    }
}

} // namespace quiravel
