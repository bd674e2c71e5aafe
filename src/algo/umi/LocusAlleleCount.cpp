#include "algo/umi/LocusAlleleCount.h"

#include <cassert>
#include <cmath>

#include "algo/umi/RandomPick.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace UMI_MODEL {

void BaseAlleleCount::resetCounts() {
    for (int i = 0; i < 8; ++i) famCount[i] = famQual[i] = 0;
    nObs = qualSum = 0;
    for (Bucket& b : hist) b = Bucket();
}

BaseAlleleCount& BaseAlleleCount::operator+=(const BaseAlleleCount& a) {
    assert(hist.size() == a.hist.size() && "hist.size() == a.hist.size()");
    for (size_t i = 0; i < hist.size() && i < a.hist.size(); ++i) {
        hist[i].count += a.hist[i].count;
        hist[i].qual += a.hist[i].qual;
    }
    for (int i = 0; i < 8; ++i) {
        famCount[i] += a.famCount[i];
        famQual[i] += a.famQual[i];
    }
    nObs += a.nObs;
    qualSum += a.qualSum;
    return *this;
}

void IndelAlleleCount::resetCounts() {
    for (int32_t& c : famCount) c = 0;
    nObs = nDel = nIns = 0;
    for (int32_t& h : hist) h = 0;
}

IndelAlleleCount& IndelAlleleCount::operator+=(const IndelAlleleCount& a) {
    assert(hist.size() == a.hist.size() && "hist.size() == a.hist.size()");
    for (size_t i = 0; i < hist.size() && i < a.hist.size(); ++i) hist[i] += a.hist[i];
    for (int i = 0; i < 8; ++i) famCount[i] += a.famCount[i];
    nObs += a.nObs;
    nDel += a.nDel;
    nIns += a.nIns;
    return *this;
}

void strandConsensus(const std::vector<bq_t>& list, int* base, int* qual) {
    int count[4] = {0, 0, 0, 0};
    for (const bq_t& o : list)
        if (o[1] != 0 && o[0] < 4) ++count[o[0]];
    int best = 0;
    for (int b = 1; b < 4; ++b)
        if (count[b] > count[best]) best = b;
    int q = 0;
    for (const bq_t& o : list)
        if (o[1] != 0) q += o[0] == best ? o[1] : -(int)o[1];
    *base = best;
    *qual = q;
}

namespace {

// The common code of a list, or false when the codes differ.
bool commonCode(const std::vector<bq_t>& list, int8_t* code) {
    for (const bq_t& o : list)
        if (o[0] != list[0][0]) return false;
    *code = (int8_t)list[0][0];
    return true;
}

} // namespace

void DuplexCount::accumBQ(const std::vector<std::vector<bq_t>>& vbq, int isBase) {
    if (!collecting) return;
    std::vector<std::vector<bq_t>>& kept = isBase ? vbqBase : vbqIndel;
    if (kept.empty()) {
        kept = vbq;
        return;
    }
    assert(kept.size() == vbq.size() &&
           (isBase ? "vbqBase.size() == vbq.size()" : "vbqIndel.size() == vbq.size()"));
    const size_t n = kept.size() < vbq.size() ? kept.size() : vbq.size();
    for (size_t i = 0; i < n; ++i) {
        const std::vector<bq_t>&a = kept[i], &b = vbq[i];
        if (a.size() < 3 || b.size() < 3) continue;
        if (isBase) {
            int ba, qa, bb, qb;
            strandConsensus(a, &ba, &qa);
            strandConsensus(b, &bb, &qb);
            if (qa > 59 && qb > 59) {
                ++nBasePair;
                if (ba != bb) ++nBaseDiff;
                ++famSize[a.size() - 3 < 15 ? a.size() - 3 : 15];
                ++famSize[b.size() - 3 < 15 ? b.size() - 3 : 15];
            }
        } else {
            int8_t ca, cb;
            if (commonCode(a, &ca) && commonCode(b, &cb) && ca == cb) {
                ++nIndelPair;
                if (ca == 1) ++nIns;
                if (ca == -1) ++nDel;
            }
        }
    }
    kept.clear();
}

void DuplexCount::reset() {
    nBasePair = nBaseDiff = nIndelPair = nIns = nDel = 0;
    for (int64_t& f : famSize) f = 0;
    collecting = 0;
    vbqBase.clear();
    vbqIndel.clear();
}

DuplexCount& DuplexCount::operator+=(const DuplexCount& o) {
    nBasePair += o.nBasePair;
    nBaseDiff += o.nBaseDiff;
    nIndelPair += o.nIndelPair;
    nIns += o.nIns;
    nDel += o.nDel;
    for (int i = 0; i < 16; ++i) famSize[i] += o.famSize[i];
    return *this;
}

void LocusAlleleCount::reset() {
    LocusStatWithIterval<AlleleCount>::reset();
    duplexCount.reset();
}

LocusAlleleCount& LocusAlleleCount::operator+=(const LocusAlleleCount& src) {
    duplexCount += src.duplexCount;
    LocusStatWithIterval<AlleleCount>::operator+=(src);
    return *this;
}

void LocusAlleleCount::addByPosition(const LocusAlleleCount& src) {
    duplexCount += src.duplexCount;
    LocusStatWithIterval<AlleleCount>::addByPosition(src);
}

namespace {

constexpr int kDumpMinSize = 2, kDumpMaxSize = 8;

void dumpEmptySize(std::FILE* out, int n) {
    std::fprintf(out, " N%d %d", n, 0);
    for (int j = 0; j <= n; ++j) std::fprintf(out, " A%dB%d - -", n - j, j);
}

// Error rate of a quality sum in half-phred steps over `units` units.
double halfPhredRate(double qualSum, double units) {
    return std::pow(10.0, -(qualSum / units) / 2 / 10);
}

} // namespace

void LocusAlleleCount::dump(std::FILE* out, const ReadFileHeader* header) const {
    for (const auto& [iv, records] : statsByInterval) {
        const char* contig = header && iv.tid >= 0 && (size_t)iv.tid < header->contigs.size()
                                 ? header->contigs[(size_t)iv.tid].name
                                 : nullptr;
        for (size_t i = 0; i < records.size(); ++i) {
            const unsigned pos = (unsigned)(iv.start + (int64_t)i + 1);
            if (contig)
                std::fprintf(out, "%s:%u\t", contig, pos);
            else
                std::fprintf(out, "%d:%u\t", iv.tid, pos);
            const BaseAlleleCount& b = records[i].base;
            if (b.nObs == 0) {
                std::fputc('-', out);
            } else {
                std::fprintf(out, " depth %d seq_error %f", b.nObs, halfPhredRate(b.qualSum, b.nObs));
                for (int n = kDumpMinSize; n <= kDumpMaxSize; ++n) {
                    const int f = b.famCount[n - 1];
                    if (b.hist.empty() || f == 0) {
                        dumpEmptySize(out, n);
                        continue;
                    }
                    std::fprintf(out, " N%d %d", n, f);
                    for (int j = 0; j <= n; ++j) {
                        const BaseAlleleCount::Bucket& k = b.hist[(size_t)(alleleHistOffset(n) + j)];
                        std::fprintf(out, " A%dB%d %f %f", n - j, j, (double)k.count / f,
                                     k.count ? halfPhredRate(k.qual, (double)k.count * n) : 1.0);
                    }
                }
            }
            const IndelAlleleCount& d = records[i].indel;
            if (d.nObs == 0) {
                std::fputc('-', out);
            } else {
                std::fprintf(out, " depth %d ", d.nObs);
                for (int n = kDumpMinSize; n <= kDumpMaxSize; ++n) {
                    const int f = d.famCount[n - 1];
                    if (d.hist.empty() || f == 0) {
                        dumpEmptySize(out, n);
                        continue;
                    }
                    std::fprintf(out, " N%d %d", n, f);
                    for (int j = 0; j <= n; ++j)
                        std::fprintf(out, " A%dB%d %f", n - j, j,
                                     (double)d.hist[(size_t)(alleleHistOffset(n) + j)] / f);
                }
            }
            std::fputc('\n', out);
        }
    }
}

namespace {

// Units per class of one family at one position, its unit count and its
// quality in half-phred steps.
struct FamilyUnits {
    int cls[5] = {0, 0, 0, 0, 0};
    int k = 0;
    int64_t qual = 0;
};

void addFamily(AlleleCount& ac, const FamilyUnits& f, bool isBase) {
    if (f.k == 0) return;
    if (isBase) {
        BaseAlleleCount& b = ac.base;
        b.nObs += f.k;
        b.qualSum += (int32_t)f.qual;
        if (f.k == 1) return;
        ++b.famCount[f.k - 1];
        b.famQual[f.k - 1] += (int32_t)f.qual;
        if (b.major >= 0 && !b.hist.empty()) {
            const int bucket = alleleHistBucket(f.cls, 4, b.major);
            ++b.hist[bucket].count;
            b.hist[bucket].qual += (int32_t)f.qual;
        }
    } else {
        IndelAlleleCount& d = ac.indel;
        d.nObs += f.k;
        d.nDel += f.cls[0] + f.cls[1];
        d.nIns += f.cls[3] + f.cls[4];
        if (f.k == 1) return;
        ++d.famCount[f.k - 1];
        if (d.major >= 0 && !d.hist.empty()) ++d.hist[alleleHistBucket(f.cls, 5, d.major)];
    }
}

} // namespace

void accumFamilyReads(LocusAlleleCount& lac, int32_t tid, int32_t positions, const int32_t* refPos,
                      const std::vector<std::vector<bq_t>>& lists, bool isBase, int32_t) {
    for (int32_t i = 0; i < positions && i < (int32_t)lists.size(); ++i) {
        if (lists[i].empty()) continue;
        AlleleCount* ac = lac.lookup(tid, refPos[i]);
        if (!ac) continue;
        const std::vector<bq_t>& obs = lists[i].size() <= kPickCount ? lists[i] : pickEight(lists[i]);
        FamilyUnits f;
        for (const bq_t& o : obs) {
            if (isBase) {
                if (o[0] > 3) continue;
                ++f.cls[o[0]];
                f.qual += 2 * o[1];
            } else {
                ++f.cls[indelClass((int8_t)o[0])];
            }
            ++f.k;
        }
        addFamily(*ac, f, isBase);
    }
}

void accumFamilyPairs(LocusAlleleCount& lac, int32_t tid, int32_t positions, const int32_t* refPos,
                      const std::vector<std::vector<bq2_t>>& lists, bool isBase, int32_t) {
    for (int32_t i = 0; i < positions && i < (int32_t)lists.size(); ++i) {
        if (lists[i].empty()) continue;
        AlleleCount* ac = lac.lookup(tid, refPos[i]);
        if (!ac) continue;
        const std::vector<bq2_t>& obs = lists[i].size() <= kPickCount ? lists[i] : pickEight(lists[i]);
        FamilyUnits f;
        double qual = 0;
        for (const bq2_t& o : obs) {
            if (o[0] != o[2]) continue;
            if (isBase) {
                if (o[0] > 3) continue;
                ++f.cls[o[0]];
                qual += 2 * (o[1] + o[3] + 4.77);
            } else {
                ++f.cls[indelClass((int8_t)o[0])];
            }
            ++f.k;
        }
        f.qual = (int64_t)std::nearbyint(qual);
        addFamily(*ac, f, isBase);
    }
}

} // namespace UMI_MODEL
} // namespace quiravel
