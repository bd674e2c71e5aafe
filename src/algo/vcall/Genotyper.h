// Genotyper: the pileup germline caller of SNVs and short indels
// (--algo Genotyper).
//
//   driver -r ref.fa -i in.bam --algo Genotyper [--var_type snp|indel|both]
//       [--given sites.vcf] [--dbsnp dbsnp.vcf] [--emit_mode variant|confident|all]
//       [--ploidy N] [--sample a,b] out.vcf[.gz]
//   driver --algo Genotyper --merge out.vcf.gz part1.vcf.gz ...
//
// No assembly: at each reference position the engine adds up, per sample,
// precomputed genotype log10 likelihoods of the bases the reads show there
// (GenotypeLookup), and it scores indel candidates by aligning each read to
// the reference and to the reference with the indel applied through the
// pair-HMM. The variant-calling base decides QUAL, annotates and writes.
//
// The algorithm object parses the options, builds the lookup tables and the
// PairHMM on the main thread; afterwards it is read-only and shared without
// locks by every engine (Genotyper::Engine, GenotyperEngine.h).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "algo/vcall/GenotypeLookup.h"
#include "algo/vcall/PairHMM.h"
#include "algo/vcall/VariantCallAlgo.h"

namespace quiravel {

class Genotyper : public VariantCallAlgo {
public:
    class Engine;

    // The option block every engine reads.
    struct Options {
        int32_t varType = 1;      // bit 1 SNPs, bit 2 indels
        int32_t minBaseQual = 17; // also the indel stage's minimum mapping quality
        int32_t capBaseQual = 1;  // 1: base qualities capped at the mapping quality
        int32_t ploidy = 2;
        std::string phmmParam;
        uint32_t readFlagMask = 0x370704;
        uint32_t fixedFlagMask = 0x360204;
    };

    // The largest ploidy accepted: the single-base rows grow with C(ploidy
    // + 3, 3) values each (390 MB of rows at 64).
    static constexpr int kMaxPloidy = 64;

    // argv[0] is the algorithm's name. Throws InvalidArgument with the
    // name and the error text on any option error.
    Genotyper(const AlgoContext& ctx, int argc, char** argv);
    // The Genotyper's options: the shared caller rows and its own.
    static const AlgoOptionTable& optionTable();
    ~Genotyper() override;

    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Builds the genotype-likelihood tables for the options (timer
    // "init_lookup"); throws std::bad_alloc when they cannot be had.
    static void initLookup(GenotypeLookup& lookup, const Options& opt);

    // Parses "key=value[,key=value...][,]" into `out` (a later key replaces
    // an earlier one); false on any item without "=", with nothing after
    // "=", or whose number does not end exactly at the item's end.
    static bool parsePhmmParam(const std::string& text, std::map<std::string, double>& out);

    Options opt;
    std::unique_ptr<PairHMM> phmm; // null in help and merge modes
    GenotypeLookup lookup;
};

} // namespace quiravel
