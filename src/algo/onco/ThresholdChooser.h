// The decisions of TNfilter that turn the filters' probability lists into
// output: the combination of one record's lists per ALT allele, the one
// threshold of the run, the record's FILTER and AS_FilterStatus, and the
// expected counts of the statistics file.
//
// Threading: combineProbabilities, applyFilters and FilterStats belong to
// one engine; learning engines add to their own ThresholdChooser copies,
// which the main thread merges between passes; the output pass only reads
// the threshold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/onco/TNFilter.h"
#include "readdata/io/Locus.h"

namespace quiravel {

class VariantContext;

// perCategory[c][i]: the largest probability a filter of category c gave
// ALT allele i (0 when none did); combined[i] = 1 - prod_c (1 - perCategory[c][i]).
void combineProbabilities(const TNFilter::ProbMap& probs, size_t n, std::vector<double>& combined,
                          std::vector<std::vector<double>>& perCategory);

// Sets AS_FilterStatus and FILTER of `out` from the filters' statuses at
// threshold t (already clamped). A record without ALT alleles gets FILTER
// FAIL and no AS_FilterStatus; an allele no filter judged gets "SITE".
void applyFilters(VariantContext& out, const TNFilter::ProbMap& probs, double t);

// The threshold of the f_score strategy over ascending probabilities.
double fScoreThreshold(const std::vector<double>& sorted, double beta);

class ThresholdChooser {
public:
    enum Strategy { Constant = 0, FScore = 1, Precision = 2 };
    ThresholdChooser(int strategy, double beta, double maxFpRate, double threshold)
        : strategy(strategy), beta(beta), max_fp_rate(maxFpRate), constant(threshold), threshold(threshold) {}

    void add(const std::string& contig, uint32_t pos, double p) { probs[contig].emplace(pos, p); }
    void merge(const ThresholdChooser& other, const std::vector<Contig>& contigs);
    void clear() { probs.clear(); }
    void choose(const std::vector<Contig>& contigs);

    int32_t strategy;
    double beta, max_fp_rate, constant;
    double threshold;
    std::map<std::string, std::multimap<uint32_t, double>> probs;
};

class FilterStats {
public:
    void accumulate(const TNFilter::ProbMap& probs, const std::vector<double>& combined, double t);
    void merge(const FilterStats& other);
    void write(FILE* f) const;

    int32_t count = 0;
    double TP = 0, FP = 0, FN = 0;
    std::map<std::string, std::pair<double, double>> shares; // filter -> (FP share, FN share)
};

} // namespace quiravel
