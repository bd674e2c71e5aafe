// Values of the standard annotators that need no reads, checked against
// independent Python computations where one exists: the strand test (a
// transcription and scipy), the inbreeding coefficients and the exact test of
// excess heterozygosity (an enumeration in exact fractions), the tandem
// repeat counts, the allele counts and GQ statistics, and the joint-calling
// accumulators.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/AlleleCountResult.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/FisherStrandTest.h"
#include "algo/annotator/MedianRawData.h"
#include "algo/annotator/StandardAnnotators.h"
#include "algo/annotator/SumRawData.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {
namespace {

using namespace testutil;

const std::string kScripts = std::string(TEST_DATA_DIR) + "/annotator/";

bool havePythonScipy() {
    return run("/usr/bin/python3 -c 'import scipy' >/dev/null 2>&1") == 0;
}

Allele A(const char* s) {
    return Allele{s, (int32_t)strlen(s), 0};
}

// An annotator of the class that serves `key`, with the given INFO and
// FORMAT keys enabled.
std::unique_ptr<Annotator> annotatorFor(const char* key, std::set<std::string> info,
                                        std::set<std::string> format = {}) {
    AnnotatorBuilder* b = findAnnotatorBuilder(infoAnnotatorRegistry(), key, nullptr);
    if (!b) b = findAnnotatorBuilder(formatAnnotatorRegistry(), key, nullptr);
    std::unique_ptr<Annotator> a = b->create(0);
    a->infoKeys = std::move(info);
    a->formatKeys = std::move(format);
    return a;
}

std::string joined(const ValueList& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
    return s;
}

// ---- the strand test ---------------------------------------------------------

TEST(FisherStrandTest, AgainstTranscriptionAndScipy) {
    if (!havePythonScipy()) GTEST_SKIP() << "needs /usr/bin/python3 with scipy";
    struct Case {
        int target, t[4], oneSided;
    } cases[] = {
        {200, {10, 2, 3, 12}, 0},      {200, {10, 2, 3, 12}, 1},   {200, {0, 0, 0, 0}, 0},
        {200, {5, 5, 5, 5}, 0},        {200, {20, 0, 0, 20}, 0},   {200, {0, 15, 14, 0}, 1},
        {200, {1, 30, 25, 2}, 1},      {200, {30, 1, 2, 25}, 1},   {200, {3, 0, 0, 0}, 0},
        {200, {300, 200, 100, 90}, 0}, // scaled to 200 in all: 86 57 28 26
        {200, {401, 0, 0, 0}, 0},      {200, {250, 151, 0, 0}, 1}, {2000, {900, 1200, 1500, 700}, 1},
        {2000, {12, 3, 40, 2}, 1},     {2000, {40, 2, 12, 3}, 1},  {200, {7, 9, 11, 4}, 0},
    };
    std::string input;
    for (const Case& c : cases) {
        char line[128];
        snprintf(line, sizeof line, "%d %d %d %d %d %d\n", c.target, c.t[0], c.t[1], c.t[2], c.t[3],
                 c.oneSided);
        input += line;
    }
    const std::string in = tempPath("fisher_cases.txt");
    writeFile(in, input);
    std::istringstream out(capture("/usr/bin/python3 " + kScripts + "fisher_strand.py < " + in));
    for (const Case& c : cases) {
        int want[4];
        double p = 0, scipyP = 0;
        ASSERT_TRUE(out >> want[0] >> want[1] >> want[2] >> want[3] >> p >> scipyP);
        int t[4] = {c.t[0], c.t[1], c.t[2], c.t[3]};
        const double got = fisherStrandTest(c.target, t, c.oneSided);
        const std::string label = std::to_string(c.t[0]) + "," + std::to_string(c.t[1]) + "," +
                                  std::to_string(c.t[2]) + "," + std::to_string(c.t[3]) +
                                  (c.oneSided ? " one-sided" : " two-sided");
        for (int i = 0; i < 4; ++i) EXPECT_EQ(t[i], want[i]) << label << " (scaled in place)";
        EXPECT_NEAR(got, p, 1e-12 + 1e-9 * p) << label;
        EXPECT_LE(got, 1.0) << label;
        if (!c.oneSided) {
            EXPECT_NEAR(got, scipyP, 1e-12 + 1e-7 * scipyP) << label << " vs scipy";
        }
    }
    // The phred form never prints a negative zero.
    int even[4] = {5, 5, 5, 5};
    char buf[32];
    snprintf(buf, sizeof buf, "%.3f", fisherStrandPhred(even));
    EXPECT_STREQ(buf, "0.000");
}

// ---- inbreeding and excess heterozygosity ------------------------------------

TEST(InbreedingAnnotator, AgainstPythonEnumeration) {
    if (!havePythonScipy()) GTEST_SKIP() << "needs /usr/bin/python3";
    std::unique_ptr<Annotator> a =
        annotatorFor("InbreedingCoeff", {"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"});
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-6.0, 0.0);
    struct Case {
        int samples;
        int alts;       // ALTs at the site
        int unwritten;  // index of an ALT of length 0, or -1
        double hetBias; // added to the heterozygous likelihoods
        int noCalls;
    } cases[] = {
        {12, 1, -1, 0.0, 0}, {14, 1, -1, 3.0, 1}, {12, 1, -1, -3.0, 0},
        {13, 2, -1, 1.0, 2}, {12, 2, 0, 0.5, 0},  {9, 1, -1, 0.0, 0}, // too few for the coefficients
        {20, 3, 1, -1.0, 3},
    };
    for (const Case& c : cases) {
        AnnotationContext ctx;
        ctx.ref = A("A");
        static const char* const kAlts[] = {"C", "G", "T"};
        for (int k = 0; k < c.alts; ++k)
            ctx.alts.push_back(k == c.unwritten ? Allele{kAlts[k], 0, 0} : A(kAlts[k]));
        const int n = c.alts + 1;
        std::vector<int> written{0};
        for (int k = 0; k < c.alts; ++k)
            if (k != c.unwritten) written.push_back(k + 1);
        std::string input;
        for (int s = 0; s < c.samples; ++s) {
            GenotypeLikelihoods gl;
            std::vector<int> g;
            // Likelihoods over every allele; the call is the best genotype
            // among the written alleles.
            int bestA = 0, bestB = 0;
            double best = -INFINITY;
            for (int hi = 0; hi < n; ++hi)
                for (int lo = 0; lo <= hi; ++lo) {
                    double l = u(rng) + (lo != hi ? c.hetBias : 0.0);
                    gl.log10Likelihoods.push_back(l);
                    const bool w = std::count(written.begin(), written.end(), lo) &&
                                   std::count(written.begin(), written.end(), hi);
                    if (w && l > best) {
                        best = l;
                        bestA = lo;
                        bestB = hi;
                    }
                }
            ctx.likelihoods.push_back(gl);
            if (s < c.noCalls) {
                ctx.genotypes.emplace_back();
                input += "-";
            } else {
                g.assign((size_t)n, 0);
                ++g[(size_t)bestA];
                ++g[(size_t)bestB];
                ctx.genotypes.push_back(g);
                // The script sees the written alleles only.
                for (size_t k = 0; k < written.size(); ++k)
                    input += (k ? "," : "") + std::to_string(g[(size_t)written[k]]);
            }
            // Likelihoods of the written genotypes, in VCF order over them.
            for (size_t hi = 0; hi < written.size(); ++hi)
                for (size_t lo = 0; lo <= hi; ++lo) {
                    const size_t wa = (size_t)written[lo], wb = (size_t)written[hi];
                    char buf[40];
                    snprintf(buf, sizeof buf, " %.17g", gl.log10Likelihoods[wb * (wb + 1) / 2 + wa]);
                    input += buf;
                }
            input += "\n";
        }
        VariantContext vc;
        a->annotate(vc, ctx);
        const std::string in = tempPath("inbreeding.txt");
        writeFile(in, input);
        std::istringstream out(capture("/usr/bin/python3 " + kScripts + "inbreeding.py < " + in));
        std::string key, want;
        const std::string label = std::to_string(c.samples) + " samples, " + std::to_string(c.alts) + " ALTs";
        while (out >> key >> want) {
            const std::string got = joined(vc.getInfo(key));
            EXPECT_EQ(got, want == "-" ? "" : want) << key << ", " << label;
        }
    }
}

TEST(InbreedingAnnotator, ExcessHetOfSimpleCounts) {
    // All heterozygous: the most extreme excess, p = P(h = 10 | 10 samples,
    // 10 copies of each allele). Nothing heterozygous: p = 1, a value of 0.
    EXPECT_NEAR(hweExcessHetPValue(10, 10, 10), 1024.0 * 3628800.0 * 3628800.0 / 2432902008176640000.0 / 1.0,
                1e-12);
    EXPECT_DOUBLE_EQ(hweExcessHetPValue(0, 10, 10), 1.0);
    EXPECT_DOUBLE_EQ(hweExcessHetPValue(0, 10, 0), 1.0);
}

// ---- tandem repeats ------------------------------------------------------------

TEST(TandemRepeatAnnotator, RepeatCountsOfEdgeCases) {
    struct Case {
        const char *ref, *alt, *flank; // flank: the reference from position + 1 on
        bool written;
        const char* unit;
        int refRpa, altRpa;
    } cases[] = {
        {"AT", "A", "TTTG", true, "T", 3, 2},        // deletion of one T of TTT
        {"A", "ATT", "TTG", true, "T", 2, 4},        // insertion of TT before TTG
        {"A", "C", "TTG", false, "", 0, 0},          // equal lengths: nothing
        {"A", "AC", "GGGA", false, "", 0, 0},        // inserted bases not repeated: refRpa 0
        {"AC", "AGGG", "CGGG", false, "", 0, 0},     // REF tail not made of the unit
        {"A", "ACACA", "CACAGT", true, "CA", 2, 4},  // a two-base unit
        {"ACACA", "A", "CACACAT", true, "CA", 3, 1}, // deletion of two units of three
        {"A", "ATT", "", false, "", 0, 0},           // no flank: REF repeats nothing
        {"A", "ATTA", "TTAG", true, "TTA", 1, 2},    // a three-base unit
    };
    for (const Case& c : cases) {
        std::string unit;
        int refRpa = -1, altRpa = -1;
        const bool got = tandemRepeatCounts(c.ref, (int)strlen(c.ref), c.alt, (int)strlen(c.alt), c.flank,
                                            (int)strlen(c.flank), unit, refRpa, altRpa);
        const std::string label = std::string(c.ref) + ">" + c.alt + " before " + c.flank;
        EXPECT_EQ(got, c.written) << label;
        if (!c.written || !got) continue;
        EXPECT_EQ(unit, c.unit) << label;
        EXPECT_EQ(refRpa, c.refRpa) << label;
        EXPECT_EQ(altRpa, c.altRpa) << label;
    }
}

TEST(TandemRepeatAnnotator, SiteValuesFromTheReferenceWindow) {
    std::unique_ptr<Annotator> a = annotatorFor("RPA", {"RPA", "RU", "STR"});
    // Window from 100: the site at 102 is the A of "GCATTTGAC".
    const char window[] = "GCATTTGACATATATG";
    struct Case {
        int32_t pos;
        const char* ref;
        std::vector<Allele> alts;
        const char *rpa, *ru;
        bool str;
    } cases[] = {
        {102, "AT", {A("A")}, "3,2", "T", true},
        {102, "A", {A("ATT"), A("G")}, "3,5,3", "T", true},           // a substitution repeats REF's count
        {102, "A", {A("ATT"), Allele{"AC", 0, 0}}, "3,5", "T", true}, // an unwritten ALT has no count
        {102, "AT", {A("A"), A("ATTGG")}, "", "", false},             // the second ALT repeats no unit
        {107, "A", {A("ACA"), A("ACACA")}, "1,2,3", "CA", true},      // two ALTs of one unit
        {107, "A", {A("ACA"), A("AC")}, "", "", false},               // units CA and C differ
        {102, "A", {A("G")}, "", "", false},                          // substitution only
    };
    for (const Case& c : cases) {
        AnnotationContext ctx;
        ctx.pos = c.pos;
        ctx.ref = A(c.ref);
        ctx.alts = c.alts;
        ctx.refStart = 100;
        ctx.refEnd = 100 + (Locus)strlen(window);
        ctx.refBases = window;
        VariantContext vc;
        a->annotate(vc, ctx);
        EXPECT_EQ(joined(vc.getInfo("RPA")), c.rpa) << c.pos << " " << c.ref;
        EXPECT_EQ(joined(vc.getInfo("RU")), c.ru) << c.pos << " " << c.ref;
        EXPECT_EQ(vc.info.count("STR") != 0, c.str) << c.pos << " " << c.ref;
    }
}

// ---- allele counts and GQ statistics -----------------------------------------

TEST(AlleleCountAnnotator, CountsFromCallsAndTheModel) {
    std::unique_ptr<Annotator> ac = annotatorFor("AC", {"AN", "AC", "AF", "MLEAC", "MLEAF"});
    std::unique_ptr<Annotator> gq = annotatorFor("CCC", {"CCC", "NCC", "GQ_MEAN", "GQ_STDDEV"});
    AnnotationContext ctx;
    ctx.ref = A("A");
    ctx.alts = {A("C"), Allele{"G", 0, 0}, A("T")};
    const std::vector<std::string> names = {"s1", "s2", "s3", "s4"};
    ctx.sampleNames = &names;
    // 0/1, 1/3, no call, 3/3 over REF and every ALT.
    ctx.genotypes = {{1, 1, 0, 0}, {0, 1, 0, 1}, {}, {0, 0, 0, 2}};
    AlleleCountResult r;
    r.mleCounts = {2, 1, 4};
    ctx.alleleCounts = &r;
    VariantContext vc;
    vc.addFormat("s1", "GQ", 30);
    vc.addFormat("s2", "GQ", 10);
    vc.addFormat("s4", "GQ", 99);
    ac->annotate(vc, ctx);
    gq->annotate(vc, ctx);
    EXPECT_EQ(joined(vc.getInfo("AN")), "6");
    EXPECT_EQ(joined(vc.getInfo("AC")), "2,3");
    EXPECT_EQ(joined(vc.getInfo("AF")), "0.333,0.500");
    EXPECT_EQ(joined(vc.getInfo("MLEAC")), "2,4");
    EXPECT_EQ(joined(vc.getInfo("MLEAF")), "0.333,0.667");
    EXPECT_EQ(joined(vc.getInfo("CCC")), "6");
    EXPECT_EQ(joined(vc.getInfo("NCC")), "1");
    EXPECT_EQ(joined(vc.getInfo("GQ_MEAN")), "46.33");
    EXPECT_EQ(joined(vc.getInfo("GQ_STDDEV")), "38.13");

    // Nobody called: AN 0 and no frequencies; MLEAF stays at most 1.
    ctx.genotypes = {{}, {}, {}, {0, 0, 0, 2}};
    r.mleCounts = {2, 0, 9};
    VariantContext vc2;
    ac->annotate(vc2, ctx);
    EXPECT_EQ(joined(vc2.getInfo("MLEAF")), "1.000,1.000");
    ctx.genotypes = {{}, {}, {}, {}};
    VariantContext vc3;
    ac->annotate(vc3, ctx);
    EXPECT_EQ(joined(vc3.getInfo("AN")), "0");
    EXPECT_EQ(joined(vc3.getInfo("AC")), "0,0");
    EXPECT_TRUE(vc3.getInfo("AF").empty());
    EXPECT_TRUE(vc3.getInfo("MLEAF").empty());
}

// ---- read support from a read-by-allele matrix --------------------------------

TEST(ReadAnnotators, MatrixRowsDecideDepthAndStrandCounts) {
    std::unique_ptr<Annotator> cov =
        annotatorFor("DP", {"DP", "UDP", "RAW_MQ", "MQ", "QD", "AS_MQ", "AS_RAW_MQ"});
    std::unique_ptr<Annotator> mq0 = annotatorFor("MQ0", {"MQ0"});
    std::unique_ptr<Annotator> sb =
        annotatorFor("FS", {"FS", "SOR", "AS_FS", "AS_SOR", "AS_SB_TABLE"}, {"SB", "SAC"});
    std::unique_ptr<Annotator> ent = annotatorFor("Entropy", {"Entropy"});
    AnnotationContext ctx;
    ctx.pos = 100;
    ctx.qual = 50;
    ctx.ref = A("A");
    // REF, C, G (not written), T: written columns 0, 1, 3.
    ctx.alts = {A("C"), Allele{"G", 0, 0}, A("T")};
    ReadGroup rg0, rg1;
    rg0.sampleIndex = 0;
    rg1.sampleIndex = 1;
    const std::vector<std::string> names = {"s0", "s1"};
    const std::vector<int> toOutput = {0, 1};
    struct R {
        const ReadGroup* rg;
        int mapq;
        bool reverse;
        std::vector<double> row;
    };
    const double nan = std::nan("");
    const std::vector<R> spec = {
        {&rg0, 60, false, {0, -9, -9, -9}},    // REF forward
        {&rg0, 60, true, {0, -9, -9, -9}},     // REF reverse
        {&rg0, 40, false, {-9, 0, -9, -9}},    // C forward
        {&rg0, 0, false, {-9, 0, -9, -9}},     // C, mapping quality 0: depth only
        {&rg0, 60, true, {-9, -9, 0, -9}},     // G is not written: REF vs C vs T tie, no support
        {&rg1, 60, true, {-9, -9, -9, 0}},     // T reverse
        {&rg1, 255, false, {-9, -9, -9, 0}},   // T, mapping quality 255: depth only
        {&rg1, 60, false, {nan, 0, -9, -9}},   // no usable row: overlaps, but no depth
        {&rg1, 60, false, {-1, -1.1, -9, -9}}, // REF by too little: depth, no support
    };
    std::vector<Read> store(spec.size());
    std::vector<Read*> reads;
    std::vector<std::vector<double>> matrix;
    for (size_t i = 0; i < spec.size(); ++i) {
        store[i].rg = spec[i].rg;
        store[i].mapq = (uint8_t)spec[i].mapq;
        store[i].flag = spec[i].reverse ? 0x10 : 0;
        store[i].pos = 50;
        store[i].end = 150;
        reads.push_back(&store[i]);
        matrix.push_back(spec[i].row);
    }
    ctx.reads = &reads;
    ctx.readAllele = &matrix;
    ctx.sampleNames = &names;
    ctx.sampleToOutput = &toOutput;
    ctx.outputToSample = &toOutput;
    ctx.genotypes = {{1, 1, 0, 0}, {0, 0, 0, 0}}; // s0 0/1 over C; s1 not carrying
    VariantContext vc;
    vc.addFormat("s0", "DP", 3);
    vc.addFormat("s1", "DP", 1);
    for (Annotator* a : {cov.get(), mq0.get(), sb.get(), ent.get()}) a->annotate(vc, ctx);
    EXPECT_EQ(joined(vc.getInfo("DP")), "8");
    EXPECT_EQ(joined(vc.getInfo("UDP")), "9");
    EXPECT_EQ(joined(vc.getInfo("MQ0")), "1");
    // 5 x 60^2 + 40^2 + 0 + 255^2 over 8 reads.
    EXPECT_EQ(joined(vc.getInfo("RAW_MQ")), "84625.000");
    EXPECT_EQ(joined(vc.getInfo("MQ")), "102.85");
    EXPECT_EQ(joined(vc.getInfo("QD")), "16.67"); // 50 / s0's DP of 3
    EXPECT_EQ(joined(vc.getInfo("AS_MQ")), "28.28,185.24");
    EXPECT_EQ(joined(vc.getInfo("AS_RAW_MQ")), "7200,2|1600,2|68625,2");
    EXPECT_EQ(joined(vc.getFormat("s0", "SB")), "1,1,1,0");
    EXPECT_EQ(joined(vc.getFormat("s0", "SAC")), "1,1,1,0,0,0");
    EXPECT_EQ(joined(vc.getFormat("s1", "SB")), "0,0,0,1");
    EXPECT_EQ(joined(vc.getFormat("s1", "SAC")), "0,0,0,0,0,1");
    EXPECT_EQ(joined(vc.getInfo("AS_SB_TABLE")), "1,1|1,0|0,0"); // s1's single read stays out
    EXPECT_EQ(joined(vc.getInfo("FS")), "0.000");
    EXPECT_EQ(joined(vc.getInfo("AS_FS")), "0.000,0.000"); // REF 1,1 against T 0,1: three reads
    int sum[4] = {1, 1, 1, 1};
    char sor[16];
    snprintf(sor, sizeof sor, "%.3f", strandOddsRatio(sum));
    EXPECT_EQ(joined(vc.getInfo("SOR")), sor);
    // Supported: REF 2, C 2, T 2 of 8 usable; two reads without support.
    const double h = -3 * (2.0 / 8) * std::log(2.0 / 8) - 2 * (1.0 / 8) * std::log(1.0 / 8);
    char ent_[16];
    snprintf(ent_, sizeof ent_, "%.3f", h);
    EXPECT_EQ(joined(vc.getInfo("Entropy")), ent_);
}

// ---- joint-calling accumulators ------------------------------------------------

struct Input {
    std::vector<int> alleleMap; // merged allele -> input allele
    const char* value;
};

std::string accumulate(const char* key, const std::vector<Input>& inputs) {
    AnnotatorBuilder* b = findAnnotatorBuilder(infoAnnotatorRegistry(), key, nullptr);
    std::unique_ptr<Annotator::RawData> raw = b ? b->createRawData(key) : MedianRawData::create(key);
    if (!raw) return "(none)";
    for (const Input& in : inputs) raw->accumulate(in.alleleMap, in.value, (int)strlen(in.value));
    std::string k, v;
    if (!raw->format(k, v)) return "(false)";
    EXPECT_EQ(k, key);
    // reset forgets everything.
    std::string after = v;
    raw->reset();
    EXPECT_FALSE(raw->format(k, v)) << key;
    return after;
}

TEST(RawData, AccumulatorsPerKey) {
    struct Case {
        const char* key;
        std::vector<Input> inputs;
        const char* want;
    } cases[] = {
        // Depths and sums add up; the record's depth sum counts alike.
        {"DP", {{{0, 1}, "12"}, {{0, 1}, "30"}, {{0, -1}, "0"}}, "42"},
        {"MQ0", {{{0, 1}, "1"}, {{0, 1}, "x"}, {{0, 1}, "2"}}, "3"},
        {"RAW_MQ", {{{0, 1}, "3600.000"}, {{0, 1}, "400"}}, "4000.000"},
        {"UDP", {}, "(false)"},
        // Medians: the lower one; integers stay integers.
        {"MQ", {{{0, 1}, "60.00"}, {{0, 1}, "40.00"}, {{0, 1}, "50.00"}, {{0, 1}, "20.00"}}, "40.000"},
        {"FS", {{{0, 1}, "3"}, {{0, 1}, "1"}}, "1"},
        {"SOR", {{{0, 1}, "."}}, "(false)"},
        // Per ALT through the map: merged ALT 1 is input 2 of the first
        // input and input 1 of the second; merged ALT 2 only in the first.
        {"AS_MQ", {{{0, 2, 1}, "50.00,60.00"}, {{0, 1, -1}, "40.00"}}, "40.000,50.000"},
        {"AS_FS", {{{0, -1, 1}, "7"}}, ".,7"},
        // An unknown key with one item per input allele is kept per allele.
        {"XX", {{{0, 2, 1}, "1,2,3"}, {{0, 1, -1}, "5,6"}}, "1,3,2"},
        // Allele-wise sums: reordered and dropped alleles.
        {"AS_SB_TABLE", {{{0, 2, 1}, "10,12|3,4|1,0"}, {{0, -1, 1}, "5,5|2,2"}}, "15,17|1,0|5,6"},
        {"AS_RAW_MQ", {{{0, 1}, "7200,2|3600,1"}, {{0, 1}, "3600,1|0,0"}}, "10800,3|3600,1"},
        {"AS_RAW_MQRankSum", {{{1, 0}, "10,1|20,2"}}, "20,2|10,1"},
        // Keys computed again at the joint site take no raw data.
        {"AC", {}, "(none)"},
    };
    for (const Case& c : cases) EXPECT_EQ(accumulate(c.key, c.inputs), c.want) << c.key;
    for (const char* key :
         {"AC", "AF", "AN", "MLEAC", "MLEAF", "QD", "AS_QD", "CCC", "NCC", "GQ_MEAN", "GQ_STDDEV",
          "InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet", "RPA", "RU", "STR", "GC"}) {
        AnnotatorBuilder* b = findAnnotatorBuilder(infoAnnotatorRegistry(), key, nullptr);
        ASSERT_NE(b, nullptr) << key;
        EXPECT_EQ(b->createRawData(key), nullptr) << key;
    }
    for (const char* key : {"DP", "UDP", "RAW_MQ", "MQ0"})
        EXPECT_NE(dynamic_cast<SumRawData*>(
                      findAnnotatorBuilder(infoAnnotatorRegistry(), key, nullptr)->createRawData(key).get()),
                  nullptr)
            << key;
}

} // namespace
} // namespace quiravel
