// MorvelanHP: germline length changes inside short tandem repeats.
//
//     driver -r ref.fa -i in.bam --algo MorvelanHP [--repeat_model model.txt]
//            [--repeat_stat stat.txt] calls.vcf.gz
//     driver --algo MorvelanHP --model_param p.json --repeat_model model.txt m.bundle
//
// The engines find the repeats RepeatModel counts (the same scan), measure
// how many bases each spanning read shows of every repeat, and make the
// distinct lengths the candidate alleles, the reference length among them.
// A read's likelihood under an allele comes from the repeat model that
// RepeatModel wrote (log10 P(shown copies | true copies) per unit and copy
// count) or, where it has no entry, from a Poisson term in the distance of
// the two copy counts. Genotype likelihoods per sample follow, and the site
// goes through the shared allele-count model and VCF output. With
// --repeat_stat every repeat evaluated also gets a line of its read lengths.
//
// The second form packs a JSON parameter object and a repeat model into a
// model bundle that --model reads back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/RepeatKey.h"
#include "algo/vcall/RepeatWindow.h"
#include "algo/vcall/VariantCallAlgo.h"

namespace quiravel {

class OutputFile;

// Per repeat key (unit and reference copy count n), log10 P(a read shows c
// copies | n) for c = 0 .. 3n - 1.
using RepeatModelTable = std::map<RepeatKey, std::vector<double>>;

// The model table of a repeat-model text: the file RepeatModel writes (a
// text holding ':'), every line unit, copy count, two qualities and the
// "copies:value" entries; or records of unit, copy count, copy change and
// value separated by white space. Every number is read whole (values are
// Phred-scaled frequencies: finite, 0 or more); entries past a vector are
// counts the model has no room for and are ignored. In RepeatModel's file
// the counts and qualities are digits alone, a value is at most 200, and the
// lines of one class (the rotations of a unit and of its reverse
// complement) at one copy count carry the same qualities and entries; a
// class may lack members. Copy counts up to 50
// that a unit lacks take the vector of its largest count, shifted; the
// gaps of every vector are filled (fillRepeatModelGaps). An empty (or
// blank) text gives an empty table. Anything else (a malformed line or
// record, a unit outside ACGT, a second line for a key, a text cut inside
// a line) throws InvalidArgument "SOURCE line N: what\n".
void readRepeatModelTable(const std::string& text, const std::string& source, RepeatModelTable& table);

// Fills the zeros (missing entries) of one vector whose reference count is
// n: a gap between two known values takes the straight line between them;
// beyond the outermost known value on either side the values fall by the
// size of the last known step on that side, per copy.
void fillRepeatModelGaps(std::vector<double>& v, int n);

// log10 of the fallback likelihood of a read showing `observed` copies of an
// allele of `copies` copies, at base quality `qual` (above 127: 127): with
// mu = copies x lambda, d = |observed - copies|, e = 10^(-qual/10) and the
// Poisson ln p = -mu + d ln mu - lgamma(d + 1), ((1 - e) ln p + e ln(1 - p))
// / ln 10. -infinity when the read cannot be told apart from nothing.
double repeatPoissonLog10(int copies, int observed, double lambda, int qual);

// The genotype log10 likelihoods of one sample over `alleles` alleles at
// `ploidy`, in VCF genotype order: rows are the sample's reads (log10
// likelihood per allele); a homozygous genotype gets `beta` once. Values are
// then shifted so the best is 0 and rounded to a tenth (PL / -10).
std::vector<double> repeatGenotypeLikelihoods(const std::vector<const double*>& rows, size_t alleles,
                                              int ploidy, double beta);

// The lengths a site genotypes: all of `hist` (length -> reads, R among
// them) while the alleles make at most a million genotypes at `ploidy`;
// beyond, R and the lengths most reads show (the shorter first among
// equals), as many as Haplotyper::derivedMaxAltAlleles(ploidy).
std::map<int64_t, int64_t> repeatLengthsToKeep(const std::map<int64_t, int64_t>& hist, int64_t R, int ploidy);

class MorvelanHP : public VariantCallAlgo {
public:
    class Engine;

    MorvelanHP(const AlgoContext& ctx, int argc, char** argv);
    ~MorvelanHP() override;

    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool loadModelData(const std::string& json) override;

    // Packing: the first line of `paramPath` as a JSON object naming this
    // algorithm, with "repeat_model" set to the model text, written as a
    // bundle to `outPath`.
    void loadModelParams(const std::string& paramPath, const std::string& outPath);
    // The JSON text packing writes: the parameter object with the model.
    // InvalidArgument, naming the file, when it cannot be read, its first
    // line is no JSON object, or it does not name this algorithm.
    std::string packedParams(const std::string& paramPath) const;

    struct Options {
        int32_t ploidy = 2;
        uint32_t readFlagMask = 0x00370704;
        int32_t maxUnit = 2;
        int32_t minCount = 4;
        int32_t maxCount = 100;
        int32_t minMapQual = 20;
        double lambda = 0.01;
        double beta = 0.0;
    };
    static constexpr uint32_t kFixedFlagBits = 0x00360204;
    Options options;
    std::vector<std::string> knownPaths;
    std::string statPath;
    std::string paramPath;
    std::string modelText;
    // The file modelText was read from; empty when it came from a bundle.
    std::string modelSource;
    RepeatModelTable table;

    // Reads a repeat-model file whole into modelText.
    void readModelFile(const std::string& path);

private:
    friend class Engine;
    // modelText into the table; a bad model ends the run naming its file
    // and line.
    void parseModel();
    void openStatOutput();
    RepeatKnownSites known_;
    std::unique_ptr<OutputFile> statOut_;
    FILE* statFile_ = nullptr;
};

} // namespace quiravel
