// VOradudivera::Engine: the novo engine's clips without mate links, and the
// first-generation call of one site: the tumor allele fractions from the
// decided reads, the tumor likelihood of each allele at its fraction against
// the reference and the normal's heterozygous likelihood, one record for the
// allele with the best TLOD, the strand values when asked for, the
// annotators, and the fixed filters; then the region's phasing, event
// counts and region filters.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "algo/annotator/BuggyPhaser.h"
#include "algo/assembler/Haplotype.h"
#include "algo/onco/AnnotationContextTNnovo.h"
#include "algo/onco/VOradudiveraEngine.h"
#include "base/LogMath.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// log10(2), taken off a sum of two likelihoods to turn it into their mean, as the heterozygous
// model needs.
constexpr double kLog10Two = 0.3010299956639812;

void traceValues(const char* title, const std::vector<double>& v) {
    fputs(title, stderr);
    for (double x : v) fprintf(stderr, "\t%.6f", x);
    fputc('\n', stderr);
}

// "R<i> <name>\t<start+1>\t<bases>\t<cigar>\t<N|T>" and the row's cells.
void traceRead(const char* prefix, size_t j, const ReadClip& c, bool tumor, const double* row, size_t m) {
    fprintf(stderr, "%sR%d %s\t%u\t%d\t%s\t%c\n", prefix, (int)j, c.read->name, c.sloc + 1, c.eoff - c.soff,
            c.read->getCigarString().c_str(), tumor ? 'T' : 'N');
    for (size_t k = 0; k < m; ++k) fprintf(stderr, "\t%f", row[k]);
    fputc('\n', stderr);
}

// log10 of the reads' likelihood at allele fraction af against the
// reference: log10(af * 10^alt + (1 - af) * 10^ref).
double atFraction(double af, double alt, double ref) {
    // With af 0.25, alt -1 and ref -3 this is log10(0.025 + 0.00075), about -1.59, so the read
    // adds about 1.41 to the allele's lead over the reference. At af 0 the first term is minus
    // infinity and the mathematical result is ref itself, which leaves the lead unchanged.
    return log10Add(std::log10(af) + alt, std::log10(1 - af) + ref);
}

} // namespace

// power_ points into algo, so algo has to outlive the engine.
VOradudivera::Engine::Engine(const AlgoContext& c, VOradudivera& algo)
    : NovoEngine(c, algo, algo.novo, algo.cosmics, algo.area_info), fg_(algo.call), power_(&algo.power) {}

// Defined here, where BuggyPhaser is a complete type, since destroying phaser_ needs its
// definition.
VOradudivera::Engine::~Engine() = default;

void VOradudivera::Engine::clipRegionReads(const Interval& window, const std::list<Read*>& reads,
                                           std::vector<ReadClip>& clips, std::vector<ReadClip>& side) {
    // Only adaptors come off, and mates are never scored as one fragment.
    clipWindowReads(window, reads, clips, (uint32_t)kClipFragmentEnd);
    side.clear();
}

// Sets up phaser_ for the region; callSite then feeds it one entry per record, and finishRegion
// uses and releases it. With phasing off it stays null, which the later steps test for.
void VOradudivera::Engine::beginRegion(NovoRegion& r) {
    // The call phases as it goes, anchored on the reference haplotype.
    phaser_.reset();
    if (!pal_.param.phasing) return;
    int refIndex = -1;
    // Stops at the first haplotype marked as reference; refIndex stays -1 when none is.
    for (size_t h = 0; h < r.H && refIndex < 0; ++h)
        if ((*r.haps)[h]->isRef) refIndex = (int)h;
    phaser_ = std::make_unique<BuggyPhaser>((int)r.H, refIndex, r.records, BuggyPhaser::kModeGroups);
}

// Runs once all the region's sites are called, because phasing, event counts and the clustering
// filters look at the records together.
void VOradudivera::Engine::finishRegion(NovoRegion& r) {
    if (phaser_ && !r.records.empty()) {
        phaser_->phase(pal_.tumor_sample);
        if (r.hasNormal) phaser_->phase(pal_.normal_sample);
        r.area.phase_span += phaser_->phase_span;
    }
    firstGenStages(r.records, r.calls, detect_pon);
    phaser_.reset();
}

// Fills decided_ with one allele index per read: 0 for the reference, i for alternate i - 1, and
// -1 for a read that fails the overlap check. It has to run before siteLikelihoods,
// addStrandValues and addNormalValues, which read decided_ for the same site.
void VOradudivera::Engine::decideReads(const NovoSite& site) {
    const std::vector<int32_t>& status = *site.status;
    const size_t R = status.size(), m = site.m;
    decided_.assign(R, -1);
    // L holds one row of m cells per read, so read j's likelihoods start at j * m.
    for (size_t j = 0; j < R; ++j)
        if (status[j] & CLIP_ALLELE_PASS_OVERLAP) decided_[j] = novoClearAllele(&(*site.L)[j * m], m);
}

// Sums log10 likelihoods over the reads. af has one entry per alternate, while tumorGL and
// normalGL have one per allele with the reference at 0, hence the k + 1 offsets.
void VOradudivera::Engine::siteLikelihoods(const NovoSite& site, std::vector<double>& af,
                                           std::vector<double>& tumorGL,
                                           std::vector<double>& normalGL) const {
    const std::vector<double>& L = *site.L;
    const std::vector<ReadClip>& clips = *site.clips;
    const std::vector<int32_t>& status = *site.status;
    const std::vector<char>& tumor = site.rows->tumor;
    const size_t R = clips.size(), m = site.m, n = m - 1;
    auto counted = [&](size_t j) { return (status[j] & CLIP_ALLELE_PASS_OVERLAP) != 0; };
    // Tumor fractions from the decided reads of non-zero mapping quality.
    std::vector<int> count(m, 0);
    for (size_t j = 0; j < R; ++j)
        if (tumor[j] && counted(j) && clips[j].read->mapq != 0 && decided_[j] >= 0)
            ++count[(size_t)decided_[j]];
    af.assign(n, 0.0);
    tumorGL.assign(m, 0.0);
    normalGL.assign(m, 0.0);
    for (size_t k = 0; k < n; ++k) {
        // Only reference reads and reads of this alternate enter the fraction; reads decided for
        // another alternate are left out. 30 reference and 10 alternate reads give 0.25, and no
        // decided read at all gives 0 rather than a division by zero.
        const int sum = count[0] + count[k + 1];
        af[k] = sum ? (double)count[k + 1] / sum : 0.0;
    }
    const std::vector<int>& mates = *site.mates;
    for (size_t j = 0; j < R; ++j) {
        if (!counted(j)) continue;
        const double* l = &L[j * m];
        if (tumor[j]) {
            // Undecided tumor reads and those of mapping quality zero still add their likelihoods
            // here, though they had no part in the fraction.
            tumorGL[0] += l[0];
            for (size_t k = 0; k < n; ++k) tumorGL[k + 1] += atFraction(af[k], l[k + 1], l[0]);
            continue;
        }
        // A read whose later mate passed the base filter counts with the
        // mate's mapping quality.
        const int mate = mates[j];
        const Read* q = mate > (int)j && (status[(size_t)mate] & CLIP_PASS_BASE_FILTER)
                            ? clips[(size_t)mate].read
                            : clips[j].read;
        // The quality tested may be the mate's: a read of quality 0 with a later mate of quality
        // 60 counts, and one of quality 60 whose later mate has 0 is dropped.
        if (q->mapq == 0) continue;
        normalGL[0] += l[0];
        // Heterozygous model: the log10 mean of the two likelihoods. A read clearly for the
        // reference costs the alternate about 0.30, so ten such reads give a normal LOD near 3.
        for (size_t k = 0; k < n; ++k) normalGL[k + 1] += log10Add(l[k + 1], l[0]) - kLog10Two;
    }
    if (site.trace) {
        traceValues("Calculated allelic fraction :", af);
        traceValues("Calculated tumorGLs :", tumorGL);
        traceValues("Calculated normalGLs :", normalGL);
    }
}

const NovoAnnotationRules& VOradudivera::Engine::annotationRules() const {
    return firstGenAnnotationRules();
}

// Adds at most one record for the site. The steps share decided_ and the status flags, so their
// order matters: reads are decided first, and the annotation flags are set before the annotators
// run.
void VOradudivera::Engine::callSite(const NovoSite& site, NovoRegion& r) {
    const bool trace = site.trace, hasNormal = site.hasNormal;
    if (trace) annotationRules().enableDump();
    const Locus P = site.P;
    const size_t n = site.m - 1;
    decideReads(site);
    std::vector<double> af, tumorGL, normalGL;
    siteLikelihoods(site, af, tumorGL, normalGL);
    // Without a normal the threshold stays at the lowest double and the normal LOD is neither
    // filtered on nor written.
    double threshold = -std::numeric_limits<double>::max();
    if (hasNormal) {
        // This limit only decides the germline_risk filter; the initial normal LOD below decides
        // whether an allele is called at all.
        threshold = isGermlineAtRisk(P, trace) ? (double)novo_.min_dbsnp_normal_lod : novo_.min_normal_lod;
        if (trace) fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", threshold);
    }
    auto tlodOf = [&](size_t k) { return tumorGL[k + 1] - tumorGL[0]; };
    auto nlodOf = [&](size_t k) { return normalGL[0] - normalGL[k + 1]; };
    int numPass = 0, a = -1;
    for (size_t k = 0; k < n; ++k) {
        // Written as a negated pass test so that a NaN LOD fails the comparison and the allele is
        // skipped.
        if (!(tlodOf(k) >= (double)min_init_tumor_lod &&
              (!hasNormal || nlodOf(k) >= novo_.min_init_normal_lod)))
            continue;
        ++numPass;
        // The strict comparison keeps the earlier allele when two have the same TLOD.
        if (a < 0 || tlodOf(k) > tlodOf((size_t)a)) a = (int)k;
    }
    if (trace) fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, std::max(a, 0));
    if (numPass == 0) return;
    const size_t k = (size_t)a;
    const double tlod = tlodOf(k), nlod = nlodOf(k);

    int trimmed = 0;
    VariantContext v = siteRecord(site, k, trimmed);
    v.qual = std::numeric_limits<double>::quiet_NaN();
    NovoCall call;
    std::set<std::string>& filters = call.filters;
    if (hasNormal && threshold > nlod) filters.insert("germline_risk");
    // Only the best allele is recorded; the filter tells that at least one other passed the
    // initial limits too.
    if (numPass != 1) filters.insert("triallelic_site");
    const std::vector<int>& carriers = sites_.hapLists[k + 1];
    // Counts the carrier haplotypes of the called allele; negative entries in the list are not
    // counted.
    v.addInfo("HCNT", (int)std::count_if(carriers.begin(), carriers.end(), [](int h) { return h >= 0; }));
    if (hasNormal) v.addInfo("NLOD", "%.2f", nlod);
    v.addInfo("TLOD", "%.2f", tlod);
    if (fg_.filter_strand_bias && numPass == 1) addStrandValues(site, a, af[k], v, filters);
    // Must come before annotateRecord, as it sets CLIP_ANNOTATE in the status array the site
    // shares.
    markAnnotatedReads(site);
    v.addFormat(pal_.tumor_sample, "GT", "%s", "0/1");
    v.addFormat(pal_.tumor_sample, "AF", "%0.3f", af[k]);
    const double normalAf = hasNormal ? addNormalValues(site, a, v) : 0.0;
    AnnotationContextTNnovo actx;
    // With no annotators actx keeps its initial values, and both the filters and the stored call
    // take them from there.
    if (!annotators.empty()) annotateRecord(v, site, k, false, actx);
    addFilters(site, tlod, af[k], normalAf, actx, filters);
    annotateDbsnp(P, v, std::string(site.refAtP, (size_t)site.M),
                  std::string((*site.alts)[k].bases, (size_t)(*site.alts)[k].length));

    // The shard is half-open: a site at shard.end is outside. Such a call is still kept, so it
    // counts in the region's phasing and event numbers.
    call.inShard = P >= ctx->shard.start && P < ctx->shard.end;
    call.af = af[k];
    call.normalAf = normalAf;
    call.tlod = tlod;
    call.normalAdAlt = actx.normalAdAlt;
    call.normalAltQss = actx.normalAltQss;
    call.alts = *site.alts;
    // The other alternates are emptied, not erased, so that the indices in alts still match those
    // of hapLists.
    for (size_t o = 0; o < n; ++o)
        if (o != k) call.alts[o].length = 0;
    // records and calls grow together: firstGenStages pairs them by index.
    r.records.push_back(std::move(v));
    r.calls.push_back(std::move(call));
    // Reads the alleles from the stored call, because the local one has been moved from.
    if (phaser_) phaser_->add(r.calls.back().alts, sites_.hapLists);
}

// Needs decided_ for the current site, with a as the 0-based alternate, so its reads are those
// decided as a + 1.
void VOradudivera::Engine::addStrandValues(const NovoSite& site, int a, double af, VariantContext& v,
                                           std::set<std::string>& filters) const {
    // Per strand: depth, decided reference and alternate reads, the
    // fraction, and the TLOD of the strand's reads at it.
    const std::vector<ReadClip>& clips = *site.clips;
    const std::vector<int32_t>& status = *site.status;
    const std::vector<char>& tumor = site.rows->tumor;
    const size_t R = clips.size(), m = site.m, k = (size_t)a;
    auto counted = [&](size_t j) { return (status[j] & CLIP_ALLELE_PASS_OVERLAP) != 0; };
    int depth[2] = {0, 0}, ref[2] = {0, 0}, alt[2] = {0, 0};
    for (size_t j = 0; j < R; ++j) {
        if (!tumor[j] || !counted(j) || clips[j].read->mapq == 0) continue;
        // Flag bit 0x10 marks a read aligned to the reverse strand, so index 0 is forward and 1
        // reverse.
        const int s = (clips[j].read->flag & 0x10) ? 1 : 0;
        // Depth also takes undecided reads and those of other alternates, so it can exceed ref +
        // alt.
        ++depth[s];
        if (decided_[j] == 0) ++ref[s];
        if (decided_[j] == a + 1) ++alt[s];
    }
    double strandAf[2], strandLod[2] = {0, 0}, power[2];
    for (int s = 0; s < 2; ++s) {
        strandAf[s] = ref[s] + alt[s] ? (double)alt[s] / (ref[s] + alt[s]) : 0.0;
        if (site.trace)
            fprintf(stderr, "tumorLOD_%s depth=%d\nref_cnt=%d alt_cnt=%d af=%f\n", s ? "REV" : "FWD",
                    depth[s], ref[s], alt[s], strandAf[s]);
    }
    for (size_t j = 0; j < R; ++j) {
        if (!tumor[j] || !counted(j)) continue;
        const int s = (clips[j].read->flag & 0x10) ? 1 : 0;
        const double* l = &(*site.L)[j * m];
        // Each read adds its gain over the reference, so the sum is already a LOD; a strand with
        // no alternate read has fraction 0 and ends near 0.
        strandLod[s] += atFraction(strandAf[s], l[k + 1], l[0]) - l[0];
    }
    // Power is taken at the allele fraction of both strands together, not the strand's own: it
    // asks whether this depth could have shown the allele.
    for (int s = 0; s < 2; ++s) power[s] = power_->calcPower(depth[s], af);
    if (site.trace)
        fprintf(stderr, "AF=%.6f tumorSBpower_fwd=%.6f tumorSBpower_rev=%.6f\n", af, power[0], power[1]);
    v.addInfo("TLOD_FWD", "%.2f", strandLod[0]);
    v.addInfo("TLOD_REV", "%.2f", strandLod[1]);
    v.addInfo("TUMOR_SB_POWER_FWD", "%.3f", power[0]);
    v.addInfo("TUMOR_SB_POWER_REV", "%.3f", power[1]);
    // A low LOD counts against the call only on a strand with enough power to show the allele; a
    // thinly covered strand proves nothing. One failing strand is enough.
    for (int s = 0; s < 2; ++s)
        if (power[s] > (double)fg_.min_strand_bias_power && strandLod[s] < (double)fg_.min_strand_bias_lod)
            filters.insert("strand_artifact");
}

void VOradudivera::Engine::markAnnotatedReads(const NovoSite& site) const {
    // The annotators see the reads covering the site that passed the base
    // filter and the model and whose alignment overlaps the site's span.
    const std::vector<ReadClip>& clips = *site.clips;
    std::vector<int32_t>& status = *site.status;
    const std::vector<char>& tumor = site.rows->tumor;
    const size_t R = clips.size(), m = site.m;
    for (size_t j = 0; j < R; ++j) {
        const Read* r = clips[j].read;
        // The low two bits reject a read only when the first is set without the second. Both spans
        // are half-open: for P 100 and M 3, a read ending at 100 or starting at 103 does not
        // overlap.
        if ((status[j] & CLIP_COVER_SITE) && (!(status[j] & 1) || (status[j] & 3) == 3) && site.P < r->end &&
            site.P + (Locus)site.M > r->pos)
            status[j] |= CLIP_ANNOTATE;
    }
    if (!site.trace) return;
    fputs("annotation read likelihoods per allele\n", stderr);
    // Two passes print the tumor reads first, then the normal ones.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t j = 0; j < R; ++j)
            if ((status[j] & CLIP_ANNOTATE) && (tumor[j] != 0) == (pass == 0))
                traceRead("ANN ", j, clips[j], tumor[j] != 0, &(*site.L)[j * m], m);
}

// Returns the alternate fraction among the normal's decided reads, for the filters. Reads are
// counted whatever their mapping quality, unlike in siteLikelihoods.
double VOradudivera::Engine::addNormalValues(const NovoSite& site, int a, VariantContext& v) const {
    const std::vector<ReadClip>& clips = *site.clips;
    const std::vector<int32_t>& status = *site.status;
    const std::vector<char>& tumor = site.rows->tumor;
    int normalRef = 0, normalAlt = 0;
    for (size_t j = 0; j < clips.size(); ++j) {
        if (tumor[j] || !(status[j] & CLIP_ALLELE_PASS_OVERLAP)) continue;
        normalRef += decided_[j] == 0;
        if (decided_[j] != a + 1) continue;
        ++normalAlt;
        if (site.trace) traceRead("normalAlt ", j, clips[j], false, &(*site.L)[j * site.m], site.m);
    }
    const std::string& normalName = pal_.normal_sample;
    v.addFormat(normalName, "GT", "%s", "0/0");
    double normalAf = 0;
    // With no read decided for either allele the AF field is left out of the record and the
    // returned fraction is 0.
    if (normalRef + normalAlt > 0) {
        normalAf = (double)normalAlt / (normalRef + normalAlt);
        v.addFormat(normalName, "AF", "%0.3f", normalAf);
    }
    if (site.trace)
        fprintf(stderr, "normalRefCnt=%d normalAltCnt=%d normalF=%f\n", normalRef, normalAlt, normalAf);
    return normalAf;
}

void VOradudivera::Engine::addFilters(const NovoSite& site, double tlod, double af, double normalAf,
                                      const AnnotationContextTNnovo& actx, std::set<std::string>& filters) {
    if ((double)min_tumor_lod > tlod) filters.insert("t_lod_fstar");
    if (novo_.filter_t_alt_frac > af) filters.insert("low_t_alt_frac");
    // When detect_pon is set, only the two tumor filters above apply; firstGenStages skips its
    // filters likewise.
    if (detect_pon) return;
    if (inPanel(site.P)) filters.insert("panel_of_normals");
    // Too many alternate reads or too high a fraction is not enough alone: their quality sum must
    // exceed its limit as well.
    if ((actx.normalAdAlt > novo_.max_normal_alt_cnt || normalAf > novo_.max_normal_alt_frac) &&
        actx.normalAltQss > novo_.max_normal_alt_qsum)
        filters.insert("alt_allele_in_normal");
    // The alternate is exactly one repeat unit shorter, such as 6 units against 5, and the unit is
    // longer than one base.
    if (novo_.filter_str_contraction && actx.ruLength > 1 && actx.refRpa - actx.altRpa == 1)
        filters.insert("str_contraction");
    // A negative median or deviation never matches. Both must be small: the alternate bases then
    // sit close to a read end and at nearly the same offset.
    auto near = [&](double median, double mad) {
        return median >= 0 && median <= fg_.min_pir_median && mad >= 0 && mad <= fg_.min_pir_mad;
    };
    if (fg_.filter_clustered_read_position && (near(actx.medianLeftOffset, actx.madLeftOffset) ||
                                               near(actx.medianRightOffset, actx.madRightOffset)))
        filters.insert("clustered_read_position");
}

// Adds the values and filters that depend on the region's other records. ECNT counts every record,
// filtered ones and those outside the shard included.
void firstGenStages(std::vector<VariantContext>& records, std::vector<NovoCall>& calls, bool detectPon) {
    const size_t c = records.size();
    if (c == 0) return;
    int minEd = 0, maxEd = 0;
    for (size_t j = 1; j < c; ++j) {
        // Distances are measured from the first record, not between neighbours: positions 100, 103
        // and 110 give MIN_ED 3 and MAX_ED 10, and count as clustered since 10 is over 2.
        const int d = (int)records[j].pos - (int)records[0].pos;
        minEd = j == 1 ? d : std::min(minEd, d);
        maxEd = j == 1 ? d : std::max(maxEd, d);
    }
    const bool clustered = c > 1 && maxEd > 2;
    for (size_t i = 0; i < c; ++i) {
        VariantContext& v = records[i];
        v.addInfo("ECNT", (int)c);
        if (c == 1) {
            v.addInfo("MIN_ED", "%s", ".");
            v.addInfo("MAX_ED", "%s", ".");
        } else {
            v.addInfo("MIN_ED", minEd);
            v.addInfo("MAX_ED", maxEd);
        }
        if (detectPon) continue;
        std::set<std::string>& filters = calls[i].filters;
        // The filters are tried in order and at most one is added: a call already marked for the
        // normal gets neither, alternate reads in the normal come next, and only then do three or
        // more records count.
        if (c > 1 && !filters.count("alt_allele_in_normal")) {
            if (calls[i].normalAdAlt > 0)
                filters.insert("multi_event_alt_allele_in_normal");
            else if (c > 2)
                filters.insert("homologous_mapping_event");
        }
        if (clustered) filters.insert("clustered_events");
    }
}

} // namespace quiravel
