// The per-site context that a variant caller hands to its annotators, and the
// site helpers shared by the callers and the annotators: the variant-type
// bits of a site, the filling of a record's site columns, and the read
// evidence per allele.
//
// A caller fills the fields it has and leaves the others null or empty; a
// caller with more to say derives its own context (annotators of that caller
// dynamic_cast to it). The context owns nothing it points to; the pointees
// must live until the site is written.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/GenotypeLikelihoods.h"
#include "readdata/io/Locus.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

class Read;
struct ReadClip;
struct AlleleCountResult;

// Bits of getVariantType.
constexpr int kVariantSNP = 1;
constexpr int kVariantIndel = 2;
constexpr int kVariantMNP = 4;
constexpr int kVariantSymbolic = 8;

// Over the non-empty ALTs that differ from REF: 8 for one whose first or last
// character is '.', else 2 when its length differs from REF's, else 1 for a
// single base and 4 for several; the bits ORed, 0 when no ALT counts.
int getVariantType(const Allele& ref, const std::vector<Allele>& alts);

// What one read of the context's list says about the site.
struct ReadEvidence {
    // Output sample of the read's read group; -1: no output sample.
    int sample = -1;
    // Written allele (0 REF, then the non-empty ALTs in order) the read
    // supports; -1: none.
    int allele = -1;
    // The read has a usable row: with a read-by-allele matrix, a row whose
    // REF cell is a number; without one, the read overlaps the position.
    // Usable reads make the site's depth.
    bool usable = false;
};

class AnnotationContext {
public:
    virtual ~AnnotationContext();

    // The site.
    const char* contig = nullptr;
    int32_t pos = 0; // 0-based
    Allele ref;
    std::vector<Allele> alts; // every ALT of the site; length 0: not written
    double qual = NAN;
    int varType = 0;

    // Per sample (output order): likelihoods over REF and every ALT, and the
    // called genotype as counts per allele (REF and every ALT; empty: not
    // called). An annotator may replace a called genotype, hence mutable;
    // the base writes GT from the calls after the extra annotators ran.
    std::vector<GenotypeLikelihoods> likelihoods;
    mutable std::vector<std::vector<int>> genotypes;
    const AlleleCountResult* alleleCounts = nullptr;

    // Read evidence; each may be null. readAllele: one row per read, one
    // column per allele (REF first, then every ALT), log10 likelihoods.
    const std::vector<Read*>* reads = nullptr;
    const std::vector<ReadClip>* clips = nullptr;
    const std::vector<std::vector<double>>* readAllele = nullptr;

    // The reference window [refStart, refEnd) and its bases.
    Locus refStart = 0;
    Locus refEnd = 0;
    const char* refBases = nullptr;

    // Output sample names; per output sample, its sample index in the read
    // groups; per read-group sample index, its output position or -1.
    const std::vector<std::string>* sampleNames = nullptr;
    const std::vector<int>* outputToSample = nullptr;
    const std::vector<int>* sampleToOutput = nullptr;

    // The dbSNP events of the window, or null.
    const std::vector<const VCFCache::Event*>* dbsnp = nullptr;
    // A derived caller's own data.
    void* priv = nullptr;

    // Sets the record's contig, position, end (position + REF length), REF,
    // the non-empty ALTs and QUAL; INFO SVTYPE=BND when varType has bit 8.
    void fillVariantContext(VariantContext& vc) const;

    // Reads per allele, per output sample: ad[sample][k] counts the reads
    // supporting written allele k (REF, then the non-empty ALTs in order).
    // With a read-by-allele matrix, a row whose REF cell is NaN is skipped
    // and a read supports its best written allele when that beats the
    // runner-up by more than 0.2; without one, the read's base at the
    // position decides (REF's first base or a one-base ALT). A read's sample
    // is the output position of its read group's sample; -1 skips it. False
    // (ad left empty) without reads or sample tables.
    bool alleleDepths(std::vector<std::vector<int>>& ad) const;

    // Column among REF and every ALT of each written allele: 0, then k + 1
    // for each ALT k of non-zero length.
    void writtenColumns(std::vector<int>& columns) const;
    // The evidence of read r of the list under the rules of alleleDepths,
    // given the written columns; the read's sample is filled even when the
    // read supports nothing. False for a null read or without sample tables.
    bool readEvidence(size_t r, const std::vector<int>& columns, ReadEvidence& ev) const;
};

// The query offset of the read's base at reference position `target`; -1
// when the read has no base there (outside the alignment, or a deletion or
// skip covers it). inDeletion (when not null) tells a deletion or skip from
// the outside and, for a deletion, `offset` (when not null) receives the
// query offset of the base after it.
int readBaseOffset(const Read& read, Locus target, bool* inDeletion = nullptr, int* offset = nullptr);

} // namespace quiravel
