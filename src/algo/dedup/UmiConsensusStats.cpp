#include "algo/dedup/UmiConsensusStats.h"

namespace quiravel {

UmiConsensusStats& UmiConsensusStats::operator+=(const UmiConsensusStats& o) {
    nobs += o.nobs;
    nsub += o.nsub;
    nins += o.nins;
    ndel += o.ndel;
    duplexNobs += o.duplexNobs;
    duplexNsub += o.duplexNsub;
    duplexNins += o.duplexNins;
    duplexNdel += o.duplexNdel;
    for (const auto& kv : o.groupSizeHistogram) groupSizeHistogram[kv.first] += kv.second;
    for (const auto& kv : o.duplexHistogram) duplexHistogram[kv.first] += kv.second;
    for (int i = 0; i < 4; ++i) necc[i] += o.necc[i];
    return *this;
}

void UmiConsensusStats::print(FILE* out) const {
    if (!groupSizeHistogram.empty()) {
        fprintf(out, "group size histogram:\n");
        for (const auto& kv : groupSizeHistogram) fprintf(out, "%d\t%ld\n", kv.first, (long)kv.second);
    }
    if (!duplexHistogram.empty()) {
        fprintf(out, "duplex stat:\n");
        for (const auto& kv : duplexHistogram) fprintf(out, "%d\t%ld\n", kv.first, (long)kv.second);
    }
    auto rates = [](const char* what, int64_t n, int64_t s, int64_t i, int64_t d) {
        if (n == 0) return;
        fprintf(stderr, "%s nobs %ld nsub %ld sub rate %g", what, (long)n, (long)s, (double)s / (double)n);
        if (i || d)
            fprintf(stderr, " nins %ld ins rate %g ndel %ld del rate %g", (long)i, (double)i / (double)n,
                    (long)d, (double)d / (double)n);
        fprintf(stderr, "\n");
    };
    rates("consensus stat:", nobs, nsub, nins, ndel);
    rates("duplex consensus stat:", duplexNobs, duplexNsub, duplexNins, duplexNdel);
    if (necc[0] + necc[1] + necc[2] + necc[3] != 0)
        for (int k = 0; k < 4; ++k)
            if (necc[k]) fprintf(stderr, "necc[%d] = %ld\n", k + 1, (long)necc[k]);
}

} // namespace quiravel
