// The per-thread site machinery of GVCFtyper: merging the inputs' records of
// one position into one allele list (codes per input allele), re-indexing
// every sample's likelihoods to that list, calling the site and assembling
// its record.
//
// Allele codes (Allele::tag of an input's ALT at the current site): k >= 1
// the merged allele k (1-based; 0 is REF); 0 <NON_REF>, standing for any
// merged allele the input does not carry; -1 the spanning deletion `*`; -2
// the allele does not apply at the site.
//
// An Engine belongs to one thread; it reads the algorithm's tables without
// locks. Merged alleles point into the cached input lines and into the
// engine's allele buffer, valid until the site's record is written.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/vcall/GVCFSampleReader.h"
#include "algo/vcall/GVCFtyper.h"
#include "algo/vcall/GenotypeIndex.h"

namespace quiravel {

// Restricts a CIGAR to the query window [qs, qe): operations ending after
// qs are kept, query-consuming ones cut to the window. Returns the
// reference offset of qs.
int32_t gvcfClipCigar(Cigar& cigar, int32_t qs, int32_t qe);
// Merges breakend allele a into the registered breakend allele b (never
// shorter) when both open to the same side, their bases agree and their
// haplotype sequences ("sequence|CIGAR") overlap by at least minMatch
// characters at the breakend; b's text is cut to the common part. True when
// merged: a then takes b's bases.
bool gvcfMergeBndHap(Allele& a, const Allele& b, std::string& ha, std::string& hb, int32_t minMatch);

// The start positions, before the shard's start, of the records of
// `caches` whose REF reaches into the shard and which lie inside the work
// list's entries up to the shard's own; unsorted, possibly repeated.
// `events` is scratch.
void gvcfRecordsIntoShard(std::vector<std::unique_ptr<VCFCache>>& caches, const Shard& sh,
                          std::vector<const VCFCache::Event*>& events, std::vector<Locus>& starts);

class GVCFtyper::Engine : public VariantCallAlgo::Engine {
public:
    struct InputSite {
        const VCFCache::Event* record = nullptr;
        const char* ref = nullptr;
        int32_t ref_len = 0;
        std::vector<Allele> alts; // tag = merged-allele code
        // Gives the state its record for the current site (null: none).
        void set(const VCFCache::Event* e);
    };

    using ExtraField = GVCFExtraField;
    using SampleValues = GVCFSampleValues;

    struct DeletionSpan {
        std::string contig;
        uint32_t start, end;
    };

    Engine(const AlgoContext& ctx, GVCFtyper& algo);
    ~Engine() override;

    // Merges, genotypes and (when `write`) writes the site at pos. Without
    // `write` the site runs through the calling only, to rebuild the
    // deletion spans a whole-contig run holds at a shard start.
    void callSite(const char* contig, uint32_t pos, std::vector<InputSite>& sites, bool write = true);

    const Param& param;
    const std::vector<std::vector<int32_t>>& sample_maps;
    const std::vector<int32_t>& ploidies;
    GVCFtyper& gvcf;

    std::vector<Allele> merged_alleles;
    std::vector<std::vector<int32_t>> allele_maps;
    std::vector<GenotypeLikelihoods> sample_gls;
    std::vector<char> allele_bytes;
    std::list<DeletionSpan> deletion_spans;
    std::map<std::string, std::unique_ptr<Annotator::RawData>> info_raw;
    std::vector<SampleValues> sample_values;
    std::vector<std::string> bnd_haps;
    std::vector<InputSite> input_sites;

protected:
    // Reads the reference window of [start, end) (10 bases before, 110
    // after) into the base engine's window; end is clipped to the contig.
    // False when nothing can be read there (a window past the contig end);
    // a read failure of a contig the reference holds throws.
    bool fetchRef(const char* contig, Locus start, Locus& end);

private:
    struct Decision;
    using FormatLayout = GVCFFormatLayout;
    const FormatLayout& formatLayout(const char* fmt);
    // The phases of callSite before the genotyping, in order. The breakend
    // alleles starting at pos become the first merged alleles (each input
    // allele tagged with its merged number, -2 when it does not apply).
    void codeBreakends(uint32_t pos, std::vector<InputSite>& sites);
    // The merged REF (into `mref`) and the other merged alleles, extended to
    // it, with every input allele tagged; true when some merged ALT is as
    // long as the REF (a substitution).
    bool codeAlleles(uint32_t pos, std::vector<InputSite>& sites, Allele& mref);
    // Keeps the max_alt_alleles ALTs with the most evidence and renumbers
    // the input alleles' tags.
    void pruneAlleles(std::vector<InputSite>& sites);
    void scoreAlleles(const InputSite& site, const std::vector<int32_t>& map, std::vector<int32_t>& scores);
    double genotypeSite(const InputSite& site, const std::vector<int32_t>& smap, std::vector<int32_t>& amap);
    int callAlleles(const char* contig, uint32_t pos, const Allele& ref, double& qual, bool subst);
    void accumulateInfo(const InputSite& site, const std::vector<int32_t>& amap, int32_t dpSum,
                        bool spanning);
    void checkGenotypeCount(int alleles, int ploidy, const char* contig, uint32_t pos, int sample) const;
    // The phases of callSite after the calling: the merged alleles trimmed
    // to their shortest common form, every input's sample values and INFO
    // added, and the record written (qual: the site's QUAL).
    void writeSite(uint32_t pos, const std::vector<InputSite>& sites, Allele& mref, bool variant, bool all,
                   double qual);
    // Every input's FORMAT values of its samples, and its INFO share.
    void addInputValues(uint32_t pos, const std::vector<InputSite>& sites);
    // Merged allele k carries a breakend haplotype.
    bool hasBndHap(size_t k) const;

    struct Bnd {
        size_t input, alt, order;
    };
    std::vector<int32_t> scratch_, scratch2_, scores_, fields_, vals_;
    std::vector<char> present_;
    std::vector<FormatLayout> layouts_;
    std::vector<Bnd> bnds_;
    std::vector<double> pseudo_;
    std::vector<char> bndWarned_; // per input: the missing-BNDHAP warning was printed
    GVCFSampleReader sampleReader_;
    GVCFSampleReader::Site readerSite_;
};

class GVCFtyper::ShardEngine : public GVCFtyper::Engine {
public:
    ShardEngine(const AlgoContext& ctx, GVCFtyper& algo);
    ~ShardEngine() override;

    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    // Genotypes [start, end) of the shard's contig; writes only when `write`.
    void run(Locus start, Locus end, bool write);
    // Replays the sites before the shard whose records reach into it.
    void rebuildSpans();

    std::vector<std::unique_ptr<VCFCache>> caches_;
    std::vector<const VCFCache::Event*> events_;
    std::vector<std::vector<const VCFCache::Event*>> table_;
    std::vector<char> starts_; // per window position: some input's record starts there
    bool primed_ = false;
};

} // namespace quiravel
