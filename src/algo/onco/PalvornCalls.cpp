// Palvorn's call on the novo engine: per prepared site the tumor/normal
// summary (TNInfo) of each read class, the allele choice and one record per
// called allele with TLOD, NLOD, NLODF, the tumor's and the normal's allele
// fractions and high-confidence counts, the FILTER reasons, the dbSNP ID and
// QUAL; per region the p-values, the event counts, the phaser and the
// syn-mode threshold filters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "algo/annotator/BuggyPhaser.h"
#include "algo/annotator/FisherStrandTest.h"
#include "algo/onco/AnnotationContextTNnovo.h"
#include "algo/onco/BuggyTNPhaser.h"
#include "algo/onco/PalvornEngine.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/LogMath.h"
#include "base/StringUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// Subtracting this in log10 space halves a likelihood, which is how an equal mix of two alleles is
// built below.
constexpr double kLog10Two = 0.3010299956639812;

void traceList(const char* title, const std::vector<double>& v) {
    fputs(title, stderr);
    for (double x : v) fprintf(stderr, "\t%.6f", x);
    fputc('\n', stderr);
}

// A negative length is clamped to zero, since the cast to size_t would otherwise turn it into a
// huge count.
std::string alleleText(const Allele& a) {
    return std::string(a.bases, (size_t)std::max(a.length, 0));
}

} // namespace

// Finds the largest and second largest entries of a row in one pass. A later entry must win by
// more than 1e-6, so near ties stay with the lower index and the reference in column 0 is
// favoured. The row must hold at least one value; with exactly one, s stays -1 and callers have to
// test for that. For the row -5, -3, -4 the result is c = 1 and s = 2.
void novoBestTwo(const double* row, size_t m, int& c, int& s) {
    c = 0;
    s = -1;
    double best = row[0];
    for (size_t a = 1; a < m; ++a) {
        if (row[a] > best + 1e-6) {
            s = c;
            c = (int)a;
            best = row[a];
        } else if (s < 0 || row[a] > row[(size_t)s] + 1e-6) {
            s = (int)a;
        }
    }
}

// Returns the first reason that applies, or null when the call passes, so the order of the tests
// decides which name is reported. The enum must follow the column order of the threshold table.
// The call needs its p-values, event count and distances already filled in by regionStages.
const char* synFilter(const NovoCall& c, const double* t, bool hasNormal) {
    enum {
        kTlod,
        kTaf,
        kNlodf,
        kNlodDb,
        kPv,
        kPv2,
        kQss,
        kNafhc,
        kNhc,
        kClEcnt,
        kClEd,
        kHomEcnt,
        kMeEcnt,
        kMeNhc
    };
    if (c.tlodLowmq < t[kTlod] || c.afLowmq < t[kTaf]) return "t_lod_fstar";
    if (hasNormal) {
        // A site flagged as at germline risk is held to its own NLODF threshold, and either
        // p-value above its limit is enough to fail.
        if (c.nlodfLowmq < (c.germlineSite ? t[kNlodDb] : t[kNlodf]) || c.pv > t[kPv] || c.pv2 > t[kPv2])
            return "germline_risk";
        // The quality sum must be exceeded together with either a depth-relative or an absolute
        // count of alternate reads. The depth is raised to at least 1, so a normal without reads
        // still gets a nonzero multiple of the fraction.
        if (c.normalAltQss > t[kQss] &&
            (c.normalAltHcLowmq > std::max(c.normalDpLowmq, 1) * t[kNafhc] || c.normalAltHcLowmq > t[kNhc]))
            return "alt_allele_in_normal";
    }
    // A minimum distance of 0 means that a neighbouring call has the same position, as two alleles
    // of one site do, and that does not count as clustering.
    if (c.ecnt > t[kClEcnt] && t[kClEd] > c.minEd && c.minEd != 0) return "clustered_events";
    if (c.ecnt >= t[kHomEcnt]) return "homologous_mapping_event";
    if (hasNormal && c.ecnt > t[kMeEcnt] && c.normalAltHcLowmq > t[kMeNhc])
        return "multi_event_alt_allele_in_normal";
    return nullptr;
}

// The likelihood vectors have one slot more than the alternates: slot 0 is the baseline hypothesis
// and slot k + 1 belongs to alternate k. calcTNInfo only adds to these sums and counters, so a
// reset has to precede each run.
void TNInfo::reset(size_t n) {
    besti = bestj = -1;
    count = 0;
    af.assign(n, 0.0);
    refCnt.assign(n, 0);
    altCnt.assign(n, 0);
    tumorGLs.assign(n + 1, 0.0);
    normalGLs.assign(n + 1, 0.0);
    normalGLFs.assign(n + 1, 0.0);
}

void calcTNInfo(const SiteRows& s, TNInfo& info, bool multi, double tumorFloor, double normalFloor,
                bool trace) {
    const size_t m = s.m, n = m - 1;
    // G holds summed log10 likelihoods of the unordered genotypes a <= b, only the upper triangle
    // being used. B holds one baseline likelihood per read.
    std::vector<double> G(m * m, 0.0), B(s.R, 0.0);
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.usable[i] || s.tumor[i]) continue;
        const double* L = s.L + i * m;
        for (size_t a = 0; a < m; ++a)
            for (size_t b = a; b < m; ++b) G[a * m + b] += log10Add(L[a] - kLog10Two, L[b] - kLog10Two);
    }
    size_t bi = 0, bj = 0;
    // The search starts at homozygous reference and replaces it only on a strictly greater value.
    // Without usable normal reads all sums are 0 and the genotype stays 0/0.
    double bestL = G[0];
    for (size_t a = 0; a < m; ++a)
        for (size_t b = a; b < m; ++b)
            if (G[a * m + b] > bestL) {
                bestL = G[a * m + b];
                bi = a;
                bj = b;
            }
    info.besti = (int32_t)bi;
    info.bestj = (int32_t)bj;
    if (trace) fprintf(stderr, "besti=%d bestj=%d bestL=%f\n", (int)bi, (int)bj, bestL);
    for (size_t i = 0; i < s.R; ++i) {
        const double* L = s.L + i * m;
        // The baseline is the reference likelihood, except for counted tumor reads when the best
        // normal genotype carries an alternate. Those reads are measured against that genotype, so
        // an allele the normal already has gains little in the tumor. Normal reads keep the plain
        // reference.
        B[i] = L[0];
        if ((bi != 0 || bj != 0) && s.tumor[i] && s.counts[i])
            B[i] = bi == bj ? L[bi] : log10Add(L[bi] - kLog10Two, L[bj] - kLog10Two);
    }
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.tumor[i] || !s.counts[i]) continue;
        const double* L = s.L + i * m;
        // With one candidate allele, each alternate is compared with the baseline on its own, and
        // a difference below 0.1 leaves the read out of both counts. A baseline of -2.0 against an
        // alternate of -1.5 counts as alternate. Here info.count stays 0.
        if (!multi) {
            for (size_t k = 0; k < n; ++k)
                if (std::fabs(B[i] - L[k + 1]) >= 0.1) ++(B[i] > L[k + 1] ? info.refCnt[k] : info.altCnt[k]);
            continue;
        }
        int c, d;
        novoBestTwo(L, m, c, d);
        // With several candidates a read votes only for its best allele, and only if that beats
        // the second by more than 0.2. Reads won by the reference also raise count, which becomes
        // the shared denominator, while refCnt is left at 0.
        if (d >= 0 && L[c] - L[d] > 0.2) {
            ++info.count;
            if (c > 0 && L[c] > B[i]) ++info.altCnt[(size_t)c - 1];
        }
    }
    // The fractions must be complete before the next loop, which uses them as mixing weights.
    // Three alternate and 27 reference reads give 0.1; with no informative read the fraction stays
    // 0.
    for (size_t k = 0; k < n; ++k) {
        if (info.count != 0)
            info.af[k] = (double)info.altCnt[k] / info.count;
        else if (info.altCnt[k] + info.refCnt[k] > 0)
            info.af[k] = (double)info.altCnt[k] / (info.altCnt[k] + info.refCnt[k]);
    }
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.usable[i]) continue;
        const double* L = s.L + i * m;
        if (s.tumor[i]) {
            info.tumorGLs[0] += B[i];
            for (size_t k = 0; k < n; ++k) {
                // The tumor hypothesis mixes the alternate at fraction f with the baseline at 1 -
                // f, and the floor keeps log10 away from a zero fraction. With f = 0.1, an
                // alternate of -1 and a baseline of -4, the read contributes about -2.0 against -4
                // for the baseline alone, a gain of about 2 for TLOD.
                const double f = std::max(info.af[k], tumorFloor);
                info.tumorGLs[k + 1] += log10Add(std::log10(f) + L[k + 1], B[i] + std::log10(1 - f));
            }
            continue;
        }
        info.normalGLFs[0] += B[i];
        // Reads marked mq0 are kept out of normalGLs but still enter normalGLFs, so NLOD and NLODF
        // can rest on different sets of reads.
        if (!s.mq0[i]) info.normalGLs[0] += B[i];
        for (size_t k = 0; k < n; ++k) {
            // Here the normal is modelled as heterozygous, with half of each allele; the sum below
            // instead gives it the fraction seen in the tumor.
            if (!s.mq0[i]) info.normalGLs[k + 1] += log10Add(L[k + 1], B[i]) - kLog10Two;
            const double f = std::max(info.af[k], normalFloor);
            info.normalGLFs[k + 1] += log10Add(std::log10(f) + L[k + 1], B[i] + std::log10(1 - f));
        }
    }
    if (trace) {
        traceList("Calculated allelic fraction :", info.af);
        traceList("Calculated tumorGLs :", info.tumorGLs);
        traceList("Calculated normalGLs :", info.normalGLs);
        traceList("Calculated normalGLFs :", info.normalGLFs);
    }
}

// Works in two passes over the tumor: the first averages the margin of the reads that support the
// alternate, the second counts reads against a threshold derived from that average. The same
// threshold is then applied to the normal, so both samples are judged alike.
void calcAltRefCnt(const SiteRows& s, int alt, bool hasNormal, double factor, bool multi, int cnt[9],
                   bool trace) {
    const size_t m = s.m, c = (size_t)alt + 1;
    std::fill(cnt, cnt + 9, 0);
    double sum = 0;
    int used = 0;
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.tumor[i]) continue;
        const double* L = s.L + i * m;
        if (!multi) {
            const double d = L[c] - L[0];
            if (d >= 0.1) {
                sum += d;
                ++used;
            }
            continue;
        }
        int b, t;
        novoBestTwo(L, m, b, t);
        if ((size_t)b == c && t >= 0 && L[b] - L[t] > 0.2) {
            sum += L[b] - L[t];
            ++used;
        }
    }
    // Supporting margins of 2.0 and 4.0 with a factor of 0.5 give a threshold of 1.5. The lower
    // bound of 0.1 applies when no read supports the allele or the scaled mean is smaller, and it
    // also keeps reads with equal likelihoods from being counted.
    const double thresh = std::max(used ? sum / used * factor : 0.0, 0.1);
    if (trace) fprintf(stderr, "call_alt_idx = %d sig_thresh = %f\n", alt, thresh);
    for (size_t i = 0; i < s.R; ++i) {
        if (!s.tumor[i]) continue;
        const double* L = s.L + i * m;
        if (!multi) {
            if (std::fabs(L[c] - L[0]) >= thresh) {
                ++cnt[6];
                ++cnt[L[c] > L[0] ? 0 : 1];
            }
            continue;
        }
        int b, t;
        novoBestTwo(L, m, b, t);
        if (t < 0 || L[b] - L[t] < thresh) continue;
        // A read that clearly supports another alternate raises the depth but neither of the two
        // allele counts, so cnt[0] + cnt[1] can be less than cnt[6].
        ++cnt[6];
        if (b == 0)
            ++cnt[1];
        else if ((size_t)b == c)
            ++cnt[0];
    }
    if (trace) fprintf(stderr, "high confidence tumor alt cnt = %d, depth = %d\n", cnt[0], cnt[6]);
    // The five normal counts stay at 0 without a normal, and AlleleValues::Class::set then yields
    // a normal fraction of 0.
    if (!hasNormal) return;
    for (size_t i = 0; i < s.R; ++i) {
        if (s.tumor[i] || !s.counts[i]) continue;
        const double* L = s.L + i * m;
        if (!multi) {
            const double ref = L[0], a = L[c];
            if (!(std::fabs(ref - a) >= 0.1)) continue;
            // All normal reads past the fixed margin enter the depth and allele counts; the subset
            // that also reaches the tumor's threshold enters the high-confidence ones.
            ++cnt[7];
            ++cnt[ref > a ? 3 : 2];
            if (std::fabs(a - ref) >= thresh) {
                ++cnt[8];
                ++cnt[a > ref ? 4 : 5];
            }
            continue;
        }
        int b, t;
        novoBestTwo(L, m, b, t);
        if (t < 0) continue;
        const double margin = L[b] - L[t];
        if (!(margin > 0.2)) continue;
        ++cnt[7];
        const bool hc = margin >= thresh;
        if (b == 0) {
            ++cnt[3];
            if (hc) ++cnt[5];
        } else if ((size_t)b == c) {
            ++cnt[2];
            if (hc) ++cnt[4];
        }
        if (hc) ++cnt[8];
    }
    if (trace) fprintf(stderr, "high confidence normal alt cnt = %d, depth = %d\n", cnt[4], cnt[4] + cnt[5]);
}

// Turns both margins into odds against the call and combines them into an error probability on the
// phred scale. Margins of 2 and 3 give a = 0.01 and b = 0.001, hence q of about 0.0109 and a QUAL
// of about 19.6. Without a normal, a margin of 0 gives q = 0.5 and a QUAL of about 3.
double novoQual(double tlodMargin, double nlodMargin, bool hasNormal) {
    const double a = std::pow(10.0, -tlodMargin);
    double q;
    if (hasNormal) {
        const double b = std::pow(10.0, -nlodMargin);
        q = (a + b) / (a + 1 + b);
    } else {
        q = a / (1 + a);
    }
    // For very large margins the powers underflow to 0 and the logarithm would be infinite, so the
    // tumor margin is scaled directly, which is the value the formula approaches without a normal.
    return q == 0 ? 10 * tlodMargin : -10 * std::log10(q);
}

// The counts and values of one called allele in the main read class and in
// the LOWMQ class (syn mode): the nine high-confidence counts, the log odds
// and the allele fractions.
struct Palvorn::Engine::AlleleValues {
    struct Class {
        int cnt[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        double tlod = 0, nlod = 0, nlodf = 0, af = 0, normalAf = 0;
        int afdp = 0;
        // The values of alternate k from the class's summary, once the
        // counts are set.
        void set(const TNInfo& info, size_t k) {
            // The signs differ on purpose of use: TLOD grows when the tumor favours the alternate,
            // while NLOD and NLODF grow when the normal favours the reference.
            tlod = info.tumorGLs[k + 1] - info.tumorGLs[0];
            nlod = info.normalGLs[0] - info.normalGLs[k + 1];
            nlodf = info.normalGLFs[0] - info.normalGLFs[k + 1];
            af = info.af[k];
            afdp = info.count != 0 ? info.count : info.altCnt[k] + info.refCnt[k];
            normalAf = cnt[7] < 1 ? 0.0 : (double)cnt[2] / cnt[7];
        }
    };
    size_t k = 0;
    Class main, low;
};

const NovoAnnotationRules& Palvorn::Engine::annotationRules() const {
    return palvornAnnotationRules();
}

void Palvorn::Engine::callSite(const NovoSite& site, NovoRegion& r) {
    if (site.trace) annotationRules().enableDump();
    if (novo_.syn_mode >= 1) {
        // The LOWMQ class is made from a copy, so the main rows remain available for the main
        // summary and counts.
        lowRows_ = *site.rows;
        classRows(lowRows_, *site.status, CLIP_ALLELE_PASS_OVERLAP_LOWMQ);
    }
    Choice choice;
    if (!chooseAlleles(site, r.givenMode, choice)) return;
    const std::vector<Allele>& alts = *site.alts;
    for (size_t k = 0; k < alts.size(); ++k)
        if (passesInitialLods(k, r.givenMode, site.hasNormal) && alts[k].length > 0)
            callAllele(site, r, choice, k);
}

// Reads info_, so the summary of the current pass must be in place. Given alleles pass whatever
// their values, and the normal's limit is ignored when there is no normal.
bool Palvorn::Engine::passesInitialLods(size_t k, bool givenMode, bool hasNormal) const {
    const double tlod = info_.tumorGLs[k + 1] - info_.tumorGLs[0];
    const double nlod = info_.normalGLs[0] - info_.normalGLs[k + 1];
    return givenMode ||
           (tlod >= (double)min_init_tumor_lod && (!hasNormal || nlod >= novo_.min_init_normal_lod));
}

// Drops failing alternates by setting their length to 0 in the site's own list rather than erasing
// them, which keeps every index aligned with the likelihood columns and haplotype lists. Returns
// false when the first pass leaves no allele.
bool Palvorn::Engine::chooseAlleles(const NovoSite& site, bool givenMode, Choice& choice) {
    const bool syn = novo_.syn_mode >= 1, trace = site.trace, hasNormal = site.hasNormal;
    std::vector<Allele>& alts = *site.alts;
    const size_t n = alts.size();
    // The summaries of the main class and, in syn mode, of the LOWMQ class.
    auto summaries = [&](bool multi, const char* what) {
        if (trace) fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP%s:\n", what);
        info_.reset(n);
        calcTNInfo(*site.rows, info_, multi, novo_.tumor_af_floor, novo_.normal_af_floor, trace);
        // The LOWMQ summary is sized even outside syn mode, because callAllele reads slot k of it
        // for every allele; the values are then simply 0.
        lowInfo_.reset(n);
        if (!syn) return;
        if (trace) fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP_LOWMQ%s:\n", what);
        calcTNInfo(lowRows_, lowInfo_, multi, novo_.tumor_af_floor, novo_.normal_af_floor, trace);
    };
    summaries(false, "");
    // The lowest double serves as the threshold without a normal, so no NLOD can fall below it.
    choice.threshold = -std::numeric_limits<double>::max();
    if (hasNormal) {
        choice.germlineRisk = isGermlineAtRisk(site.P, trace);
        choice.threshold = choice.germlineRisk ? (double)novo_.min_dbsnp_normal_lod : novo_.min_normal_lod;
        if (trace) fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", choice.threshold);
    }
    // The alleles that pass; the others are no longer written.
    int numPass = 0, callAlt = 0;
    auto count = [&](bool again) {
        numPass = 0;
        for (size_t k = 0; k < n; ++k)
            if (passesInitialLods(k, givenMode, hasNormal) && (!again || alts[k].length != 0)) {
                ++numPass;
                callAlt = (int)k;
            } else {
                alts[k].length = 0;
            }
    };
    count(false);
    if (trace) fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, callAlt);
    if (numPass == 0) return false;
    // When several alleles survive, the summaries are rebuilt with the best-allele vote and tested
    // again. The second count never revives an allele already dropped, even in given mode, and
    // multi holds only if more than one is still left.
    if (numPass > 1) {
        summaries(true, " at triallelic sites");
        count(true);
        if (trace)
            fprintf(stderr, "Recalc at triallelic sites, numPass %d call_alt_idx %d\n", numPass, callAlt);
        choice.multi = numPass > 1;
    }
    return true;
}

void Palvorn::Engine::callAllele(const NovoSite& site, NovoRegion& r, const Choice& choice, size_t k) {
    const bool syn = novo_.syn_mode >= 1, trace = site.trace;
    AlleleValues a;
    a.k = k;
    if (trace) fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP:\n", stderr);
    calcAltRefCnt(*site.rows, (int)k, site.hasNormal, novo_.hc_thresh_factor, choice.multi, a.main.cnt,
                  trace);
    if (syn) {
        if (trace) fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n", stderr);
        calcAltRefCnt(lowRows_, (int)k, site.hasNormal, novo_.hc_thresh_factor, choice.multi, a.low.cnt,
                      trace);
    }
    // An allele without informative tumor reads is skipped unless it was given. After the
    // best-allele vote refCnt is 0, so the alternate count alone decides.
    if (info_.altCnt[k] + info_.refCnt[k] == 0 && !r.givenMode) return;
    a.main.set(info_, k);
    a.low.set(lowInfo_, k);

    // The allele's own REF and ALT: the site's padding comes off.
    int trimmed = 0;
    VariantContext v = siteRecord(site, k, trimmed);
    std::set<std::string> filters;
    if (site.hasNormal && choice.threshold > a.main.nlod) filters.insert("germline_risk");
    if (choice.multi) filters.insert("triallelic_site");
    addAlleleValues(v, r, a);
    // The annotators see the reads covering the site that passed the base
    // filter and the model, and this allele only.
    std::vector<int32_t>& status = *site.status;
    for (size_t j = 0; j < status.size(); ++j) {
        // The bit is cleared first because the status vector is reused for each allele of the
        // site. A covering read is then admitted unless bit 0 is set without bit 1.
        status[j] &= ~CLIP_ANNOTATE;
        if ((status[j] & CLIP_COVER_SITE) && (!(status[j] & 1) || (status[j] & 3) == 3))
            status[j] |= CLIP_ANNOTATE;
    }
    AnnotationContextTNnovo actx;
    // This has to run before the filters and before normalAltQss is copied, since both read what
    // the annotators leave in actx.
    if (!annotators.empty()) annotateRecord(v, site, k, choice.multi, actx);
    addAlleleFilters(site, a, actx, filters);
    annotateDbsnp(site.P, v, std::string(site.refAtP, (size_t)site.M), alleleText((*site.alts)[k]));
    // QUAL is measured from the thresholds, not from zero, so a TLOD equal to min_tumor_lod
    // contributes a margin of 0.
    v.qual = novoQual(a.main.tlod - min_tumor_lod, a.main.nlod - choice.threshold, site.hasNormal);
    NovoCall call = alleleCall(site, choice, a, k, trimmed, v.alts[0].length, r.givenMode);
    call.normalAltQss = actx.normalAltQss;
    call.filters = std::move(filters);
    // Records and calls are parallel lists: entry i of one describes entry i of the other, and the
    // later region steps depend on that. The record is moved only after alleleCall has used its
    // ALT length.
    r.records.push_back(std::move(v));
    r.calls.push_back(std::move(call));
}

void Palvorn::Engine::addAlleleValues(VariantContext& v, const NovoRegion& r, const AlleleValues& a) const {
    const bool syn = novo_.syn_mode >= 1;
    const std::string& tumorName = pal_.tumor_sample;
    if (novo_.ann_entropy) {
        v.addFormat(tumorName, "HENTROPY", "%0.3f", r.tumorArea.entropy);
        if (r.hasNormal) v.addFormat(pal_.normal_sample, "HENTROPY", "%0.3f", r.normalArea.entropy);
    }
    v.addFormat(tumorName, "GT", "%s", "0/1");
    const std::vector<int>& carriers = sites_.hapLists[a.k + 1];
    // Entry 0 of the lists is the reference, hence the shift by one; negative entries are not
    // counted as carriers.
    v.addInfo("HCNT", (int)std::count_if(carriers.begin(), carriers.end(), [](int h) { return h >= 0; }));
    v.addInfo("NLOD", "%.2f", a.main.nlod);
    v.addInfo("NLODF", "%.2f", a.main.nlodf);
    v.addInfo("TLOD", "%.2f", a.main.tlod);
    if (syn) {
        v.addInfo("TLODLOWMQ", "%.2f", a.low.tlod);
        v.addInfo("NLODLOWMQ", "%.2f", a.low.nlod);
        v.addInfo("NLODFLOWMQ", "%.2f", a.low.nlodf);
    }
    v.addFormat(tumorName, "AF", "%g", a.main.af);
    v.addFormat(tumorName, "AFDP", a.main.afdp);
    v.addFormat(tumorName, "ALTHC", a.main.cnt[0]);
    v.addFormat(tumorName, "DPHC", a.main.cnt[6]);
    if (syn) {
        v.addFormat(tumorName, "AFLOWMQ", "%0.3f", a.low.af);
        v.addFormat(tumorName, "AFDPLOWMQ", a.low.afdp);
        v.addFormat(tumorName, "ALTHCLOWMQ", a.low.cnt[0]);
        v.addFormat(tumorName, "DPHCLOWMQ", a.low.cnt[6]);
    }
    if (!r.hasNormal) return;
    const std::string& normalName = pal_.normal_sample;
    v.addFormat(normalName, "GT", "%s", "0/0");
    v.addFormat(normalName, "AF", "%g", a.main.normalAf);
    v.addFormat(normalName, "AFDP", a.main.cnt[7]);
    v.addFormat(normalName, "ALTHC", a.main.cnt[4]);
    v.addFormat(normalName, "DPHC", a.main.cnt[8]);
    if (syn) {
        v.addFormat(normalName, "AFLOWMQ", "%0.3f", a.low.normalAf);
        v.addFormat(normalName, "AFDPLOWMQ", a.low.cnt[7]);
        v.addFormat(normalName, "ALTHCLOWMQ", a.low.cnt[4]);
        v.addFormat(normalName, "DPHCLOWMQ", a.low.cnt[8]);
    }
}

void Palvorn::Engine::addAlleleFilters(const NovoSite& site, const AlleleValues& a,
                                       const AnnotationContextTNnovo& actx, std::set<std::string>& filters) {
    if (a.main.tlod < min_tumor_lod) filters.insert("t_lod_fstar");
    if (novo_.filter_t_alt_frac > a.main.af) filters.insert("low_t_alt_frac");
    // With detect_pon set, only the two tumor filters above are applied.
    if (detect_pon) return;
    if (inPanel(site.P)) filters.insert("panel_of_normals");
    // Either the count or the fraction of normal alternate reads may trigger this, but the quality
    // sum must exceed its limit as well.
    if (site.hasNormal &&
        (a.main.cnt[2] >= novo_.max_normal_alt_cnt || a.main.normalAf >= novo_.max_normal_alt_frac) &&
        actx.normalAltQss > novo_.max_normal_alt_qsum)
        filters.insert("alt_allele_in_normal");
    // Marks the loss of exactly one repeat unit longer than one base, for example 8 copies in the
    // reference and 7 in the alternate.
    if (novo_.filter_str_contraction && actx.ruLength > 1 && actx.refRpa - actx.altRpa == 1)
        filters.insert("str_contraction");
}

NovoCall Palvorn::Engine::alleleCall(const NovoSite& site, const Choice& choice, const AlleleValues& a,
                                     size_t k, int trimmed, int writtenLength, bool givenMode) const {
    const Shard& sh = ctx->shard;
    NovoCall call;
    // The shard is half-open: a call at its end position is not in this shard.
    call.inShard = site.P >= sh.start && site.P < sh.end;
    call.germlineRisk = site.hasNormal && choice.threshold > a.main.nlod;
    call.afdp = a.main.afdp;
    call.given = givenMode;
    call.germlineSite = choice.germlineRisk;
    // The REF length left after trimming is compared with the ALT length: M = 3 with 2 bases
    // trimmed and a written ALT of 1 is an SNV. Longer substitutions of equal length count too.
    call.snv = site.M - trimmed == writtenLength;
    call.tlod = a.main.tlod;
    call.nlodf = a.main.nlodf;
    call.tlodLowmq = a.low.tlod;
    call.nlodfLowmq = a.low.nlodf;
    call.afLowmq = a.low.af;
    call.afdpLowmq = a.low.afdp;
    call.normalDpLowmq = a.low.cnt[7];
    call.normalAfLowmq = a.low.normalAf;
    call.altHcLowmq = a.low.cnt[0];
    call.normalAltHcLowmq = a.low.cnt[4];
    call.normalDp = a.main.cnt[7];
    call.altHc = a.main.cnt[0];
    call.normalAltHc = a.main.cnt[4];
    call.af = a.main.af;
    call.normalAf = a.main.normalAf;
    // The whole allele list is kept with the other alternates blanked, so that its positions still
    // match those of the carrier lists.
    call.alts = *site.alts;
    for (size_t o = 0; o < call.alts.size(); ++o)
        if (o != k) call.alts[o].length = 0;
    call.carriers = sites_.hapLists;
    return call;
}

void Palvorn::Engine::finishRegion(NovoRegion& r) {
    // This comes first because it can remove records, and the phaser is built from the list and
    // tied to it by index.
    if (!r.records.empty()) regionStages(r.records, r.calls, r.hasNormal, r.trace);
    if (r.records.empty() && !r.areaRow) return;
    if (pal_.param.phasing) {
        std::vector<int> support;
        selectSupportedHaplotypes(r.R, r.H, *r.readHap, support, pal_.param.prune_factor);
        BuggyTNPhaser phaser((int)r.H, r.records, support);
        for (size_t i = 0; i < r.calls.size(); ++i)
            phaser.add(r.calls[i].alts, r.calls[i].carriers, r.calls[i].germlineRisk, i);
        if (!r.records.empty()) {
            phaser.phase(pal_.tumor_sample);
            if (r.hasNormal) phaser.phase(pal_.normal_sample);
        }
        r.area.phase_span = phaser.phase_span;
    }
    if (novo_.syn_mode != 4) return;
    for (size_t i = 0; i < r.records.size(); ++i) {
        // Calls outside the shard still count as neighbours in ECNT and the distances, but get no
        // threshold filter here.
        if (!r.calls[i].inShard) continue;
        const int row = Palvorn::synRow(r.records[i].chrom, r.calls[i].snv);
        if (const char* reason = synFilter(r.calls[i], Palvorn::synTable()[row], r.hasNormal))
            r.calls[i].filters.insert(reason);
    }
}

void Palvorn::Engine::regionStages(std::vector<VariantContext>& records, std::vector<NovoCall>& calls,
                                   bool hasNormal, bool trace) {
    // The p-values: the tumor's depth and alternate count against the
    // normal's, by allele fraction (PV) and by high-confidence reads (PV2),
    // in both read classes at syn levels 3 and 4.
    const int level = novo_.syn_mode;
    auto pvalue = [](int a, int b, int c, int d) {
        int t[4] = {a, b, c, d};
        return fisherStrandTest(2000, t, 1);
    };
    auto pvalues = [&](NovoCall& c) {
        // The alternate count is rebuilt from depth and fraction: 50 reads at 0.1 give 5. Rounding
        // matters because the product may land just below the whole number.
        c.pv = pvalue(c.afdp, c.normalDp, (int)std::lround(c.afdp * c.af),
                      (int)std::lround(c.normalDp * c.normalAf));
        c.pv2 = pvalue(c.afdp, c.normalDp, c.altHc, c.normalAltHc);
        c.pvLowmq = pvalue(c.afdpLowmq, c.normalDpLowmq, (int)std::lround(c.afdpLowmq * c.afLowmq),
                           (int)std::lround(c.normalDpLowmq * c.normalAfLowmq));
        c.pvLowmq2 = pvalue(c.afdpLowmq, c.normalDpLowmq, c.altHcLowmq, c.normalAltHcLowmq);
    };
    std::vector<char> keep(calls.size(), 1), withPv(calls.size(), 0);
    for (size_t i = 0; i < calls.size(); ++i) {
        NovoCall& c = calls[i];
        // Below level 2 nothing is removed; the p-values are only written, and only when there is
        // a normal.
        if (level < 2) {
            if (!hasNormal) continue;
            pvalues(c);
            records[i].addInfo("PV", "%.4f", c.pv);
            records[i].addInfo("PV2", "%.4f", c.pv2);
            if (trace) fprintf(stderr, "PV %d %.6f %.6f\n", (int)records[i].pos + 1, c.pv, c.pv2);
            continue;
        }
        // Weak means that both read classes miss the same limit, so a TLOD of 3.5 is rescued by a
        // LOWMQ value of 4.2. By contrast, one bad normal value in either class is enough to be
        // suspicious.
        const bool weak = (c.tlod < 4.0 && c.tlodLowmq < 4.0) || (c.af < 0.04 && c.afLowmq < 0.04);
        const bool suspicious =
            hasNormal && (c.nlodf < 0.5 || c.nlodfLowmq < 0.5 || c.normalAltHc > 2 || c.normalAf > 0.05);
        // Given calls are never removed. Their p-values are computed further down and only
        // reported, whereas for other calls at levels 3 and 4 both must be at most 0.2 for the
        // call to stay.
        if (c.given) {
            withPv[i] = level >= 3 && hasNormal;
        } else if (suspicious || weak) {
            keep[i] = 0;
        } else if (level >= 3 && hasNormal) {
            withPv[i] = 1;
            pvalues(c);
            keep[i] = c.pv <= 0.2 && c.pv2 <= 0.2;
        }
        if (withPv[i] && keep[i]) {
            if (c.given) pvalues(c);
            records[i].addInfo("PV", "%.2f", c.pv);
            records[i].addInfo("PV2", "%.2f", c.pv2);
            records[i].addInfo("PVLOWMQ", "%.2f", c.pvLowmq);
            records[i].addInfo("PVLOWMQ2", "%.2f", c.pvLowmq2);
        }
    }
    // Compacts both lists in place and in step, preserving order. The index test avoids moving an
    // element onto itself.
    size_t w = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (keep[i]) {
            if (w != i) {
                records[w] = std::move(records[i]);
                calls[w] = std::move(calls[i]);
            }
            ++w;
        }
    records.resize(w);
    calls.resize(w);
    // Event count and distances of the region's calls.
    const size_t c = calls.size();
    // Runs after the removal, so only surviving calls are counted. The distances look at adjacent
    // entries and thus rely on records being in position order. Positions 100, 130 and 135 give
    // MIN_ED 30, 5 and 5, and MAX_ED 35 for all three.
    for (size_t j = 0; j < c; ++j) {
        calls[j].ecnt = (int32_t)c;
        records[j].addInfo("ECNT", (int)c);
        if (c == 1) {
            records[j].addInfo("MIN_ED", "%s", ".");
            records[j].addInfo("MAX_ED", "%s", ".");
            continue;
        }
        int32_t minEd = std::numeric_limits<int32_t>::max();
        if (j > 0) minEd = records[j].pos - records[j - 1].pos;
        if (j + 1 < c) minEd = std::min(minEd, records[j + 1].pos - records[j].pos);
        calls[j].minEd = minEd;
        calls[j].maxEd = records[c - 1].pos - records[0].pos;
        records[j].addInfo("MIN_ED", (int)minEd);
        records[j].addInfo("MAX_ED", (int)calls[j].maxEd);
    }
}

} // namespace quiravel
