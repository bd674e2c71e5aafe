// The TNfilter filters one by one: the registry, the shared status and
// option functions, the combination of probabilities, record verdicts and
// thresholds, the threshold filters' rules, and the model filters' numbers
// against scipy (binomial tail, incomplete beta, beta-binomial, the
// strand-bias shape fit).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DamagedText.h"
#include "TestUtil.h"
#include "algo/onco/ClusteringTNFilters.h"
#include "algo/onco/RecordValues.h"
#include "algo/onco/SomaticClustering.h"
#include "algo/onco/StrandBiasTNFilter.h"
#include "algo/onco/TNFilter.h"
#include "algo/onco/TNFilterRecords.h"
#include "algo/onco/ThresholdChooser.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {
namespace {

using tnfiltertest::Record;
using Probs = std::vector<double>;

// Builds filters through the registry as the program does, feeds them hand-made records and
// compares the probabilities they return with fixed numbers or with scipy. The fixture holds one
// clustering model and one context, which the filters made by make() share; sample T is the tumor
// and N the normal. An empty list from predict means that the filter has no opinion, which is not
// the same as a probability of 0. Filters that learn are driven in order: learn on records, merge
// where copies were used, finishLearning, then predict. The remaining tests cover what surrounds
// the filters: options, combination, verdicts, thresholds and table files.
class TNFilterTest : public ::testing::Test {
protected:
    // The context holds the address of the model, so it is valid only as long as this fixture
    // object. The same 1e6 is used where a test builds a second model to compute an expected
    // value; the two have to agree.
    TNFilterTest() : model(1e6) { ctx = FilterContext{"T", "N", &model, nullptr}; }
    std::unique_ptr<TNFilter> make(const std::string& name, const FilterOptions& o = {}) {
        // at() throws for a name that is not registered, so a misspelt name in a test ends it with
        // an error instead of a null filter.
        return std::unique_ptr<TNFilter>(tnFilterRegistry().at(name)->create(o, ctx, name));
    }
    // The two arguments besides the record are passed empty and as 0, so this helper suits filters
    // whose result depends on the record and on what they learned.
    Probs predict(const TNFilter& f, const Record& r) { return f.predict(r.getter, {}, 0); }
    // Numbers printed by a python snippet with scipy, one per line.
    static std::vector<double> scipy(const std::string& code) {
        std::string out;
        // The snippet is put between single quotes for the shell and therefore must not contain
        // one itself; strings in the snippets use double quotes. Reading stops at the first word
        // that is not a number, so callers check how many values came back.
        EXPECT_EQ(testutil::run("/usr/bin/python3 -c '" + code + "'", &out), 0) << code;
        std::vector<double> v;
        std::istringstream in(out);
        double x;
        while (in >> x) v.push_back(x);
        return v;
    }
    static bool haveScipy() { return testutil::run("/usr/bin/python3 -c 'import scipy' 2>/dev/null") == 0; }
    SomaticClustering model;
    FilterContext ctx;
};

bool endsWith(const std::string& text, const std::string& tail) {
    // The length is compared first, because the subtraction of unsigned sizes would wrap around
    // for a text shorter than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns the text of the exception, or an empty text if nothing was thrown. This lets a test
// compare refusal and acceptance in the same way.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(TNFilterTest, RegistryHoldsTheNineteenFiltersInNameOrder) {
    // Compared as a list and byte for byte, so the order, the names and the descriptions are all
    // fixed by this test. A new filter has to be added here in its place.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"base_qual", "Median Base Quality Filter"},
        {"clustered_events", "Clustered Events Filter"},
        {"contamination", "Contamination Filter"},
        {"duplicate", "Duplicate Read Filter"},
        {"fragment", "Median Fragment Length Difference Filter"},
        {"germline", "Germline Risk Artifact Filter"},
        {"haplotype", "Haplotype Filter"},
        {"low_allele_frac", "Low Allele Fraction Filter"},
        {"map_qual", "Median Mapping Quality Filter"},
        {"multiallelic", "Multi-Allelic Filter"},
        {"n_ratio", "N-base Ratio Filter"},
        {"normal_artifact", "Normal Artifact Filter"},
        {"orientation", "Orientation Bias Filter"},
        {"panel_of_normals", "Panel of Normal Filter"},
        {"position", "Median Read Position Filter"},
        {"slippage", "Polymerase Slippage Filter"},
        {"strand_bias", "Model-based strad bias artifact Filter"},
        {"strict_strand", "Hard Strand Bias Filter"},
        {"weak_evidence", "Tumor Evidence Filter"},
    };
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : tnFilterRegistry()) got.emplace_back(e.first, e.second->description);
    EXPECT_EQ(got, want);
    for (const char* none : {"weak_evidence", "panel_of_normals", "strand_bias"})
        EXPECT_EQ(tnFilterRegistry().at(none)->options[0].name, nullptr) << none;
    // Only the filters with a category other than 0 are listed; the loop expects 0 for the rest.
    // The category decides how a probability is combined with others, so a change here changes the
    // verdicts.
    const std::map<std::string, int> categories = {
        {"contamination", 1}, {"germline", 1}, {"weak_evidence", 2}};
    for (const auto& e : tnFilterRegistry()) {
        auto f = make(e.first);
        EXPECT_EQ(f->name(), e.first);
        EXPECT_EQ(f->errorCategory(), categories.count(e.first) ? categories.at(e.first) : 0) << e.first;
        // A new header for each filter, so that a FILTER line found under the name must have been
        // written by this filter.
        VCFHeader h;
        f->addHeaderLines(h);
        size_t at = 0;
        EXPECT_NE(h.getItem("FILTER", e.first.c_str(), at), nullptr) << e.first;
    }
}

TEST_F(TNFilterTest, StatusFunctionsAndOptionChecks) {
    // One entry per allele: 0.2 is above the threshold 0.1 and gives the filter's name, 0.05 is
    // not and gives "SITE".
    EXPECT_EQ(TNFilter::makeAlleleStatus({0.2, 0.05}, "position", 0.1),
              (std::vector<std::string>{"position", "SITE"}));
    EXPECT_TRUE(TNFilter::makeSiteStatus({}, "x", 0.1).empty());
    // All alleles have to be above the threshold, and 0.1 is not above 0.1, so the site keeps no
    // status.
    EXPECT_TRUE(TNFilter::makeSiteStatus({0.5, 0.1}, "x", 0.1).empty());
    // Both alleles are above the threshold, and the site then gets the value 1 instead of one of
    // their probabilities.
    EXPECT_EQ(TNFilter::makeSiteStatus({0.5, 0.2}, "x", 0.1), (std::map<std::string, double>{{"x", 1.0}}));
    // Only the first allele counts here. It equals the threshold and does not exceed it, and the
    // 1.0 of the second allele changes nothing. In the next check 0.3 exceeds it and is itself
    // kept as the value.
    EXPECT_TRUE(TNFilter::makeFirstAlleleSiteStatus({0.1, 1.0}, "x", 0.1).empty());
    EXPECT_EQ(TNFilter::makeFirstAlleleSiteStatus({0.3, 0.0}, "x", 0.1),
              (std::map<std::string, double>{{"x", 0.3}}));
    EXPECT_PRED2(endsWith, message([&] {
                     make("position", {{"min_median_pos", "-1"}});
                 }),
                 "TNfilter: min_median_pos -1 is not an int >= 0.");
    EXPECT_PRED2(endsWith, message([&] {
                     make("normal_artifact", {{"normal_p_value", "1.5"}});
                 }),
                 "TNfilter: normal_p_value 1.5 is out of range [0, 1].");
    EXPECT_PRED2(endsWith, message([&] {
                     make("multiallelic", {{"max_alt_count", "0"}});
                 }),
                 "TNfilter: max_alt_count 0 is not an int >= 1.");
    EXPECT_PRED2(endsWith, message([] { TNFilter::checkIntOption(0, 10, 11, "n"); }),
                 "TNfilter: n 11 is out of range [0, 10].");
    // With the largest double as upper limit the message names only the lower limit, unlike the
    // check above, where both ends are printed.
    EXPECT_PRED2(endsWith,
                 message([] { TNFilter::checkDoubleOption(0, 1.79769313486231570815e+308, -1, "d"); }),
                 "TNfilter: d -1 is not a double >= 0.");
    EXPECT_NE(message([&] {
                  make("base_qual", {{"min_median_base_qual", "abc"}});
              }).find("Invalid min_median_base_qual value abc."),
              std::string::npos);
}

// A stand-in filter with a fixed category, status kind and list.
class FixedFilter : public BasicTNFilter {
public:
    FixedFilter(const std::string& name, StatusKind kind, int category, Probs p)
        : BasicTNFilter(name, kind, category, "fixed"), p_(std::move(p)) {}
    // Ignores the record and returns the list given at construction, so the combination functions
    // can be tested without a real model.
    Probs predict(const VariantGetter&, const std::vector<unsigned char>&, Locus) const override {
        return p_;
    }
    Probs p_;
};

// A number is read once, as a real and, where its text is one, as an int;
// the filter judges it when it is made, naming the text as given.
TEST_F(TNFilterTest, FilterNumbersAreJudgedWhenTheFilterIsMade) {
    // The texts separate three outcomes. 2.5, 0x10 and 1e3 are real numbers but not written as an
    // int, and 99999999999 does not fit a 32-bit int, so an integer option refuses them. 07 and +7
    // are plain ints and pass. For a real option inf is read as a number and then fails the range
    // check, while nan is refused as a value. The text " 7" keeps its blank in the message, hence
    // the two blanks there.
    const struct {
        const char* filter;
        const char* option;
        const char* text;
        const char* message; // "" when the filter is made
    } cases[] = {
        {"position", "min_median_pos", "2.5", "TNfilter: Invalid min_median_pos value 2.5.\n"},
        {"position", "min_median_pos", "0x10", "TNfilter: Invalid min_median_pos value 0x10.\n"},
        {"position", "min_median_pos", "1e3", "TNfilter: Invalid min_median_pos value 1e3.\n"},
        {"position", "min_median_pos", "99999999999",
         "TNfilter: Invalid min_median_pos value 99999999999.\n"},
        {"position", "min_median_pos", " 7", "TNfilter: Invalid min_median_pos value  7.\n"},
        {"position", "min_median_pos", "07", ""},
        {"position", "min_median_pos", "+7", ""},
        {"normal_artifact", "normal_p_value", "inf", "TNfilter: normal_p_value inf is out of range [0, 1]."},
        {"normal_artifact", "normal_p_value", "0.5e0", ""},
        {"normal_artifact", "normal_p_value", "nan", "TNfilter: Invalid normal_p_value value nan.\n"},
    };
    for (const auto& c : cases) {
        FilterOptions o;
        o.addNumber(c.option, FilterNumber(c.text));
        const std::string why = message([&] { make(c.filter, o); });
        if (*c.message)
            EXPECT_PRED2(endsWith, why, c.message) << c.text;
        else
            EXPECT_EQ(why, "") << c.text;
    }
    // The first value given holds.
    FilterOptions o;
    o.addNumber("min_median_pos", FilterNumber("3"));
    // The second value would be refused if it were judged, as the table above shows, so an empty
    // message proves that it was not used.
    o.addNumber("min_median_pos", FilterNumber("2.5"));
    EXPECT_EQ(message([&] { make("position", o); }), "");
}

TEST_F(TNFilterTest, CombinationVerdictsAndThresholds) {
    FixedFilter art("a", BasicTNFilter::PerAllele, 0, {0.5}), art2("b", BasicTNFilter::PerAllele, 0, {0.3}),
        ns("c", BasicTNFilter::PerAllele, 1, {0.2}), weak("d", BasicTNFilter::PerAllele, 2, {0.0});
    Probs combined;
    std::vector<Probs> cats;
    // Three categories are treated as independent sources of error: 1 - (1 - 0.5) x (1 - 0.2) x (1
    // - 0.0) = 0.6.
    combineProbabilities({{&art, art.p_}, {&ns, ns.p_}, {&weak, weak.p_}}, 1, combined, cats);
    EXPECT_DOUBLE_EQ(combined[0], 0.6);
    // Two filters of the same category do not add up; the larger one stands for both. The result
    // is 0.5 and not 1 - 0.5 x 0.7 = 0.65.
    combineProbabilities({{&art, art.p_}, {&art2, art2.p_}}, 1, combined, cats);
    EXPECT_DOUBLE_EQ(combined[0], 0.5);
    // With no filter at all the number of alleles, passed as 2, still sets the length of the
    // result.
    combineProbabilities({}, 2, combined, cats);
    EXPECT_EQ(combined, (Probs{0, 0}));

    // Holds the ALT alleles, the probabilities of each filter, and the two texts expected:
    // AS_FilterStatus and FILTER.
    struct Case {
        std::vector<std::string> alts;
        std::vector<std::pair<FixedFilter*, Probs>> lists;
        std::string status, filter;
    };
    FixedFilter position("position", BasicTNFilter::PerAllele, 0, {}),
        baseQual("base_qual", BasicTNFilter::PerAllele, 0, {});
    FixedFilter fragment("fragment", BasicTNFilter::FirstAllele, 0, {});
    // The rows use the threshold 0.05. A record fails with a filter's name if that filter rejects
    // all its real alleles, fails as FAIL if its alleles are rejected by different filters, and
    // passes if one allele is left. The fragment filter is a site filter: it does not appear in
    // the allele status, and its 0.08 does not fail the record although it is above 0.05, while
    // 0.5 does. The symbolic allele always reads SITE and its 0.9 has no influence.
    const std::vector<Case> cases = {
        {{"C"}, {{&position, {0.2}}, {&baseQual, {0.01}}}, "position", "position"},
        {{"C"}, {{&position, {0.2}}, {&baseQual, {0.3}}}, "base_qual,position", "base_qual;position"},
        {{"C", "G"}, {{&position, {0.01, 0.2}}}, "SITE|position", "PASS"},
        {{"C", "G"}, {{&position, {0.01, 0.2}}, {&baseQual, {0.2, 0.01}}}, "base_qual|position", "FAIL"},
        {{"C"}, {{&fragment, {0.08}}}, "SITE", "PASS"},
        {{"C"}, {{&fragment, {0.5}}}, "SITE", "fragment"},
        {{"C", "<NON_REF>"}, {{&position, {0.2, 0.9}}}, "position|SITE", "position"},
        {{"C"}, {}, "SITE", "PASS"},
    };
    for (const Case& c : cases) {
        Record r("A", c.alts);
        TNFilter::ProbMap m;
        for (const auto& l : c.lists) m[l.first] = l.second;
        applyFilters(r.vc, m, 0.05);
        // The status of the whole record is one value of the list, even where it contains commas
        // between filter names.
        EXPECT_EQ(r.vc.getInfo("AS_FilterStatus"), (ValueList{c.status})) << c.status;
        std::string f;
        // The filters are a std::set, so the joined text is in name order whatever the order in
        // which they were applied.
        for (const std::string& x : r.vc.filters) f += (f.empty() ? "" : ";") + x;
        EXPECT_EQ(f, c.filter) << c.status;
    }
    Record noAlt("A", {});
    applyFilters(noAlt.vc, {}, 0.05);
    EXPECT_TRUE(noAlt.vc.getInfo("AS_FilterStatus").empty());
    // Without ALT alleles nothing can pass, so the record fails, and no status is written because
    // it would have no entries.
    EXPECT_EQ(noAlt.vc.filters, (std::set<std::string>{"FAIL"}));

    // With beta 1, passing the two zeros finds both expected variants without an error, a score of
    // 1. Passing the third call as well adds one expected false positive and lowers the score to 4
    // / 5, so the threshold stays at 0. If all calls can pass without loss the threshold is 1, and
    // an empty list gives 0.
    EXPECT_DOUBLE_EQ(fScoreThreshold({0, 0, 1}, 1), 0);
    EXPECT_DOUBLE_EQ(fScoreThreshold({0, 0}, 1), 1);
    EXPECT_DOUBLE_EQ(fScoreThreshold({}, 1), 0);
    const Contig contigs[] = {{"chr1", 0, 100}};
    ThresholdChooser precision(ThresholdChooser::Precision, 1, 0.05, 0.1);
    // Sorted, the values are 0.01, 0.02 and 0.5. The mean error of the first two is 0.015 and
    // within the allowed rate of 0.05; with the third it is about 0.177. The threshold therefore
    // becomes the second value, 0.02. The values are added unsorted on purpose of the check, at
    // one position.
    for (double p : {0.5, 0.01, 0.02}) precision.add("chr1", 7, p);
    precision.choose({contigs[0]});
    EXPECT_DOUBLE_EQ(precision.threshold, 0.02);
    ThresholdChooser empty(ThresholdChooser::FScore, 1, 0.05, 0.3);
    empty.choose({contigs[0]});
    // With nothing added there is nothing to choose from, and the initial threshold given as the
    // last argument stays.
    EXPECT_DOUBLE_EQ(empty.threshold, 0.3);

    // Nothing passes: fdr and the FDR column are 0.
    FilterStats stats;
    // A probability of 0.9 is above the threshold 0.5, so the call is filtered. It still had a
    // chance of 0.1 of being real, which is counted as an expected false negative: FN 0.10, and
    // since that is all the expected truth, FNR 0.10 / 0.10 = 1.00.
    stats.accumulate({{&position, {0.9}}}, {0.9}, 0.5);
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    stats.write(f);
    // The buffer and its length can be relied on only after the stream is closed or flushed, so
    // the close comes before the comparison. The buffer belongs to the caller and is freed below.
    fclose(f);
    EXPECT_EQ(std::string(buf, len),
              "#<METADATA>fdr=0.000\n#<METADATA>sensitivity=0.000\nfilter\tFP\tFDR\tFN\tFNR\n"
              "position\t0.00\t0.00\t0.10\t1.00\n");
    free(buf);
}

TEST_F(TNFilterTest, ThresholdFilterRules) {
    struct Case {
        std::string filter;
        FilterOptions options;
        // The length of an ALT matters to map_qual. ACCCCC inserts 5 bases and is judged by the
        // REF value 10, although its own value is 60, so it fails. AAAAA inserts 4 and fails by
        // its own 20, and C passes by its own 40. ACCCC alone, again 4 inserted bases, passes with
        // 60.
        std::vector<std::string> alts;
        // The values are given as a VCF reader splits them, at the commas. A strand table
        // 20,15|7,0 therefore arrives as the three pieces "20", "15|7" and "0", and a filter has
        // to join them before reading the groups.
        std::vector<std::pair<std::string, ValueList>> info;
        std::vector<std::pair<std::string, ValueList>> tumor, normal;
        // An empty list expects no opinion, for instance when the key has too few values or the
        // option that turns the filter on was not given. {0} expects a judgement that the allele
        // is fine.
        Probs want;
    };
    // Many rows sit at a limit. MBQ 19 fails and 20 passes. MFRL 10100 differs from the REF value
    // 100 by exactly 10000 and passes, 10101 fails, and the verdict of the first ALT is given to
    // both. For multiallelic, TLOD 2.171472409516259 times ln 10 is 5, which does not yet count as
    // a second allele, while 2.5 does.
    const std::vector<Case> cases = {
        {"base_qual", {}, {"C"}, {{"MBQ", {"30", "19"}}}, {}, {}, {1}},
        {"base_qual", {}, {"C"}, {{"MBQ", {"30", "20"}}}, {}, {}, {0}},
        {"base_qual", {}, {"C"}, {{"MBQ", {"30"}}}, {}, {}, {}},
        {"base_qual", {}, {"C"}, {{"MBQ", {".", "."}}}, {}, {}, {}},
        {"position", {}, {"C", "G"}, {{"MPOS", {"-1", "0"}}}, {}, {}, {0, 1}},
        {"duplicate", {}, {"C"}, {{"AS_UNIQ_ALT_READ_COUNT", {"0"}}}, {}, {}, {0}},
        {"low_allele_frac", {}, {"C"}, {}, {{"AF", {"0.001"}}}, {}, {0}},
        {"low_allele_frac", {{"min_tumor_af", "0.1"}}, {"C"}, {}, {{"AF", {"0.05"}}}, {}, {1}},
        {"multiallelic", {}, {"C", "G"}, {{"TLOD", {"3.0", "2.5"}}}, {}, {}, {1, 1}},
        {"multiallelic", {}, {"C", "G"}, {{"TLOD", {"3.0", "2.171472409516259"}}}, {}, {}, {0, 0}},
        {"clustered_events", {}, {"C", "G"}, {{"ECNT", {"3"}}}, {}, {}, {1, 1}},
        {"clustered_events", {}, {"C"}, {{"ECNT", {"2"}}}, {}, {}, {0}},
        {"panel_of_normals", {}, {"C", "G"}, {{"PON", {}}}, {}, {}, {1, 1}},
        {"fragment", {}, {"C", "G"}, {{"MFRL", {"100", "10100", "0"}}}, {}, {}, {0, 0}},
        {"fragment", {}, {"C", "G"}, {{"MFRL", {"100", "10101", "0"}}}, {}, {}, {1, 1}},
        {"map_qual", {}, {"ACCCCC", "AAAAA", "C"}, {{"MMQ", {"10", "60", "20", "40"}}}, {}, {}, {1, 1, 0}},
        {"map_qual", {}, {"ACCCC"}, {{"MMQ", {"10", "60"}}}, {}, {}, {0}},
        {"map_qual", {}, {"<NON_REF>"}, {{"MMQ", {"10", "10"}}}, {}, {}, {0}},
        {"n_ratio", {}, {"C"}, {{"NCount", {"5"}}}, {{"AD", {"20", "10"}}}, {}, {}},
        {"n_ratio", {{"max_n_ratio", "0.5"}}, {"C"}, {{"NCount", {"0"}}}, {{"AD", {"20", "10"}}}, {}, {}},
        {"strict_strand", {}, {"C"}, {{"AS_SB_TABLE", {"20", "15|7", "0"}}}, {}, {}, {}},
        {"strict_strand",
         {{"min_alt_reads_per_strand", "5"}},
         {"C", "G"},
         {{"AS_SB_TABLE", {"20", "15|3", "4|7", "0"}}},
         {},
         {},
         {0, 1}},
        {"orientation", {}, {"C"}, {{"TLOD", {"10"}}}, {{"F1R2", {"5", "5"}}, {"F2R1", {"5", "0"}}}, {}, {}},
    };
    for (const Case& c : cases) {
        auto f = make(c.filter, c.options);
        Record r("A", c.alts);
        for (const auto& kv : c.info) r.info(kv.first, kv.second);
        for (const auto& kv : c.tumor) r.format("T", kv.first, kv.second);
        for (const auto& kv : c.normal) r.format("N", kv.first, kv.second);
        EXPECT_EQ(predict(*f, r), c.want) << c.filter << " " << (c.info.empty() ? "" : c.info[0].first);
    }
    // n_ratio: 5 N bases over 10 ALT reads is exactly the ratio 0.5.
    FilterContext tumorOnly{"T", "", &model, nullptr};
    std::unique_ptr<TNFilter> n(
        tnFilterRegistry().at("n_ratio")->create({{"max_n_ratio", "0.5"}}, tumorOnly, "n_ratio"));
    Record r("A", {"C"});
    r.info("NCount", {"5"}).format("T", "AD", {"20", "10"});
    EXPECT_EQ(predict(*n, r), (Probs{1}));
    // Lists that do not match the ALT alleles are refused, naming the key.
    Record bad("A", {"C"});
    bad.info("MPOS", {"3", "4"});
    // The record's position is 99 counted from 0, and this message prints it as it is. The message
    // about an unreadable value below prints the same position counted from 1, as chr1:100.
    EXPECT_EQ(message([&] { predict(*make("position"), bad); }),
              "Invalid VCF format with inconsistent number of fields at chr1:99 (MPOS)");
    Record word("A", {"C"});
    word.info("MBQ", {"30", "2x"});
    EXPECT_EQ(message([&] { predict(*make("base_qual"), word); }),
              "TNfilter: invalid MBQ value 2x at chr1:100");
    Record shortMfrl("A", {"C"});
    // MFRL has a value for REF as well, so a record with one ALT needs two; a single one is
    // refused.
    shortMfrl.info("MFRL", {"300"});
    EXPECT_NE(message([&] { predict(*make("fragment"), shortMfrl); }).find("(MFRL)"), std::string::npos);
}

TEST_F(TNFilterTest, NormalArtifactAgainstTheBinomialTail) {
    auto f = make("normal_artifact");
    // Returned through a pointer because a Record holds a getter with the address of its own
    // VariantContext, and alleles that point into its own texts. Moving or copying the object
    // would leave them pointing at the old one.
    auto rec = [](const char* nalod, std::vector<std::string> tumor, std::vector<std::string> normal) {
        auto r = std::make_unique<Record>("A", std::vector<std::string>{"C"});
        r->info("TLOD", {"10"}).info("NALOD", {nalod}).info("MBQ", {"30", "30"});
        r->format("T", "AD", tumor).format("N", "AD", normal);
        return r;
    };
    // The values show the steps in turn. NALOD 1 gives 9/19, which is odds of 0.9, and NALOD -1
    // gives 90/91, odds of 90, so the odds are 9 x 10^-NALOD. A normal with depth 29 or 30 and no
    // ALT read gives 0, and so does 1 ALT read in 25 beside a tumor fraction of 0.5. With 2 in 40
    // beside a tumor fraction of 0.2 the binomial test rejects the allele outright, while 1 in 30
    // is not rare enough for that and keeps 9/19.
    EXPECT_DOUBLE_EQ(predict(*f, *rec("1", {"10", "10"}, {"30", "0"}))[0], 0.0);
    EXPECT_DOUBLE_EQ(predict(*f, *rec("1", {"16", "4"}, {"29", "0"}))[0], 0.0);
    EXPECT_DOUBLE_EQ(predict(*f, *rec("1", {"16", "4"}, {"0", "0"}))[0], 0.4736842105263158);
    EXPECT_DOUBLE_EQ(predict(*f, *rec("-1", {"16", "4"}, {"0", "0"}))[0], 0.989010989010989);
    EXPECT_DOUBLE_EQ(predict(*f, *rec("1", {"10", "10"}, {"24", "1"}))[0], 0.0);
    EXPECT_DOUBLE_EQ(predict(*f, *rec("1", {"16", "4"}, {"38", "2"}))[0], 1.0);
    EXPECT_DOUBLE_EQ(predict(*f, *rec("1", {"16", "4"}, {"29", "1"}))[0], 0.4736842105263158);
    // No NALOD: no opinion. No normal sample: none either.
    Record noNalod("A", {"C"});
    noNalod.info("TLOD", {"10"}).format("T", "AD", {"16", "4"}).format("N", "AD", {"29", "1"});
    EXPECT_TRUE(predict(*f, noNalod).empty());
    // Placed after the fixed numbers, so that those are tested on a machine without scipy too.
    if (!haveScipy()) GTEST_SKIP() << "needs scipy";
    // The p-value is the binomial tail: an option just above it fails the
    // record, one just below it does not.
    const auto p = scipy("from scipy.stats import binom\n"
                         "print(repr(binom.sf(1, 40, 0.001)))\nprint(repr(binom.sf(0, 30, 0.001)))\n"
                         "print(repr(binom.sf(2, 50, 10**-2.5)))");
    ASSERT_EQ(p.size(), 3u);
    // binom.sf(k) is the chance of more than k, so sf(1, 40, 0.001) is the chance of 2 or more ALT
    // reads among the 38 + 2 reads of the normal. The error rate 0.001 comes from the base quality
    // 30.
    EXPECT_NEAR(p[0], 0.0007605115570485932, 1e-15);
    EXPECT_NEAR(p[1], 0.029569032736914247, 1e-15);
    const std::vector<std::tuple<double, std::string, std::string>> tails = {
        {p[0], "38", "2"}, {p[1], "29", "1"}, {p[2], "47", "3"}};
    for (const auto& t : tails) {
        for (double side : {1 + 1e-9, 1 - 1e-9}) {
            char opt[64];
            // 17 significant digits bring a double back exactly. Fewer could round away the factor
            // of 1e-9 that places the option just above or just below the tail.
            snprintf(opt, sizeof opt, "%.17g", std::get<0>(t) * side);
            auto g = make("normal_artifact", {{"normal_p_value", opt}});
            auto r = rec("1", {"16", "4"}, {std::get<1>(t), std::get<2>(t)});
            // The third tail was computed with the error rate 10^-2.5, so its record needs the
            // quality 25 for REF; the ALT value stays at 30. The call replaces the MBQ values set
            // by the helper.
            if (std::get<1>(t) == "47") r->info("MBQ", {"25", "30"});
            EXPECT_EQ(predict(*g, *r)[0] == 1.0, side > 1) << opt;
        }
    }
}

TEST_F(TNFilterTest, SlippageAgainstTheIncompleteBeta) {
    auto f = make("slippage");
    // The ALT inserts two bases, one unit of the repeat CA used in most cases. The same length
    // appears in the expected value as the argument of the variant prior.
    auto rec = [](std::vector<std::string> rpa, const char* ru, std::vector<std::string> ad) {
        auto r = std::make_unique<Record>("A", std::vector<std::string>{"AAC"});
        r->info("RPA", rpa).info("RU", {ru}).format("T", "AD", ad);
        return r;
    };
    // Six copies of a one-base unit make 6 bases, fewer than the 8 needed, so slippage is ruled
    // out with 0. The next three give 0 as well: a change of two units instead of one, a missing
    // ALT repeat count, and a missing ALT depth.
    EXPECT_EQ(predict(*f, *rec({"6", "7"}, "A", {"30", "5"})), (Probs{0}));
    EXPECT_EQ(predict(*f, *rec({"10", "12"}, "CA", {"30", "5"})), (Probs{0}));
    EXPECT_EQ(predict(*f, *rec({"10"}, "CA", {"30", "5"})), (Probs{0}));
    EXPECT_EQ(predict(*f, *rec({"10", "11"}, "CA", {"30"})), (Probs{0}));
    Record noRu("A", {"C"});
    noRu.info("RPA", {"5", "6"});
    // Without the repeat unit the filter has no opinion, whereas the incomplete lists above were
    // judged as 0.
    EXPECT_TRUE(predict(*f, noRu).empty());
    // RU "A","T" reads as "A,T", three characters: 3 x 3 >= 8.
    const Probs at = predict(*f, *rec({"3", "4"}, "A,T", {"30", "5"}));
    ASSERT_EQ(at.size(), 1u);
    EXPECT_GT(at[0], 0.0);
    auto zero = make("slippage", {{"slippage_rate", "0"}});
    EXPECT_EQ(predict(*zero, *rec({"5", "6"}, "CA", {"30", "5"})), (Probs{0}));
    // STRQ of first values 1, 0.5, 0.02 and 1e-10; none without RPA.
    for (const auto& q :
         std::vector<std::pair<double, const char*>>{{1, "1"}, {0.5, "3"}, {0.02, "17"}, {1e-10, "93"}}) {
        // STRQ is the rounded -10 x log10 of the probability, kept between 1 and 93: 0.5 gives
        // 3.01 and is written 3, 0.02 gives 16.99 and is written 17. For 1 the formula gives 0,
        // which is raised to 1, and for 1e-10 it gives 100, which is lowered to 93.
        Record out("A", {"C"});
        out.info("RPA", {"5", "6"});
        f->annotate(out.vc, {q.first}, 0.1);
        EXPECT_EQ(out.vc.getInfo("STRQ"), (ValueList{q.second}));
    }
    Record noRpa("A", {"C"});
    f->annotate(noRpa.vc, {0.5}, 0.1);
    EXPECT_TRUE(noRpa.vc.getInfo("STRQ").empty());
    if (!haveScipy()) GTEST_SKIP() << "needs scipy";
    // RU "CA", RPA 5,6: F = I_0.1(AD[1] + 1, AD[0] + 1).
    const auto F = scipy("from scipy.special import betainc\n"
                         "for a, b in ((6, 31), (3, 41), (21, 21)): print(repr(betainc(a, b, 0.1)))");
    // Three values are needed because the loop reads F with the same index as the depths. The
    // first pair is (6, 31) for 5 ALT and 30 REF reads, so the order in the snippet has to follow
    // the list below.
    ASSERT_EQ(F.size(), 3u);
    const std::vector<std::vector<std::string>> ads = {{"30", "5"}, {"40", "2"}, {"20", "20"}};
    for (size_t i = 0; i < ads.size(); ++i) {
        const int ref = std::stoi(ads[i][0]), alt = std::stoi(ads[i][1]);
        SomaticClustering m(1e6);
        const double L = m.log_likelihood(alt, ref + alt);
        // The expected posterior sets the model's likelihood L of a real variant against F, the
        // likelihood of slippage, so their logs are subtracted. The prior is that of an indel of 2
        // bases.
        const double want =
            SomaticClustering::posterior_error_prob(L - std::log(F[i]), m.log_variant_prior(2));
        // The tolerance has a relative part for ordinary values and a small absolute one, without
        // which a value close to 0 would have to match almost exactly.
        EXPECT_NEAR(predict(*f, *rec({"5", "6"}, "CA", ads[i]))[0], want, 1e-12 + want * 1e-9) << i;
    }
}

TEST_F(TNFilterTest, ParseAsSbTable) {
    // Brackets and blanks are accepted, and an empty group between two bars is dropped. A trailing
    // bar does no harm, but a trailing comma leaves the last group incomplete and that group is
    // lost, so only 20,15 remains. An empty text is a valid table without groups.
    const std::vector<std::pair<std::string, std::vector<std::vector<int32_t>>>> cases = {
        {"20,15|3,4", {{20, 15}, {3, 4}}},       {"[20,15|3,4]", {{20, 15}, {3, 4}}},
        {"20,15|3,4|", {{20, 15}, {3, 4}}},      {"20,15|3,4,", {{20, 15}}},
        {"20,15||3,4", {{20, 15}, {3, 4}}},      {"", {}},
        {"[20, 15]|[3, 4]", {{20, 15}, {3, 4}}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<int32_t>> g;
        EXPECT_TRUE(parseAsSbTable(c.first, g)) << c.first;
        EXPECT_EQ(g, c.second) << c.first;
    }
    std::vector<std::vector<int32_t>> g;
    // A word that is not a number makes the whole table invalid, unlike the incomplete group
    // above, which is skipped.
    EXPECT_FALSE(parseAsSbTable("20,x|3,4", g));
}

TEST_F(TNFilterTest, StrandBiasAgainstTheBetaBinomial) {
    auto f = make("strand_bias");
    // The cast gives access to the evidence, the stored records and the learned parameters, which
    // the base class does not offer. On a reference it throws if the registry returned another
    // type.
    auto& sb = dynamic_cast<StrandBiasTNFilter&>(*f);
    struct Case {
        std::string ref;
        std::vector<std::string> alts;
        std::string table;
    };
    // Seven records with nine alleles in total. The index of an allele across all records, counted
    // from 0, is what the checks and the list eb below use, so inserting a case shifts them.
    const std::vector<Case> cases = {
        {"A", {"C"}, "20,15|3,4"},
        {"A", {"C"}, "35,35|30,0"},
        {"A", {"C", "G"}, "20,15|9,0|0,0"},
        {"A", {"AC"}, "20,20|6,1"},
        {"A", {"ACCC"}, "20,20|6,1"},
        {"A", {"ACCCCC"}, "20,20|6,1"},
        {"A", {"<NON_REF>", "T"}, "20,20|5,5|6,0"},
    };
    std::vector<StrandEvidence> ev;
    for (const Case& c : cases) {
        Record r(c.ref, c.alts);
        // Cut at the first comma only: "20,15|3,4" becomes "20" and "15|3,4". The filter has to
        // give the same result as for a list split at all commas.
        r.info("AS_SB_TABLE", {c.table.substr(0, c.table.find(',')), c.table.substr(c.table.find(',') + 1)});
        // The evidence is taken with the starting parameters. Calling learn in the same loop does
        // not disturb this, because it only stores the evidence and the parameters change in
        // finishLearning.
        const auto e = sb.strandEvidence(r.getter);
        ev.insert(ev.end(), e.begin(), e.end());
        sb.learn(r.getter, {}, {}, {});
    }
    ASSERT_EQ(ev.size(), 9u);
    // The allele without reads and the 5-base insertion are not judged; the
    // symbolic allele counts nowhere.
    EXPECT_EQ(ev[3].p_fwd + ev[3].p_rev, 0.0);
    EXPECT_EQ(ev[6].p_fwd + ev[6].p_rev, 0.0);
    EXPECT_EQ(ev[7].p_fwd + ev[7].p_rev, 0.0);
    // 20 forward REF reads and 6 of the allele T give 26. With the 5 reads of the symbolic allele
    // it would be 31.
    EXPECT_EQ(ev[8].total_fwd, 26);
    if (!haveScipy()) GTEST_SKIP() << "needs scipy";
    // The function e computes the same posteriors independently: an artifact on the forward
    // strand, one on the reverse strand, each with half the prior, and no artifact. The largest
    // log value is subtracted before exp, so that very small likelihoods do not all become 0 and
    // leave a division by zero.
    std::string code = "from scipy.stats import betabinom, binom\nfrom math import log, exp, comb\n"
                       "def e(tf, tr, af, ar, eb, prior=0.001, a=1.0, b=20.0):\n"
                       "    A = lambda n, k: betabinom.logpmf(k, n, a, b)\n"
                       "    E = lambda n, k: betabinom.logpmf(k, n, 1, eb)\n"
                       "    f = A(tf, af) + E(tr, ar) + log(prior / 2)\n"
                       "    r = A(tr, ar) + E(tf, af) + log(prior / 2)\n"
                       "    n = log(comb(tf, af)) + log(comb(tr, ar)) - log(comb(tf + tr, af + ar)) + "
                       "betabinom.logpmf(af + ar, tf + tr, 1, 1) + log(1 - prior)\n"
                       "    m = max(f, r, n); s = exp(f - m) + exp(r - m) + exp(n - m)\n"
                       "    print(repr(exp(f - m) / s), repr(exp(r - m) / s))\n";
    // The second shape parameter of the error model for each allele: 1000 for a substitution, 5000
    // for one inserted base and 50000 for three. A 0 marks an allele that is not judged and is
    // left out of the snippet.
    const int eb[] = {1000, 1000, 1000, 0, 5000, 50000, 0, 0, 1000};
    for (size_t i = 0; i < ev.size(); ++i)
        if (eb[i])
            code += "e(" + std::to_string(ev[i].total_fwd) + ", " + std::to_string(ev[i].total_rev) + ", " +
                    std::to_string(ev[i].alt_fwd) + ", " + std::to_string(ev[i].alt_rev) + ", " +
                    std::to_string(eb[i]) + ")\n";
    const auto want = scipy(code);
    size_t j = 0;
    for (size_t i = 0; i < ev.size(); ++i) {
        if (!eb[i]) continue;
        ASSERT_LT(j + 1, want.size());
        EXPECT_NEAR(ev[i].p_fwd, want[j], 1e-9 + want[j] * 1e-6) << i;
        EXPECT_NEAR(ev[i].p_rev, want[j + 1], 1e-9 + want[j + 1] * 1e-6) << i;
        // Each judged allele printed two numbers. Skipped alleles printed none, so j moves on
        // separately from i.
        j += 2;
    }
    // The M-step: prior and mean in closed form, the shape by Brent's
    // search within its tolerance of scipy's bounded search.
    double N = 0, W = 0, D = 0, K = 0;
    std::string sel;
    // Repeats the sums of the learning step from the stored evidence. Each record adds its share
    // without an artifact to N, but only those with an artifact weight above 0.1 enter the other
    // sums and the list for scipy.
    for (const StrandEvidence& e : sb.records) {
        const double w = e.p_fwd + e.p_rev;
        N += 1 - w;
        if (w > 0.1) {
            W += w;
            // Reads of a strand are weighted by the probability that the artifact is on that
            // strand, so the mean is the expected share of ALT reads there.
            D += e.total_fwd * e.p_fwd + e.total_rev * e.p_rev;
            K += e.alt_fwd * e.p_fwd + e.alt_rev * e.p_rev;
            char buf[256];
            snprintf(buf, sizeof buf, "(%d,%d,%d,%d,%.17g,%.17g),", e.total_fwd, e.total_rev, e.alt_fwd,
                     e.alt_rev, e.p_fwd, e.p_rev);
            sel += buf;
        }
    }
    // If no record had enough artifact weight the fit would have no data and the comparison would
    // mean nothing.
    ASSERT_FALSE(sel.empty());
    // The 1 and the 21 act as one ALT read among 21 reads added to the data. They match the
    // starting shape of 1 and 20, whose mean is 1/21.
    const double mean = (K + 1) / (D + 21);
    char m[64];
    snprintf(m, sizeof m, "%.17g", mean);
    // The second parameter follows from the first through the fixed mean, b = (1 / mean - 1) x a,
    // so the search has a single variable. The terms are weighted by the two strand probabilities.
    const auto fit =
        scipy("from scipy.stats import betabinom\nfrom scipy.optimize import minimize_scalar\n"
              "sel = [" +
              sel + "]\nmean = " + m +
              "\n"
              "def nll(a):\n    b = (1 / mean - 1) * a\n"
              "    return -sum(pf * betabinom.logpmf(af, tf, a, b) + pr * betabinom.logpmf(ar, tr, a, b) "
              "for tf, tr, af, ar, pf, pr in sel)\n"
              "print(repr(minimize_scalar(nll, bounds=(0.01, 100), method=\"bounded\", "
              "options={\"xatol\": 1e-9}).x))");
    ASSERT_EQ(fit.size(), 1u);
    sb.finishLearning();
    // The stored evidence is released at the end of learning, so it has to be read before this
    // call, as the sums above do.
    EXPECT_TRUE(sb.records.empty());
    EXPECT_NEAR(sb.artifact_prior, (W + 1) / (1 + N + W + 1000), 1e-12);
    // The search stops within a tolerance and not at the exact minimum. For a fitted value of 1
    // the allowed difference is 2 x (0.01 + 0.01) = 0.04.
    EXPECT_NEAR(sb.artifact_alpha, fit[0], 2 * (0.01 * fit[0] + 0.01));
    // Calculated from the learned alpha and not from scipy's, since the small difference allowed
    // above would otherwise carry over into this much stricter check.
    EXPECT_NEAR(sb.artifact_beta, (1 / mean - 1) * sb.artifact_alpha, 1e-9);
    // No records: the prior is 1/1001.
    auto g = make("strand_bias");
    g->finishLearning();
    EXPECT_NEAR(dynamic_cast<StrandBiasTNFilter&>(*g).artifact_prior, 1.0 / 1001, 1e-15);
}

TEST_F(TNFilterTest, ModelFilterValues) {
    // weak_evidence: each allele its own error posterior.
    Record r("A", {"C", "G"});
    r.info("TLOD", {"12.5", "0.8"}).format("T", "AD", {"40", "15", "2"});
    const Probs weak = predict(*make("weak_evidence"), r);
    ASSERT_EQ(weak.size(), 2u);
    SomaticClustering::Datum d;
    // TLOD is a base-10 logarithm in the record and a natural one in the model, hence the factor
    // ln 10.
    d.tlod = 12.5 * std::log(10.0);
    d.alt_count = 15;
    // The depth is the sum over REF and both ALT alleles, 40 + 15 + 2 = 57, and it is the same for
    // both alleles.
    d.depth = 57;
    EXPECT_DOUBLE_EQ(weak[0], model.error_prob(d));
    d.tlod = 0.8 * std::log(10.0);
    d.alt_count = 2;
    EXPECT_DOUBLE_EQ(weak[1], model.error_prob(d));
    Record noAd("A", {"C"});
    noAd.info("TLOD", {"3"});
    // Without allele depths the model has no counts to work with, and the filter gives no opinion.
    EXPECT_TRUE(predict(*make("weak_evidence"), noAd).empty());
    // germline: a common allele is germline outright; a rare one is not judged.
    auto germ = make("germline");
    Record common("A", {"C"});
    // POPAF is the negative log10 of the population frequency: 1e-11 means a frequency of almost
    // 1, and 11 a frequency of 1e-11. The two records are otherwise equal, so only the frequency
    // makes the difference.
    common.info("TLOD", {"10"})
        .info("POPAF", {"1e-11"})
        .format("T", "AD", {"10", "10"})
        .format("T", "AF", {"0.5"});
    EXPECT_EQ(predict(*germ, common), (Probs{1}));
    Record rare("A", {"C"});
    rare.info("TLOD", {"10"})
        .info("POPAF", {"11"})
        .format("T", "AD", {"10", "10"})
        .format("T", "AF", {"0.5"});
    EXPECT_TRUE(predict(*germ, rare).empty());
    germ->annotate(rare.vc, {}, 0.1);
    // Without a probability GERMQ takes its highest value, 93, as for an allele that is surely not
    // germline. A probability of 1 gives the lowest, 1.
    EXPECT_EQ(rare.vc.getInfo("GERMQ"), (ValueList{"93"}));
    germ->annotate(common.vc, {1.0}, 0.1);
    EXPECT_EQ(common.vc.getInfo("GERMQ"), (ValueList{"1"}));
    // contamination: no table, no opinion.
    EXPECT_TRUE(predict(*make("contamination"), common).empty());
    // orientation without priors: no opinion and no ROQ.
    auto orient = make("orientation");
    orient->annotate(common.vc, {}, 0.1);
    EXPECT_TRUE(common.vc.getInfo("ROQ").empty());
}

// Both table readers on their damage tables: every damaged copy is refused
// naming the file and the line; legal variants read as their content.
TEST_F(TNFilterTest, TableReaders) {
    const std::string dir = testutil::tempPath("tables");
    testutil::run("mkdir -p " + dir);
    const std::string c = dir + "/c.tsv", s = dir + "/s.tsv";
    // The sample T appears twice with different values, so that the result shows which row was
    // taken.
    const std::string contamination =
        "sample\tcontamination\terror\nT\t0.02\t0.001\nT\t0.5\t0.1\nU\t0.1\t0\n";
    const std::string segments = "#<METADATA>SAMPLE=T\ncontig\tstart\tend\tminor_allele_fraction\n"
                                 "chr1\t11\t20\t0.3\nmycontig\t1\t5\t0.4\n";
    // The first row of a sample counts.
    testutil::writeFile(c, contamination);
    EXPECT_EQ(readContaminationTable(c), (std::map<std::string, double>{{"T", 0.02}, {"U", 0.1}}));
    testutil::writeFile(s, segments);
    const auto segs = readTumorSegments(s, "T");
    ASSERT_EQ(segs.size(), 2u);
    // The file counts from 1 and includes both ends; in memory the start counts from 0 and the end
    // is exclusive. So 11 becomes 10 and 20 stays.
    EXPECT_EQ(segs[0].start, 10);
    EXPECT_EQ(segs[0].end, 20);
    // The name contains the first word of the column line, and the row must still be read as a
    // segment and not be skipped as a header.
    EXPECT_EQ(segs[1].contig, "mycontig");
    // A header alone: no segment (nothing survived the depth filter).
    testutil::writeFile(s, segments.substr(0, segments.find("chr1")));
    EXPECT_TRUE(readTumorSegments(s, "T").empty());

    struct Case {
        std::string name, text, message; // the message's first line, or its whole text
    };
    // The \v in the last case stands where a newline was. The two characters differ in a single
    // bit, so one changed bit joins the column line with the row after it, and the row must not
    // vanish unnoticed.
    std::vector<Case> cTable = {
        {"empty", "", "ContaminationTNFilter: Empty input contamination file " + c},
        {"header alone", "sample\tcontamination\terror\n",
         c + " line 1: a header and no row\nContaminationTNFilter: Empty input contamination file " + c},
        {"no error column", "sample\tcontamination\terror\nS\t0.3\n",
         c + " line 2: 2 fields where a row has 3 (sample, contamination, error)"},
        {"not a number", "sample\tcontamination\terror\nT\tlots\t0\n",
         c +
             " line 2: the contamination lots is not a fraction in [0, 1]\nContaminationTNFilter: invalid "
             "contamination fraction lots in contamination file " +
             c},
        {"above one", "sample\tcontamination\terror\nT\t1.5\t0\n",
         c + " line 2: the contamination 1.5 is not a fraction in [0, 1]"},
        {"nan", "sample\tcontamination\terror\nT\tnan\t0\n",
         c + " line 2: the contamination nan is not a fraction in [0, 1]"},
        {"trailing text", "sample\tcontamination\terror\nT\t0.3 \t0\n",
         c + " line 2: the contamination 0.3  is not a fraction in [0, 1]"},
        {"negative error", "sample\tcontamination\terror\nT\t0.3\t-1\n",
         c + " line 2: the error -1 is not a number of 0 or more"},
        {"no sample", "sample\tcontamination\terror\n\t0.3\t0\n",
         c + " line 2: a row without its sample name"},
        {"another kind of file", segments,
         c + " line 1: the column line is not sample, contamination, error"},
        {"a text file", "# Notes\n\nSome text\n", c + " line 1: the column line is not"},
        {"column line joined with a row", "sample\tcontamination\terror\vT\t0.3\t0\nU\t0.1\t0\n",
         c + " line 1: the column line is not"},
    };
    std::vector<Case> sTable = {
        {"empty", "", "GermlineTNFilter: Empty segmentation table file " + s},
        {"another sample", segments, ""},
        {"no comment line", "chr1\t1\t5\t0.4\n",
         s +
             ": the #<METADATA>SAMPLE=<name> line is missing (1 line, not a # line)\n"
             "GermlineTNFilter: Empty segmentation table file " +
             s},
        {"no sample line", "contig\tstart\tend\tminor_allele_fraction\nchr1\t1\t5\t0.4\n",
         s +
             ": the #<METADATA>SAMPLE=<name> line is missing (2 lines, none of them a # line)\n"
             "GermlineTNFilter: Empty segmentation table file " +
             s},
        {"three fields", "#x\nchr1\t1\t5\n",
         s +
             " line 2: 3 fields where a segment has 4 (contig, start, end, minor_allele_fraction)\n"
             "GermlineTNFilter: Incomplete line in segmentation table file " +
             s},
        {"five fields", "#x\nchr1\t1\t5\t0.4\t1\n", s + " line 2: 5 fields where a segment has 4"},
        {"start 0", "#x\nchr1\t0\t5\t0.4\n", s + " line 2: invalid segment bounds 0-5"},
        {"end before start", "#x\nchr1\t9\t5\t0.4\n", s + " line 2: invalid segment bounds 9-5"},
        {"not whole", "#x\nchr1\t1e3\t5000\t0.4\n", s + " line 2: invalid segment bounds 1e3-5000"},
        {"fraction", "#x\nchr1\t1\t5\t1.2\n", s + " line 2: the minor allele fraction 1.2 is not a fraction"},
        {"another kind of file", contamination, s + " line 1: 3 fields where a segment has 4"},
        {"column line joined with a row",
         "#<METADATA>SAMPLE=T\ncontig\tstart\tend\tminor_allele_fraction\vchr1\t1\t5\t0.4\n",
         s + " line 2: the column line is not contig, start, end, minor_allele_fraction"},
        // A metadata line the sample check cannot read would turn it off.
        {"metadata key flipped", "#<METADATA>SAMPLF=X\n" + segments.substr(segments.find("contig")),
         s + " line 1: a metadata line that is not #<METADATA>SAMPLE=<name>\n"},
        {"metadata without its key", "#<METADATA>\n" + segments.substr(segments.find("contig")),
         s + " line 1: a metadata line that is not #<METADATA>SAMPLE=<name>\n"},
    };
    // The generated cases require only that the message begins with the file and a line number;
    // the reason given may be any.
    for (const auto& d : testutil::damagedCopies(contamination))
        cTable.push_back({d.name, d.text, c + " line "});
    for (const auto& d : testutil::damagedCopies(segments)) sTable.push_back({d.name, d.text, s + " line "});
    for (const Case& k : cTable) {
        testutil::writeFile(c, k.text);
        // Position 0 means that the message begins with the expected text, so whatever follows it
        // is free.
        EXPECT_EQ(message([&] { readContaminationTable(c); }).find(k.message), 0u)
            << k.name << ": " << message([&] { readContaminationTable(c); });
    }
    for (const Case& k : sTable) {
        testutil::writeFile(s, k.text);
        // The table itself is correct in this one case, and only the sample asked for differs.
        const std::string sample = k.name == "another sample" ? "X" : "T";
        const std::string m = message([&] { readTumorSegments(s, sample); });
        // Three ways to compare: an expected text that ends in a newline has to be the entire
        // message, an empty one stands for the mismatch of samples, and any other has to be the
        // beginning.
        if (!k.message.empty() && k.message.back() == '\n')
            EXPECT_EQ(m, k.message) << k.name;
        else if (k.message.empty())
            EXPECT_EQ(m, s +
                             " line 1: the table is of T, not of X\nGermlineTNFilter: sample name in "
                             "segmentation table file " +
                             s + " does not match tumor sample name.");
        else
            EXPECT_EQ(m.find(k.message), 0u) << k.name << ": " << m;
    }
}

TEST_F(TNFilterTest, HaplotypeRemembersItsNeighbours) {
    // A distance of 10 puts the records below at the limit: 110 is 10 bases from 100 and 111 is 11
    // bases away.
    auto f = make("haplotype", {{"max_haplotype_distance", "10"}});
    auto other = make("base_qual");
    auto weak = make("weak_evidence");
    auto phased = [](int32_t pos, const char* pgt, const char* pid) {
        auto r = std::make_unique<Record>("A", std::vector<std::string>{"C"}, "chr1", pos);
        r->format("T", "PGT", {pgt}).format("T", "PID", {pid});
        return r;
    };
    auto a = phased(100, "0|1", "p"), b = phased(110, "0|1", "p"), c = phased(111, "1|0", "p"),
         z = phased(200, "0|1", "p");
    // Learning goes into a clone that is merged back, as when several workers each learn on their
    // own copy. It shows that nothing learned is lost in the merge.
    std::unique_ptr<TNFilter> copy(f->clone());
    // The expected value below is 0.7 and not 0.99: the probability of weak_evidence, the filter
    // with category 2, is not passed on to neighbours.
    copy->learn(a->getter, {}, {}, {{other.get(), {0.7}}, {weak.get(), {0.99}}});
    copy->learn(z->getter, {}, {}, {{other.get(), {0.0}}});
    f->merge(*copy);
    EXPECT_TRUE(predict(*f, *b).empty()); // nothing learned until the pass is finished
    // Needed before any prediction. The merged values become visible to predict only with this
    // call.
    f->finishLearning();
    EXPECT_EQ(predict(*f, *b), (Probs{0.7}));                   // 10 bases away counts
    EXPECT_TRUE(predict(*f, *c).empty());                       // another haplotype
    EXPECT_TRUE(predict(*f, *phased(111, "0|1", "p")).empty()); // 11 bases away
    EXPECT_TRUE(predict(*f, *z).empty());                       // only a neighbour with 0
}

} // namespace
} // namespace quiravel
