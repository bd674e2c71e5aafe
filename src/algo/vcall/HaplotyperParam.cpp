#include "algo/vcall/HaplotyperParam.h"

namespace quiravel {

namespace {

void addInto(std::vector<int64_t>& to, const std::vector<int64_t>& from) {
    for (size_t i = 0; i < to.size() && i < from.size(); ++i) to[i] += from[i];
}

int64_t printHist(FILE* out, const std::vector<int64_t>& h) {
    int64_t sum = 0;
    for (int64_t v : h) {
        fprintf(out, "%ld\t", (long)v);
        sum += v;
    }
    return sum;
}

} // namespace

void AssemblyStats::add(const AssemblyStats& o) {
    addInto(hist_org_hcnt, o.hist_org_hcnt);
    addInto(hist_unmatched_read_ratio, o.hist_unmatched_read_ratio);
    addInto(hist_hcnt, o.hist_hcnt);
    addInto(hist_poor_read_ratio, o.hist_poor_read_ratio);
}

void AssemblyStats::print(FILE* out) const {
    fprintf(out, "hist_org_hcnt : \n");
    int64_t s = printHist(out, hist_org_hcnt);
    fprintf(out, "\ntot_cnt=%ld\nhist_unmatched_read_ratio : \n", (long)s);
    s = printHist(out, hist_unmatched_read_ratio);
    fprintf(out, "\ntot_cnt=%ld\n", (long)s);
    fprintf(out, "hist_hcnt : \n");
    s = printHist(out, hist_hcnt);
    fprintf(out, "\ntot_cnt=%ld\nhist_poor_read_ratio : \n", (long)s);
    s = printHist(out, hist_poor_read_ratio);
    fprintf(out, "\ntot_cnt=%ld\n", (long)s);
}

} // namespace quiravel
