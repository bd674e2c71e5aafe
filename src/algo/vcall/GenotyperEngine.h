// Genotyper::Engine: the Genotyper's work for one worker thread.
//
// exec() handles one window of a shard: it fetches the reference (widened
// by 200 bases on each side when indels are called), the dbSNP records and
// the reads; with --given it narrows the window to the given records and
// loads their alleles; it discovers indel candidates from the reads' CIGARs
// (whole window), then piles up the reads' bases into per-sample genotype
// log10-likelihood sums and walks the positions in order, calling SNPs from
// the sums and indels with the pair-HMM, and writes the records through the
// variant-calling base.
//
// Memory: the pileup holds genotypeCount doubles per position and sample.
// The window is piled up and walked in slices sized so that this block
// stays within a fixed budget (32 MB; QUIRAVEL_GENOTYPER_PILEUP_BYTES
// overrides it); each position depends only on the reads over it, so the
// records equal those of a whole-window pass.
//
// Pointers into reads, reference bases and given records held by the
// engine are valid only during one exec(). One engine per Walker; it reads
// the Genotyper (options, PairHMM, lookup tables) without locks.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/GenotypeIndex.h"
#include "algo/vcall/Genotyper.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class Read;
struct CigarIterator;

class Genotyper::Engine : public VariantCallAlgo::Engine {
public:
    // The sign bit of an ALT's tag: a discovered indel whose alleles carry no
    // anchor base.
    static constexpr int32_t kAnchorFlag = INT32_MIN;

    using AllelePairs = std::vector<std::pair<Allele, Allele>>;
    using SiteMap = std::map<uint32_t, AllelePairs>;

    Engine(const AlgoContext& ctx, Genotyper& algo);
    ~Engine() override;

    void exec(Locus start, Locus end) override;

    // Fills the three maps from the given VCF and narrows [start, end) to
    // the positions used; false when no record of the window is usable.
    bool loadGivenAlleles(Locus& start, Locus& end);
    // Replaces indelAlleles by the candidates the reads of [start, end) show.
    void calcIndels(const std::vector<Read*>& reads, Locus start, Locus end);
    // Zeroed sums and counters for positions [start, start + length).
    void resetPileup(Locus start, int length);
    void pileupReads(const std::list<Read*>& reads, Locus start, Locus end);
    void pileupPairs(const std::list<Read*>& pairs, Locus start, Locus end);
    void callSnp(Locus p);
    void callIndel(Locus p, const std::vector<Read*>& reads);

    // Appends the allele unless one with the same bases is there.
    static void addUniqueAllele(std::vector<Allele>& alleles, const Allele& a);

    // Adds one read's genotype log10 likelihoods, from its row of per-allele
    // log10 likelihoods (REF first), to v (one value per genotype of
    // `alleles` alleles in genotype order).
    static void addReadToGenotypes(const double* row, size_t alleles, int ploidy, double* v);
    // Each value v becomes -0.1 x the integer nearest to -10 (v - max),
    // halves away from zero.
    static void toTenths(std::vector<double>& v);

    // The pileup budget in bytes of one engine.
    static size_t pileupBudget();

    SiteMap indelAlleles;
    SiteMap givenSnpAlleles;
    SiteMap givenRefSites;

private:
    struct SiteCount {
        int32_t depth;
        int32_t deletions;
    };
    struct Segment {
        uint32_t rstart, rend, qstart;
    };

    // The read's output sample, -1 when it has none.
    int sampleOf(const Read* r) const;
    char refAt(Locus p) const { return refBases[p - refStart]; }
    double* sumsAt(int sample, Locus p) {
        return sums_ + ((size_t)sample * capacity_ + (p - pileStart_)) * (size_t)gc_;
    }
    const double* sumsAt(int sample, Locus p) const {
        return sums_ + ((size_t)sample * capacity_ + (p - pileStart_)) * (size_t)gc_;
    }
    SiteCount& countAt(Locus p) { return counts_[p - pileStart_]; }
    void addRow(double* __restrict dst, const double* __restrict row) const;
    // One aligned block of one read: rows of the usable bases, depth.
    void addAlignedBlock(const Read& r, uint32_t rstart, uint32_t rend, uint32_t qstart, int sample);
    void addDeletion(uint32_t rstart, uint32_t rend);
    // Collects the segments of one read inside [start, end) after the clip.
    void readSegments(const Read& r, Locus start, Locus end, std::vector<Segment>& match,
                      std::vector<Segment>& del);
    // Emits a site whose samples have no likelihoods.
    void emitNoCall(Locus p, const Allele& ref, const std::vector<Allele>& alts);
    // Turns each non-empty likelihood vector into tenths relative to its
    // maximum (given: the vector's own maximum, else 0).
    void roundTenths(bool ownMax);
    // The VCF alleles of an indel site (see callIndel) into vcfRef_ / vcfAlts_.
    void indelVcfAlleles(Locus p, int passing);

    Genotyper& gt_;
    const Genotyper::Options& opt_;
    const PairHMM& phmm_;
    const GenotypeLookup& lk_;
    int gc_;       // doubles per row
    int nSamples_; // output samples
    GenotypeIndex gi4_;

    // Pileup block: sums then counters, capacity positions from pileStart_.
    double* sums_ = nullptr;
    std::vector<SiteCount> counts_;
    size_t capacity_ = 0;
    Locus pileStart_ = 0;

    std::vector<Read*> reads_;
    std::list<Read*> singles_, pairs_;
    std::vector<Allele> alts_;
    std::vector<GenotypeLikelihoods> gls_;
    Locus windowStart_ = 0;
    bool givenMode_ = false;
    bool snpStage_ = false, indelStage_ = false;

    // Owned texts of given and discovered alleles for the window.
    std::deque<std::string> texts_;
    std::vector<const VCFCache::Event*> givenEvents_;

    // Indel discovery scratch.
    std::vector<int32_t> cov_, evt_, insCount_, delCount_;
    std::map<uint32_t, std::map<std::pair<std::string, std::string>, int>> table_;

    // Indel calling scratch.
    std::vector<char> hapBytes_;
    std::vector<Allele> hapAlts_, scoreHaps_, vcfAlts_;
    Allele vcfRef_;
    std::vector<ReadClip> clips_, oneClip_;
    std::vector<Read*> clipReads_;
    std::vector<std::vector<double>> matrix_;

    // Pair pileup scratch.
    std::vector<Segment> m1_, m2_, d1_, d2_;
    std::vector<int32_t> q1_, q2_;
};

} // namespace quiravel
