/*
 * Builds one consensus record for each family of reads and appends it to a queue. callConsensus
 * picks the route: a lone or unmapped read is recalibrated through a quality table, reads sharing
 * one alignment are combined offset by offset, and other families first vote on a common
 * alignment. On the last two routes, per-position rows of probabilities become bases and qualities
 * in callBasesFromProbs and BI and BD text in indelStateProbs, and outputRecord builds the record.
 * Working buffers live in a per-thread scratch that each route refills, so its contents must be
 * used before the next call.
 */
#include "algo/umi/UMIConsensusCaller.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/assembler/SmithWaterman.h"
#include "algo/umi/FamilyObservations.h"
#include "algo/umi/ReadCluster.h"
#include "algo/umi/RepeatCategory.h"
#include "algo/umi/UmiRecords.h"
#include "base/Env.h"
#include "readdata/reads/Read.h"

namespace quiravel {

using namespace UMI_MODEL;

namespace {

bool sameName(const Read* a, const Read* b) {
    return a->name && b->name && strcmp(a->name, b->name) == 0;
}

bool debugBibd() {
    static const bool on = Env::isSet("debug_bibd");
    return on;
}

uint8_t maxMapq(const ReadArray& reads) {
    uint8_t m = 0;
    for (const Read* r : reads) m = std::max(m, r->mapq);
    return m;
}

// The cigar without hard clips, for the alignment signature.
std::vector<uint32_t> unhardCigar(const Read& r) {
    std::vector<uint32_t> c;
    for (int i = 0; i < r.cigar_ops; ++i)
        if (bam_cigar_op(r.cigar[i]) != BAM_CIGAR_H) c.push_back(r.cigar[i]);
    return c;
}

std::string cigarText(const std::vector<uint32_t>& cigar) {
    if (cigar.empty()) return "*";
    std::string s;
    char buf[16];
    for (uint32_t w : cigar) {
        snprintf(buf, sizeof buf, "%d%c", (int)bam_cigar_len(w), "MIDNSHP=XB"[bam_cigar_op(w)]);
        s += buf;
    }
    return s;
}

// A D run next to an S run (or at either end of the aligned part) cannot
// stand in a record: it is dropped, and a leading one moves the start past
// it.
void dropDeletionsBesideClips(std::vector<uint32_t>& cigar, int64_t& pos) {
    // Each erase restarts the scan, so of two deletions beside a clip the second is found as well.
    // 5S2D40M at 100 becomes 5S40M at 102.
    bool changed = true;
    while (changed) {
        changed = false;
        for (size_t i = 0; i < cigar.size(); ++i) {
            if (bam_cigar_op(cigar[i]) != BAM_CIGAR_D) continue;
            const bool atStart = i == 0 || bam_cigar_op(cigar[i - 1]) == BAM_CIGAR_S;
            const bool atEnd = i + 1 == cigar.size() || bam_cigar_op(cigar[i + 1]) == BAM_CIGAR_S;
            if (!atStart && !atEnd) continue;
            if (atStart) pos += bam_cigar_len(cigar[i]);
            cigar.erase(cigar.begin() + i);
            changed = true;
            break;
        }
    }
    // Neighbouring runs of one operation join.
    for (size_t i = 1; i < cigar.size();) {
        // i stays put after a join, so 3M4M5M shrinks to 7M5M and then 12M.
        if (bam_cigar_op(cigar[i]) == bam_cigar_op(cigar[i - 1])) {
            cigar[i - 1] =
                bam_cigar_gen(bam_cigar_len(cigar[i - 1]) + bam_cigar_len(cigar[i]), bam_cigar_op(cigar[i]));
            cigar.erase(cigar.begin() + i);
        } else {
            ++i;
        }
    }
}

} // namespace

// The first READ1, or the first read when there is none; the output takes its flag, mate fields
// and tags from it.
const Read* representativeRead(const ReadArray& reads) {
    for (const Read* r : reads)
        if (r->flag & BAM_FLAG_READ1) return r;
    return reads.empty() ? nullptr : reads[0];
}

// Row 0 holds reads with neither flag; READ1 wins when both are set.
int readFlagRow(const Read& r) {
    return (r.flag & BAM_FLAG_READ1) ? 1 : (r.flag & BAM_FLAG_READ2) ? 2 : 0;
}

ConsensusScratch& ConsensusScratch::get() {
    // One instance per thread, so threads do not share buffers, but calls nested on one thread do.
    static thread_local ConsensusScratch s;
    return s;
}

void UMIConsensusCaller::BQLookupMap::lookup(const ErrorModel* model, const uint8_t* in, uint8_t* out,
                                             int len) const {
    // Only singleRead comes here, and it asks for families of one, whose models the constructor
    // registered for all three rows along with own_model. A model without a table is a programming
    // error.
    auto it = data.find(model);
    assert(it != data.end());
    const std::vector<uint8_t>& t = it->second;
    for (int i = 0; i < len; ++i) out[i] = t[in[i]];
}

// The models passed in are borrowed and must outlive the caller; either may be null, while param
// is read at once and must not be.
UMIConsensusCaller::UMIConsensusCaller(const UMIParam* p, const UMIErrorModel* bm, const UMIErrorModel* im)
    : param(p), base_model(bm), indel_model(im) {
    own_model = std::make_unique<SimpleBaseErrorModelWithLookupTable>();
    // The rate is a Phred value: 30 becomes a probability of 0.001.
    own_model->init(param->min_base_qual, true, std::pow(10.0, -param->post_umi_error_rate / 10.0));
    const int cap = param->cap_base_qual ? 93 : 255;
    // One ceiling for the tables and the called bases: with the cap on and a pre-UMI rate of 45,
    // no quality from either exceeds 45.
    max_base_qual = std::min(cap, param->pre_umi_error_rate);
    // BI and BD are Phred+33 text: above 93 they would leave the printable
    // range (and wrap past 255), so they stop at 93 whatever the cap.
    max_insertion_qual = std::min({cap, 93, param->pre_umi_insertion_rate});
    max_deletion_qual = std::min({cap, 93, param->pre_umi_deletion_rate});
    // The tables are built whatever the repeat setting: the single-read
    // shortcut needs them for every family of one read.
    if (base_model)
        for (int row = 0; row < 3; ++row)
            if (const ErrorModel* m = base_model->getErrorModel(1, row))
                if (dynamic_cast<const BaseErrorModel*>(m)) addTable(m);
    addTable(own_model.get());
}

UMIConsensusCaller::~UMIConsensusCaller() = default;

void UMIConsensusCaller::addTable(const ErrorModel* m) {
    if (bq_lookup.data.count(m)) return;
    std::vector<uint8_t> t(256);
    for (int q = 0; q < 256; ++q) {
        // The chance that a base read with quality q is right, taken from base code 0 and used for
        // all four bases. P = 0.999 gives 30; P = 1 gives an infinite value, which the ceiling
        // brings down.
        const double P = m->lookupOne(0, q)[0];
        const double v = std::nearbyint(-10 * std::log10(1 - P));
        t[q] = (uint8_t)std::min<double>(max_base_qual, v);
    }
    bq_lookup.data[m] = std::move(t);
}

// Never null: own_model serves when there is no base model or the one for this family size and row
// is of another type. The row comes from the first read alone.
const BaseErrorModel* UMIConsensusCaller::getBaseErrorModel(const ReadArray& reads) const {
    if (base_model && !reads.empty())
        if (auto* m = dynamic_cast<const BaseErrorModel*>(
                base_model->getErrorModel((int)reads.size(), readFlagRow(*reads[0]))))
            return m;
    return own_model.get();
}

const IndelErrorModel* UMIConsensusCaller::getIndelErrorModel(const ReadArray& reads) const {
    if (!indel_model || reads.empty()) return nullptr;
    return dynamic_cast<const IndelErrorModel*>(
        indel_model->getErrorModel((int)reads.size(), readFlagRow(*reads[0])));
}

void UMIConsensusCaller::callBasesFromProbs(const double* rows, const uint32_t* counts, int len,
                                            std::vector<char>& bases, std::vector<uint8_t>& quals, double x,
                                            ConsensusStats& stats) const {
    bases.resize(len + 1);
    quals.resize(len);
    int64_t total = 0;
    for (int i = 0; i < len; ++i) {
        const double* r = rows + i * 4;
        // The callers fill rows with 1.0, so four exact ones mark a position left untouched by the
        // reads. It becomes N with quality 0 and stays out of the statistics.
        if (r[0] == 1.0 && r[1] == 1.0 && r[2] == 1.0 && r[3] == 1.0) {
            bases[i] = 'N';
            quals[i] = 0;
            continue;
        }
        int best = 0;
        for (int k = 1; k < 4; ++k)
            if (r[k] > r[best]) best = k;
        const double p = r[best] / (r[0] + r[1] + r[2] + r[3]);
        // The family's own error is scaled and the pre-UMI error added, which bounds the quality
        // however many reads agree. With a factor of 1, an added 0.001 and p = 0.999, err is 0.002
        // and q is 27.
        const double err = param->pre_umi_keep_factor * (1 - p) + param->pre_umi_error_prob;
        const double q = std::min<double>(max_base_qual, std::nearbyint(-10 * std::log10(err)));
        int64_t sum = 0;
        if (counts) {
            for (int k = 0; k < 4; ++k) sum += counts[i * 4 + k];
            stats.mismatches += sum - counts[i * 4 + best];
        }
        total += sum;
        // A rounded quality of zero or less says the call carries no information, so the base is
        // written as N; its observations are already counted.
        if (q <= 0) {
            bases[i] = 'N';
            quals[i] = 0;
        } else {
            bases[i] = "ACGT"[best];
            quals[i] = (uint8_t)q;
        }
    }
    bases[len] = 0;
    // Callers pass (n - 1) / n: four reads with 100 observations add 75.
    stats.weighted_observations += (int64_t)std::nearbyint(x * total);
}

// Each row has dim states: index n means no indel, lower indices are deletions and higher ones
// insertions, with longer ones further from n. For each position the likeliest insertion and
// deletion states become gap-open qualities, stored as Phred+33 text.
void UMIConsensusCaller::indelStateProbs(const IndelErrorModel* model, const double* rows,
                                         const uint32_t* counts, int len, std::string& bi, std::string& bd,
                                         ConsensusStats& stats) const {
    bi.assign(len, 0);
    bd.assign(len, 0);
    const int n = model->n, dim = model->dim;
    const double defIns = model->statePrior(1, 1), defDel = model->statePrior(-1, 1);
    bool prevEqual = false;
    for (int i = 0; i < len; ++i) {
        if (!rows && i > 0) {
            bi[i] = bi[0];
            bd[i] = bd[0];
            continue;
        }
        const double* row = rows ? rows + (size_t)i * dim : nullptr;
        const uint32_t* cnt = counts ? counts + (size_t)i * dim : nullptr;
        int64_t csum = 0;
        if (cnt) {
            for (int k = 0; k < dim; ++k) csum += cnt[k];
            if (csum > 0) {
                for (int k = 0; k < n; ++k) stats.deletion_observations += cnt[k];
                for (int k = n + 1; k < dim; ++k) stats.insertion_observations += cnt[k];
            }
        }
        // A row equal to the one before reuses its text instead of computing the logarithms again.
        // The statistics are updated above this shortcut, so copied positions still count.
        const bool equalNext = row && i + 1 < len && memcmp(row, row + dim, dim * sizeof(double)) == 0;
        if (prevEqual) {
            bi[i] = bi[i - 1];
            bd[i] = bd[i - 1];
            prevEqual = equalNext;
            continue;
        }
        prevEqual = equalNext;
        double pIns = defIns, pDel = defDel;
        int s = -1, d = -1;
        double T = 0;
        if (row)
            for (int k = 0; k < dim; ++k) T += row[k];
        if (row && csum > 0 && T != 0) {
            // The search starts at the shortest insertion and needs a strictly larger value, so
            // ties keep the shorter one. The deletion search starts at index 0, the longest, and
            // ties keep the longer.
            s = n + 1;
            for (int k = n + 2; k < dim; ++k)
                if (row[k] > row[s]) s = k;
            d = 0;
            for (int k = 1; k < n; ++k)
                if (row[k] > row[d]) d = k;
            // A position without observations never gets here and keeps the one-base priors.
            pIns = row[s] / T;
            pDel = n > 0 ? row[d] / T : defDel;
        }
        // A rate of 255 means that no pre-UMI error is added.
        if (param->pre_umi_insertion_rate != 255) pIns += param->pre_umi_insertion_prob;
        if (param->pre_umi_deletion_rate != 255) pDel += param->pre_umi_deletion_prob;
        double qi, qd;
        if (s < 0 || s == n + 1) {
            qi = -10 * std::log10(pIns);
        } else {
            // The tag gives the cost of opening a gap, so the cost of each extra base is taken out
            // again. Two steps beyond n + 1 with a log extension rate of -1 and pIns = 1e-6 give L
            // = -6 + 2 = -4, quality 40. A positive L gives quality 0.
            const double L = std::log10(pIns) - (s - n - 1) * model->log_ins_ext_rate;
            qi = L > 0 ? 0 : -10 * L;
        }
        if (d < 0 || d == n - 1) {
            qd = -10 * std::log10(pDel);
        } else {
            const double L = std::log10(pDel) - (n - 1 - d) * model->log_del_ext_rate;
            qd = L > 0 ? 0 : -10 * L;
        }
        int vi = (int)std::min<double>(max_insertion_qual, std::nearbyint(qi));
        int vd = (int)std::min<double>(max_deletion_qual, std::nearbyint(qd));
        // The floor of 1 and the ceiling of at most 93 keep the characters between 34 and 126;
        // quality 40 is written as I.
        if (vi <= 0) vi = 1;
        if (vd <= 0) vd = 1;
        bi[i] = (char)(vi + 33);
        bd[i] = (char)(vd + 33);
    }
}

void UMIConsensusCaller::outputRecord(const std::string& name, const Read& rep, int32_t pos, int32_t end,
                                      uint8_t mapq, const uint32_t* cigar, int cigarOps, const char* bases,
                                      const uint8_t* quals, int len, const std::string& bi,
                                      const std::string& bd, BamQueue& out) const {
    const BAMRead* br = dynamic_cast<const BAMRead*>(&rep);
    // The read's contig numbers are those of the run's merged header, which
    // the writers expect.
    const int32_t tid = rep.tid, mtid = rep.mtid;
    const uint8_t* aux = br ? bam_rec_aux(&br->bam) : nullptr;
    const int auxLen = br ? br->bam.aux_len : 0;
    bam1_t* b = static_cast<bam1_t*>(calloc(1, sizeof(bam1_t)));
    if (!b) throw std::bad_alloc();
    if (bam_build_record(b, name.c_str(), (int)name.size(), rep.flag, tid, pos, end, mapq, cigarOps, cigar,
                         mtid, rep.mpos, rep.isize, len, bases, quals, auxLen, aux) != 0) {
        // A failed build may already have allocated data, so both blocks are released before
        // throwing.
        free(b->data);
        free(b);
        throw std::bad_alloc();
    }
    b->end = end;
    // The length counts the closing zero that a Z tag needs. The update works on the finished
    // record, so it follows the build; an empty string leaves the copied tags as they are.
    if (!bi.empty())
        bam_tag_update(b, "BI", 'Z', (int)bi.size() + 1, reinterpret_cast<const uint8_t*>(bi.c_str()));
    if (!bd.empty())
        bam_tag_update(b, "BD", 'Z', (int)bd.size() + 1, reinterpret_cast<const uint8_t*>(bd.c_str()));
    out.push_back(b);
}

// There is nothing to vote on, so the read keeps its bases, position and cigar and only its
// qualities are mapped through the table. An unmapped read keeps its qualities too and gets no BI
// or BD text.
void UMIConsensusCaller::singleRead(const std::string& name, const Read& r, BamQueue& out,
                                    ConsensusProbs* probs, ConsensusScratch& s) const {
    s.bi.clear();
    s.bd.clear();
    s.quals.assign(r.getQuals(), r.getQuals() + r.len);
    const char* b = r.getBases();
    if (!(r.flag & BAM_FLAG_UNMAPPED)) {
        const ReadArray one(1, &r);
        const BaseErrorModel* m = getBaseErrorModel(one);
        std::vector<uint8_t> mapped(r.len);
        bq_lookup.lookup(m, r.getQuals(), mapped.data(), r.len);
        if (probs) probs->base_probs.assign((size_t)r.len * 4, 0.0);
        for (int i = 0; i < r.len; ++i) {
            const char c = b[i];
            const int code = c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : c == 'T' ? 3 : 4;
            // Bases other than A, C, G and T keep their own quality and a row of zeros in probs.
            if (code == 4) continue;
            s.quals[i] = mapped[i];
            if (probs)
                memcpy(&probs->base_probs[(size_t)i * 4], m->lookupOne(code, r.getQuals()[i]),
                       4 * sizeof(double));
        }
        const IndelErrorModel* im = getIndelErrorModel(one);
        if (im) {
            if (r.len > 0) {
                ConsensusStats unused;
                // No rows are passed, so the first position's result fills the read; without
                // counts nothing reaches the statistics.
                indelStateProbs(im, nullptr, nullptr, r.len, s.bi, s.bd, unused);
            }
            if (probs) {
                probs->indel_probs.clear();
                for (int i = 0; i < r.len; ++i)
                    probs->indel_probs.insert(probs->indel_probs.end(), im->statePriors(),
                                              im->statePriors() + im->dim);
            }
        }
    }
    outputRecord(name, r, (int32_t)r.pos, (int32_t)r.end, r.mapq, r.cigar, r.cigar_ops, b, s.quals.data(),
                 r.len, s.bi, s.bd, out);
}

int UMIConsensusCaller::callConsensus(const std::string& name, int64_t lo, int64_t hi, const ReadArray& reads,
                                      const std::vector<const ConsensusProbs*>* strandProbs, BamQueue& out,
                                      ConsensusStats& stats, ConsensusProbs* probs) const {
    if (reads.empty()) return 0;
    ConsensusScratch& s = ConsensusScratch::get();
    if (strandProbs) return consensusMultiCigar(name, lo, hi, reads, strandProbs, out, stats, probs, s);
    // The same-alignment route ignores lo and hi, so a family whose unclipped reads reach outside
    // them has to vote. A read at 100 with a clip of 5 starts at 95 and overhangs lo = 98.
    if (lo != kNoLow || hi != kNoHigh) {
        int64_t a = INT64_MAX, z = INT64_MIN;
        for (const Read* r : reads) {
            int lead = 0, trail = 0;
            r->getSoftClips(lead, trail);
            a = std::min<int64_t>(a, (int64_t)r->pos - lead);
            z = std::max<int64_t>(z, (int64_t)r->end + trail);
        }
        if (a < lo || z > hi) return consensusMultiCigar(name, lo, hi, reads, nullptr, out, stats, probs, s);
    }
    if (reads.size() >= 2 && sameName(reads[0], reads[1]))
        return consensusMultiCigar(name, lo, hi, reads, nullptr, out, stats, probs, s);
    const Read* rep = representativeRead(reads);
    // For an unmapped representative the rest of the family is not used. Mode 0 skips this
    // shortcut.
    if (((rep->flag & BAM_FLAG_UNMAPPED) || reads.size() == 1) && param->mode > 0) {
        singleRead(name, *rep, out, probs, s);
        return 1;
    }
    // Alignment signatures: the unclipped 5' position and the cigar without
    // hard clips; the majority is the first in key order with most reads.
    using Sig = std::pair<uint32_t, std::vector<uint32_t>>;
    std::map<Sig, int> sigs;
    std::vector<Sig> of(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        of[i] = Sig((uint32_t)fivePrimePos(*reads[i], true), unhardCigar(*reads[i]));
        ++sigs[of[i]];
    }
    auto best = sigs.begin();
    for (auto it = sigs.begin(); it != sigs.end(); ++it)
        if (it->second > best->second) best = it;
    if (sigs.size() == 1) {
        if (param->mode < 10) return consensusSameCigar(name, lo, hi, reads, out, stats, probs, s);
    } else if (param->mode == 1) {
        // Mode 1 drops the minority: of three reads with 100M and two with 50M1D50M only the three
        // are combined, and n is 3 from there on.
        ReadArray majority;
        for (size_t i = 0; i < reads.size(); ++i)
            if (of[i] == best->first) majority.push_back(reads[i]);
        return consensusSameCigar(name, lo, hi, majority, out, stats, probs, s);
    }
    consensusMultiCigar(name, lo, hi, reads, nullptr, out, stats, probs, s);
    // Works on the record just appended, so it has to follow the vote directly.
    if (param->softclip_consensus_mode > 0) consensusSoftClips(name, lo, hi, reads, out, s, stats);
    return 1;
}

// The reads have the same cigar apart from hard clips, so offset i is the same column in all of
// them, and the representative's position, length and cigar hold for the record.
int UMIConsensusCaller::consensusSameCigar(const std::string& name, int64_t, int64_t, const ReadArray& reads,
                                           BamQueue& out, ConsensusStats& stats, ConsensusProbs* probs,
                                           ConsensusScratch& s) const {
    if (reads.empty()) return 0;
    s.bi.clear();
    s.bd.clear();
    const uint8_t mapq = maxMapq(reads);
    const Read* rep = representativeRead(reads);
    const int L = rep->len;
    const int n = (int)reads.size();
    s.mask.clear();
    if (param->model.max_rep_unit_len > 0)
        mark_reads_repeating(reads, s.mask, param->model.rep_len_thresh, param->model.max_rep_unit_len);
    s.rows.assign((size_t)L * 4, 1.0);
    s.counts.assign((size_t)L * 4, 0);
    const int row = readFlagRow(*reads[0]);
    std::unique_ptr<RepAwareErrorModel> m;
    bool anyMask = false;
    for (unsigned char v : s.mask) anyMask |= v != 0;
    // The repeat-aware model is made only when some position lies in a repeat; otherwise a plain
    // wrapper points at the family's base model, which stays with its owner.
    if (base_model && anyMask) {
        m.reset(base_model->getRepAwareModel(n, row));
        m->initContext(0, L, m->rep_em.empty() ? nullptr : &s.mask);
    } else {
        m = std::make_unique<RepAwareErrorModel>();
        m->em = getBaseErrorModel(reads);
        m->initContext(0, L, nullptr);
    }
    collect_family_base_data_by_offset(*m, param->min_base_qual, reads, s.rows.data(), s.counts.data());
    callBasesFromProbs(s.rows.data(), s.counts.data(), L, s.bases, s.quals, (n - 1.0) / n, stats);
    if (probs) probs->base_probs.assign(s.rows.begin(), s.rows.end());
    const IndelErrorModel* im = getIndelErrorModel(reads);
    if (im && L > 0) {
        const int dim = im->dim;
        // Row 0 is not passed on: the row for base i is i + 1, and both the tags and the stored
        // probabilities start from the second row.
        std::vector<double> irows((size_t)(L + 1) * dim);
        std::vector<uint32_t> icounts((size_t)(L + 1) * dim, 0);
        // Reads with one cigar do not disagree about gaps, so each position gets the priors raised
        // to the family size and n counts of the no-indel state. The rows being equal,
        // indelStateProbs computes the first and copies it.
        im->statePriorsPow(n, irows.data());
        for (int i = 1; i <= L; ++i) {
            memcpy(&irows[(size_t)i * dim], irows.data(), dim * sizeof(double));
            icounts[(size_t)i * dim + im->n] = n;
        }
        indelStateProbs(im, irows.data() + dim, icounts.data() + dim, L, s.bi, s.bd, stats);
        if (probs) probs->indel_probs.assign(irows.begin() + dim, irows.end());
    }
    outputRecord(name, *rep, (int32_t)rep->pos, (int32_t)rep->end, mapq, rep->cigar, rep->cigar_ops,
                 s.bases.data(), s.quals.data(), L, s.bi, s.bd, out);
    return 1;
}

int UMIConsensusCaller::consensusMultiCigar(const std::string& name, int64_t lo, int64_t hi,
                                            const ReadArray& reads,
                                            const std::vector<const ConsensusProbs*>* strandProbs,
                                            BamQueue& out, ConsensusStats& stats, ConsensusProbs* probs,
                                            ConsensusScratch& s) const {
    if (reads.empty()) return 0;
    s.bi.clear();
    s.bd.clear();
    const uint8_t mapq = maxMapq(reads);
    int64_t start = 0, end = 0;
    // Has to come first: it fills the clips, columns, span and cigar that the steps below index
    // by.
    vote_family_alignment(reads, lo, hi, s.clips, s.columns, start, end, s.cigar);
    const int L = cigar_query_length(s.cigar);
    const int n = (int)reads.size();
    s.mask.clear();
    if (param->model.max_rep_unit_len > 0)
        mark_reads_common_repeating(reads, s.clips, start, end, L, s.columns.rawCigar, s.cigar, s.mask,
                                    param->model.rep_len_thresh, param->model.max_rep_unit_len);
    bool anyMask = false;
    for (unsigned char v : s.mask) anyMask |= v != 0;
    const int row = readFlagRow(*reads[0]);
    s.rows.assign((size_t)L * 4, 1.0);
    s.counts.assign((size_t)L * 4, 0);
    std::unique_ptr<RepAwareErrorModel> m;
    if (base_model && anyMask) {
        m.reset(base_model->getRepAwareModel(n, row));
        m->initContext(0, L, m->rep_em.empty() ? nullptr : &s.mask);
    } else {
        m = std::make_unique<RepAwareErrorModel>();
        m->em = getBaseErrorModel(reads);
        m->initContext(0, L, nullptr);
    }
    std::vector<const double*> tables;
    if (strandProbs) {
        tables.resize(reads.size(), nullptr);
        for (size_t i = 0; i < reads.size() && i < strandProbs->size(); ++i)
            if ((*strandProbs)[i] && !(*strandProbs)[i]->base_probs.empty())
                tables[i] = (*strandProbs)[i]->base_probs.data();
    }
    collect_family_base_data(*m, param->min_base_qual, reads, strandProbs ? &tables : nullptr, s.clips, start,
                             end, L, s.columns.rawCigar, s.cigar, s.rows.data(), s.counts.data(), nullptr,
                             false);
    callBasesFromProbs(s.rows.data(), s.counts.data(), L, s.bases, s.quals, (n - 1.0) / n, stats);
    if (probs) probs->base_probs.assign(s.rows.begin(), s.rows.end());
    const IndelErrorModel* im = getIndelErrorModel(reads);
    if (im && L > 0) {
        const int dim = im->dim;
        std::vector<double> irows((size_t)(L + 1) * dim, 1.0);
        std::vector<uint32_t> icounts((size_t)(L + 1) * dim, 0);
        // im is not null here, so indel_model is not either. The wrapper's model and width are
        // then set to those of im, which sized the rows.
        std::unique_ptr<RepAwareErrorModel> rm(indel_model->getRepAwareModel(n, row));
        rm->em = im;
        rm->dim = dim;
        if (!anyMask) rm->rep_em.clear();
        rm->initContext(0, L, rm->rep_em.empty() ? nullptr : &s.mask);
        std::vector<const double*> itables;
        if (strandProbs) {
            itables.resize(reads.size(), nullptr);
            for (size_t i = 0; i < reads.size() && i < strandProbs->size(); ++i)
                if ((*strandProbs)[i] && !(*strandProbs)[i]->indel_probs.empty())
                    itables[i] = (*strandProbs)[i]->indel_probs.data();
        }
        collect_family_indel_data(*rm, reads, strandProbs ? &itables : nullptr, s.clips, start, end, L,
                                  s.columns.rawCigar, s.cigar, irows.data(), icounts.data(), nullptr, false);
        indelStateProbs(im, irows.data() + dim, icounts.data() + dim, L, s.bi, s.bd, stats);
        if (probs) probs->indel_probs.assign(irows.begin() + dim, irows.end());
    }
    if (debugBibd()) {
        fprintf(stderr, "output %s %s\n", name.c_str(), cigarText(s.cigar).c_str());
        std::string digits;
        for (int i = 0; i < L; ++i) digits += (char)('0' + i % 10);
        fprintf(stderr, "%s\n%s\n%s\n", digits.c_str(), s.bi.c_str(), s.bd.c_str());
    }
    // The voted span includes the clips, while a record's pos is its first aligned base: a span
    // from 95 with 5S90M gives 100.
    int64_t pos = start, stop = end;
    if (!s.cigar.empty() && bam_cigar_op(s.cigar.front()) == BAM_CIGAR_S)
        pos += bam_cigar_len(s.cigar.front());
    if (!s.cigar.empty() && bam_cigar_op(s.cigar.back()) == BAM_CIGAR_S)
        stop -= bam_cigar_len(s.cigar.back());
    // Dropping deletions leaves the number of read bases as it was, so bases, quals and tags still
    // fit the cigar.
    std::vector<uint32_t> outCigar = s.cigar;
    dropDeletionsBesideClips(outCigar, pos);
    if (!outCigar.empty()) {
        // The end follows the written cigar.
        int64_t ref = pos;
        for (uint32_t w : outCigar)
            if (bam_cigar_consumes_ref(bam_cigar_op(w)) && bam_cigar_op(w) != BAM_CIGAR_S)
                ref += bam_cigar_len(w);
        stop = ref;
    }
    const Read* rep = representativeRead(reads);
    outputRecord(name, *rep, (int32_t)pos, (int32_t)stop, mapq, outCigar.data(), (int)outCigar.size(),
                 s.bases.data(), s.quals.data(), L, s.bi, s.bd, out);
    return 1;
}

// Replaces clipped bases and qualities of the last record in the queue with a consensus of the
// reads' own clips, one side at a time. The record's length, cigar and position stay as they are.
int UMIConsensusCaller::consensusSoftClips(const std::string& name, int64_t lo, int64_t hi,
                                           const ReadArray& reads, BamQueue& out, ConsensusScratch& s,
                                           ConsensusStats& stats) const {
    if (out.empty()) return 1;
    bam1_t* R = out.back();
    const int rlen = R->core.seq_len;
    std::string buf(rlen, 'N');
    bam_unpack_bases(rlen, bam_rec_seq(R), &buf[0], false);
    int leadR = 0, trailR = 0;
    bam_soft_clip_lengths(R, leadR, trailR);
    // Kept apart from s.clips, which the nested vote below overwrites.
    std::vector<std::pair<int, int>> clips(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) reads[i]->getSoftClips(clips[i].first, clips[i].second);
    SMITHWATERMAN::SWPairwiseAlignment aligner(SMITHWATERMAN::CLIP_OVERHANG);
    const SMITHWATERMAN::Parameters& sw = *param->softclip_consensus_sw_param;
    int repairs = 0;
    uint8_t* rq = bam_rec_qual(R);
    for (int side = 0; side < 2; ++side) {
        const int K = side == 0 ? leadR : trailR;
        if (K <= 0) continue;
        int clipped = 0, agreeing = 0;
        for (const auto& c : clips) {
            const int v = side == 0 ? c.first : c.second;
            clipped += v > 0;
            agreeing += v > 0 && v == K;
        }
        // A side is repaired only when at least two reads are clipped there and fewer than half of
        // them, rounded up, share the record's clip length. Of five clipped reads, three with
        // length K leave the side as it is.
        if (clipped <= 1 || agreeing >= (clipped + 1) / 2) continue;
        const int tOff = side == 0 ? 0 : rlen - trailR;
        const std::string target = buf.substr(tOff, K);
        std::vector<std::unique_ptr<BAMRead>> family;
        for (size_t i = 0; i < reads.size(); ++i) {
            const Read& r = *reads[i];
            const int len = side == 0 ? clips[i].first : clips[i].second;
            if (len <= 0) continue;
            const int off = side == 0 ? 0 : r.len - clips[i].second;
            Cigar cigar;
            SMITHWATERMAN::SWPairwiseAlignmentResult res;
            res.reset(&cigar);
            // Each read's clip is aligned to the record's current clip, which gives the clips a
            // common coordinate.
            aligner.align(res, target.data(), K, r.getBases() + off, len, sw);
            bam1_core_t core{};
            // R's pos stands for offset 0 of the clip on both sides, so these are local
            // coordinates and not places on the contig.
            core.pos = R->core.pos + res.alignment_offset;
            core.cigar_ops = (uint16_t)cigar.size();
            const int32_t end = cigar.empty() ? core.pos + 1 : bam_ref_end(&core, cigar.data());
            const BAMRead* br = dynamic_cast<const BAMRead*>(&r);
            BamRecordPtr tmp(bam_record_alloc());
            if (bam_build_record(tmp.get(), r.name ? r.name : "", r.name ? (int)strlen(r.name) : 0, r.flag,
                                 r.tid, core.pos, end, r.mapq, (int)cigar.size(), cigar.data(), r.mtid,
                                 r.mpos, r.isize, len, r.getBases() + off, r.getQuals() + off,
                                 br ? br->bam.aux_len : 0, br ? bam_rec_aux(&br->bam) : nullptr) != 0)
                throw std::bad_alloc();
            family.push_back(std::make_unique<BAMRead>(tmp.get(), nullptr, 0));
        }
        if (family.size() < 2) continue;
        ReadArray fam;
        for (const auto& r : family) fam.push_back(r.get());
        BamQueue q;
        // The family's scratch is the caller's; the clip consensus reuses it
        // after the consensus record R is complete.
        consensusMultiCigar(name, lo, hi, fam, nullptr, q, stats, nullptr, s);
        if (q.empty()) continue;
        // Q takes the record over from the queue, and any others are deleted.
        BamRecordPtr Q(q.back());
        q.pop_back();
        for (bam1_t* x : q) BamRecordDeleter()(x);
        const int qlen = Q->core.seq_len;
        std::string qb(qlen, 'N');
        bam_unpack_bases(qlen, bam_rec_seq(Q.get()), &qb[0], false);
        if (qb.find('N') != std::string::npos) continue;
        const uint8_t* qq = bam_rec_qual(Q.get());
        if (qlen == K) {
            memcpy(&buf[tOff], qb.data(), K);
            memcpy(rq + tOff, qq, K);
        } else {
            int qlead = 0, qtrail = 0;
            bam_soft_clip_lengths(Q.get(), qlead, qtrail);
            // D is where the first base of Q, clip included, falls in the target. With D = -2,
            // qlen = 8 and K = 5, target bases 0 to 4 take bases 2 to 6 of Q; target bases that Q
            // does not reach keep their values.
            const int64_t D = ((int64_t)Q->core.pos - qlead) - R->core.pos;
            const int64_t from = std::max<int64_t>(D, 0), to = std::min<int64_t>(D + qlen, K);
            for (int64_t t = from, k = std::max<int64_t>(-D, 0); t < to; ++t, ++k) {
                buf[tOff + t] = qb[k];
                rq[tOff + t] = qq[k];
            }
        }
        ++repairs;
    }
    // Qualities went straight into the record, but the bases were edited as text and are packed
    // once for both sides.
    if (repairs) bam_pack_bases(rlen, bam_rec_seq(R), buf.data(), false);
    return 1;
}

// Calls the two mates of the pairs as separate families, the first reads and then the second
// reads, and returns the number of records added: two, or none when pairs is empty.
int UMIConsensusCaller::consensusOverlap(const std::string& name, int64_t lo, int64_t hi,
                                         const std::vector<std::pair<const Read*, const Read*>>& pairs, int,
                                         BamQueue& out, ConsensusStats& stats,
                                         std::vector<ConsensusProbs>* probs) const {
    const size_t before = out.size();
    if (probs) probs->resize(2);
    ReadArray mates[2];
    for (const auto& p : pairs) {
        mates[0].push_back(p.first);
        mates[1].push_back(p.second);
    }
    const bam1_t* rec[2] = {nullptr, nullptr};
    // The queue holds pointers, so rec[0] still points at its record after the second one is
    // appended.
    for (int k = 0; k < 2; ++k)
        if (callConsensus(name, lo, hi, mates[k], nullptr, out, stats, probs ? &(*probs)[k] : nullptr) > 0)
            rec[k] = out.back();
    if (param->debug > 99 && param->debug % 10 == 1) {
        const bam1_t* named = rec[0] ? rec[0] : rec[1];
        if (!named) {
            fprintf(stderr, "+\n");
        } else {
            auto cig = [](const bam1_t* b) {
                if (!b) return std::string("*");
                std::vector<uint32_t> c(bam_rec_cigar(b), bam_rec_cigar(b) + b->core.cigar_ops);
                return cigarText(c);
            };
            fprintf(stderr, "+%s\t%d\t%s\t%d\t%s\n", bam_rec_name(named), rec[0] ? rec[0]->core.pos : 0,
                    cig(rec[0]).c_str(), rec[1] ? rec[1]->core.pos : 0, cig(rec[1]).c_str());
        }
    }
    return (int)(out.size() - before);
}

} // namespace quiravel
