/*
 * Marks the states a paired site belongs to and keeps the per-stratum counts from which the
 * report's rows are printed. An evaluator's update classifies the site by its allele kinds and by
 * genotype codes read from the sample columns, and creates the slot's counters only once a site
 * passes its filters. merge adds two existing slots, and print derives the ratios from raw counts,
 * so no ratio is ever summed. Evaluators hold no counts of their own, which lets one const object
 * serve many slot vectors. Genotype codes pass through a small per-thread cache keyed by record
 * address, so beginWindow has to be called whenever a thread's records are replaced.
 */
#include "algo/vqsr/VariantEvaluatorCounting.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/StringUtils.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {
namespace vareval {

namespace {

// x, or 1 when x is 0: the denominators of the report's ratios.
double nz(double x) {
    // Only an exact zero is replaced, so a ratio with an empty denominator prints its numerator: 5
    // insertions and 0 deletions give 5.00, and 0 over 0 gives 0.00 instead of NaN.
    return x == 0 ? 1.0 : x;
}

// The length test comes first, so neither bracket is read from an empty piece. "<DEL>" is
// symbolic, "<>" is not.
bool isSymbolicName(const char* s, int32_t n) {
    return n > 2 && s[0] == '<' && s[n - 1] == '>';
}

// The sample columns of the record: the first one starts at its offset, the
// others follow after tabs up to the line's end.
bool hasSamples(const VCFCache::Event& e) {
    return e.col[9] >= 8;
}

// "%d%c%d" over [p, end): both numbers read with a separator between them.
bool readDiploid(const char* p, const char* end, long& a, char& sep, long& b) {
    // Works like scanf's %d but never reads at or past end: leading white space, an optional sign,
    // then digits.
    auto readInt = [&end](const char*& q, long& v) {
        while (q < end && (*q == ' ' || (*q >= '\t' && *q <= '\r'))) ++q;
        const char* s = q;
        bool neg = false;
        if (q < end && (*q == '+' || *q == '-')) neg = *q++ == '-';
        const char* digits = q;
        long x = 0;
        while (q < end && *q >= '0' && *q <= '9') x = x * 10 + (*q++ - '0');
        // Without a single digit the cursor goes back to where the number should have begun and v
        // keeps its old value.
        if (q == digits) {
            q = s;
            return false;
        }
        v = neg ? -x : x;
        return true;
    };
    // Text after the second number is ignored, so "0/1:35" yields 0, '/' and 1. A lone "1" fails
    // because nothing is left for the separator.
    if (!readInt(p, a)) return false;
    if (p >= end) return false;
    sep = *p++;
    return readInt(p, b);
}

// Turns the start of one sample column into 0 for no call, 1 for two reference alleles, 2 for
// twice the same alternate allele, 3 for two different alleles and -1 for anything else. "0|0"
// gives 1, "1/1" gives 2, "./." gives 0, and "./1" gives -1 because the first number cannot be
// read.
int genotypeCode(const char* p, const char* end) {
    if (end - p >= 3 && p[0] == '.' && (p[1] == '/' || p[1] == '|') && p[2] == '.') return 0;
    long a = 0, b = 0;
    char sep = 0;
    // The separator has to be checked as well: "1:35" does read as two numbers, but with ':'
    // between them, and must not pass for a genotype.
    if (!readDiploid(p, end, a, sep, b) || (sep != '/' && sep != '|')) return -1;
    // Neither allele needs to be the reference, so "1/2" is a 3 just like "0/1".
    if (a != b) return 3;
    return a != 0 ? 2 : 1;
}

// The pieces of the ALT column, symbolic names replaced by their codes.
template <class F>
void forEachAlt(const VCFCache::Event& e, F f) {
    // The column is read up to its terminating NUL. An empty column still yields one empty piece,
    // and a lone "." is passed on as a piece although TrackRecord::nAlt does not count it.
    const char* p = e.column(VCFCache::Event::ALT);
    for (;;) {
        const char* c = strchr(p, ',');
        const int32_t n = static_cast<int32_t>(c ? c - p : static_cast<long>(strlen(p)));
        // A symbolic name is handed on with length 1, so callers that subtract allele lengths see
        // 1 and not the length of the name.
        if (isSymbolicName(p, n))
            f(AlleleText{symbolicAlleleCode(p, n), 1});
        else
            f(AlleleText{p, n});
        if (!c) return;
        p = c + 1;
    }
}

// Lengths are compared first, which keeps memcmp inside both texts. Allele pieces end at a comma,
// not at a NUL, so strcmp would not do here.
bool sameText(const char* a, int32_t na, const char* b, int32_t nb) {
    return na == nb && memcmp(a, b, static_cast<size_t>(na)) == 0;
}

// ---------------------------------------------------------------------------
// Stratifiers

class TrackStratifier : public VariantEvaluator::Stratifier {
public:
    // Serves both sides: comp selects whether the comparison or the evaluation track index picks
    // the state. State i is the name of track i.
    TrackStratifier(const char* name, const std::vector<std::string>& names, bool comp)
        : name_(name), names_(names), comp_(comp) {}
    const char* name() const override { return name_; }
    const std::vector<std::string>& states() const override { return names_; }
    void stratify(const Site& site, std::vector<bool>& active) const override {
        active.assign(names_.size(), false);
        // The index is used even when that side has no record, so an evaluation record without a
        // partner still falls under the comparison track it was matched against.
        const int32_t t = comp_ ? site.comp.track : site.eval.track;
        // An index outside the name list leaves every state off instead of writing past the
        // vector.
        if (t >= 0 && static_cast<size_t>(t) < names_.size()) active[static_cast<size_t>(t)] = true;
    }

private:
    const char* name_;
    // Held by reference, so the vector given to the constructor must outlive the stratifier and
    // keep the order by which tracks are numbered.
    const std::vector<std::string>& names_;
    bool comp_;
};

const std::vector<std::string> kExpressionStates = {"none"};
const std::vector<std::string> kNoveltyStates = {"all", "known", "novel"};

// Ignores the site and turns on its one state, so it contributes a fixed name to each stratum
// without splitting the sites.
class JexlExpression : public VariantEvaluator::Stratifier {
public:
    const char* name() const override { return "JexlExpression"; }
    const std::vector<std::string>& states() const override { return kExpressionStates; }
    void stratify(const Site&, std::vector<bool>& active) const override {
        active.assign(kExpressionStates.size(), true);
    }
};

// Puts every site into two of its three states: "all", and either "known" or "novel".
class Novelty : public VariantEvaluator::Stratifier {
public:
    explicit Novelty(const std::set<int>& known) : known_(known) {}
    const char* name() const override { return "Novelty"; }
    const std::vector<std::string>& states() const override { return kNoveltyStates; }
    void stratify(const Site& site, std::vector<bool>& active) const override {
        active.assign(3, true);
        // Known needs a record on both sides and a comparison track from the known set. A
        // comparison record alone is therefore novel, even when its track is in that set.
        const bool known = site.eval.record && site.comp.record && known_.count(site.comp.track);
        // All three states start on and the one that does not apply is cleared: index 2 ("novel")
        // for a known site, index 1 ("known") otherwise. The indices depend on the order of
        // kNoveltyStates.
        active[known ? 2 : 1] = false;
    }

private:
    // A reference as well: the set must outlive the stratifier.
    const std::set<int>& known_;
};

// ---------------------------------------------------------------------------
// Evaluators

// The part every evaluator shares: its counters class C, created on demand.
template <class C>
class EvaluatorOf : public VariantEvaluator::Evaluator {
protected:
    // Called from update only after the evaluator has decided to count the site. Calling it
    // earlier would create counters, and so a stratum with contents, for sites that are skipped.
    static C& at(VariantEvaluator::Slot& slot) {
        if (!slot) slot = std::make_unique<C>();
        return static_cast<C&>(*slot);
    }
    // The cast is unchecked: the counters must have been created by the same evaluator, since each
    // evaluator has its own class C.
    static const C& of(const VariantEvaluator::Evaluation& e) { return static_cast<const C&>(e); }
    // Dereferences the slot without creating anything, so merge requires that both of its slots
    // are filled.
    static C& of(VariantEvaluator::Slot& slot) { return static_cast<C&>(*slot); }
};

// CountVariants -------------------------------------------------------------

struct CountVariantsCounters : VariantEvaluator::Evaluation {
    // The number of processed loci is not kept here because it is the same for all strata; print
    // takes it from the shared total.
    uint64_t nCalledLoci = 0, nRefLoci = 0, nVariantLoci = 0, nSNPs = 0, nMNPs = 0, nInsertions = 0,
             nDeletions = 0, nSymbolic = 0, nMixed = 0, nComplex = 0, nNoCalls = 0, nHets = 0, nHomRef = 0,
             nHomVar = 0, nSingletons = 0, nHomDerived = 0;
};

// print writes its values in five groups that must keep this order: 4 counts, 2 rates, 13 counts,
// 3 heterozygosity values and 3 indel values, 25 columns in all.
const std::vector<VariantEvaluator::Column> kCountVariantsColumns = {
    {"nProcessedLoci", "%d"},
    {"nCalledLoci", "%d"},
    {"nRefLoci", "%d"},
    {"nVariantLoci", "%d"},
    {"variantRate", "%.8f"},
    {"variantRatePerBp", "%.8f"},
    {"nSNPs", "%d"},
    {"nMNPs", "%d"},
    {"nInsertions", "%d"},
    {"nDeletions", "%d"},
    {"nComplex", "%d"},
    {"nSymbolic", "%d"},
    {"nMixed", "%d"},
    {"nNoCalls", "%d"},
    {"nHets", "%d"},
    {"nHomRef", "%d"},
    {"nHomVar", "%d"},
    {"nSingletons", "%d"},
    {"nHomDerived", "%d"},
    {"heterozygosity", "%.2e"},
    {"heterozygosityPerBp", "%.2f"},
    {"hetHomRatio", "%.2f"},
    {"indelRate", "%.2e"},
    {"indelRatePerBp", "%.2f"},
    {"insertionDeletionRatio", "%.2f"},
};

// Counts evaluation records by allele kind and their samples by genotype. The constructor's
// pointer is read in print alone, so it may point at a total that is still growing while update
// runs.
class CountVariants : public EvaluatorOf<CountVariantsCounters> {
public:
    explicit CountVariants(const uint64_t* processed) : processed_(processed) {}
    const char* name() const override { return "CountVariants"; }
    const char* description() const override { return "Counts different classes of variants in the sample"; }
    const std::vector<VariantEvaluator::Column>& columns() const override { return kCountVariantsColumns; }

    void update(VariantEvaluator::Slot& slot, const Site& site) const override {
        const TrackRecord& e = site.eval;
        // A comparison record alone leaves the slot as it is, possibly still null.
        if (!e.record) return;
        CountVariantsCounters& c = at(slot);
        const std::vector<int>& codes = cachedGenotypeCodes(*e.record);
        // Copies of alternate alleles over all samples, used for the singleton test: a single 0/1
        // among 0/0 samples gives 1, a single 1/1 gives 2 and so is no singleton. A "1/2" genotype
        // adds 1, as any code 3 does.
        int altCopies = 0;
        for (int g : codes) {
            switch (g) {
                case 0: ++c.nNoCalls; break;
                case 1: ++c.nHomRef; break;
                case 2:
                    ++c.nHomVar;
                    altCopies += 2;
                    break;
                case 3:
                    ++c.nHets;
                    altCopies += 1;
                    break;
                // Code -1, an unreadable genotype or a record without sample columns, is counted
                // in none of the genotype columns.
                default: break;
            }
        }
        ++c.nCalledLoci;
        // type is a set of bits, and the cases match records with exactly one kind. A record with
        // a SNP and an indel allele has type 1 + 2 = 3 and ends in the default branch as mixed.
        // Each record takes one branch, so nCalledLoci equals nRefLoci + nVariantLoci + nSymbolic.
        switch (e.type) {
            case 0: ++c.nRefLoci; break;
            case VariantEvaluator::kSnp:
                ++c.nVariantLoci;
                ++c.nSNPs;
                if (altCopies == 1) ++c.nSingletons;
                break;
            case VariantEvaluator::kIndel:
                ++c.nVariantLoci;
                // Only a single alternate allele sharing the first base can be a plain insertion
                // or deletion: A to ATG is an insertion, ATG to A a deletion. ATG to AT keeps more
                // than one base on both sides and is complex, as is any indel with several
                // alternate alleles.
                if (e.refLen > 0 && e.altLen > 0 && e.ref[0] == e.alt[0] && e.nAlt == 1) {
                    if (e.refLen == 1)
                        ++c.nInsertions;
                    else if (e.altLen == 1)
                        ++c.nDeletions;
                    else
                        ++c.nComplex;
                } else {
                    ++c.nComplex;
                }
                break;
            case VariantEvaluator::kMnp:
                ++c.nVariantLoci;
                ++c.nMNPs;
                if (altCopies == 1) ++c.nSingletons;
                break;
            // Symbolic records do not raise nVariantLoci and therefore do not enter variantRate.
            case VariantEvaluator::kSymbolic: ++c.nSymbolic; break;
            default:
                ++c.nVariantLoci;
                ++c.nMixed;
                break;
        }
    }

    // The fields are added one by one, so a new counter needs a line here too or all but one
    // shard's counts of it are lost.
    void merge(VariantEvaluator::Slot& mine, VariantEvaluator::Slot& theirs) const override {
        CountVariantsCounters& a = of(mine);
        const CountVariantsCounters& b = of(theirs);
        a.nCalledLoci += b.nCalledLoci;
        a.nRefLoci += b.nRefLoci;
        a.nVariantLoci += b.nVariantLoci;
        a.nSNPs += b.nSNPs;
        a.nMNPs += b.nMNPs;
        a.nInsertions += b.nInsertions;
        a.nDeletions += b.nDeletions;
        a.nSymbolic += b.nSymbolic;
        a.nMixed += b.nMixed;
        a.nComplex += b.nComplex;
        a.nNoCalls += b.nNoCalls;
        a.nHets += b.nHets;
        a.nHomRef += b.nHomRef;
        a.nHomVar += b.nHomVar;
        a.nSingletons += b.nSingletons;
        a.nHomDerived += b.nHomDerived;
    }

    void print(std::string& out, const VariantEvaluator::Evaluation& counters, int) const override {
        const CountVariantsCounters& c = of(counters);
        // Read as late as possible: the value must be the complete total, which it is only after
        // the last merge.
        const uint64_t p = *processed_;
        const double P = static_cast<double>(p);
        // Complex indels count in the indel rates but not in insertionDeletionRatio, which uses
        // plain insertions and deletions only.
        const uint64_t indels = c.nInsertions + c.nDeletions + c.nComplex;
        appendf(out, "\t%lu\t%lu\t%lu\t%lu", static_cast<unsigned long>(p),
                static_cast<unsigned long>(c.nCalledLoci), static_cast<unsigned long>(c.nRefLoci),
                static_cast<unsigned long>(c.nVariantLoci));
        // The second value is the inverse of the first: 20 variant loci in 1000 processed loci
        // print 0.02000000 and 50.00000000. Without any variant locus the second one is the number
        // of processed loci itself.
        appendf(out, "\t%.8f\t%.8f", static_cast<double>(c.nVariantLoci) / nz(P),
                P / nz(static_cast<double>(c.nVariantLoci)));
        for (uint64_t v : {c.nSNPs, c.nMNPs, c.nInsertions, c.nDeletions, c.nComplex, c.nSymbolic, c.nMixed,
                           c.nNoCalls, c.nHets, c.nHomRef, c.nHomVar, c.nSingletons, c.nHomDerived})
            appendf(out, "\t%lu", static_cast<unsigned long>(v));
        appendf(out, "\t%.2e\t%.2f\t%.2f", static_cast<double>(c.nHets) / nz(P),
                P / nz(static_cast<double>(c.nHets)),
                static_cast<double>(c.nHets) / nz(static_cast<double>(c.nHomVar)));
        appendf(out, "\t%.2e\t%.2f\t%.2f", static_cast<double>(indels) / nz(P),
                P / nz(static_cast<double>(indels)),
                static_cast<double>(c.nInsertions) / nz(static_cast<double>(c.nDeletions)));
    }

private:
    // Not owned; the counter it points to must live until the last print.
    const uint64_t* processed_;
};

// CompOverlap ---------------------------------------------------------------

struct CompOverlapCounters : VariantEvaluator::Evaluation {
    // Each count includes the next, nEvalVariants >= nVariantsAtComp >= nConcordant, and adding
    // shards preserves that. The unsigned subtraction for novelSites in print relies on it.
    uint64_t nEvalVariants = 0, nVariantsAtComp = 0, nConcordant = 0;
};

const std::vector<VariantEvaluator::Column> kCompOverlapColumns = {
    {"nEvalVariants", "%d"}, {"novelSites", "%d"},  {"nVariantsAtComp", "%d"},
    {"compRate", "%.2f"},    {"nConcordant", "%d"}, {"concordantRate", "%.2f"},
};

// Measures how many evaluation records have a partner and how many of those agree in their
// alleles. Every evaluation record counts, whatever its type, including one without an alternate
// allele.
class CompOverlap : public EvaluatorOf<CompOverlapCounters> {
public:
    const char* name() const override { return "CompOverlap"; }
    const char* description() const override { return "The overlap between eval and comp sites"; }
    const std::vector<VariantEvaluator::Column>& columns() const override { return kCompOverlapColumns; }

    void update(VariantEvaluator::Slot& slot, const Site& site) const override {
        if (!site.eval.record) return;
        CompOverlapCounters& c = at(slot);
        ++c.nEvalVariants;
        // A filtered partner is treated as none, so its site ends up among novelSites. Novelty
        // does not look at the filter, hence the "known" stratum can have novelSites above zero.
        if (site.comp.record && !isFiltered(*site.comp.record)) {
            ++c.nVariantsAtComp;
            if (allelesConcordant(site.eval, site.comp)) ++c.nConcordant;
        }
    }
    void merge(VariantEvaluator::Slot& mine, VariantEvaluator::Slot& theirs) const override {
        CompOverlapCounters& a = of(mine);
        const CompOverlapCounters& b = of(theirs);
        a.nEvalVariants += b.nEvalVariants;
        a.nVariantsAtComp += b.nVariantsAtComp;
        a.nConcordant += b.nConcordant;
    }
    // compRate is a share of the evaluation records, concordantRate a share of the matched ones:
    // 200 records, 150 matched and 120 concordant print 50 novel sites, 75.00 and 80.00.
    void print(std::string& out, const VariantEvaluator::Evaluation& counters, int) const override {
        const CompOverlapCounters& c = of(counters);
        appendf(out, "\t%lu\t%lu\t%lu\t%.2f\t%lu\t%.2f", static_cast<unsigned long>(c.nEvalVariants),
                static_cast<unsigned long>(c.nEvalVariants - c.nVariantsAtComp),
                static_cast<unsigned long>(c.nVariantsAtComp),
                100.0 * static_cast<double>(c.nVariantsAtComp) / nz(static_cast<double>(c.nEvalVariants)),
                static_cast<unsigned long>(c.nConcordant),
                100.0 * static_cast<double>(c.nConcordant) / nz(static_cast<double>(c.nVariantsAtComp)));
    }
};

// TiTvVariantEvaluator ------------------------------------------------------

struct TiTvCounters : VariantEvaluator::Evaluation {
    uint64_t nTi = 0, nTv = 0, nTiInComp = 0, nTvInComp = 0, nTiDerived = 0, nTvDerived = 0;
};

const std::vector<VariantEvaluator::Column> kTiTvColumns = {
    {"nTi", "%d"},        {"nTv", "%d"},        {"tiTvRatio", "%.2f"},
    {"nTiInComp", "%d"},  {"nTvInComp", "%d"},  {"TiTvRatioStandard", "%.2f"},
    {"nTiDerived", "%d"}, {"nTvDerived", "%d"}, {"tiTvDerivedRatio", "%.2f"},
};

// Counts transitions and transversions on both sides independently. A pair can add to both halves,
// and a comparison record without an evaluation record is counted too.
class TiTvVariantEvaluator : public EvaluatorOf<TiTvCounters> {
public:
    const char* name() const override { return "TiTvVariantEvaluator"; }
    const char* description() const override { return "Ti/Tv Variant Evaluator"; }
    const std::vector<VariantEvaluator::Column>& columns() const override { return kTiTvColumns; }

    void update(VariantEvaluator::Slot& slot, const Site& site) const override {
        const TrackRecord& e = site.eval;
        // Exactly one alternate allele is required because only the first one is at hand in
        // TrackRecord; SNPs with several alleles are left to MultiallelicSummary.
        if (e.record && e.type == VariantEvaluator::kSnp && e.nAlt == 1) {
            TiTvCounters& c = at(slot);
            ++(isTransition(e.ref[0], e.alt[0]) ? c.nTi : c.nTv);
        }
        const TrackRecord& p = site.comp;
        // at returns the counters made above if the evaluation side has already created them, so
        // the two halves share one slot.
        if (p.record && p.type == VariantEvaluator::kSnp && p.nAlt == 1) {
            TiTvCounters& c = at(slot);
            ++(isTransition(p.ref[0], p.alt[0]) ? c.nTiInComp : c.nTvInComp);
        }
    }
    void merge(VariantEvaluator::Slot& mine, VariantEvaluator::Slot& theirs) const override {
        TiTvCounters& a = of(mine);
        const TiTvCounters& b = of(theirs);
        a.nTi += b.nTi;
        a.nTv += b.nTv;
        a.nTiInComp += b.nTiInComp;
        a.nTvInComp += b.nTvInComp;
        a.nTiDerived += b.nTiDerived;
        a.nTvDerived += b.nTvDerived;
    }
    void print(std::string& out, const VariantEvaluator::Evaluation& counters, int) const override {
        const TiTvCounters& c = of(counters);
        // The counts are converted before dividing, since an integer division would drop the
        // fraction: 21 over 10 has to print as 2.10.
        auto ratio = [](uint64_t a, uint64_t b) {
            return static_cast<double>(a) / nz(static_cast<double>(b));
        };
        appendf(out, "\t%lu\t%lu\t%.2f\t%lu\t%lu\t%.2f\t%lu\t%lu\t%.2f", static_cast<unsigned long>(c.nTi),
                static_cast<unsigned long>(c.nTv), ratio(c.nTi, c.nTv),
                static_cast<unsigned long>(c.nTiInComp), static_cast<unsigned long>(c.nTvInComp),
                ratio(c.nTiInComp, c.nTvInComp), static_cast<unsigned long>(c.nTiDerived),
                static_cast<unsigned long>(c.nTvDerived), ratio(c.nTiDerived, c.nTvDerived));
    }
};

// IndelLengthHistogram ------------------------------------------------------

struct IndelLengthCounters : VariantEvaluator::Evaluation {
    int32_t bins[21] = {}; // lengths -10..10; the middle bin holds the total
};

const std::vector<VariantEvaluator::Column> kIndelLengthColumns = {{"Length", "%d"}, {"Freq", "%.2f"}};

// Shares of the single-allele indels by signed length change, negative for deletions.
class IndelLengthHistogram : public EvaluatorOf<IndelLengthCounters> {
public:
    const char* name() const override { return "IndelLengthHistogram"; }
    const char* description() const override { return "Indel length histogram"; }
    const std::vector<VariantEvaluator::Column>& columns() const override { return kIndelLengthColumns; }
    // One row for each of -10 to -1 and 1 to 10. Length 0 has no row because its bin is the total.
    int rowsPerStratum() const override { return 20; }

    void update(VariantEvaluator::Slot& slot, const Site& site) const override {
        const TrackRecord& e = site.eval;
        // Accepts only a plain insertion or deletion: one alternate allele, the same first base,
        // and one side just one base long. Equal lengths are rejected so that a change of 0 can
        // never be counted into the middle bin.
        if (!e.record || e.type != VariantEvaluator::kIndel || e.nAlt != 1 || e.refLen < 1 || e.altLen < 1 ||
            e.ref[0] != e.alt[0] || (e.refLen != 1 && e.altLen != 1) || e.refLen == e.altLen)
            return;
        const int d = e.altLen - e.refLen;
        // Longer indels are left out of the total as well, so the 20 printed shares add up to 1
        // apart from rounding.
        if (d < -10 || d > 10) return;
        IndelLengthCounters& c = at(slot);
        // AT to A has d = -1 and lands in bin 9; A to ATG has d = 2 and lands in bin 12.
        ++c.bins[d + 10];
        ++c.bins[10];
    }
    void merge(VariantEvaluator::Slot& mine, VariantEvaluator::Slot& theirs) const override {
        IndelLengthCounters& a = of(mine);
        const IndelLengthCounters& b = of(theirs);
        for (int i = 0; i < 21; ++i) a.bins[i] += b.bins[i];
    }
    void print(std::string& out, const VariantEvaluator::Evaluation& counters, int row) const override {
        const IndelLengthCounters& c = of(counters);
        // Skips length 0: rows 0 to 9 become -10 to -1, and rows 10 to 19 become 1 to 10.
        const int length = row < 10 ? row - 10 : row - 9;
        // The divisor needs no guard: update creates a slot only when it also counts an indel, so
        // bins[10] is at least 1 in every slot that exists.
        appendf(out, "\t%d\t%.2f", length,
                static_cast<double>(c.bins[length + 10]) / static_cast<double>(c.bins[10]));
    }
};

// IndelSummary --------------------------------------------------------------

struct IndelSummaryCounters : VariantEvaluator::Evaluation {
    int32_t n_SNPs = 0, n_singleton_SNPs = 0, n_indels = 0, n_singleton_indels = 0,
            n_indels_matching_gold_standard = 0, indelSites = 0, n_multiallelic_indel_sites = 0,
            n_novel_indels = 0, n_insertions = 0, n_deletions = 0, n_large_deletions = 0,
            n_large_insertions = 0, n_coding_indels_frameshifting = 0, n_coding_indels_in_frame = 0,
            snpHets = 0, snpHomVars = 0, indelHets = 0, indelHomVars = 0, ins1 = 0, ins2 = 0, ins3 = 0,
            del1 = 0, del2 = 0, del3 = 0;
    // Gives merge the counters as one run of int32_t beginning at the first member, so every
    // member has to keep that type and n_SNPs has to stay first.
    int32_t* fields() { return &n_SNPs; }
};
// Must equal the number of counters in IndelSummaryCounters. If one is added there and this stays
// as it is, merge leaves out the last one.
constexpr int kIndelSummaryFields = 24;

const std::vector<VariantEvaluator::Column> kIndelSummaryColumns = {
    {"n_SNPs", "%d"},
    {"n_singleton_SNPs", "%d"},
    {"n_indels", "%d"},
    {"n_singleton_indels", "%d"},
    {"n_indels_matching_gold_standard", "%d"},
    {"gold_standard_matching_rate", "%s"},
    {"n_multiallelic_indel_sites", "%s"},
    {"percent_of_sites_with_more_than_2_alleles", "%s"},
    {"SNP_to_indel_ratio", "%s"},
    {"SNP_to_indel_ratio_for_singletons", "%s"},
    {"n_novel_indels", "%d"},
    {"indel_novelty_rate", "%s"},
    {"n_insertions", "%s"},
    {"n_deletions", "%s"},
    {"insertion_to_deletion_ratio", "%s"},
    {"n_large_deletions", "%s"},
    {"n_large_insertions", "%s"},
    {"insertion_to_deletion_ratio_for_large_indels", "%s"},
    {"n_coding_indels_frameshifting", "%s"},
    {"n_coding_indels_in_frame", "%s"},
    {"frameshift_rate_for_coding_indels", "%s"},
    {"SNP_het_to_hom_ratio", "%s"},
    {"indel_het_to_hom_ratio", "%s"},
    {"ratio_of_1_and_2_to_3_bp_insertions", "%s"},
    {"ratio_of_1_and_2_to_3_bp_deletions", "%s"},
};

// Summarises SNPs and indels mostly by allele, with genotype totals beside them. Any evaluation
// record creates the slot, so a stratum holding nothing but MNPs still has counters, all of them
// zero.
class IndelSummary : public EvaluatorOf<IndelSummaryCounters> {
public:
    const char* name() const override { return "IndelSummary"; }
    const char* description() const override { return "Evaluation summary for indels"; }
    const std::vector<VariantEvaluator::Column>& columns() const override { return kIndelSummaryColumns; }

    // Files one allele by its length change d. Lengths 1, 2 and 3 have counters of their own, more
    // than 10 is large, and 4 to 10 appear only in the insertion or deletion total. For example d
    // = 2 raises n_insertions and ins2, d = -12 raises n_deletions and n_large_deletions, and d =
    // 0 raises nothing.
    static void classify(IndelSummaryCounters& c, int d) {
        if (d > 0) {
            ++c.n_insertions;
            if (d > 10)
                ++c.n_large_insertions;
            else if (d == 1)
                ++c.ins1;
            else if (d == 2)
                ++c.ins2;
            else if (d == 3)
                ++c.ins3;
        } else if (d < 0) {
            ++c.n_deletions;
            if (d < -10)
                ++c.n_large_deletions;
            else if (d == -1)
                ++c.del1;
            else if (d == -2)
                ++c.del2;
            else if (d == -3)
                ++c.del3;
        }
    }

    void update(VariantEvaluator::Slot& slot, const Site& site) const override {
        const TrackRecord& e = site.eval;
        if (!e.record) return;
        IndelSummaryCounters& c = at(slot);
        const std::vector<int>& codes = cachedGenotypeCodes(*e.record);
        int hets = 0, homs = 0;
        for (int g : codes) {
            hets += g == 3;
            homs += g == 2;
        }
        // One heterozygous sample and no homozygous variant one: the same condition as altCopies
        // == 1 in CountVariants.
        const bool singleton = hets == 1 && homs == 0;
        if (e.type == VariantEvaluator::kSnp) {
            // Adds alleles, not sites: a SNP with two alternate alleles counts 2 here.
            c.n_SNPs += e.nAlt;
            c.snpHets += hets;
            c.snpHomVars += homs;
            if (singleton) ++c.n_singleton_SNPs;
        } else if (e.type == VariantEvaluator::kIndel) {
            // Counts sites, unlike n_indels. It has no column of its own and is the denominator of
            // percent_of_sites_with_more_than_2_alleles.
            ++c.indelSites;
            c.indelHets += hets;
            c.indelHomVars += homs;
            if (e.nAlt == 1) {
                // The first alternate allele is the only one here, so its length from TrackRecord
                // suffices and the ALT column need not be split.
                classify(c, e.altLen - e.refLen);
            } else {
                ++c.n_multiallelic_indel_sites;
                // Kept between calls to save an allocation per site. Being per thread, engines do
                // not disturb each other.
                thread_local std::vector<AlleleText> alleles;
                alleleList(e, alleles);
                // Entry 0 is the reference allele, so the alternates start at 1.
                for (size_t i = 1; i < alleles.size(); ++i) classify(c, alleles[i].length - e.refLen);
            }
            c.n_indels += e.nAlt;
            if (singleton) c.n_singleton_indels += e.nAlt;
            // Novel here means that the compared track offers no partner at all; the partner's
            // filter and the known tracks play no part, unlike in CompOverlap and Novelty.
            if (!site.comp.record) c.n_novel_indels += e.nAlt;
        }
    }
    void merge(VariantEvaluator::Slot& mine, VariantEvaluator::Slot& theirs) const override {
        int32_t* a = of(mine).fields();
        const int32_t* b = of(theirs).fields();
        for (int i = 0; i < kIndelSummaryFields; ++i) a[i] += b[i];
    }
    void print(std::string& out, const VariantEvaluator::Evaluation& counters, int) const override {
        const IndelSummaryCounters& c = of(counters);
        // Both helpers print a plain value for an empty denominator: r(4, 0) is 4.00 and pct(0, 0)
        // is 0.00.
        auto r = [](double a, double b) { return a / nz(b); };
        auto pct = [](double a, double b) { return 100.0 * a / nz(b); };
        appendf(out, "\t%d\t%d\t%d\t%d\t%d", c.n_SNPs, c.n_singleton_SNPs, c.n_indels, c.n_singleton_indels,
                0);
        appendf(out, "\t%.2f", pct(c.n_indels_matching_gold_standard, c.n_indels));
        appendf(out, "\t%d\t%.2f", c.n_multiallelic_indel_sites,
                pct(c.n_multiallelic_indel_sites, c.indelSites));
        appendf(out, "\t%.2f\t%.2f", r(c.n_SNPs, c.n_indels), r(c.n_singleton_SNPs, c.n_singleton_indels));
        appendf(out, "\t%d\t%.2f", c.n_novel_indels, pct(c.n_novel_indels, c.n_indels));
        appendf(out, "\t%d\t%d\t%.2f", c.n_insertions, c.n_deletions, r(c.n_insertions, c.n_deletions));
        appendf(out, "\t%d\t%d\t%.2f", c.n_large_deletions, c.n_large_insertions,
                r(c.n_large_insertions, c.n_large_deletions));
        appendf(out, "\t%d\t%d\t%.2f", 0, 0,
                pct(c.n_coding_indels_frameshifting,
                    static_cast<double>(c.n_coding_indels_frameshifting) + c.n_coding_indels_in_frame));
        appendf(out, "\t%.2f\t%.2f", r(c.snpHets, c.snpHomVars), r(c.indelHets, c.indelHomVars));
        // Insertions of one and two bases over those of three, then the same for deletions: 6 + 3
        // over 3 gives 3.00.
        appendf(out, "\t%.2f\t%.2f", r(static_cast<double>(c.ins1) + c.ins2, c.ins3),
                r(static_cast<double>(c.del1) + c.del2, c.del3));
    }
};

// MultiallelicSummary -------------------------------------------------------

struct MultiallelicCounters : VariantEvaluator::Evaluation {
    int32_t nSNPs = 0, nMultiSNPs = 0, nIndels = 0, nMultiIndels = 0, nTi = 0, nTv = 0, knownSNPsPartial = 0,
            knownSNPsComplete = 0;
};

const std::vector<VariantEvaluator::Column> kMultiallelicColumns = {
    {"nProcessedLoci", "%d"},
    {"nSNPs", "%d"},
    {"nMultiSNPs", "%d"},
    {"processedMultiSnpRatio", "%.5f"},
    {"variantMultiSnpRatio", "%.3f"},
    {"nIndels", "%d"},
    {"nMultiIndels", "%d"},
    {"processedMultiIndelRatio", "%.5f"},
    {"variantMultiIndelRatio", "%.3f"},
    {"nTi", "%d"},
    {"nTv", "%d"},
    {"TiTvRatio", "%.2f"},
    {"knownSNPsPartial", "%d"},
    {"knownSNPsComplete", "%d"},
    {"SNPNoveltyRate", "%s"},
};

// Looks at SNP and indel records and examines the alleles of those SNPs that have several
// alternates. nTi and nTv cover these multi-allelic SNPs only, one count per alternate allele.
class MultiallelicSummary : public EvaluatorOf<MultiallelicCounters> {
public:
    explicit MultiallelicSummary(const uint64_t* processed) : processed_(processed) {}
    const char* name() const override { return "MultiallelicSummary"; }
    const char* description() const override { return "Evaluation summary for multi-allelic variants"; }
    const std::vector<VariantEvaluator::Column>& columns() const override { return kMultiallelicColumns; }

    void update(VariantEvaluator::Slot& slot, const Site& site) const override {
        const TrackRecord& e = site.eval;
        // Reference-only, MNP, symbolic and mixed records return before the slot is created.
        if (!e.record || (e.type != VariantEvaluator::kSnp && e.type != VariantEvaluator::kIndel)) return;
        MultiallelicCounters& c = at(slot);
        ++(e.type == VariantEvaluator::kSnp ? c.nSNPs : c.nIndels);
        // Sites with one alternate allele enter only nSNPs or nIndels, the denominators of the
        // variant ratios.
        if (e.nAlt == 1) return;
        if (e.type == VariantEvaluator::kIndel) {
            ++c.nMultiIndels;
            return;
        }
        ++c.nMultiSNPs;
        thread_local std::vector<AlleleText> mine, theirs;
        alleleList(e, mine);
        // A to G,T adds one transition and one transversion. An empty piece of the ALT column is
        // passed as NUL, which is no transition, so no base is read from it.
        for (size_t i = 1; i < mine.size(); ++i)
            ++(isTransition(e.ref[0], mine[i].length > 0 ? mine[i].text[0] : '\0') ? c.nTi : c.nTv);
        if (!site.comp.record) return;
        alleleList(site.comp, theirs);
        // How many of the evaluation's alternate alleles also occur in the comparison record; the
        // break keeps one allele from being counted twice.
        size_t m = 0;
        for (size_t i = 1; i < mine.size(); ++i) {
            for (size_t j = 1; j < theirs.size(); ++j) {
                if (mine[i] == theirs[j]) {
                    ++m;
                    break;
                }
            }
        }
        // mine also holds the reference, hence the - 1. With alternates G,T, a comparison record
        // with G gives m = 1 and is partial, one with C,G,T gives m = 2 and is complete, and one
        // with C alone counts as neither.
        if (m == mine.size() - 1)
            ++c.knownSNPsComplete;
        else if (m > 0)
            ++c.knownSNPsPartial;
    }
    void merge(VariantEvaluator::Slot& mine, VariantEvaluator::Slot& theirs) const override {
        MultiallelicCounters& a = of(mine);
        const MultiallelicCounters& b = of(theirs);
        a.nSNPs += b.nSNPs;
        a.nMultiSNPs += b.nMultiSNPs;
        a.nIndels += b.nIndels;
        a.nMultiIndels += b.nMultiIndels;
        a.nTi += b.nTi;
        a.nTv += b.nTv;
        a.knownSNPsPartial += b.knownSNPsPartial;
        a.knownSNPsComplete += b.knownSNPsComplete;
    }
    void print(std::string& out, const VariantEvaluator::Evaluation& counters, int) const override {
        const MultiallelicCounters& c = of(counters);
        const uint64_t p = *processed_;
        // The guard is applied at once because P is only ever a divisor here; the first column
        // prints the unguarded p.
        const double P = nz(static_cast<double>(p));
        appendf(out, "\t%lu\t%d\t%d\t%.5f\t%.3f", static_cast<unsigned long>(p), c.nSNPs, c.nMultiSNPs,
                c.nMultiSNPs / P, c.nMultiSNPs / nz(c.nSNPs));
        appendf(out, "\t%d\t%d\t%.5f\t%.3f", c.nIndels, c.nMultiIndels, c.nMultiIndels / P,
                c.nMultiIndels / nz(c.nIndels));
        // Partly and completely known sites both reduce the novelty rate: of 10 multi-allelic
        // SNPs, 2 partial and 3 complete leave 50.00. Without any multi-allelic SNP the rate is
        // 100.00.
        appendf(out, "\t%d\t%d\t%.2f\t%d\t%d\t%.2f", c.nTi, c.nTv, c.nTi / nz(c.nTv), c.knownSNPsPartial,
                c.knownSNPsComplete,
                100.0 - 100.0 * (static_cast<double>(c.knownSNPsPartial) + c.knownSNPsComplete) /
                            nz(c.nMultiSNPs));
    }

private:
    const uint64_t* processed_;
};

// ValidationReport ----------------------------------------------------------

struct ValidationCounters : VariantEvaluator::Evaluation {
    // Both indices use 0 for no record or no alternate allele, and status() supplies 1 to 3.
    int32_t cell[4][4] = {}; // [comparison status][evaluation status]
};

const std::vector<VariantEvaluator::Column> kValidationColumns = {
    {"nComp", "%d"},
    {"TP", "%d"},
    {"FP", "%d"},
    {"FN", "%d"},
    {"TN", "%d"},
    {"sensitivity", "%.2f"},
    {"specificity", "%.2f"},
    {"PPV", "%.2f"},
    {"FDR", "%.2f"},
    {"CompMonoEvalNoCall", "%d"},
    {"CompMonoEvalFiltered", "%d"},
    {"CompMonoEvalMono", "%d"},
    {"CompMonoEvalPoly", "%d"},
    {"CompPolyEvalNoCall", "%d"},
    {"CompPolyEvalFiltered", "%d"},
    {"CompPolyEvalMono", "%d"},
    {"CompPolyEvalPoly", "%d"},
    {"CompFiltered", "%d"},
    {"nDifferentAlleleSites", "%d"},
};

// Takes the comparison track as the truth and tabulates its status against that of the evaluation
// record. All printed rates come from this one 4 by 4 table.
class ValidationReport : public EvaluatorOf<ValidationCounters> {
public:
    const char* name() const override { return "ValidationReport"; }
    const char* description() const override {
        return "Assess site accuracy and sensitivity of callset against follow-up validation assay";
    }
    const std::vector<VariantEvaluator::Column>& columns() const override { return kValidationColumns; }

    // 1 filtered, 3 polymorphic (or no samples to tell), 2 monomorphic.
    static int status(const VCFCache::Event& record) {
        // The filter outranks the genotypes: a filtered record is 1 even when samples carry the
        // variant.
        if (isFiltered(record)) return 1;
        if (!hasSamples(record)) return 3;
        const std::vector<int>& codes = cachedGenotypeCodes(record);
        for (int g : codes)
            if (g == 2 || g == 3) return 3;
        // Reached when no sample has code 2 or 3, so a record with nothing but no calls or
        // unreadable genotypes is monomorphic too.
        return 2;
    }

    void update(VariantEvaluator::Slot& slot, const Site& site) const override {
        // The comparison record is the one required here: evaluation records without a partner are
        // not counted, whereas a missing evaluation record is, as a no call.
        if (!site.comp.record) return;
        ValidationCounters& c = at(slot);
        // A record without an alternate allele gets 0 before its filter is looked at. Row 0 enters
        // nComp but none of the four outcomes.
        const int comp = site.comp.type == 0 ? 0 : status(*site.comp.record);
        const int eval = !site.eval.record || site.eval.type == 0 ? 0 : status(*site.eval.record);
        ++c.cell[comp][eval];
    }
    void merge(VariantEvaluator::Slot& mine, VariantEvaluator::Slot& theirs) const override {
        ValidationCounters& a = of(mine);
        const ValidationCounters& b = of(theirs);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) a.cell[i][j] += b.cell[i][j];
    }
    void print(std::string& out, const VariantEvaluator::Evaluation& counters, int) const override {
        const ValidationCounters& v = of(counters);
        const auto& c = v.cell;
        // Only an unfiltered polymorphic evaluation record is a positive call. A missing, filtered
        // or monomorphic one counts as negative: a false negative when the comparison is
        // polymorphic, a true negative when it is monomorphic.
        const int tp = c[3][3], fn = c[3][0] + c[3][1] + c[3][2], fp = c[2][3],
                  tn = c[2][0] + c[2][1] + c[2][2];
        // Sites filtered in the comparison track are reported apart, so TP + FP + FN + TN can be
        // less than nComp.
        const int compFiltered = c[1][0] + c[1][1] + c[1][2] + c[1][3];
        int nComp = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) nComp += c[i][j];
        // Here an empty denominator does not go through nz; the caller names the value to print
        // instead.
        auto rate = [](double num, double den, double otherwise) {
            return den > 0 ? 100.0 * num / den : otherwise;
        };
        // PPV and FDR add up to 100: 90 true and 10 false positives print 90.00 and 10.00. Without
        // any positive call they print 100.00 and 0.00.
        const double ppv = rate(tp, static_cast<double>(tp) + fp, 100.0);
        const double fdr = static_cast<double>(tp) + fp > 0 ? 100.0 - ppv : 0.0;
        appendf(out, "\t%d\t%d\t%d\t%d\t%d", nComp, tp, fp, fn, tn);
        appendf(out, "\t%.2f\t%.2f\t%.2f\t%.2f", rate(tp, static_cast<double>(tp) + fn, 100.0),
                rate(tn, static_cast<double>(tn) + fp, 100.0), ppv, fdr);
        appendf(out, "\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d", c[2][0], c[2][1], c[2][2], c[2][3], c[3][0],
                c[3][1], c[3][2], c[3][3], compFiltered, 0);
    }
};

// VariantSummary ------------------------------------------------------------

struct SummaryRecord {
    // dp is a number of genotypes, not a depth: it rises by one for each counted genotype whose
    // record mentions DP in FORMAT. known is filled in the totals only and dp in the sample
    // records only.
    int32_t count = 0, known = 0, ti = 0, tv = 0, dp = 0;
};

struct VariantSummaryCounters : VariantEvaluator::Evaluation {
    // Records 0..2: totals of SNPs, indels and SVs; 3 (s + 1) + class: sample s.
    std::vector<SummaryRecord> records;
    // The first three records are totals, hence the - 1: 9 records mean 2 samples.
    int samples() const { return static_cast<int>(records.size() / 3) - 1; }
};

const std::vector<VariantEvaluator::Column> kVariantSummaryColumns = {
    {"nSamples", "%d"},
    {"nProcessedLoci", "%d"},
    {"nSNPs", "%d"},
    {"TiTvRatio", "%.2f"},
    {"SNPNoveltyRate", "%s"},
    {"nSNPsPerSample", "%d"},
    {"TiTvRatioPerSample", "%.2f"},
    {"SNPDPPerSample", "%.1f"},
    {"nIndels", "%d"},
    {"IndelNoveltyRate", "%s"},
    {"nIndelsPerSample", "%d"},
    {"IndelDPPerSample", "%.1f"},
    {"nSVs", "%d"},
    {"SVNoveltyRate", "%s"},
    {"nSVsPerSample", "%d"},
};

// Counts SNPs, indels and structural variants as totals and once more per sample, and prints the
// per-sample columns as means over the samples.
class VariantSummary : public EvaluatorOf<VariantSummaryCounters> {
public:
    explicit VariantSummary(const uint64_t* processed) : processed_(processed) {}
    const char* name() const override { return "VariantSummary"; }
    const char* description() const override { return "1000 Genomes Phase I summary of variants table"; }
    const std::vector<VariantEvaluator::Column>& columns() const override { return kVariantSummaryColumns; }

    // Structural variants: indels changing the length by more than this.
    static constexpr int kMaxIndelLength = 50;

    void update(VariantEvaluator::Slot& slot, const Site& site) const override {
        const TrackRecord& e = site.eval;
        if (!e.record) return;
        // The class is the offset within each group of three records: 0 SNP, 1 indel, 2 structural
        // variant.
        int cls;
        if (e.type == VariantEvaluator::kSnp) {
            cls = 0;
        } else if (e.type == VariantEvaluator::kSymbolic) {
            cls = 2;
        } else if (e.type == VariantEvaluator::kIndel) {
            bool sv = false;
            if (e.nAlt == 1) {
                // The limit itself is still an indel: a change of 50 bases is class 1, a change of
                // 51 is class 2.
                sv = std::abs(e.altLen - e.refLen) > kMaxIndelLength;
            } else {
                thread_local std::vector<AlleleText> alleles;
                alleleList(e, alleles);
                // One long allele is enough to make the whole site a structural variant, as a site
                // is counted in one class only.
                for (size_t i = 1; i < alleles.size(); ++i)
                    if (std::abs(alleles[i].length - e.refLen) > kMaxIndelLength) sv = true;
            }
            cls = sv ? 2 : 1;
        } else {
            // Reference-only, MNP and mixed records leave before at(slot), so they create no
            // counters.
            return;
        }
        const std::vector<int>& codes = cachedGenotypeCodes(*e.record);
        // Three totals plus three records per sample: two samples need 9. genotypeCodes returns at
        // least one code, so a filled slot has at least 6 records and print always finds a sample.
        const size_t want = 3 * (codes.size() + 1);
        VariantSummaryCounters& c = at(slot);
        // The vector only grows, so a record with fewer samples does not discard the counts of
        // earlier ones.
        if (c.records.size() < want) c.records.resize(want);
        // 1 for a transition, 0 for a transversion, -1 where neither applies. With b at 0 or 1,
        // adding b and 1 - b raises exactly one of the two counters.
        int b = -1;
        if (cls == 0 && e.nAlt == 1) b = isTransition(e.ref[0], e.alt[0]) ? 1 : 0;
        SummaryRecord& t = c.records[static_cast<size_t>(cls)];
        ++t.count;
        if (site.comp.record) ++t.known;
        if (b >= 0) {
            t.ti += b;
            t.tv += 1 - b;
        }
        const bool dp = e.record->col[9] >= 7 && strstr(e.record->column(VCFCache::Event::FORMAT), "DP");
        for (size_t s = 0; s < codes.size(); ++s) {
            // No calls and reference genotypes are skipped, while code -1 is counted. A record
            // without sample columns therefore acts as one sample that carries the variant.
            if (codes[s] == 0 || codes[s] == 1) continue;
            SummaryRecord& r = c.records[3 * (s + 1) + static_cast<size_t>(cls)];
            ++r.count;
            if (dp) ++r.dp;
            if (b >= 0) {
                r.ti += b;
                r.tv += 1 - b;
            }
        }
    }
    void merge(VariantEvaluator::Slot& mine, VariantEvaluator::Slot& theirs) const override {
        // The larger vector is moved into mine first, so every index of the smaller one exists in
        // it. The sums do not depend on which side is which, and theirs may afterwards hold the
        // counters that were in mine.
        if (of(theirs).records.size() > of(mine).records.size()) std::swap(mine, theirs);
        std::vector<SummaryRecord>& a = of(mine).records;
        const std::vector<SummaryRecord>& b = of(theirs).records;
        for (size_t i = 0; i < b.size(); ++i) {
            a[i].count += b[i].count;
            a[i].known += b[i].known;
            a[i].ti += b[i].ti;
            a[i].tv += b[i].tv;
            a[i].dp += b[i].dp;
        }
    }
    void print(std::string& out, const VariantEvaluator::Evaluation& counters, int) const override {
        const VariantSummaryCounters& c = of(counters);
        const int n = c.samples();
        const double dn = n;
        int32_t count[3] = {}, dp[3] = {};
        double titv = 0;
        for (int s = 0; s < n; ++s) {
            for (int k = 0; k < 3; ++k) {
                const SummaryRecord& r = c.records[static_cast<size_t>(3 * (s + 1) + k)];
                count[k] += r.count;
                dp[k] += r.dp;
            }
            const SummaryRecord& snp = c.records[static_cast<size_t>(3 * (s + 1))];
            // The ratio is formed per sample and averaged later, so each sample weighs the same:
            // 4/2 and 3/1 give (2 + 3) / 2 = 2.50, not 7/3.
            titv += snp.ti / nz(snp.tv);
        }
        const SummaryRecord* t = c.records.data();
        // Share of sites without a partner in the compared track: 40 sites with 30 known give
        // 25.00, and an empty class gives 100.00.
        auto novelty = [](const SummaryRecord& r) { return 100.0 - 100.0 * r.known / nz(r.count); };
        // The counts per sample are integer divisions, matching their %d columns: 7 SNPs over 2
        // samples print 3. The totals in t count each site once, however many samples carry it.
        appendf(out, "\t%d\t%lu\t%d\t%.2f\t%.2f\t%d\t%.2f\t%.1f", n, static_cast<unsigned long>(*processed_),
                t[0].count, t[0].ti / nz(t[0].tv), novelty(t[0]), n ? count[0] / n : 0, titv / dn,
                dp[0] / dn);
        appendf(out, "\t%d\t%.2f\t%d\t%.1f", t[1].count, novelty(t[1]), n ? count[1] / n : 0, dp[1] / dn);
        appendf(out, "\t%d\t%.2f\t%d", t[2].count, novelty(t[2]), n ? count[2] / n : 0);
    }

private:
    const uint64_t* processed_;
};

} // namespace

// Compares bytes, so "a" and "A" are different alleles.
bool AlleleText::operator==(const AlleleText& o) const {
    return sameText(text, length, o.text, o.length);
}

// An empty column, "." and "PASS" count as not filtered; any other text, including several filter
// names, counts as filtered.
bool isFiltered(const VCFCache::Event& record) {
    const char* f = record.column(VCFCache::Event::FILTER);
    return !(f[0] == 0 || strcmp(f, ".") == 0 || strcmp(f, "PASS") == 0);
}

namespace {

// The codes of the last records asked for in the current window: one site
// is handed to every evaluator in two strata, and each would otherwise read
// the same sample columns again. An event stays where it is until the
// window moves, so its address identifies it within one window.
struct CodesCache {
    // An entry is valid only if both its record and its window match; the address alone could
    // belong to another record after the window has moved.
    const VCFCache::Event* record = nullptr;
    uint64_t window = 0;
    std::vector<int> codes;
};
// Starts at 1 while unused entries carry window 0, so a fresh entry cannot match.
thread_local uint64_t currentWindow = 1;
thread_local CodesCache codesCache[2];
// The entry the next miss overwrites. Misses alternate between the two, so the codes of a site's
// evaluation and comparison records can be held together.
thread_local unsigned nextCacheEntry = 0;

} // namespace

// Raising the number makes both entries of the calling thread stale without touching their
// vectors, which keep their memory. It has to run on the thread that evaluates the window, because
// the counter is per thread.
void beginWindow() {
    ++currentWindow;
}

// The returned reference points into the cache, and a later miss on the same thread may overwrite
// it. Callers finish with one record's codes before they ask for another's.
const std::vector<int>& cachedGenotypeCodes(const VCFCache::Event& record) {
    for (CodesCache& c : codesCache)
        if (c.record == &record && c.window == currentWindow) return c.codes;
    CodesCache& c = codesCache[nextCacheEntry];
    nextCacheEntry ^= 1u;
    genotypeCodes(record, c.codes);
    c.record = &record;
    c.window = currentWindow;
    return c.codes;
}

// Writes one code per sample column, in column order, so the index is the sample number. The
// result is never empty: a record without sample columns gives a single -1.
void genotypeCodes(const VCFCache::Event& record, std::vector<int>& codes) {
    codes.clear();
    if (!hasSamples(record)) {
        codes.push_back(-1);
        return;
    }
    const char* p = record.column(VCFCache::Event::SAMPLES);
    for (;;) {
        const char* end = p;
        while (*end && *end != '\t') ++end;
        codes.push_back(genotypeCode(p, end));
        // The NUL is tested after the push so that the last column is counted; an empty column
        // gives -1 and keeps its place.
        if (!*end) return;
        p = end + 1;
    }
}

// Entry 0 is the reference and the alternates follow in file order. An empty side gives the
// reference alone. The entries only point at their text, so the list must not be used once the
// record is gone.
void alleleList(const TrackRecord& side, std::vector<AlleleText>& out) {
    out.clear();
    out.push_back(AlleleText{side.ref, side.refLen});
    if (side.record) forEachAlt(*side.record, [&out](const AlleleText& a) { out.push_back(a); });
}

// Tests for a change within A and G or within C and T, upper case only. Every other pair gives
// false, and the callers count that as a transversion.
bool isTransition(char r, char a) {
    return (r == 'A' && a == 'G') || (r == 'G' && a == 'A') || (r == 'C' && a == 'T') ||
           (r == 'T' && a == 'C');
}

// Asks whether the evaluation's alleles are all present in the comparison record, not whether the
// two records are equal.
bool allelesConcordant(const TrackRecord& e, const TrackRecord& c) {
    if (e.nAlt == 1 && c.nAlt == 1) {
        // With one alternate on each side either allele may match either one, so swapped records
        // agree: A to G is concordant with G to A.
        const bool refOk =
            sameText(e.ref, e.refLen, c.ref, c.refLen) || sameText(e.ref, e.refLen, c.alt, c.altLen);
        const bool altOk =
            sameText(e.alt, e.altLen, c.ref, c.refLen) || sameText(e.alt, e.altLen, c.alt, c.altLen);
        return refOk && altOk;
    }
    thread_local std::vector<AlleleText> mine, theirs;
    alleleList(e, mine);
    alleleList(c, theirs);
    // The search runs one way and includes the reference: alternate G against G,T is concordant,
    // but G,T against G is not because T is missing.
    for (const AlleleText& a : mine) {
        bool found = false;
        for (const AlleleText& b : theirs) {
            if (a == b) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// The position in a name vector is the track index. The stratifiers keep references to all three
// arguments, so the caller must keep these alive and must not pass temporaries.
std::vector<std::unique_ptr<VariantEvaluator::Stratifier>>
makeStratifiers(const std::vector<std::string>& compNames, const std::vector<std::string>& evalNames,
                const std::set<int>& knownTracks) {
    std::vector<std::unique_ptr<VariantEvaluator::Stratifier>> s;
    s.push_back(std::make_unique<TrackStratifier>("CompRod", compNames, true));
    s.push_back(std::make_unique<TrackStratifier>("EvalRod", evalNames, false));
    s.push_back(std::make_unique<JexlExpression>());
    s.push_back(std::make_unique<Novelty>(knownTracks));
    return s;
}

// The list is in byte-wise order of the evaluators' names. processedLoci is stored but not read
// here, so it may still be zero; it must stay valid until the last print.
std::vector<std::unique_ptr<VariantEvaluator::Evaluator>> makeEvaluators(const uint64_t* processedLoci) {
    std::vector<std::unique_ptr<VariantEvaluator::Evaluator>> e;
    e.push_back(std::make_unique<CompOverlap>());
    e.push_back(std::make_unique<CountVariants>(processedLoci));
    e.push_back(std::make_unique<IndelLengthHistogram>());
    e.push_back(std::make_unique<IndelSummary>());
    e.push_back(std::make_unique<MultiallelicSummary>(processedLoci));
    e.push_back(std::make_unique<TiTvVariantEvaluator>());
    e.push_back(std::make_unique<ValidationReport>());
    e.push_back(std::make_unique<VariantSummary>(processedLoci));
    return e;
}

} // namespace vareval
} // namespace quiravel
