#include "algo/phaser/ReadEvtThread.h"

#include <algorithm>

#include "algo/phaser/ReadPhaser.h"
#include "readdata/reads/Read.h"

namespace quiravel {

void getReadEvtThread(const Read& read, const std::vector<uint32_t>& totLocus, ReadEvtThread& thread) {
    thread.read = &read;
    thread.name = read.name;
    thread.start = static_cast<uint32_t>(read.pos);
    thread.end = static_cast<uint32_t>(read.end);
    thread.len = read.len;
    thread.iEvt_s = static_cast<uint64_t>(std::lower_bound(totLocus.begin(), totLocus.end(), thread.start) -
                                          totLocus.begin());
    thread.iEvt_e = static_cast<uint64_t>(
        std::upper_bound(totLocus.begin(), totLocus.end(), thread.end - 1u) - totLocus.begin());
    thread.basequals.clear();
    if (thread.iEvt_s >= thread.iEvt_e) return;
    QV_CHECK(thread.iEvt_s < totLocus.size());
    thread.basequals.reserve(thread.iEvt_e - thread.iEvt_s);

    const char* bases = read.getBases();
    const uint8_t* quals = read.getQuals();
    uint64_t i = thread.iEvt_s;
    CigarIterator it;
    it.init(read, read.pos, read.end, CigarIterator::kMatch);
    while (i < thread.iEvt_e && it.next(read)) {
        const uint32_t rs = it.rstart, re = it.rend, qs = it.qstart;
        while (i < thread.iEvt_e) {
            if (totLocus[i] < rs) {
                thread.basequals.emplace_back('N', 10);
            } else if (totLocus[i] < re) {
                const uint32_t off = qs + (totLocus[i] - rs);
                thread.basequals.emplace_back(bases[off], quals[off]);
            } else {
                break;
            }
            ++i;
        }
    }
    // Events past the last aligned block lie in a trailing deletion or skip.
    for (; i < thread.iEvt_e; ++i) thread.basequals.emplace_back('N', 10);
    QV_CHECK(thread.basequals.size() == thread.iEvt_e - thread.iEvt_s);
}

int alleleCode(const ReadEvtThread& thread, uint64_t k, const SNPEvent& ev) {
    if (k < thread.iEvt_s || k >= thread.iEvt_e) return -1;
    const std::pair<char, uint8_t>& bq = thread.basequals[k - thread.iEvt_s];
    if (bq.second <= 9) return -1;
    return ev.alleleOf(bq.first);
}

double mismatchWeight(const ReadEvtThread& thread, const std::vector<SNPEvent>& events) {
    double w = 0;
    for (uint64_t k = thread.iEvt_s; k < thread.iEvt_e; ++k) {
        const SNPEvent& ev = events[k];
        const std::pair<char, uint8_t>& bq = thread.basequals[k - thread.iEvt_s];
        if (ev.flags == 0 && ev.ref != bq.first) w += qualWeights[bq.second];
    }
    return w;
}

} // namespace quiravel
