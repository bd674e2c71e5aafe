// The site as the novo callers' annotators see it: the generic annotation context
// (reads, clips, the read-by-allele likelihoods, the sample tables and the
// reference window, so that the generic annotators run on it unchanged) plus
// the tumor/normal caller's own fields: which alternate allele the record
// annotates, the reads' status words, the site's reference allele and the
// annotated allele as padded to it, and the values the annotators hand back
// to the caller's filters.
//
// The annotators themselves (allele depths, base-quality sums, pair
// orientation counts, tandem repeats, per-sample rank sums, the variant's
// position in the reads) live in the unit's anonymous namespace; each set
// answers only the caller on the novo engine (NovoCaller) whose annotation
// rules it belongs to. The helpers below are their exact rules, exposed for
// the unit tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/Annotator.h"

namespace quiravel {

// What sets one caller's annotation apart from the other's: each caller's
// engine hands its own rules to the annotation context of its records
// (NovoEngine::annotationRules).
class NovoAnnotationRules {
public:
    using Create = std::unique_ptr<Annotator> (*)(const std::string& key);
    NovoAnnotationRules(bool pairwiseDepth, Create create) : pairwiseDepth(pairwiseDepth), create_(create) {}
    NovoAnnotationRules(const NovoAnnotationRules&) = delete;
    NovoAnnotationRules& operator=(const NovoAnnotationRules&) = delete;

    // AD compares the reference and the annotated allele at every site, not
    // only at a triallelic one.
    const bool pairwiseDepth;

    // The annotators' dump lines to standard error ("QSS alt : ...", "AD alt
    // for ...", "LEFT_PIR add read ..."): switched on for the rest of the
    // run, for all threads, by the first traced site of a caller with these
    // rules; each caller has a switch of its own.
    void enableDump() const { dump_.store(true, std::memory_order_relaxed); }
    bool dump() const { return dump_.load(std::memory_order_relaxed); }

    // A new annotator of the caller's own for `key`, every key of its class
    // enabled; null for a key none of them writes (for the unit tests).
    std::unique_ptr<Annotator> createAnnotator(const std::string& key) const { return create_(key); }

private:
    Create create_;
    mutable std::atomic<bool> dump_{false};
};

// Palvorn's rules, and the first-generation caller's (VOradudivera).
const NovoAnnotationRules& palvornAnnotationRules();
const NovoAnnotationRules& firstGenAnnotationRules();

class AnnotationContextTNnovo : public AnnotationContext {
public:
    ~AnnotationContextTNnovo() override;

    int32_t normalIndex = -1; // read-group sample index; -1 without a normal
    int32_t tumorIndex = -1;
    // The site's reference allele and the annotated allele's text padded to
    // it (both start with the shared anchor base).
    std::string siteRef, paddedAlt;
    // Per read of `clips`: its status word; only reads with `mask` count.
    const std::vector<int32_t>* status = nullptr;
    int32_t mask = 128;
    int32_t annotatedAllele = 0; // 0-based among the alternates
    // The record's FILTER reasons so far (the triallelic rule of AD).
    bool triallelic = false;
    // The rules of the caller whose record this is.
    const NovoAnnotationRules* rules = &palvornAnnotationRules();

    // Results.
    mutable int32_t normalAltQss = 0;
    mutable int32_t normalAdAlt = 0;
    mutable int32_t ruLength = 0;
    mutable std::string ru;
    mutable int32_t refRpa = 0, altRpa = 0;
    // The tumor's alternate reads: median and MAD of the variant's offset
    // from either read end; -1 when not computed.
    mutable double medianLeftOffset = -1, medianRightOffset = -1;
    mutable double madLeftOffset = -1, madRightOffset = -1;
};

// The best and second-best column of a row of m log10 likelihoods: a later
// column takes the lead only when it beats the best by more than 1e-6, the
// first other column seen is the runner-up until one beats it by more than
// 1e-6. s = -1 with one column.
void novoBestTwo(const double* row, size_t m, int& best, int& second);

// The column a read clearly supports (its best beats the runner-up by more
// than 0.2), or -1.
int novoClearAllele(const double* row, size_t m);

// The five-character tag of a read name (131-hash, base64 of its low 30
// bits).
std::string novoReadNameTag(const char* name);

// Tandem-repeat counts of a length-changing allele: `ref` and `alt` (both
// with the anchor base) against the reference `flank` that follows the
// anchor (`flankLen` bases). False when nothing is to be written.
bool novoTandemRepeat(const std::string& ref, const std::string& alt, const char* flank, int64_t flankLen,
                      std::string& unit, int32_t& refRpa, int32_t& altRpa);

// FOXOG of a single-base call: the share of alternate reads in the
// orientation an oxidation artefact gives, or NaN (no alternate read, or not
// a one-base change).
double novoFoxog(char refBase, int altF1R2, int altF2R1);

} // namespace quiravel
