// TestVariantCaller: a test aid, built only into the test build of the driver
// (driver-test) and hidden from its "Available algos" list. A minimal caller
// on the variant-calling base, so that the base's output path runs end to end
// before any real caller exists.
//
//   driver-test -r ref.fa -i in.bam --algo TestVariantCaller
//       [--annotation LIST] [--emit_mode variant|confident|all|gvcf] [--call_conf Q]
//       [--dbsnp VCF] [--given VCF] [--gq_bands BANDS]
//       [--snp_heterozygosity H] [--indel_heterozygosity H]
//       [--split_by_sample FILE] [--model BUNDLE] out.vcf.gz
//   driver-test --algo TestVariantCaller --merge out.vcf.gz part1.vcf.gz ...
//
// Per covered position it computes diploid likelihoods per sample over REF
// and the most frequent other base from the pileup bases and qualities, and
// lets the base's allele-count model decide QUAL and whether the site and
// its ALT are written (every covered position with --emit_mode all; with
// --emit_mode gvcf every other position of the shard goes into reference
// blocks; with --given only the given one-base sites are called, with their
// first ALT, which the base then keeps). --fail_write_shard N makes the
// temporary file of shard N fail to take writes (the device is full).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/VariantCallAlgo.h"

namespace quiravel {

class TestVariantCaller : public VariantCallAlgo {
public:
    class Engine;

    TestVariantCaller(const AlgoContext& ctx, int argc, char** argv);

    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    int failWriteShard = -1;

private:
    // Read from the options, used once all words are read.
    bool mergeParts_ = false;
    std::string splitPath_;
    std::vector<std::string> samples_;
};

class TestVariantCaller::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, TestVariantCaller& algo);

    void init() override;
    void exec(Locus start, Locus end) override;

private:
    struct Base {
        Read* read;
        int sample;
        char base;
        uint8_t qual;
    };
    // True when the position was written as a site; givenAlt: the ALT to
    // call (0: the most frequent other base).
    bool callPosition(Locus p, char refBase, std::vector<Base>& pile, char givenAlt);

    TestVariantCaller& tc_;
    std::vector<Read*> reads_;
    std::vector<std::vector<Base>> columns_;
    std::vector<Read*> siteReads_;
    std::vector<GenotypeLikelihoods> gls_;
    std::vector<Allele> alts_;
    std::vector<char> givenAlt_;
    std::vector<const VCFCache::Event*> givenEvents_;
    char altBase_[1] = {'N'};
};

} // namespace quiravel
