/*
 * Calls SNPs and indels one window at a time. exec fetches reference and reads, obtains candidate
 * alleles from the given VCF or from calcIndels, and then walks the positions in slices. For SNPs,
 * resetPileup, pileupReads and pileupPairs fill per-position sums that callSnp turns into genotype
 * likelihoods; for indels, callIndel builds haplotypes and scores reads against them. Both end in
 * calcAlleleCounts and emitVariant of the base class. Alleles are pointers into texts_, refBases,
 * hapBytes_ or baseLetters, so those buffers must stay unchanged until a record is emitted.
 */
#include "algo/vcall/GenotyperEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "algo/annotator/AnnotationContext.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/LogMath.h"
#include "base/Timer.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadPairs.h"

namespace quiravel {

namespace {

// This bounds the sums and counts of one slice, not the reads. exec divides it by the bytes per
// position to get the slice length.
constexpr size_t kDefaultPileupBudget = size_t(32) << 20;
// Reference widening and the distances of the indel stage.
constexpr Locus kIndelFlank = 200;
// Discovered indels nearer than this to the contig start or to refEnd are dropped. Inside a contig
// refEnd lies 200 past the window, so the upper limit matters only where the reference ran short.
constexpr Locus kIndelEdge = 80;
// Applied twice in calcIndels: to the insertions or deletions at a site together, and again to
// each single allele text.
constexpr int kMinIndelSupport = 5;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

Timer* timer(const char* name) {
    return Timer::get(name);
}

bool isN(char c) {
    return c == 'N' || c == 'n';
}

// An empty text passes, which is needed because insertions have an empty REF text and deletions an
// empty ALT text. Lower-case bases fail.
bool onlyACGT(const std::string& s) {
    for (char c : s)
        if (baseIndex[(uint8_t)c] > 3) return false;
    return true;
}

// Byte-wise order of allele texts, a proper prefix first.
bool bytesLess(const Allele& a, const Allele& b) {
    const int n = std::min(a.length, b.length);
    const int c = memcmp(a.bases, b.bases, (size_t)n);
    return c != 0 ? c < 0 : a.length < b.length;
}

// -0.1 x the integer nearest to -10 (v - m), halves away from zero; an
// infinite difference stays infinite.
double tenths(double v, double m) {
    // With v = -3.26 and m = -1 the difference is -2.26, the rounded value 23 and the result -2.3.
    return -0.1 * std::round(-10.0 * (v - m));
}

} // namespace

// An unset, zero or negative setting falls back to the default, so the budget is never zero.
size_t Genotyper::Engine::pileupBudget() {
    const int32_t v = Env::getInt("QUIRAVEL_GENOTYPER_PILEUP_BYTES", 0);
    return v > 0 ? (size_t)v : kDefaultPileupBudget;
}

Genotyper::Engine::Engine(const AlgoContext& ctx, Genotyper& algo)
    : VariantCallAlgo::Engine(ctx, algo), gt_(algo), opt_(algo.opt), phmm_(*algo.phmm), lk_(algo.lookup),
      gc_(algo.lookup.genotypeCount), nSamples_((int)algo.sampleNames.size()), gi4_(4, algo.opt.ploidy) {
    // One entry per output sample, in output order. The code here later rewrites just the
    // likelihood vectors, and an empty vector stands for a sample without data.
    gls_.resize((size_t)nSamples_);
    for (int s = 0; s < nSamples_; ++s) {
        gls_[(size_t)s].sampleIndex = s;
        gls_[(size_t)s].ploidy = opt_.ploidy;
    }
    // Holds exactly one clip, because callIndel passes reads to the pair-HMM one by one, each with
    // its own haplotype slice.
    oneClip_.resize(1);
}

Genotyper::Engine::~Engine() {
    // The block comes from std::aligned_alloc in resetPileup, so it has to be released with
    // std::free rather than delete[].
    std::free(sums_);
}

// Callers take any negative result as "leave this read out", whether the read group is absent or
// its sample index is outside the map.
int Genotyper::Engine::sampleOf(const Read* r) const {
    if (!r->rg) return -1;
    const int i = r->rg->sampleIndex;
    if (i < 0 || i >= (int)gt_.sampleToOutput.size()) return -1;
    return gt_.sampleToOutput[(size_t)i];
}

void Genotyper::Engine::addUniqueAllele(std::vector<Allele>& alleles, const Allele& a) {
    // Compares bytes rather than pointers and appends at the end, so ALT order follows the first
    // sample that showed the allele.
    for (const Allele& x : alleles)
        if (x.length == a.length && memcmp(x.bases, a.bases, (size_t)a.length) == 0) return;
    alleles.push_back(a);
}

// ---- window ----------------------------------------------------------------

void Genotyper::Engine::exec(Locus wStart, Locus wEnd) {
    // Stored before loadGivenAlleles or a short reference can change wEnd, and before the early
    // returns, so it keeps the end the caller asked for.
    start = wEnd;
    givenMode_ = given != nullptr;
    snpStage_ = (opt_.varType & 1) != 0;
    indelStage_ = (opt_.varType & 2) != 0;
    indelAlleles.clear();
    givenSnpAlleles.clear();
    givenRefSites.clear();
    // Both bounds are passed by reference and come back as the span of the accepted records;
    // everything below works on that span.
    if (givenMode_ && !loadGivenAlleles(wStart, wEnd)) return;
    if (wStart >= wEnd) return;
    windowStart_ = wStart;

    const char* contig = ctx->shard.contig;
    {
        static Timer* t = timer("fetch_ref");
        ScopedTimer st(t);
        // Indel haplotypes need sequence on both sides, so the fetch is widened by 200 and clamped
        // at 0: wStart 1000 gives 800, wStart 150 gives 0. SNP calling alone needs just the
        // window.
        refStart = indelStage_ ? (wStart > kIndelFlank ? wStart - kIndelFlank : 0) : wStart;
        refEnd = indelStage_ ? wEnd + kIndelFlank : wEnd;
        refBases.resize(refEnd - refStart);
        const int n = ctx->reference->fetch(contig, refStart, refEnd, refBases.data());
        // A window at or past the contig's end has no bases; anything else
        // that yields none is a reference that cannot be read, and a silently
        // incomplete output would look like a finished one.
        if (n < 0)
            throw RuntimeError(err_msg("%s: Failed to read the reference at %s:%u-%u", gt_.name.c_str(),
                                       contig ? contig : "", (unsigned)refStart + 1, (unsigned)refEnd));
        if (n == 0) return;
        // The contig ended inside the request. Shrinking refEnd and wEnd together keeps later
        // offsets into refBases within what was read.
        if ((Locus)n < refEnd - refStart) {
            refBases.resize((size_t)n);
            refEnd = refStart + (Locus)n;
            wEnd = std::min(wEnd, refEnd);
        }
        if (wStart >= wEnd) return;
    }
    {
        static Timer* t = timer("fetch_db");
        ScopedTimer st(t);
        fetchDbsnp(wStart, wEnd);
    }
    {
        static Timer* t = timer("fetch");
        ScopedTimer st(t);
        reads_.clear();
        ctx->reads->getReads(wStart, wEnd, opt_.readFlagMask, reads_);
        // Reads without an output sample go first, so the emptiness test, the indel stage and the
        // pileup work on the same set.
        reads_.erase(std::remove_if(reads_.begin(), reads_.end(), [&](Read* r) { return sampleOf(r) < 0; }),
                     reads_.end());
    }
    // Emitting all sites has to continue without reads, since positions are then still reported as
    // no-calls.
    if (reads_.empty() && gt_.emit_mode != kEmitAll) return;

    // With given alleles this must be skipped: calcIndels clears indelAlleles and texts_, which
    // loadGivenAlleles has just filled.
    if (indelStage_ && !givenMode_) {
        static Timer* t = timer("calc_indel");
        ScopedTimer st(t);
        calcIndels(reads_, wStart, wEnd);
    }

    const bool pileup = snpStage_ && (!givenMode_ || !givenSnpAlleles.empty());
    const bool usePairs = pileup && opt_.ploidy == 2 && lk_.hasPairRows();
    singles_.clear();
    pairs_.clear();
    if (pileup) {
        // A separate list of pointers, because the pair extraction works on singles_ while indel
        // calling and emitVariant still need the whole of reads_.
        singles_.assign(reads_.begin(), reads_.end());
        if (usePairs) {
            static Timer* t = timer("find_overlaps");
            ScopedTimer st(t);
            extractOverlappingMatePairs(singles_, pairs_);
        }
    }
    // Slices of the window whose pileup stays within the budget.
    Locus slice = wEnd - wStart;
    if (pileup) {
        // For one diploid sample gc_ is 10, so a position costs 80 bytes of sums plus its
        // SiteCount. More samples or a higher ploidy shorten the slice, but it is at least one
        // position even when that alone exceeds the budget.
        const size_t perPos =
            (size_t)gc_ * sizeof(double) * (size_t)std::max(1, nSamples_) + sizeof(SiteCount);
        slice = (Locus)std::max<size_t>(1, std::min<size_t>(slice, pileupBudget() / perPos));
    }
    static Timer* calcSnp = timer("calc_snp");
    static Timer* variant = timer("variant");
    for (Locus s0 = wStart; s0 < wEnd; s0 += slice) {
        const Locus s1 = std::min(wEnd, s0 + slice);
        if (pileup) {
            ScopedTimer st(calcSnp);
            // Zeroes the sums and moves the pileup origin to s0, so it has to precede both pileup
            // calls, which add on top. A read crossing a slice border is visited in both slices
            // and clipped to each.
            resetPileup(s0, (int)(s1 - s0));
            pileupReads(singles_, s0, s1);
            if (usePairs) pileupPairs(pairs_, s0, s1);
        }
        ScopedTimer st(variant);
        for (Locus p = s0; p < s1; ++p) {
            const char rb = refAt(p);
            if (givenMode_) {
                auto r = givenRefSites.find(p);
                // A record with no usable ALT takes the position: the `continue` skips SNP and
                // indel calling there, and output appears only when all sites are emitted.
                if (r != givenRefSites.end()) {
                    if (gt_.emit_mode == kEmitAll) emitNoCall(p, Allele{&refBases[p - refStart], 1, 0}, {});
                    continue;
                }
            }
            // Ambiguity letters index no genotype: skipped like N.
            if (pileup && baseIndex[(uint8_t)rb] <= 3) {
                const SiteCount& c = countAt(p);
                // Requires at least one aligned base and deletions of at most 5% of the total.
                // Depth 40 with 2 deletions passes (2.1 >= 2); depth 30 with 2 does not (1.6 < 2).
                const bool gate = c.depth >= 1 && 0.05 * (c.depth + c.deletions) >= c.deletions;
                if (!givenMode_) {
                    if (gt_.emit_mode == kEmitAll || gate) callSnp(p);
                } else {
                    auto g = givenSnpAlleles.find(p);
                    if (g != givenSnpAlleles.end()) {
                        // Unlike discovery, which calls callSnp despite a failed gate when all
                        // sites are emitted, a given site then becomes a no-call that still lists
                        // its ALTs.
                        if (gate) {
                            callSnp(p);
                        } else if (gt_.emit_mode == kEmitAll) {
                            alts_.clear();
                            for (const auto& pr : g->second) alts_.push_back(pr.second);
                            emitNoCall(p, Allele{&refBases[p - refStart], 1, 0}, alts_);
                        }
                    }
                }
            }
            // Testing with count first keeps callIndel's operator[] from inserting empty entries.
            // Indels use the reads of the whole window, independent of the slice.
            if (indelStage_ && indelAlleles.count(p)) callIndel(p, reads_);
        }
    }
    reads_.clear();
    singles_.clear();
    pairs_.clear();
}

// Emptying the likelihoods marks all samples as lacking data, and the NaN quality says that none
// was computed.
void Genotyper::Engine::emitNoCall(Locus p, const Allele& ref, const std::vector<Allele>& alts) {
    for (GenotypeLikelihoods& g : gls_) g.log10Likelihoods.clear();
    emitVariant((int32_t)p, ref, alts, gls_, &reads_, NaN);
}

// ---- given alleles -----------------------------------------------------------

bool Genotyper::Engine::loadGivenAlleles(Locus& wStart, Locus& wEnd) {
    using C = VCFCache::Event::Column;
    // The site maps filled below hold raw pointers into these strings, so texts_ must outlive
    // their contents and must not relocate strings as it grows.
    texts_.clear();
    givenEvents_.clear();
    given->advance(wStart, wEnd);
    given->fetch(wStart, wEnd, givenEvents_);
    // Starting with the bounds swapped makes the first accepted record set both. If none is
    // accepted the window stays empty or reversed.
    Locus lo = wEnd, hi = wStart;
    std::vector<std::string> alts;
    std::vector<Allele> altAlleles;
    for (const VCFCache::Event* e : givenEvents_) {
        if (e->pos < 0 || (Locus)e->pos < wStart || (Locus)e->pos >= wEnd) continue;
        // Records are used when FILTER is "." or PASS; a filtered one neither adds a site nor
        // widens the window.
        const char* filter = e->column(C::FILTER);
        if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) continue;
        Locus pos = (Locus)e->pos;
        // Symbolic alleles and anything but bases are dropped; lower-case
        // bases count as their upper-case letters.
        std::string ref = e->column(C::REF);
        bool refOk = !ref.empty();
        for (char& ch : ref) {
            ch = (char)toupper((unsigned char)ch);
            if (!strchr("ACGTN", ch)) refOk = false;
        }
        alts.clear();
        const char* altText = e->column(C::ALT);
        if (strcmp(altText, ".") != 0) {
            for (const char* q = altText;;) {
                const char* comma = strchr(q, ',');
                std::string a = comma ? std::string(q, comma) : std::string(q);
                bool ok = !a.empty();
                for (char& ch : a) {
                    ch = (char)toupper((unsigned char)ch);
                    if (!strchr("ACGTN", ch)) ok = false;
                }
                // Unusable ALTs drop out one at a time: "A,<DEL>,g" leaves A and G. If none
                // remain, the record is kept as a reference site.
                if (ok) alts.push_back(std::move(a));
                if (!comma) break;
                q = comma + 1;
            }
        }
        int cls = 0;
        if (refOk && !alts.empty()) {
            // Common suffix, then common prefix, each keeping one base.
            for (;;) {
                // Trimming the suffix first keeps indels leftmost: CAA to CA at 100 becomes CA to
                // C at 100, whereas prefix trimming first would give AA to A at 101.
                bool same = ref.size() > 1;
                for (const std::string& a : alts) same = same && a.size() > 1 && a.back() == ref.back();
                if (!same) break;
                ref.pop_back();
                for (std::string& a : alts) a.pop_back();
            }
            for (;;) {
                bool same = ref.size() > 1;
                for (const std::string& a : alts) same = same && a.size() > 1 && a[0] == ref[0];
                if (!same) break;
                ref.erase(0, 1);
                for (std::string& a : alts) a.erase(0, 1);
                // Each removed leading base moves the site right: CTG to CAG at 100 loses its
                // final G, then its C, and ends as T to A at 101.
                ++pos;
            }
            altAlleles.clear();
            for (const std::string& a : alts) altAlleles.push_back(Allele{a.data(), (int32_t)a.size(), 0});
            cls = getVariantType(Allele{ref.data(), (int32_t)ref.size(), 0}, altAlleles);
            if (cls == kVariantSNP) {
                // An N stands for no base the SNP rows know.
                alts.erase(std::remove(alts.begin(), alts.end(), std::string("N")), alts.end());
                if (alts.empty() || ref == "N") cls = 0;
            }
        }
        if (cls != 0) {
            SiteMap* target = nullptr;
            if (cls == kVariantSNP && snpStage_)
                target = &givenSnpAlleles;
            else if ((cls & kVariantIndel) && indelStage_)
                target = &indelAlleles;
            // The first record at a trimmed position wins and later ones of the same kind are
            // ignored. A variant whose stage is switched off gets no target and is not turned into
            // a reference site.
            if (target && !target->count(pos)) {
                texts_.push_back(ref);
                const Allele r{texts_.back().data(), (int32_t)texts_.back().size(), 0};
                AllelePairs& pairs = (*target)[pos];
                for (const std::string& a : alts) {
                    texts_.push_back(a);
                    // These texts include the base at pos and carry tag 0, so callIndel replaces
                    // from pos itself, not from the base after it.
                    pairs.emplace_back(r, Allele{texts_.back().data(), (int32_t)texts_.back().size(), 0});
                }
            }
        } else if (!givenSnpAlleles.count(pos) && !indelAlleles.count(pos) && !givenRefSites.count(pos)) {
            texts_.push_back(ref);
            givenRefSites[pos].emplace_back(Allele{texts_.back().data(), (int32_t)texts_.back().size(), 0},
                                            Allele{});
        }
        // Uses the trimmed position, which can lie to the right of the record's own start.
        lo = std::min(lo, pos);
        hi = std::max(hi, pos + 1);
    }
    wStart = lo;
    wEnd = hi;
    return !givenSnpAlleles.empty() || !indelAlleles.empty() || !givenRefSites.empty();
}

// ---- pileup ------------------------------------------------------------------

void Genotyper::Engine::resetPileup(Locus s0, int length) {
    const size_t n = (size_t)std::max(0, length);
    // The buffer only grows and old contents are discarded, since the used part is zeroed below.
    // capacity_, not the current length, is the distance between samples: sample s starts at s *
    // capacity_ * gc_.
    if (capacity_ < n) {
        std::free(sums_);
        sums_ = nullptr;
        const size_t bytes = n * (size_t)gc_ * (size_t)std::max(1, nSamples_) * sizeof(double);
        sums_ = static_cast<double*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16));
        if (!sums_) {
            // Resetting the capacity along with the null pointer forces a later call to allocate
            // again instead of writing through null.
            capacity_ = 0;
            throw std::bad_alloc();
        }
        counts_.resize(n);
        capacity_ = n;
    }
    pileStart_ = s0;
    for (int s = 0; s < nSamples_; ++s)
        std::fill_n(sums_ + (size_t)s * capacity_ * (size_t)gc_, n * (size_t)gc_, 0.0);
    std::fill_n(counts_.begin(), n, SiteCount{0, 0});
}

// Adds two doubles per step without a remainder loop, which requires an even gc_.
// GenotypeLookup::rowLength rounds up for this: ploidy 4 has 35 genotypes and rows of 36, the last
// entry being a zero that leaves the sum unchanged. The two rows must not overlap.
void Genotyper::Engine::addRow(double* __restrict dst, const double* __restrict row) const {
    for (int i = 0; i < gc_; i += 2) {
        dst[i] += row[i];
        dst[i + 1] += row[i + 1];
    }
}

void Genotyper::Engine::addAlignedBlock(const Read& r, uint32_t rs, uint32_t re, uint32_t qs, int sample) {
    const char* bases = r.getBases();
    const uint8_t* quals = r.getQuals();
    // A base of quality 0 is left out at every ploidy: its single row holds
    // -infinity where the base is certain to be wrong.
    const int minQual = std::max(1, opt_.minBaseQual);
    for (uint32_t p = rs; p < re; ++p) {
        if (isN(refAt(p))) continue;
        const uint32_t q0 = qs + (p - rs);
        const int c = baseIndex[(uint8_t)bases[q0]];
        if (c <= 3) {
            int q = quals[q0];
            // The cap comes before the threshold, so a poorly mapped read adds no likelihood at
            // all: quality 30 with mapping quality 10 counts as 10 and fails a minimum of 17.
            if (opt_.capBaseQual == 1 && r.mapq < q) q = r.mapq;
            if (q >= minQual) addRow(sumsAt(sample, p), lk_.single(q, c));
        }
        // Depth also counts bases that were too poor or not one of ACGT, so the deletion gate in
        // exec compares deletions with all aligned bases.
        ++countAt(p).depth;
    }
}

// Counts are shared by all samples, unlike the sums, so the gate in exec judges the site as a
// whole.
void Genotyper::Engine::addDeletion(uint32_t rs, uint32_t re) {
    for (uint32_t p = rs; p < re; ++p)
        if (!isN(refAt(p))) ++countAt(p).deletions;
}

void Genotyper::Engine::pileupReads(const std::list<Read*>& reads, Locus s0, Locus s1) {
    for (const Read* r : reads) {
        const int s = sampleOf(r);
        // Intervals are half-open: a read ending at s0 or starting at s1 does not touch the slice.
        if (s < 0 || r->end <= s0 || r->pos >= s1) continue;
        CigarIterator it;
        it.init(*r, s0, s1, CigarIterator::kMatch | CigarIterator::kDeletion);
        // Adapter clipping has to come between init and next, because it works on the iterator's
        // window; a window left empty means the read has nothing to add.
        adapterClip(*r, it);
        if (it.wstart >= it.wend) continue;
        while (it.next(*r)) {
            if (it.cls == CigarIterator::kMatch)
                addAlignedBlock(*r, it.rstart, it.rend, it.qstart, s);
            else if (it.cls == CigarIterator::kDeletion)
                addDeletion(it.rstart, it.rend);
        }
    }
}

// Does the same CIGAR walk as pileupReads but records the pieces, so that two mates can be lined
// up by reference position. Both lists are cleared first; a read outside the slice therefore
// yields empty lists rather than those of the previous pair.
void Genotyper::Engine::readSegments(const Read& r, Locus s0, Locus s1, std::vector<Segment>& match,
                                     std::vector<Segment>& del) {
    match.clear();
    del.clear();
    if (r.end <= s0 || r.pos >= s1) return;
    CigarIterator it;
    it.init(r, s0, s1, CigarIterator::kMatch | CigarIterator::kDeletion);
    adapterClip(r, it);
    if (it.wstart >= it.wend) return;
    while (it.next(r)) {
        if (it.cls == CigarIterator::kMatch)
            match.push_back(Segment{it.rstart, it.rend, it.qstart});
        else if (it.cls == CigarIterator::kDeletion)
            del.push_back(Segment{it.rstart, it.rend, 0});
    }
}

void Genotyper::Engine::pileupPairs(const std::list<Read*>& pairs, Locus s0, Locus s1) {
    const int minQual = opt_.minBaseQual;
    // A single row needs a quality of at least 1 even if the minimum is 0, while in a pair row
    // quality 0 has its own meaning, a mate base left out.
    const int minSingle = std::max(1, minQual);
    for (auto it = pairs.begin(); it != pairs.end();) {
        const Read* a = *it++;
        // Mates sit next to each other in the list, so it is consumed two entries at a time and an
        // unmatched last entry is dropped. The sample is taken from the first mate for both.
        if (it == pairs.end()) break;
        const Read* b = *it++;
        const int s = sampleOf(a);
        if (s < 0) continue;
        readSegments(*a, s0, s1, m1_, d1_);
        readSegments(*b, s0, s1, m2_, d2_);
        // A deletion seen by both mates counts twice, in step with the depth, which also rises by
        // 2 where both mates have a base.
        for (const Segment& d : d1_) addDeletion(d.rstart, d.rend);
        for (const Segment& d : d2_) addDeletion(d.rstart, d.rend);
        if (m1_.empty() && m2_.empty()) continue;
        // Query offset of each read per reference position of the pair's span.
        uint32_t lo = UINT32_MAX, hi = 0;
        for (const auto* v : {&m1_, &m2_})
            for (const Segment& g : *v) {
                lo = std::min(lo, g.rstart);
                hi = std::max(hi, g.rend);
            }
        // -1 marks positions where a mate has no aligned base, through a deletion, a gap between
        // the mates or the end of its clipped part.
        q1_.assign(hi - lo, -1);
        q2_.assign(hi - lo, -1);
        for (const Segment& g : m1_)
            for (uint32_t p = g.rstart; p < g.rend; ++p) q1_[p - lo] = (int32_t)(g.qstart + (p - g.rstart));
        for (const Segment& g : m2_)
            for (uint32_t p = g.rstart; p < g.rend; ++p) q2_[p - lo] = (int32_t)(g.qstart + (p - g.rstart));
        const char* ba = a->getBases();
        const char* bb = b->getBases();
        const uint8_t* qa = a->getQuals();
        const uint8_t* qb = b->getQuals();
        for (uint32_t p = lo; p < hi; ++p) {
            const int32_t o1 = q1_[p - lo], o2 = q2_[p - lo];
            if ((o1 < 0 && o2 < 0) || isN(refAt(p))) continue;
            // Both mates read the same fragment here, so one joint row is added; two single rows
            // would treat them as independent draws from the genotype.
            if (o1 >= 0 && o2 >= 0) {
                const int c1 = baseIndex[(uint8_t)ba[o1]], c2 = baseIndex[(uint8_t)bb[o2]];
                int v1 = qa[o1], v2 = qb[o2];
                if (opt_.capBaseQual == 1) {
                    v1 = std::min<int>(v1, a->mapq);
                    v2 = std::min<int>(v2, b->mapq);
                }
                if (c1 <= 3 && c2 <= 3) {
                    // Zero selects the pair rows that ignore this mate: qualities 30 and 12 with a
                    // minimum of 17 look up pair(30, 0, c1, c2). If both drop to zero, no row is
                    // added.
                    if (v1 < minQual) v1 = 0;
                    if (v2 < minQual) v2 = 0;
                    if (v1 > 0 || v2 > 0) addRow(sumsAt(s, p), lk_.pair(v1, v2, c1, c2));
                } else if (c1 <= 3) {
                    if (v1 >= minSingle) addRow(sumsAt(s, p), lk_.single(v1, c1));
                } else if (c2 <= 3) {
                    if (v2 >= minSingle) addRow(sumsAt(s, p), lk_.single(v2, c2));
                }
                countAt(p).depth += 2;
            } else {
                const Read& r = o1 >= 0 ? *a : *b;
                const int c = baseIndex[(uint8_t)(o1 >= 0 ? ba[o1] : bb[o2])];
                if (c <= 3) {
                    int q = o1 >= 0 ? qa[o1] : qb[o2];
                    if (opt_.capBaseQual == 1 && r.mapq < q) q = r.mapq;
                    if (q >= minSingle) addRow(sumsAt(s, p), lk_.single(q, c));
                }
                ++countAt(p).depth;
            }
        }
    }
}

// ---- SNP calling -------------------------------------------------------------

void Genotyper::Engine::roundTenths(bool ownMax) {
    for (GenotypeLikelihoods& g : gls_) {
        std::vector<double>& v = g.log10Likelihoods;
        if (v.empty()) continue;
        // Given sites were not yet shifted by a best value, so each sample's maximum is subtracted
        // here. In SNP discovery callSnp has already subtracted the best genotype, and rounding
        // relative to 0 is enough.
        if (ownMax)
            toTenths(v);
        else
            for (double& x : v) x = tenths(x, 0.0);
    }
}

// Works in two passes over the samples. The first finds which samples have data and, in discovery,
// collects as ALTs the non-reference bases of each sample's best genotype; the second extracts the
// likelihoods over REF and those ALTs from the four-base sums.
void Genotyper::Engine::callSnp(Locus p) {
    alts_.clear();
    const char* rp = &refBases[p - refStart];
    const int d = baseIndex[(uint8_t)*rp];
    const Allele ref{rp, 1, 0};
    const int ploidy = opt_.ploidy;
    auto hasData = [&](int s) {
        // resetPileup fills the sums with zeros, so a row that is still zero throughout is taken
        // as a sample to which no base was added.
        const double* row = sumsAt(s, p);
        for (int i = 0; i < gc_; ++i)
            if (row[i] != 0.0) return true; // a NaN counts as data
        return false;
    };
    bool any = false;
    if (givenMode_) {
        for (const auto& pr : givenSnpAlleles[p]) alts_.push_back(pr.second);
        for (int s = 0; s < nSamples_; ++s) {
            std::vector<double>& v = gls_[(size_t)s].log10Likelihoods;
            v.clear();
            if (hasData(s)) {
                // A single 0.0 marks the sample as having data and serves as the value subtracted
                // in the second pass, so the row values pass through unshifted until roundTenths.
                v.push_back(0.0);
                any = true;
            }
        }
        if (!any) {
            if (gt_.emit_mode == kEmitAll) emitVariant((int32_t)p, ref, alts_, gls_, &reads_, NaN);
            return;
        }
    } else {
        for (int s = 0; s < nSamples_; ++s) {
            std::vector<double>& v = gls_[(size_t)s].log10Likelihoods;
            v.clear();
            if (!hasData(s)) continue;
            const double* row = sumsAt(s, p);
            double best;
            if (ploidy == 2) {
                // Starts at the homozygous reference, index 5 for G (d = 2), and the strict
                // comparison below makes ties stay with the reference.
                int bi = d * (d + 1) / 2 + d;
                best = row[bi];
                for (int i = 0; i < 10; ++i)
                    if (row[i] > best) {
                        best = row[i];
                        bi = i;
                    }
                // Index y(y+1)/2 + x with x <= y.
                int y = 0;
                while ((y + 1) * (y + 2) / 2 <= bi) ++y;
                // For bi = 7 the loop stops at y = 3, because 6 <= 7 < 10, and x = 7 - 6 = 1, the
                // genotype C/T.
                const int x = bi - y * (y + 1) / 2;
                if (x != d) addUniqueAllele(alts_, Allele{&baseLetters[x], 1, 0});
                if (y != d && y != x) addUniqueAllele(alts_, Allele{&baseLetters[y], 1, 0});
            } else if (ploidy == 1) {
                int bi = d;
                best = row[d];
                for (int i = 0; i < 4; ++i)
                    if (row[i] > best) {
                        best = row[i];
                        bi = i;
                    }
                if (bi != d) addUniqueAllele(alts_, Allele{&baseLetters[bi], 1, 0});
            } else {
                GenotypeIndex g(4, ploidy);
                GenotypeIndex bestG = g;
                best = row[0];
                // Stepping with next() instead of up to gc_ keeps the padding entry out of the
                // search; its 0 could otherwise beat the real log10 sums.
                while (g.next())
                    if (row[g.index] > best) {
                        best = row[g.index];
                        bestG = g;
                    }
                for (int b = 0; b < 4; ++b)
                    if (b != d && bestG.counts[(size_t)b] > 0)
                        addUniqueAllele(alts_, Allele{&baseLetters[b], 1, 0});
            }
            // A NaN best leaves the vector empty, so the sample is treated as having no data.
            if (!std::isnan(best)) {
                v.push_back(best);
                any = true;
            }
        }
        // No sample's best genotype contains another base. Variant-only output ends here; the
        // other modes go on if some sample has data, to score the reference call.
        if (alts_.empty()) {
            if (gt_.emit_mode == kEmitVariant) return;
            if (!any) {
                if (gt_.emit_mode == kEmitAll) emitVariant((int32_t)p, ref, alts_, gls_, &reads_, NaN);
                return;
            }
            // The likelihoods need a second allele to weigh against REF, so A is used, or C when
            // the reference is A.
            alts_.push_back(Allele{&baseLetters[d == 0 ? 1 : 0], 1, 0});
        }
    }
    // Likelihoods over REF and the ALTs, relative to the first value.
    const size_t n = alts_.size();
    auto baseOf = [&](size_t k) { return k == 0 ? d : (int)baseIndex[(uint8_t)alts_[k - 1].bases[0]]; };
    for (int s = 0; s < nSamples_; ++s) {
        std::vector<double>& v = gls_[(size_t)s].log10Likelihoods;
        if (v.empty()) continue;
        // Saved before the clear, since v is refilled with the values for the chosen alleles.
        const double m = v[0];
        v.clear();
        const double* row = sumsAt(s, p);
        if (ploidy == 2) {
            for (size_t j = 0; j <= n; ++j)
                for (size_t i = 0; i <= j; ++i) {
                    int x = baseOf(i), y = baseOf(j);
                    // ALT order need not follow base order, but the row index needs x <= y. REF G
                    // with ALT A gives (2, 0), swapped to (0, 2), index 3.
                    if (x > y) std::swap(x, y);
                    v.push_back(row[y * (y + 1) / 2 + x] - m);
                }
        } else if (ploidy == 1) {
            for (size_t k = 0; k <= n; ++k) v.push_back(row[baseOf(k)] - m);
        } else {
            v.reserve((size_t)GenotypeIndex::count((int)n + 1, ploidy));
            GenotypeIndex g(n + 1, ploidy);
            do {
                for (size_t b = 0; b < 4; ++b) gi4_.set(b, 0);
                for (size_t k = 0; k <= n; ++k) {
                    const size_t b = (size_t)baseOf(k);
                    // Maps copies of REF and ALTs to copies of A, C, G and T. For ploidy 3, REF G
                    // and ALT A, counts {2,1} become {1,0,2,0}, index 7. set() invalidates the
                    // index, hence the recalc() before it is used.
                    gi4_.set(b, gi4_.counts[b] + g.counts[k]);
                }
                gi4_.recalc();
                v.push_back(row[gi4_.index] - m);
            } while (g.next());
        }
    }
    roundTenths(givenMode_);
    double qual = NaN;
    if (calcAlleleCounts(ref, alts_, gls_, qual, gt_.emit_mode, gt_.call_conf, gt_.emit_conf,
                         gt_.genotype_model, true) != 0)
        emitVariant((int32_t)p, ref, alts_, gls_, &reads_, qual);
}

// ---- indel discovery -----------------------------------------------------------

void Genotyper::Engine::calcIndels(const std::vector<Read*>& reads, Locus wStart, Locus wEnd) {
    indelAlleles.clear();
    texts_.clear();
    table_.clear();
    const size_t len = wEnd - wStart;
    cov_.assign(len, 0);
    evt_.assign(len, 0);
    insCount_.assign(len, 0);
    delCount_.assign(len, 0);
    const uint32_t mask = CigarIterator::kInsertion | CigarIterator::kDeletion;
    // Coverage and event counts belong to one sample and are zeroed after it, so an indel strong
    // in one sample is not diluted by the others. insCount_, delCount_ and table_ accumulate over
    // all samples.
    for (int s = 0; s < nSamples_; ++s) {
        // The fraction test of pass 2 needs complete totals, so pass 1 only counts coverage and
        // events and pass 2 collects allele texts.
        for (int pass = 1; pass <= 2; ++pass) {
            for (const Read* r : reads) {
                if (sampleOf(r) != s || (int)r->mapq < opt_.minBaseQual) continue;
                CigarIterator it;
                // The upper bound is left open, so it.wend is not cut at wEnd and the test sp ==
                // we below can recognise an insertion at the end of the read's usable part.
                it.init(*r, wStart, UINT32_MAX, mask);
                adapterClip(*r, it);
                const uint32_t ws = it.wstart, we = it.wend;
                if (ws >= we) continue;
                if (pass == 1)
                    for (uint32_t p = ws; p < std::min<uint32_t>(we, wEnd); ++p) ++cov_[p - wStart];
                while (it.next(*r)) {
                    const uint32_t sp = it.rstart;
                    if (sp > wEnd) break;
                    // An event at or before wStart has its anchor outside this window, and one at
                    // the read's own start has no preceding base in the read. An event exactly at
                    // wEnd is kept, as its anchor is wEnd - 1.
                    if (sp <= wStart || sp == ws) continue;
                    const uint32_t anchor = sp - 1;
                    const size_t ai = anchor - wStart;
                    if (pass == 1) {
                        ++evt_[ai];
                        continue;
                    }
                    const bool ins = it.cls == CigarIterator::kInsertion;
                    ++(ins ? insCount_ : delCount_)[ai];
                    // At least a quarter of the sample's covering reads must show some indel here:
                    // with coverage 20, 5 events pass and 4 do not. Insertions and deletions count
                    // together.
                    if (cov_[ai] * 0.25 > evt_[ai]) continue;
                    auto& entries = table_[anchor];
                    if (!ins) {
                        // The deleted text is copied from refBases, so a deletion reaching outside
                        // the fetched range cannot become a candidate.
                        if (it.rend > refEnd || it.rstart < refStart) continue;
                        std::string refText(&refBases[it.rstart - refStart], it.rend - it.rstart);
                        ++entries[{refText, std::string()}];
                        continue;
                    }
                    // An insertion directly after a deletion is counted above but proposes no
                    // allele of its own.
                    if (it.prev_cls == CigarIterator::kDeletion) continue;
                    const char* bases = r->getBases();
                    std::string alt(bases + it.qstart, it.qend - it.qstart);
                    int support = 1;
                    if (sp == we) {
                        // Cut short at the end of the read's window: it may
                        // be the start of a longer insertion already seen.
                        for (auto e = entries.begin(); e != entries.end() && e->first.first.empty();) {
                            // The loop relies on insertions, with their empty REF text, sorting
                            // before deletions. A cut "AC" adds its support to an existing "ACGT",
                            // while an existing "A" is absorbed into a new "AC" entry.
                            const std::string& other = e->first.second;
                            if (other.size() >= alt.size() && other.compare(0, alt.size(), alt) == 0) {
                                ++e->second;
                                support = 0;
                                ++e;
                            } else if (other.size() < alt.size() &&
                                       alt.compare(0, other.size(), other) == 0) {
                                support += e->second;
                                entries.erase(e);
                                // Needed because erase has invalidated the iterator.
                                break;
                            } else {
                                ++e;
                            }
                        }
                    }
                    if (support > 0) entries[{std::string(), alt}] += support;
                }
            }
        }
        std::fill(cov_.begin(), cov_.end(), 0);
        std::fill(evt_.begin(), evt_.end(), 0);
    }
    for (const auto& at : table_) {
        const uint32_t a = at.first;
        const size_t ai = a - wStart;
        if (!(insCount_[ai] >= kMinIndelSupport || delCount_[ai] >= kMinIndelSupport)) continue;
        if (a < kIndelEdge || a + kIndelEdge >= refEnd) continue;
        for (const auto& e : at.second) {
            if (e.second < kMinIndelSupport || !onlyACGT(e.first.first) || !onlyACGT(e.first.second))
                continue;
            texts_.push_back(e.first.first);
            // For an insertion the REF is empty, so it points at the reference base after the
            // anchor with length 0 instead of at the empty string.
            const Allele ref{e.first.first.empty() ? &refBases[a + 1 - refStart] : texts_.back().data(),
                             (int32_t)e.first.first.size(), 0};
            texts_.push_back(e.first.second);
            // The flag records that neither text contains the anchor base, which makes callIndel
            // apply the change at a + 1.
            const Allele alt{texts_.back().data(), (int32_t)texts_.back().size(), kAnchorFlag};
            indelAlleles[a].emplace_back(ref, alt);
        }
    }
    table_.clear();
}

// ---- indel calling -------------------------------------------------------------

void Genotyper::Engine::callIndel(Locus p, const std::vector<Read*>& reads) {
    const AllelePairs& cands = indelAlleles[p];
    int maxAbs = -1, L = 0;
    size_t total = 0;
    const Locus refLen = refEnd - refStart;
    for (const auto& c : cands) {
        const bool anchored = (c.second.tag & kAnchorFlag) != 0;
        // The replaced stretch must end inside the fetched reference; otherwise the tail length
        // refEnd - after in the copy below would underflow.
        if (refEnd < p + (Locus)c.first.length + (anchored ? 1 : 0)) return;
        const int diff = c.second.length - c.first.length;
        if (std::abs(diff) > maxAbs) {
            maxAbs = std::abs(diff);
            // L keeps the signed length change of largest size, the first one on a tie. It later
            // limits how far a haplotype slice may reach.
            L = diff;
        }
        // An upper bound, since deletions are counted at full reference length. The buffer is
        // sized once up front because hapAlts_ keeps pointers into it, and growing it in the loop
        // could move them.
        total += refLen + (size_t)std::max(0, diff);
    }
    if (cands.empty()) return;
    // Haplotypes: the reference window with each candidate applied.
    hapBytes_.resize(total);
    hapAlts_.clear();
    size_t at = 0;
    for (const auto& c : cands) {
        const bool anchored = (c.second.tag & kAnchorFlag) != 0;
        const Locus a = anchored ? p + 1 : p;
        char* h = hapBytes_.data() + at;
        size_t k = 0;
        memcpy(h, refBases.data(), a - refStart);
        k += a - refStart;
        memcpy(h + k, c.second.bases, (size_t)c.second.length);
        k += (size_t)c.second.length;
        const Locus after = a + (Locus)c.first.length;
        memcpy(h + k, refBases.data() + (after - refStart), refEnd - after);
        k += refEnd - after;
        // From here on the tag holds the length change: in a window of 500 bases a 3-base
        // insertion gives length 503 and tag 3, a 2-base deletion 498 and -2. indelVcfAlleles
        // depends on it.
        hapAlts_.push_back(Allele{h, (int32_t)k, c.second.length - c.first.length});
        at += k;
    }
    // Discovered haplotypes get an order that depends on their sequence alone; given ones keep the
    // order of their VCF record.
    if (!givenMode_) std::sort(hapAlts_.begin(), hapAlts_.end(), bytesLess);
    // Column 0 of the score matrix is the reference, and column k + 1 belongs to hapAlts_[k].
    const size_t nH = hapAlts_.size() + 1;

    const Locus lo = std::max(refStart, p < kIndelFlank ? 0 : p - kIndelFlank);
    const Locus hi = std::min(refEnd, p + kIndelFlank + 1);
    clips_.clear();
    clipReads_.clear();
    size_t rows = 0;
    static Timer* phmmTimer = timer("pairhmm");
    for (Read* r : reads) {
        if (!(r->pos <= p && p < r->end) || (int)r->mapq < opt_.minBaseQual) continue;
        CigarIterator it;
        it.init(*r, windowStart_, UINT32_MAX, CigarIterator::kInsertion | CigarIterator::kDeletion);
        adapterClip(*r, it);
        const Locus sloc = it.wstart, eloc = it.wend;
        if (!(sloc <= p && p < eloc)) continue;
        // Rows are reused between reads and sites to save allocations; the surplus is cut after
        // the loop. Growth may move the rows, so the reference is taken afterwards.
        if (matrix_.size() <= rows) matrix_.emplace_back();
        std::vector<double>& row = matrix_[rows++];
        // A read that cannot be aligned keeps equal scores of 0, which add 0 to every genotype in
        // addReadToGenotypes. It stays in the list, so matrix_, clips_ and clipReads_ keep
        // matching entries.
        row.assign(nH, 0.0);
        ReadClip clip;
        clip.read = r;
        clip.soff = 0;
        clip.eoff = r->len;
        clip.sloc = sloc;
        clip.eloc = eloc;
        clips_.push_back(clip);
        clipReads_.push_back(r);
        ReadClip trimmed;
        if (!r->getAdaptorTrimmedClip(lo + 4, hi - 3, p, L, 20, trimmed)) continue;
        clips_.back() = trimmed;
        const int64_t ql = trimmed.eoff - trimmed.soff;
        const int64_t h0 = std::max<int64_t>(trimmed.sloc < 3 ? 0 : trimmed.sloc - 3, lo);
        const int64_t e3 = std::min<int64_t>((int64_t)trimmed.eloc + 3, hi);
        // The slice runs from 3 bases before the clip to 3 after it, or at least to the read's
        // length. With sloc 1000, eloc 1100, ql 100 and distant limits, h0 = 997, h1 = 1103 and n
        // = 105; with eloc 1070, h1 falls back to 1097.
        int64_t h1 = h0 + ql + 2 <= e3 ? e3 : h0 + ql;
        // Haplotypes with a deletion are up to |L| bases shorter than the window, so the end is
        // pulled in to keep the common length n inside each of them.
        h1 = std::min<int64_t>(h1, (int64_t)hi - 1 - std::abs(L));
        const int64_t n = h1 - h0 - 1;
        // A read without room for a haplotype slice takes no part; the
        // other reads still decide the site.
        if (n <= 0) continue;
        scoreHaps_.clear();
        scoreHaps_.push_back(Allele{refBases.data() + (h0 - refStart), (int32_t)n, 1});
        for (const Allele& h : hapAlts_)
            scoreHaps_.push_back(Allele{h.bases + (h0 - refStart), (int32_t)n, 0});
        oneClip_[0] = trimmed;
        ScopedTimer st(phmmTimer);
        phmm_.calc(oneClip_, scoreHaps_, row.data(), 0, 1, 0);
    }
    matrix_.resize(rows);

    // Genotype likelihoods per sample.
    const int ploidy = opt_.ploidy;
    bool any = false;
    for (GenotypeLikelihoods& g : gls_) g.log10Likelihoods.clear();
    for (size_t r = 0; r < rows; ++r) {
        const std::vector<double>& row = matrix_[r];
        // A NaN reference score leaves the read out of the genotypes altogether.
        if (std::isnan(row[0])) continue;
        const int s = sampleOf(clipReads_[r]);
        if (s < 0) continue;
        std::vector<double>& v = gls_[(size_t)s].log10Likelihoods;
        // Sized at the sample's first usable read, so samples without one keep an empty vector and
        // count as having no data.
        if (v.empty()) v.assign((size_t)GenotypeIndex::count((int)nH, ploidy), 0.0);
        any = true;
        addReadToGenotypes(row.data(), nH, ploidy, v.data());
    }
    roundTenths(true);
    double qual = NaN;
    if (any) {
        const Allele ref{refBases.data(), (int32_t)refLen, 0};
        const int passing = calcAlleleCounts(ref, hapAlts_, gls_, qual, gt_.emit_mode, gt_.call_conf,
                                             gt_.emit_conf, gt_.genotype_model, false);
        if (passing == 0) return;
        indelVcfAlleles(p, passing);
        emitVariant((int32_t)p, vcfRef_, vcfAlts_, gls_, &clipReads_, qual, &clips_, &matrix_);
        return;
    }
    // Without a usable read, a given indel is still reported when all sites are emitted. A
    // position that also has a given SNP is left to the SNP stage.
    if (gt_.emit_mode == kEmitAll && givenMode_ && !givenSnpAlleles.count(p)) {
        indelVcfAlleles(p, -1);
        emitVariant((int32_t)p, vcfRef_, vcfAlts_, gls_, &clipReads_, NaN, &clips_, &matrix_);
    }
}

void Genotyper::Engine::addReadToGenotypes(const double* row, size_t alleles, int ploidy, double* v) {
    size_t k = 0;
    if (ploidy == 2) {
        const double log10Two = std::log10(2.0);
        // A read comes from either copy with probability 1/2, so its likelihood is the mean of the
        // two: scores 0 and -infinity give log10(1/2), about -0.301. The loop nesting produces
        // genotype order 0/0, 0/1, 1/1, and so on.
        for (size_t j = 0; j < alleles; ++j)
            for (size_t i = 0; i <= j; ++i) v[k++] += log10Add(row[j], row[i]) - log10Two;
    } else if (ploidy == 1) {
        for (size_t a = 0; a < alleles; ++a) v[k++] += row[a];
    } else {
        GenotypeIndex g(alleles, ploidy);
        do {
            double acc = -std::numeric_limits<double>::infinity();
            // The same mean for higher ploidy: alleles are weighted by their copy number and the
            // sum is divided by the ploidy, in log space. next() runs in step with k, so v stays
            // in genotype order.
            for (size_t a = 0; a < alleles; ++a) acc = log10Add(acc, row[a] + log10Int(g.counts[a]));
            v[k++] += acc - log10Int(ploidy);
        } while (g.next());
    }
}

void Genotyper::Engine::toTenths(std::vector<double>& v) {
    double m = -std::numeric_limits<double>::infinity();
    for (double x : v)
        if (x > m) m = x;
    // An empty or all -infinity vector leaves m infinite, and subtracting it would turn values
    // into NaN; 0 is used instead. NaN entries never become the maximum, as their comparison is
    // false.
    if (!std::isfinite(m)) m = 0;
    for (double& x : v) x = tenths(x, m);
}

void Genotyper::Engine::indelVcfAlleles(Locus p, int passing) {
    int u = 0;
    // u becomes the largest deletion as a negative number, or 0 with insertions alone. Alleles of
    // length 0 are left out unless passing is negative.
    for (const Allele& a : hapAlts_)
        if (passing < 0 || a.length != 0) u = std::min(u, a.tag);
    vcfAlts_.clear();
    for (const Allele& a : hapAlts_) {
        if (a.length == 0)
            vcfAlts_.push_back(Allele{a.bases, 0, 0});
        else
            vcfAlts_.push_back(Allele{a.bases + (p - refStart), 1 + a.tag - u, 0});
    }
    vcfRef_ = Allele{refBases.data() + (p - refStart), 1 - u, 0};
}

} // namespace quiravel
