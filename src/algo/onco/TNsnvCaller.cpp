/*
 * Judges one locus at a time: evaluate takes the tumor and normal pileups with the statistics
 * gathered so far and fills a TNsnvLocusCall. It resolves overlapping mates, counts bases per
 * view, sorts the tumor by quality, then sends the alleles still in play through judgeAllele,
 * which scores contamination, the normal and the tumor's T2 view before setting failure bits.
 * Evidence is summed as log10 likelihoods, so a LOD is a difference of two sums. A nonzero state
 * takes an allele out of the running, whereas failure bits leave it reportable unless outOnlyPass
 * is set. The methods are const and write their results into the call.
 */
#include "algo/onco/TNsnvCaller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "algo/onco/MedianAndMad.h"
#include "algo/onco/TNsnvDebug.h"

namespace quiravel {

// The names stand in the order in which setFailures tests the conditions; the last one,
// triallelic, is set by evaluate once the alleles have been compared.
const char* const TNsnvAlleleCall::kReasons[12] = {"fstar_tumor_lod",
                                                   "nearby_gap_events",
                                                   "possible_contamination",
                                                   "germline_risk",
                                                   "normal_lod",
                                                   "alt_allele_in_normal",
                                                   "clustered_read_position",
                                                   "strand_artifact",
                                                   "poor_mapping_region_mapq0",
                                                   "poor_mapping_region_alternate_allele_mapq",
                                                   "seen_in_panel_of_normals",
                                                   "triallelic_site"};

namespace {

using PE = TNsnvPileupElement;

// One model update of the likelihood trace: the base added and the ten
// genotype likelihoods after it.
void traceUpdate(int base, int qual, int mapq, int count, const double gl[10]) {
    // Takes no lock itself: the callers hold the print mutex for their whole walk, which keeps the
    // lines of one trace together.
    fprintf(stderr, "likelihood after update with base %c qual %d mapqual %d cnt %d\n", kBaseLetters[base],
            qual, mapq, count);
    for (int g = 0; g < 10; ++g) fprintf(stderr, "%.6f ", gl[g]);
    fputc('\n', stderr);
}

// Adds two likelihoods that are held as log10 values: -2 and -2 give log10(0.02), about -1.699,
// not -4.
double log10SumPow(double a, double b) {
    return std::log10(std::pow(10.0, a) + std::pow(10.0, b));
}

} // namespace

// The two models differ in the alternate fraction they assume: one half for the normal and T2
// genotype scores, fstar for the contamination score. Nothing here changes after construction, so
// contaminantLod builds a model of its own when it needs another fraction.
TNsnvCaller::TNsnvCaller(const TNsnvParams& params)
    : params_(params), tables_(params.minBaseQual), halfModel_(0.5, 0), fstarModel_(params.fstar(), 0) {
    const int32_t n = params_.powerTableSize;
    tumorPower_.init(n, params_.errorRate, params_.fstar(), static_cast<double>(params_.minTumorLod),
                     params_.powerAlleleFrac, 1);
    strandPower_.init(n, params_.errorRate, 0, static_cast<double>(params_.minStrandBiasLod), 1);
    // The two normal tables differ in the LOD they must reach; computePowers picks the second at
    // germline sites, where minDbsnpNormalLod applies.
    normalPowerNsp_.init(n, params_.errorRate, params_.minNormalLod);
    normalPowerWsp_.init(n, params_.errorRate, static_cast<double>(params_.minDbsnpNormalLod));
}

// Log10 ratio of a mixture with alternate fraction f to the table's reference likelihood, summed
// over the view. With an error of 0.01 and f = 0.3, a reference base has likelihood 0.7 * 0.99 +
// 0.3 * 0.01 / 3 = 0.694 and an alternate base 0.7 * 0.01 / 3 + 0.3 * 0.99 = 0.299. A base that is
// neither takes a table value that does not depend on f. An empty view gives 0.
double TNsnvCaller::calcAlleleLod(const TNsnvPileup& pileup, uint32_t view, int r, int a, double f) const {
    double lod = 0;
    for (const PE& e : pileup) {
        if (!e.inView(view)) continue;
        const int q = e.qual;
        const int b = e.base;
        const double err = tables_.qualErrorProb[q];
        double num;
        if (b == r)
            num = std::log10((1 - f) * (1 - err) + f * err / 3);
        else if (b == a)
            num = std::log10((1 - f) * err / 3 + f * (1 - err));
        else
            num = tables_.qualLog10TwoThirdsError[q];
        lod += num - tables_.refMixLog10Lik[r][a][b][q];
    }
    return lod;
}

// Reads the depths that evaluate takes from the final views, so it must run after that count. A
// locus with tumor depth 14 and normal depth 10 is covered at an ordinary site but not at a
// germline one, which needs 19. Without a normal the tumor depth decides alone.
bool TNsnvCaller::isCovered(const TNsnvLocusStat& s) const {
    if (s.tumorDepth < 14) return false;
    if (!params_.hasNormal) return true;
    return s.normalDepth >= (s.isGermlineSite() ? 19 : 8);
}

// Needs the final depths in call.stat. Both normal powers are filled whatever the site, and the
// germline flag selects which one enters the product: tumor power 0.9 and normal power 0.8 give
// 0.72.
void TNsnvCaller::computePowers(TNsnvLocusCall& call) const {
    const TNsnvLocusStat& s = call.stat;
    call.tumorPower = tumorPower_.getPower(static_cast<int32_t>(s.finalTumorDepth));
    call.normalPowerNsp = normalPowerNsp_.getPower(static_cast<int32_t>(s.finalNormalDepth));
    call.normalPowerWsp = normalPowerWsp_.getPower(static_cast<int32_t>(s.finalNormalDepth));
    call.normalPower = s.isGermlineSite() ? call.normalPowerWsp : call.normalPowerNsp;
    call.power = params_.hasNormal ? call.tumorPower * call.normalPower : call.tumorPower;
}

// Changes its inputs: mates are resolved in both pileups and the tumor is left sorted by quality.
// Whatever call held before is discarded.
void TNsnvCaller::evaluate(const TNsnvLocusStat& stat, TNsnvPileup& tumor, TNsnvPileup& normal,
                           TNsnvLocusCall& call, const char* contig) const {
    // r indexes four-entry count arrays further down, so for an allele to be judged the reference
    // must map to 0 to 3.
    const int r = tables_.baseIndex[static_cast<uint8_t>(stat.ref)];
    // Resolving mates can change which elements a view holds, so it has to come before the dumps,
    // counts and scores that read the views.
    resolveOverlappingMates(tumor, static_cast<uint8_t>(r), params_.detectPon);
    resolveOverlappingMates(normal, static_cast<uint8_t>(r), true);
    if (stat.debugLevel & 1) {
        // The views the calls below read, as they stand after the mates are
        // resolved.
        static const struct {
            const char* title;
            bool tumor;
            uint32_t mask;
        } views[] = {
            {"c org tumor pileup at ", true, PE::kViewAll},
            {"c noOverlapPileup tumor pileup at ", true, PE::kViewKept},
            {"c qualityScoreFilteredPileup tumor pileup at ", true, PE::kViewQuality},
            {"c qualityScoreFilteredPileup normal pileup at ", false, PE::kViewQuality},
            {"c final tumor pileup at ", true, PE::kViewFinal},
            {"c final normal pileup at ", false, PE::kViewFinal},
            {"c finalPileupPositiveStrand tumor pileup at ", true, PE::kViewFinalForward},
            {"c finalPileupNegativeStrand tumor pileup at ", true, PE::kViewFinalReverse},
            {"c finalPileupPositiveStrand normal pileup at ", false, PE::kViewFinalForward},
            {"c finalPileupNegativeStrand normal pileup at ", false, PE::kViewFinalReverse},
        };
        // Held over the whole set of dumps so that engines on other threads cannot print in
        // between. The mutex is not recursive, so code called under it must not lock it again.
        std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
        for (const auto& v : views) {
            fprintf(stderr, "%s%d\n", v.title, static_cast<int>(stat.pos));
            dumpPileup(stderr, v.tumor ? tumor : normal, v.mask);
        }
    }

    // s refers to the call's own copy of the statistics, so the updates below leave the caller's
    // stat untouched.
    call = TNsnvLocusCall();
    call.stat = stat;
    TNsnvLocusStat& s = call.stat;
    // These are starting values. An allele that gets judged has its fraction and score replaced;
    // one that is skipped keeps them.
    for (int a = 0; a < 4; ++a) {
        call.alleles[a].state = stat.alleleState[a];
        call.alleles[a].tumorF = stat.alleleFrac[a];
        call.alleles[a].initTLod = stat.initLod[a];
    }

    // Nearby indels over the kept tumor elements.
    s.nearDeletions = 0;
    s.nearInsertions = 0;
    const bool trace = (stat.debugLevel & 1) != 0;
    std::vector<const Read*> insReads, delReads;
    for (const PE& e : tumor) {
        if (!e.inView(PE::kKept)) continue;
        if (e.flags & PE::kNearInsertion) {
            ++s.nearInsertions;
            if (trace) insReads.push_back(e.read);
        }
        // An element without a base at this locus counts as a deletion even if the near-deletion
        // flag is missing, and counts once if both hold. One element can still raise both the
        // insertion and the deletion counter.
        if ((e.flags & PE::kNearDeletion) || !(e.flags & PE::kBase)) {
            ++s.nearDeletions;
            if (trace) delReads.push_back(e.read);
        }
    }
    if (trace) {
        std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
        fprintf(stderr, "c tumor ins reads at %d\n", static_cast<int>(stat.pos));
        for (const Read* rd : insReads) dumpReadLine(stderr, *rd, contig);
        fprintf(stderr, "c tumor del reads at %d\n", static_cast<int>(stat.pos));
        for (const Read* rd : delReads) dumpReadLine(stderr, *rd, contig);
    }

    // Per-sample statistics: index 0 tumor, 1 normal.
    int64_t finalDepth[2] = {0, 0}, q20[2] = {0, 0};
    int64_t tumorBaseCounts[4] = {}, normalCounts[4] = {}, normalSums[4] = {};
    for (int sample = 0; sample < 2; ++sample) {
        const TNsnvPileup& p = sample == 0 ? tumor : normal;
        s.pileupSize[sample] = static_cast<int64_t>(p.size());
        s.keptBases[sample] = s.qualityBases[sample] = s.mapq0QualityBases[sample] =
            s.noisyFinalBases[sample] = 0;
        for (const PE& e : p) {
            if (e.inView(PE::kViewKeptBases)) ++s.keptBases[sample];
            if (e.inView(PE::kViewQuality)) {
                // totalReads and mapq0Reads pool both samples, so the mapq 0 fraction tested in
                // setFailures is that of tumor and normal together. The per-sample counts are kept
                // apart in s.
                ++call.totalReads;
                ++s.qualityBases[sample];
                if (e.read->mapq == 0) {
                    ++call.mapq0Reads;
                    ++s.mapq0QualityBases[sample];
                }
                if (sample == 1) {
                    ++normalCounts[e.base];
                    normalSums[e.base] += e.qual;
                } else if (e.read->mapq != 0 && e.qual > 13) {
                    // Counts bases with a nonzero mapq and a quality of at least 14. screenAllele
                    // drops an alternate whose count here is zero.
                    ++tumorBaseCounts[e.base];
                }
            }
            if (e.inView(PE::kViewFinal)) {
                ++finalDepth[sample];
                if (e.qual >= 20) ++q20[sample];
                if (!(e.flags & PE::kNotNoisy)) ++s.noisyFinalBases[sample];
            }
        }
    }
    // Both names get the same depth: computePowers reads the final ones and isCovered the plain
    // ones. Values that came in with stat are overwritten.
    s.finalTumorDepth = s.tumorDepth = finalDepth[0];
    s.finalNormalDepth = s.normalDepth = finalDepth[1];
    s.tumorQ20 = q20[0];
    s.normalQ20 = q20[1];

    // contaminantLod keeps the first alternates it meets, so the tumor must be in quality order
    // before an allele is judged. The stable sort leaves equal elements in their earlier order,
    // which keeps results repeatable.
    std::stable_sort(tumor.begin(), tumor.end(), pileupQualityBefore);

    for (int a = 0; a < 4; ++a) {
        TNsnvAlleleCall& c = call.alleles[a];
        c.altAllele = kBaseLetters[a];
        // Bits 2 and 4 mean that an earlier fraction or score was too low; screenAllele repeats
        // those tests on the resolved final view, so they are cleared here. State 6 becomes 0 and
        // is judged again, while state 10 becomes 8 and stays out.
        c.state &= ~(2 | 4);
        if (c.state != 0) continue;
        judgeAllele(call, r, a, tumor, normal, tumorBaseCounts, normalCounts, normalSums, finalDepth[0]);
    }

    // The allele to report: the best candidate score among the survivors, a
    // later allele winning a tie.
    int passing = 0;
    // Stays -1 when outAllAllele is set or no allele survives, and then writeReported stays false.
    call.reported = -1;
    if (!params_.outAllAllele) {
        for (int a = 0; a < 4; ++a) {
            const TNsnvAlleleCall& c = call.alleles[a];
            if (c.state != 0) continue;
            // Counts survivors by the T2 score alone, whatever other failures they have.
            if (c.tLodFstar >= static_cast<double>(params_.minTumorLod)) ++passing;
            // For a survivor, initTLod is now the diploid T2 score from judgeTumorT2, not the one
            // screenAllele computed.
            if (call.reported < 0 || c.initTLod >= call.alleles[call.reported].initTLod) call.reported = a;
        }
    }
    // Marks all four alleles, dropped ones included. It must precede the outOnlyPass test below,
    // or a site with two strong alternates would still be written as passing.
    if (passing > 1)
        for (auto& c : call.alleles) c.failures |= TNsnvAlleleCall::kTriallelic;
    call.writeReported = false;
    // Powers and the covered flag are worked out just for a site that will be written; elsewhere
    // the flag keeps the value it came in with.
    if (call.reported >= 0 && (call.alleles[call.reported].failures == 0 || !params_.outOnlyPass)) {
        computePowers(call);
        if (isCovered(s))
            s.siteFlags |= TNsnvLocusStat::kCovered;
        else
            s.siteFlags &= static_cast<uint8_t>(~TNsnvLocusStat::kCovered);
        call.writeReported = true;
    }
}

// The order matters. screenAllele sets the tumorF that contaminantLod uses, and judgeTumorT2 then
// replaces it with the T2 fraction. An allele rejected on the way has a nonzero state and gets no
// failure bits here.
void TNsnvCaller::judgeAllele(TNsnvLocusCall& call, int r, int a, const TNsnvPileup& tumor,
                              const TNsnvPileup& normal, const int64_t tumorBaseCounts[4],
                              const int64_t normalCounts[4], const int64_t normalSums[4],
                              int64_t finalTumor) const {
    TNsnvAlleleCall& c = call.alleles[a];
    const TNsnvLocusStat& s = call.stat;
    if (!screenAllele(c, s, r, a, tumor, tumorBaseCounts)) return;
    c.contaminantLod = contaminantLod(s, r, a, c.tumorF, tumor, finalTumor);
    judgeNormal(c, s, r, a, normal, normalCounts, normalSums);
    if (!judgeTumorT2(c, s, r, a, tumor)) return;
    const bool altPositions = judgeReadPositions(c, s, r, a, tumor);
    setFailures(call, c, altPositions);
}

// Returns false with a nonzero state when the allele is dropped: 2 for the fraction, 4 for the
// score, 16 for lack of a well-supported base. outAllLocus turns off all of these exits, so the
// later steps must cope with empty counts.
bool TNsnvCaller::screenAllele(TNsnvAlleleCall& c, const TNsnvLocusStat& s, int r, int a,
                               const TNsnvPileup& tumor, const int64_t tumorBaseCounts[4]) const {
    const TNsnvParams& P = params_;
    const bool all = P.outAllLocus;
    const bool trace = (s.debugLevel & 1) != 0;
    const char alt = kBaseLetters[a];

    // Tumor fraction over the final view. An undefined fraction (no
    // reference or alternate element, kept only with out_all_locus) is 0.
    int64_t nr = 0, na = 0;
    // Bases other than r and a are left out of the denominator: 30 reference, 10 alternate and 5
    // other bases give 10 / 40 = 0.25.
    for (const PE& e : tumor) {
        if (!e.inView(PE::kViewFinal)) continue;
        if (e.base == r)
            ++nr;
        else if (e.base == a)
            ++na;
    }
    double f = 0;
    if (nr + na == 0) {
        if (!all) {
            c.state = 2;
            return false;
        }
    } else {
        f = static_cast<double>(na) / static_cast<double>(nr + na);
    }
    c.tumorF = f;
    if (trace) {
        std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
        fprintf(stderr, "c ref %c alt %c tumorFrac %.6f\n", s.ref, alt, f);
    }
    if (f < static_cast<double>(P.minTumorAlleleFrac) && !all) {
        c.state |= 2;
        return false;
    }

    // Candidate score on the final pileup.
    c.initTLod = calcAlleleLod(tumor, PE::kViewFinal, r, a, f);
    if (trace) {
        std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
        fprintf(stderr, "ref %c alt %c tumorFrac %.6f tumorLOD %.6f\n", s.ref, alt, f, c.initTLod);
    }
    if (c.initTLod < static_cast<double>(P.minInitTumorLod) && !all) {
        c.state |= 4;
        return false;
    }
    if (tumorBaseCounts[a] == 0 && !all) {
        c.state = 16;
        return false;
    }
    return true;
}

// Asks how well contamination at fraction fstar could explain the alternates. The result is the
// log10 likelihood of the reference/alternate genotype minus that of homozygous reference;
// setFailures adds it to the score a call has to beat.
double TNsnvCaller::contaminantLod(const TNsnvLocusStat& s, int r, int a, double f, const TNsnvPileup& tumor,
                                   int64_t finalTumor) const {
    // Only the keep best-ranked alternate elements stay alternate; the rest
    // are taken as reference.
    const double fstar = params_.fstar();
    const bool traceLik = (s.debugLevel & 2) != 0;
    std::unique_ptr<VarAlleleDiploidModel> temp;
    const DiploidLikelihoodModel* model = &fstarModel_;
    // If the observed fraction lies below fstar, the model uses the observed one instead.
    if (f < fstar) {
        temp.reset(new VarAlleleDiploidModel(f, 0));
        model = temp.get();
    }
    // Truncated: depth 120 with fstar 0.02 gives 2, so of 10 alternates the first 2 in quality
    // order stay alternate and 8 are scored as reference.
    const int64_t keep = static_cast<int64_t>(static_cast<double>(finalTumor) * fstar);
    double gl[10] = {};
    int64_t met = 0;
    std::unique_lock<std::mutex> lock(TNsnvDebug::printMutex(), std::defer_lock);
    if (traceLik) {
        lock.lock();
        fprintf(stderr, "c calc contaminant likelihood at locus %d alt %c readsToKeep %d\n",
                static_cast<int>(s.pos), kBaseLetters[a], static_cast<int>(keep));
    }
    int updates = 0;
    for (const PE& e : tumor) {
        if (!e.inView(PE::kViewFinal)) continue;
        int b = e.base;
        if (b == a) b = met++ < keep ? a : r;
        model->addBase(r, b, e.qual, gl);
        if (traceLik) traceUpdate(b, e.qual, e.read->mapq, ++updates, gl);
    }
    return gl[genotypeIndex(r, a)] - gl[genotypeIndex(r, r)];
}

// Works on the quality view, not the final one, for both counts and genotype likelihoods. The
// model here assumes an alternate fraction of one half.
void TNsnvCaller::judgeNormal(TNsnvAlleleCall& c, const TNsnvLocusStat& s, int r, int a,
                              const TNsnvPileup& normal, const int64_t normalCounts[4],
                              const int64_t normalSums[4]) const {
    const bool traceLik = (s.debugLevel & 2) != 0;
    const int pos = static_cast<int>(s.pos);
    const char alt = kBaseLetters[a];
    c.nAltCount = normalCounts[a];
    c.nRefCount = normalCounts[r];
    c.nAltSum = normalSums[a];
    c.nRefSum = normalSums[r];
    c.normalF = c.nAltCount == 0
                    ? 0
                    : static_cast<double>(c.nAltCount) / static_cast<double>(c.nAltCount + c.nRefCount);
    // Acts as a floor, so normalF is not 0 for a normal without alternates unless the floor itself
    // is 0.
    if (c.normalF < static_cast<double>(params_.minNormalAlleleFrac))
        c.normalF = static_cast<double>(params_.minNormalAlleleFrac);
    double gl[10] = {};
    for (const PE& e : normal)
        if (e.inView(PE::kViewQuality)) halfModel_.addBase(r, e.base, e.qual, gl);
    double m = gl[0];
    int best = 0;
    for (int g = 0; g < 10; ++g) {
        // Genotypes within 1e-8 of the maximum count as ties and the later one wins; m never moves
        // down, so near-ties cannot drift. An empty normal has ten zeros and ends at genotype 9.
        if (gl[g] >= m - 0.00000001) {
            best = g;
            if (!(gl[g] < m)) m = gl[g];
        }
    }
    c.normalBestGt = best;
    // Positive when homozygous reference beats the two genotypes carrying the alternate taken
    // together. An empty normal gives 0 - log10(1 + 1), about -0.301.
    c.initNLod = gl[genotypeIndex(r, r)] - log10SumPow(gl[genotypeIndex(r, a)], gl[genotypeIndex(a, a)]);
    if (traceLik) {
        // The trace walks the normal elements in quality order; the
        // value above keeps the pileup's own order, so tracing changes
        // no result.
        std::vector<PE> sorted(normal.begin(), normal.end());
        std::stable_sort(sorted.begin(), sorted.end(), pileupQualityBefore);
        std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
        fprintf(stderr, "c calc normal likelihood at locus %d alt %c\n", pos, alt);
        double tl[10] = {};
        int updates = 0;
        for (const PE& e : sorted) {
            if (!e.inView(PE::kViewQuality)) continue;
            halfModel_.addBase(r, e.base, e.qual, tl);
            traceUpdate(e.base, e.qual, e.read->mapq, ++updates, tl);
        }
        fprintf(stderr, "c normal likelihood at locus %d alt %c\n", pos, alt);
        fprintf(stderr, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", gl[genotypeIndex(r, r)],
                gl[genotypeIndex(r, a)], gl[genotypeIndex(a, a)], c.initNLod);
    }
}

// Replaces the screening fraction and score with ones from the T2 view and adds the per-strand
// figures. Returns false with state bit 8 if that view is empty, unless outAllLocus is set.
bool TNsnvCaller::judgeTumorT2(TNsnvAlleleCall& c, const TNsnvLocusStat& s, int r, int a,
                               const TNsnvPileup& tumor) const {
    const bool trace = (s.debugLevel & 1) != 0;
    const bool traceLik = (s.debugLevel & 2) != 0;
    const int pos = static_cast<int>(s.pos);
    const char alt = kBaseLetters[a];
    if (trace) {
        std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
        fprintf(stderr, "c t2 pileup at %d for alt %c\n", pos, alt);
        dumpPileup(stderr, tumor, PE::kViewT2);
    }
    int64_t cnt[3][4] = {}, sum[3][4] = {}, total[3] = {};
    {
        double gl[10] = {};
        // Index 1 is forward and 2 is reverse in cnt, sum and total as well.
        const uint32_t views[3] = {PE::kViewT2, PE::kViewT2Forward, PE::kViewT2Reverse};
        std::unique_lock<std::mutex> lock(TNsnvDebug::printMutex(), std::defer_lock);
        if (traceLik) {
            lock.lock();
            fprintf(stderr, "c calc t2 likelihood at locus %d alt %c\n", pos, alt);
        }
        int updates = 0;
        for (const PE& e : tumor) {
            if (e.inView(PE::kViewT2)) {
                halfModel_.addBase(r, e.base, e.qual, gl);
                if (traceLik) traceUpdate(e.base, e.qual, e.read->mapq, ++updates, gl);
            }
            for (int v = 0; v < 3; ++v) {
                if (!e.inView(views[v])) continue;
                ++cnt[v][e.base];
                sum[v][e.base] += e.qual;
                ++total[v];
            }
        }
        // The sign is opposite to initNLod: here a positive value favors the alternate.
        c.initTLod = log10SumPow(gl[genotypeIndex(r, a)], gl[genotypeIndex(a, a)]) - gl[genotypeIndex(r, r)];
        if (traceLik) fprintf(stderr, "c tumorLOD at locus %d alt %c is %.6f\n", pos, alt, c.initTLod);
    }
    if (total[0] == 0 && !params_.outAllLocus) {
        c.state |= 8;
        return false;
    }
    // Returning 0 when there is no alternate also avoids 0 / 0 on an empty strand.
    auto frac = [](int64_t alt, int64_t ref) {
        return alt == 0 ? 0.0 : static_cast<double>(alt) / static_cast<double>(alt + ref);
    };
    c.t2Depth = total[0];
    c.tAltCount = cnt[0][a];
    c.tRefCount = cnt[0][r];
    c.tAltSum = sum[0][a];
    c.tRefSum = sum[0][r];
    c.tumorF = frac(c.tAltCount, c.tRefCount);
    c.forwardF = frac(cnt[1][a], cnt[1][r]);
    c.reverseF = frac(cnt[2][a], cnt[2][r]);
    // Order: reference forward, reference reverse, alternate forward, alternate reverse.
    c.strandCounts[0] = cnt[1][r];
    c.strandCounts[1] = cnt[2][r];
    c.strandCounts[2] = cnt[1][a];
    c.strandCounts[3] = cnt[2][a];

    // Each view is scored at its own observed fraction, so a strand without alternates is scored
    // at f = 0.
    c.tLodFstar = calcAlleleLod(tumor, PE::kViewT2, r, a, c.tumorF);
    c.tLodForward = calcAlleleLod(tumor, PE::kViewT2Forward, r, a, c.forwardF);
    c.tLodReverse = calcAlleleLod(tumor, PE::kViewT2Reverse, r, a, c.reverseF);
    // The strands are crossed on purpose of the test: a positive-strand artifact must be ruled out
    // by reverse reads, so its power comes from the reverse depth, and the reverse for the other.
    // setFailures pairs each power with the LOD of the strand that supplied the depth.
    c.powerPositiveArtifact = strandPower_.calcPower(static_cast<int32_t>(total[2]), c.tumorF);
    c.powerNegativeArtifact = strandPower_.calcPower(static_cast<int32_t>(total[1]), c.tumorF);
    return true;
}

// Returns whether any alternate was seen; without one the medians mean nothing and setFailures
// skips the clustering test.
bool TNsnvCaller::judgeReadPositions(TNsnvAlleleCall& c, const TNsnvLocusStat& s, int r, int a,
                                     const TNsnvPileup& tumor) const {
    std::vector<uint64_t> fwdOffsets, revOffsets;
    for (const PE& e : tumor) {
        if (!e.inView(PE::kViewT2)) continue;
        if (e.base == r) {
            c.tRefMaxMapq = std::max(c.tRefMaxMapq, e.read->mapq);
        } else if (e.base == a) {
            c.tAltMaxMapq = std::max(c.tAltMaxMapq, e.read->mapq);
            // Distances from the locus to both ends of the aligned read, with end exclusive: a
            // read from 100 to 200 at locus 130 gives 30 and 69.
            fwdOffsets.push_back(static_cast<uint64_t>(s.pos) - e.read->pos);
            revOffsets.push_back(static_cast<uint64_t>(e.read->end) - 1 - s.pos);
        }
    }
    if (s.debugLevel & 1) {
        std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
        const char* titles[2] = {"c forwardOffset at locus %d alt %c \n",
                                 "c reverseOffset at locus %d alt %c \n"};
        const std::vector<uint64_t>* lists[2] = {&fwdOffsets, &revOffsets};
        for (int k = 0; k < 2; ++k) {
            // Sorts a copy, so the vectors handed to calcMedianAndMad are the same with or without
            // tracing.
            std::vector<uint64_t> sorted(*lists[k]);
            std::sort(sorted.begin(), sorted.end());
            fprintf(stderr, titles[k], static_cast<int>(s.pos), kBaseLetters[a]);
            for (uint64_t o : sorted) fprintf(stderr, "%lu ", static_cast<unsigned long>(o));
            fputc('\n', stderr);
        }
    }
    calcMedianAndMad(fwdOffsets, c.fpirMedian, c.fpirMad);
    calcMedianAndMad(revOffsets, c.rpirMedian, c.rpirMad);
    return !fwdOffsets.empty();
}

// Needs the scores from all the earlier judge steps, and the site counts from evaluate. Bits
// accumulate, so an allele can fail for several reasons.
void TNsnvCaller::setFailures(const TNsnvLocusCall& call, TNsnvAlleleCall& c, bool altPositions) const {
    const TNsnvParams& P = params_;
    const TNsnvLocusStat& s = call.stat;
    const double fstar = P.fstar();
    const double minTumorLod = static_cast<double>(P.minTumorLod);
    c.tLodMargin = c.tLodFstar - minTumorLod;
    c.nLodMargin =
        c.initNLod - (s.isGermlineSite() ? static_cast<double>(P.minDbsnpNormalLod) : P.minNormalLod);

    using AC = TNsnvAlleleCall;
    if (c.tLodFstar < minTumorLod) c.failures |= AC::kFstarTumorLod;
    // When detecting for a panel of normals, the tumor score is the one test applied here.
    if (P.detectPon) return;
    if (s.nearDeletions >= P.maxIndel || s.nearInsertions >= P.maxIndel) c.failures |= AC::kNearbyGapEvents;
    // The score must exceed the threshold by the contamination LOD: with a threshold of 6 and a
    // LOD of 2, a score of 8 still fails. A negative LOD counts as 0, so it never lowers the bar.
    if (fstar > 0 && c.tLodFstar <= minTumorLod + std::max(c.contaminantLod, 0.0))
        c.failures |= AC::kPossibleContamination;
    if (P.hasNormal && s.isGermlineSite() && c.initNLod < static_cast<double>(P.minDbsnpNormalLod))
        c.failures |= AC::kGermlineRisk;
    // Applies at germline sites too, so such a site can carry both this bit and the germline one.
    if (P.hasNormal && c.initNLod < P.minNormalLod) c.failures |= AC::kNormalLod;
    // Many alternates or a high fraction in the normal are not enough; their summed quality must
    // also exceed the limit.
    if ((c.nAltCount >= P.maxNormalAltCnt || c.normalF >= P.maxNormalAltFrac) &&
        c.nAltSum > P.maxNormalAltQsum)
        c.failures |= AC::kAltAlleleInNormal;
    if (altPositions && ((c.fpirMedian <= P.minPirMedian && c.fpirMad <= P.minPirMad) ||
                         (c.rpirMedian <= P.minPirMedian && c.rpirMad <= P.minPirMad)))
        c.failures |= AC::kClusteredReadPosition;
    const double sbPower = static_cast<double>(P.minStrandBiasPower),
                 sbLod = static_cast<double>(P.minStrandBiasLod);
    // A low strand score counts against the allele only if that strand had enough depth to have
    // shown the alternate.
    if ((c.powerNegativeArtifact >= sbPower && c.tLodForward < sbLod) ||
        (c.powerPositiveArtifact >= sbPower && c.tLodReverse < sbLod))
        c.failures |= AC::kStrandArtifact;
    // The first test keeps an empty locus from dividing by zero.
    if (call.totalReads > 0 &&
        static_cast<float>(call.mapq0Reads) / static_cast<float>(call.totalReads) >= P.maxMapq0Frac)
        c.failures |= AC::kMapq0;
    if (c.tAltMaxMapq < P.maxAltMapq) c.failures |= AC::kAltAlleleMapq;
    // A site flagged as COSMIC is exempt from the panel filter.
    if ((s.siteFlags & TNsnvLocusStat::kPon) && !(s.siteFlags & TNsnvLocusStat::kCosmic))
        c.failures |= AC::kPanelOfNormals;
}

} // namespace quiravel
