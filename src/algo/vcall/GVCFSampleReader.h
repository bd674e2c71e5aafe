// GVCFSampleReader: how GVCFtyper reads the values of one input's record at
// a site: the FORMAT layout, and per sample GT, PL, GQ, ML, DP, MIN_DP, AD,
// SAC and the fields passed through, re-indexed to the site's merged alleles.
// The text parsers under it are here too.
//
// A reader belongs to one thread (its scratch buffers are reused per
// sample). It never reads outside the column it is handed; values that do
// not fit the record (a PL of the wrong length, a GT naming an allele the
// record lacks, too many genotypes) end with RuntimeError naming the record
// and the sample.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "algo/GenotypeLikelihoods.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

// Text parsers; each clears `out`. "." gives nothing; tokens are read with
// strtol base 10.
void gvcfParseGenotype(const char* text, int32_t len, std::vector<int32_t>& out);
void gvcfParseIntList(const char* text, int32_t len, std::vector<int32_t>& out);
// ":"-separated tokens as (offset, length) pairs; "" and "." give none.
void gvcfSplitFormatFields(const char* text, int32_t len, std::vector<int32_t>& out);
// strtol(p, nullptr, 10) narrowed to int32_t.
int32_t gvcfParseInt(const char* p);
// n choose k; values past 2^40 are returned as soon as they pass it.
int64_t gvcfChoose(int64_t n, int64_t k);
// Appends the sample's log10 likelihoods over the merged alleles: merged
// allele k reads input allele map[k]. pl holds C(nInput - 1 + ploidy, ploidy)
// values in VCF order over the input's alleles.
void gvcfSubsetLikelihoods(const std::vector<int32_t>& map, int nInputAlleles, int ploidy,
                           const std::vector<int32_t>& pl, std::vector<double>& out);
// Throws "too many genotypes" when `alleles` alleles at `ploidy` have more
// genotypes than `maxGenotypes`.
void gvcfCheckGenotypeCount(const std::string& algoName, int64_t maxGenotypes, int alleles, int ploidy,
                            const char* contig, uint32_t pos, const std::string& sampleName);

// A FORMAT field passed through to the output: offsets into `line`.
struct GVCFExtraField {
    int32_t value_len, value_offset, key_len, key_offset;
    const char* line;
};

// One sample's values at the site being called.
struct GVCFSampleValues {
    int32_t dp = -1;
    int32_t gq = -1; // -1 not set; -2 likelihoods from GQ; >= 0 GQ from ML
    std::vector<int32_t> genotype, ad, sac;
    std::vector<GVCFExtraField> extra;
};

// The FORMAT keys of one FORMAT text: field offsets and lengths, each
// field's kind (GVCFSampleReader::Key, -1 passed through, -2 left out) and
// the first field of each known key (-1 none).
struct GVCFFormatLayout {
    std::string text;
    std::vector<int32_t> fields;
    int nKeys = 0;
    int kind[64];
    int at[8];
};
// The layout of FORMAT text `fmt`; keys named in `dropped` are left out.
void gvcfFormatLayout(const char* fmt, const std::set<std::string>& dropped, GVCFFormatLayout& l);

class GVCFSampleReader {
public:
    enum Key { kPL, kAD, kMinDP, kDP, kGT, kSAC, kGQ, kML };

    // The site as one input's record sees it.
    struct Site {
        const VCFCache::Event* record = nullptr;
        int nMerged = 0;                           // the site's merged alleles
        const std::vector<Allele>* alts = nullptr; // the record's ALTs, tag = merged code
        std::vector<int32_t> amap;                 // merged allele -> input allele, nMerged + 1 entries
        int starCount = 0;                         // ALTs that are the spanning deletion
        const std::string* algoName = nullptr;     // for messages
        int64_t maxGenotypes = 0;
    };
    // Fills site.amap and site.starCount from the ALTs' codes (tag k >= 1
    // merged allele k, 0 <NON_REF> or not carried, -1 spanning deletion, -2
    // does not apply): a merged allele the record does not carry reads its
    // <NON_REF>, the spanning deletion reads the first `*`.
    static void mapAlleles(Site& site);

    // Reads the sample column [col, colEnd) of site.record under `layout`
    // into sv and gl (appending to gl's likelihoods) and adds its share of
    // the site's QUAL to qual. May change site.amap's spanning-deletion entry
    // (several `*` ALTs: the one with the best PL).
    void read(Site& site, const GVCFFormatLayout& layout, const char* col, const char* colEnd,
              const std::string& sampleName, GVCFSampleValues& sv, GenotypeLikelihoods& gl, double& qual);

private:
    // ML (genotype probabilities, len bytes at v) at ploidy p: the sample's
    // GQ, its share of QUAL and, without a GT, its most likely genotype.
    void readMl(const Site& site, const char* v, int len, int p, const std::string& sname,
                GVCFSampleValues& sv, double& qual);

    std::vector<int32_t> vals_, scratch_, scratch2_;
};

} // namespace quiravel
