#include "algo/umi/FamilyObservations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "algo/umi/LocusAlleleCount.h"
#include "base/AcgtCode.h"
#include "base/Env.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace UMI_MODEL {

namespace {

int baseCode(char c) {
    return kAcgtCodesUpper[static_cast<uint8_t>(c)];
}

bool pairedFamily(const std::vector<const Read*>& reads) {
    static const bool overlap = Env::getInt("calc_overlap", 1) != 0;
    return overlap && reads.size() >= 2 && reads[0]->name && reads[1]->name &&
           strcmp(reads[0]->name, reads[1]->name) == 0;
}

bool debugBibd() {
    static const bool on = Env::isSet("debug_bibd");
    return on;
}

bool skipCoordEndEnv() {
    static const bool on = Env::isSet("skip_coord_end");
    return on;
}

// The observations of one family, position by position; kept per thread.
struct PositionObservations {
    int32_t contig = -1;
    int positions = 0;
    std::vector<int32_t> ref_positions; // per consensus position, -1 off the reference
    std::vector<std::vector<Obs1>> singles;
    std::vector<std::vector<Obs2>> pairs;

    void reset(int n, int32_t tid) {
        contig = tid;
        ref_positions.assign(n, -1);
        positions = n;
        singles.resize(n);
        pairs.resize(n);
        for (auto& v : singles) v.clear();
        for (auto& v : pairs) v.clear();
    }
    // Multiplies each position's row by the likelihoods of its records,
    // with the model of the position's repeat category where there is one.
    void apply(const RepAwareErrorModel& m, double* rows, int dim) const {
        const int64_t lo = m.start < 0 ? 0 : m.start;
        const int64_t hi = m.end < positions ? m.end : positions;
        for (int64_t i = lo; i < hi; ++i) {
            if (singles[i].empty() && pairs[i].empty()) continue;
            const ErrorModel* em = m.em;
            int cat = 0;
            if (m.rep_mask && m.repeatCategory(i, &cat)) {
                em = nullptr;
                for (const auto& e : m.rep_em)
                    if (e.first.first <= cat && cat < e.first.second) {
                        em = e.second;
                        break;
                    }
            }
            if (em) em->accumObservations(&singles[i], &pairs[i], rows + i * dim);
        }
    }
};

// The family's observations into the training statistics.
void applyToCounts(const PositionObservations& s, LocusAlleleCount& lac, int dim) {
    const bool isBase = dim == 4;
    bool singles = false, pairs = false;
    for (int i = 0; i < s.positions; ++i) {
        singles |= !s.singles[i].empty();
        pairs |= !s.pairs[i].empty();
    }
    if (singles) accumFamilyReads(lac, s.contig, s.positions, s.ref_positions.data(), s.singles, isBase, dim);
    if (pairs) accumFamilyPairs(lac, s.contig, s.positions, s.ref_positions.data(), s.pairs, isBase, dim);
    lac.duplexCount.accumBQ(s.singles, isBase);
}

int8_t signOf(int n) {
    return n < 0 ? -1 : n > 0 ? 1 : 0;
}

PositionObservations& baseStore() {
    static thread_local PositionObservations s;
    return s;
}
PositionObservations& indelStore() {
    static thread_local PositionObservations s;
    return s;
}

struct BaseObs {
    int32_t offset = -1;
    uint8_t qual = 0, code = 0;
};
struct IndelObs {
    int32_t offset = -1;
    int32_t state = 0;
};

const ErrorModel* modelAt(const RepAwareErrorModel& m, int64_t pos) {
    int cat = 0;
    if (m.rep_mask && m.repeatCategory(pos, &cat)) {
        for (const auto& e : m.rep_em)
            if (e.first.first <= cat && cat < e.first.second) return e.second;
        return nullptr;
    }
    return m.em;
}

} // namespace

void collect_family_base_data(const RepAwareErrorModel& model, int minBaseQual,
                              const std::vector<const Read*>& reads,
                              const std::vector<const double*>* readLikelihoods,
                              const std::vector<std::pair<int, int>>& clips, int64_t start, int64_t end,
                              int L, const std::vector<uint8_t>& rawCigar, const std::vector<uint32_t>& cigar,
                              double* rows, uint32_t* counts, LocusAlleleCount* lac, bool skipSoftClips) {
    PositionObservations& store = baseStore();
    store.reset(L, reads.empty() ? -1 : reads[0]->tid);
    // Consensus coordinates of the reference columns and kept insertions.
    std::map<InsertionKey, int> insIndex;
    std::vector<int> refToCons(end > start ? end - start : 0, 0);
    int64_t ref = start;
    int cons = 0;
    for (uint32_t w : cigar) {
        const uint32_t op = bam_cigar_op(w), len = bam_cigar_len(w);
        if (op == BAM_CIGAR_I) {
            insIndex[InsertionKey(ref, (int32_t)len)] = cons;
            cons += len;
        } else if (op == BAM_CIGAR_D || op == BAM_CIGAR_N) {
            for (uint32_t k = 0; k < len; ++k, ++ref)
                if (ref - start < (int64_t)refToCons.size()) refToCons[ref - start] = cons;
        } else if (op == BAM_CIGAR_M || op == BAM_CIGAR_EQ || op == BAM_CIGAR_X || op == BAM_CIGAR_S) {
            for (uint32_t k = 0; k < len; ++k, ++ref, ++cons) {
                if (ref - start < (int64_t)refToCons.size()) refToCons[ref - start] = cons;
                if (op != BAM_CIGAR_S && cons < L) store.ref_positions[cons] = (int32_t)ref;
            }
        }
    }
    const bool paired = pairedFamily(reads);
    std::vector<BaseObs> rowA(L), rowB(L);
    auto fill = [&](const Read& r, size_t ri, std::vector<BaseObs>& row) {
        row.assign(L, BaseObs());
        const char* b = r.getBases();
        const uint8_t* q = r.getQuals();
        auto put = [&](int pos, int qoff) {
            if (pos < 0 || pos >= L || qoff < 0 || qoff >= r.len) return;
            const int c = baseCode(b[qoff]);
            if (c >= 4) return;
            row[pos].offset = qoff;
            row[pos].qual = q[qoff];
            row[pos].code = (uint8_t)c;
        };
        if (r.end > r.pos && end > r.pos) {
            CigarIterator it;
            it.init(r, r.pos, end, CigarIterator::kMatch | CigarIterator::kInsertion);
            while (it.next(r)) {
                if (it.cls == CigarIterator::kInsertion) {
                    const int k = (int)(it.qend - it.qstart);
                    auto f = insIndex.find(InsertionKey(it.rstart, k));
                    if (f == insIndex.end()) continue;
                    for (int j = 0; j < k; ++j) put(f->second + j, it.qstart + j);
                    continue;
                }
                for (int64_t p = it.rstart; p < (int64_t)it.rend; ++p) {
                    if (p < start || p >= end) continue;
                    const uint8_t op = rawCigar[p - start];
                    if (op == 2 || op == 3) continue;
                    put(refToCons[p - start], it.qstart + (int)(p - it.rstart));
                }
            }
        }
        if (skipSoftClips) return;
        const int lead = clips[ri].first, trail = clips[ri].second;
        for (int k = 0; k < lead; ++k) {
            const int64_t p = (int64_t)r.pos - lead + k;
            if (p >= start && p < end && rawCigar[p - start] == 4) put(refToCons[p - start], k);
        }
        for (int k = 0; k < trail; ++k) {
            const int64_t p = (int64_t)r.end + k;
            if (p >= start && p < end && rawCigar[p - start] == 4)
                put(refToCons[p - start], r.len - trail + k);
        }
    };
    auto single = [&](const BaseObs& o, int i, const double* table) {
        if (table) {
            const double* t = table + (size_t)o.offset * 4;
            for (int x = 0; x < 4; ++x) rows[i * 4 + x] *= t[x];
            if (counts) ++counts[i * 4 + o.code];
        } else if (o.qual >= minBaseQual) {
            store.singles[i].push_back(Obs1{o.code, o.qual});
            if (counts) ++counts[i * 4 + o.code];
        }
    };
    auto tableOf = [&](size_t ri) -> const double* {
        return readLikelihoods ? (*readLikelihoods)[ri] : nullptr;
    };
    size_t ri = 0;
    if (paired) {
        for (; ri + 1 < reads.size(); ri += 2) {
            fill(*reads[ri], ri, rowA);
            fill(*reads[ri + 1], ri + 1, rowB);
            for (int i = 0; i < L; ++i) {
                const BaseObs &a = rowA[i], &b = rowB[i];
                if (a.offset >= 0 && b.offset >= 0) {
                    store.pairs[i].push_back(Obs2{a.code, a.qual, b.code, b.qual});
                    if (counts) {
                        ++counts[i * 4 + a.code];
                        ++counts[i * 4 + b.code];
                    }
                } else if (a.offset >= 0) {
                    single(a, i, tableOf(ri));
                } else if (b.offset >= 0) {
                    single(b, i, tableOf(ri + 1));
                }
            }
        }
    }
    // Unpaired families, and an odd last read of a paired one, as singles.
    for (; ri < reads.size(); ++ri) {
        fill(*reads[ri], ri, rowA);
        for (int i = 0; i < L; ++i)
            if (rowA[i].offset >= 0) single(rowA[i], i, tableOf(ri));
    }
    if (lac)
        applyToCounts(store, *lac, 4);
    else
        store.apply(model, rows, 4);
}

void collect_family_base_data_by_offset(const RepAwareErrorModel& model, int minBaseQual,
                                        const std::vector<const Read*>& reads, double* rows,
                                        uint32_t* counts) {
    PositionObservations& store = baseStore();
    const int L = reads.empty() ? 0 : reads[0]->len;
    store.reset(L, reads.empty() ? -1 : reads[0]->tid);
    for (const Read* r : reads) {
        const char* b = r->getBases();
        const uint8_t* q = r->getQuals();
        const int n = r->len < L ? r->len : L;
        for (int i = 0; i < n; ++i) {
            const int c = baseCode(b[i]);
            if (c >= 4 || q[i] < minBaseQual) continue;
            store.singles[i].push_back(Obs1{(uint8_t)c, q[i]});
            if (counts) ++counts[i * 4 + c];
        }
    }
    store.apply(model, rows, 4);
}

void collect_family_indel_data(const RepAwareErrorModel& model, const std::vector<const Read*>& reads,
                               const std::vector<const double*>* readLikelihoods,
                               const std::vector<std::pair<int, int>>& clips, int64_t start, int64_t end,
                               int L, const std::vector<uint8_t>& rawCigar,
                               const std::vector<uint32_t>& cigar, double* rows, uint32_t* counts,
                               LocusAlleleCount* lac, bool skipCoordEnd) {
    PositionObservations& store = indelStore();
    store.reset(L, reads.empty() ? -1 : reads[0]->tid);
    if (reads.empty() || (reads[0]->flag & BAM_FLAG_UNMAPPED)) return;
    const ErrorModel* first = model.em               ? model.em
                              : model.rep_em.empty() ? nullptr
                                                     : model.rep_em.begin()->second;
    const int dim = first ? first->dim : model.dim;
    const int n = (dim - 2) / 2;
    std::map<int64_t, int> insLen, delLen;
    std::vector<int> refToCons(end > start ? end - start : 0, 0);
    int64_t ref = start;
    int cons = 0;
    for (uint32_t w : cigar) {
        const uint32_t op = bam_cigar_op(w), len = bam_cigar_len(w);
        if (op == BAM_CIGAR_I) {
            insLen[ref] = len;
            cons += len;
        } else if (op == BAM_CIGAR_D || op == BAM_CIGAR_N) {
            delLen[ref] = len;
            for (uint32_t k = 0; k < len; ++k, ++ref)
                if (ref - start < (int64_t)refToCons.size()) refToCons[ref - start] = cons;
        } else if (op == BAM_CIGAR_M || op == BAM_CIGAR_EQ || op == BAM_CIGAR_X || op == BAM_CIGAR_S) {
            for (uint32_t k = 0; k < len; ++k, ++ref, ++cons) {
                if (ref - start < (int64_t)refToCons.size()) refToCons[ref - start] = cons;
                if (op != BAM_CIGAR_S && cons < L) store.ref_positions[cons] = (int32_t)ref;
            }
        }
    }
    const bool coordEnd = !skipCoordEnd && !skipCoordEndEnv() && (reads[0]->flag & BAM_FLAG_REVERSE);
    auto fill = [&](const Read& r, size_t ri, std::vector<IndelObs>& row) {
        row.assign(L, IndelObs());
        auto at = [&](int64_t p, int& o) {
            if (p < start || p >= end) return false;
            o = refToCons[p - start];
            return o >= 0 && o < L;
        };
        auto add = [&](int o, int32_t off, int32_t st) {
            if (o < 0 || o >= L) return;
            if (row[o].offset < 0) {
                row[o].offset = off;
                row[o].state = st;
            } else {
                row[o].state += st;
            }
        };
        int64_t lastIns = INT64_MIN;
        if (r.end > r.pos && end > r.pos) {
            CigarIterator it;
            it.init(r, r.pos, end,
                    CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
            while (it.next(r)) {
                const int64_t p0 = it.rstart;
                int o = 0;
                if (lac) {
                    // Training counts the read's own events where they
                    // happen, whatever the consensus kept.
                    if (it.cls == CigarIterator::kInsertion) {
                        lastIns = p0;
                        if (at(p0, o)) row[o] = IndelObs{(int32_t)it.qstart, (int32_t)(it.qend - it.qstart)};
                    } else if (it.cls == CigarIterator::kDeletion) {
                        if (at(p0, o)) row[o] = IndelObs{(int32_t)it.qstart, -(int32_t)(it.rend - it.rstart)};
                    } else {
                        for (int64_t p = p0; p < (int64_t)it.rend; ++p)
                            if (at(p, o) && row[o].offset < 0)
                                row[o] = IndelObs{(int32_t)it.qstart + (int32_t)(p - p0), 0};
                    }
                    continue;
                }
                if (it.cls == CigarIterator::kInsertion) {
                    lastIns = p0;
                    int s = (int)(it.qend - it.qstart);
                    if (!at(p0, o)) continue;
                    auto fi = insLen.find(p0);
                    auto fd = delLen.find(p0);
                    if (fi != insLen.end()) {
                        const int V = fi->second, m = V < s ? V : s;
                        for (int j = 0; j < m; ++j) {
                            const int c = o - V + j;
                            if (c >= 0 && c < L) row[c] = IndelObs{(int32_t)it.qstart + j, 0};
                        }
                        if (V != s) {
                            const int c = o - V + m;
                            if (c >= 0 && c < L) row[c] = IndelObs{(int32_t)it.qstart + m, s - V};
                        }
                        continue;
                    }
                    if (fd != delLen.end()) s += fd->second;
                    add(o, it.qstart, s);
                    continue;
                }
                if (it.cls == CigarIterator::kDeletion) {
                    const int d = (int)(it.rend - it.rstart);
                    if (!at(p0, o)) continue;
                    auto fi = insLen.find(p0);
                    auto fd = delLen.find(p0);
                    if (fi != insLen.end()) {
                        row[o] = IndelObs{(int32_t)it.qstart, -d - fi->second};
                    } else if (fd != delLen.end()) {
                        if (d != fd->second) row[o] = IndelObs{(int32_t)it.qstart, fd->second - d};
                    } else {
                        add(o, it.qstart, -d);
                    }
                    continue;
                }
                for (int64_t p = p0; p < (int64_t)it.rend; ++p) {
                    const int32_t qoff = it.qstart + (int32_t)(p - p0);
                    if (!at(p, o)) continue;
                    if (p == lastIns) {
                        if (row[o].offset < 0) row[o] = IndelObs{qoff, 0};
                        continue;
                    }
                    auto fi = insLen.find(p);
                    if (fi != insLen.end()) {
                        const int c = o - fi->second;
                        if (c >= 0 && c < L) row[c] = IndelObs{qoff, -fi->second};
                        continue;
                    }
                    auto fd = delLen.find(p);
                    if (fd != delLen.end()) {
                        row[o] = IndelObs{qoff, fd->second};
                        p += fd->second; // the read's bases over the consensus deletion
                        if (p >= (int64_t)it.rend) break;
                        // the base after the deletion is judged on its own
                        --p;
                        continue;
                    }
                    if (rawCigar[p - start] != 0) continue;
                    add(o, qoff, row[o].offset < 0 ? 0 : 1);
                }
            }
        }
        if (coordEnd) {
            const int lead = clips[ri].first, trail = clips[ri].second;
            const int64_t uend = (int64_t)r.end + trail;
            const int64_t R = end - uend;
            if (R > 0 && L - R - 1 >= 0)
                row[L - R - 1] = IndelObs{(int32_t)(uend + lead - r.pos - 1 - R), (int32_t)-R};
        }
        if (debugBibd()) {
            std::vector<std::pair<int32_t, int32_t>> marks(L);
            for (int i = 0; i < L; ++i) marks[i] = {row[i].offset, row[i].state};
            dumpIndelAnnotation(r, marks);
        }
    };
    auto clampState = [&](int s) { return s < 0 ? 0 : s >= dim ? dim - 1 : s; };
    auto count = [&](int i, int N) {
        if (counts) ++counts[(size_t)(i + 1) * dim + clampState(N + n)];
    };
    auto single = [&](const IndelObs& ob, int i, const double* table) {
        const int N = ob.state;
        if (table && N == 0) {
            const double* t = table + (size_t)ob.offset * dim;
            for (int x = 0; x < dim; ++x) rows[(size_t)(i + 1) * dim + x] *= t[x];
            count(i, N);
            return;
        }
        if (i < model.start || i >= model.end || !model.lookupOne(signOf(N), N < 0 ? -N : N, i)) {
            // Training keeps the direction of what no model judges.
            if (lac) store.singles[i].push_back(Obs1{(uint8_t)signOf(N), 0});
            return;
        }
        store.singles[i].push_back(Obs1{(uint8_t)(int8_t)N, 0});
        count(i, N);
    };
    auto tableOf = [&](size_t ri) -> const double* {
        return readLikelihoods ? (*readLikelihoods)[ri] : nullptr;
    };
    std::vector<IndelObs> rowA, rowB;
    size_t ri = 0;
    if (pairedFamily(reads)) {
        for (; ri + 1 < reads.size(); ri += 2) {
            fill(*reads[ri], ri, rowA);
            fill(*reads[ri + 1], ri + 1, rowB);
            for (int i = 0; i < L; ++i) {
                const IndelObs &a = rowA[i], &b = rowB[i];
                if (a.offset >= 0 && b.offset >= 0) {
                    const ErrorModel* m = (i >= model.start && i < model.end) ? modelAt(model, i) : nullptr;
                    const int s1 = a.state, s2 = b.state;
                    if (m && m->lookupPair(s1 < 0 ? -1 : s1 > 0, s1 < 0 ? -s1 : s1, s2 < 0 ? -1 : s2 > 0,
                                           s2 < 0 ? -s2 : s2)) {
                        store.pairs[i].push_back(Obs2{(uint8_t)(int8_t)s1, 0, (uint8_t)(int8_t)s2, 0});
                        count(i, s1);
                        count(i, s2);
                    } else if (lac) {
                        store.pairs[i].push_back(Obs2{(uint8_t)signOf(s1), 0, (uint8_t)signOf(s2), 0});
                    }
                } else if (a.offset >= 0) {
                    single(a, i, tableOf(ri));
                } else if (b.offset >= 0) {
                    single(b, i, tableOf(ri + 1));
                }
            }
        }
    }
    for (; ri < reads.size(); ++ri) {
        fill(*reads[ri], ri, rowA);
        for (int i = 0; i < L; ++i)
            if (rowA[i].offset >= 0) single(rowA[i], i, tableOf(ri));
    }
    if (lac)
        applyToCounts(store, *lac, dim);
    else
        store.apply(model, rows + dim, dim);
}

void dumpIndelAnnotation(const Read& read, const std::vector<std::pair<int32_t, int32_t>>& marks) {
    fprintf(stderr, "%s %s\n", read.name ? read.name : "", read.getCigarString().c_str());
    auto mark = [&](size_t i) { return marks[i].first < 0 ? '#' : '-'; };
    for (size_t i = 0; i < marks.size(); ++i) {
        if (marks[i].first < 0 || marks[i].second == 0) continue;
        std::string line;
        for (size_t k = 0; k < i; ++k) line += mark(k);
        const int v = marks[i].second;
        line.append(v > 0 ? v : -v, v > 0 ? 'I' : 'D');
        fprintf(stderr, "%s\n", line.c_str());
    }
    std::string last;
    for (size_t k = 0; k < marks.size(); ++k) last += mark(k);
    fprintf(stderr, "%s\n", last.c_str());
}

} // namespace UMI_MODEL
} // namespace quiravel
