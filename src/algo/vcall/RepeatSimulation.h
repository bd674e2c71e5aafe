// The reads of one repeat, simulated: for every copy count lo..hi from zero
// up a read of
// that many copies of the unit between two flanks that match no base, scored
// by a pair-HMM against the allele of n copies. Fitting the pair-HMM's
// insertion and deletion caps so that these scores reproduce the copy counts
// reads really show gives the caller the error model of that repeat.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

class PairHMM;

// The repeat-model lines of summed counts (key -> reads per observed copy
// count): units gathered into classes, and for each class and reference
// copy count n whose reads fall off steadily on both sides of n with at
// least minGroupCount reads in all, one line per class member: unit, n, the
// fitted insertion and deletion qualities, then "c:v" entries joined by ","
// for c = lo..hi with v = -10 log10(share of reads showing c copies).
std::string repeatModelText(const std::map<uint32_t, std::vector<uint32_t>>& counts, double minDecay,
                            int64_t minGroupCount);

class RepeatSimulation {
public:
    RepeatSimulation(const std::string& unit, int n, int lo, int hi);
    ~RepeatSimulation();
    RepeatSimulation(const RepeatSimulation&) = delete;
    RepeatSimulation& operator=(const RepeatSimulation&) = delete;

    // The modelled share of reads showing each copy count lo..hi (entry
    // c - lo; 0 for a count below zero, which lo may reach) under the two
    // caps; false, computing nothing, for a cap outside 10..254.
    bool predict(int insQual, int delQual, std::vector<double>& out);
    // Moves the caps one step at a time (insertion down, up, deletion down,
    // up; the first strictly better step of the four) while the squared
    // distance to the observed shares, the reference count left out, falls.
    void refine(int& insQual, int& delQual, const std::vector<double>& observed);
    // That distance.
    double score(const std::vector<double>& predicted, const std::vector<double>& observed) const;

private:
    struct SimRead : Read {};
    std::unique_ptr<PairHMM> hmm_;
    int n_, lo_, hi_;
    std::string quals_;
    std::vector<std::string> texts_;
    std::vector<std::unique_ptr<SimRead>> reads_;
    std::vector<ReadClip> clips_;
    std::string allele_;
    std::vector<Allele> haplotype_;
    std::vector<double> row_;
};

} // namespace quiravel
