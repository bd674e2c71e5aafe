// Palvorn's numbers without a run: the scan's fixed-quality log odds, the
// tumor/normal summary of a site, the high-confidence counts, QUAL and the
// area summary of a region.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/AlgoBuilder.h"
#include "algo/onco/AnnotationContextTNnovo.h"
#include "algo/onco/Palvorn.h"
#include "algo/onco/PalvornEngine.h"
#include "algo/onco/VOradudiveraEngine.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

// A site of `rows` (m values each), tumor rows first; every row counts.
SiteRows siteOf(const std::vector<std::vector<double>>& rows, size_t tumorRows, std::vector<double>& store,
                const std::vector<char>& mq0 = {}) {
    SiteRows s;
    s.R = rows.size();
    s.m = rows.empty() ? 1 : rows[0].size();
    store.clear();
    for (const auto& r : rows) store.insert(store.end(), r.begin(), r.end());
    s.L = store.data();
    s.counts.assign(s.R, 1);
    s.usable.assign(s.R, 1);
    s.tumor.assign(s.R, 0);
    for (size_t i = 0; i < tumorRows && i < s.R; ++i) s.tumor[i] = 1;
    s.mq0 = mq0.empty() ? std::vector<char>(s.R, 0) : mq0;
    return s;
}

TEST(PalvornScan, FixedQualityLogOdds) {
    const NovoBaseTerms T;
    // Tumor: 7 reference and 3 other bases, f = 0.3.
    const double f = 0.3;
    const double alt =
        7 * std::log10((1 - f) * T.ok + f * T.errShare) + 3 * std::log10((1 - f) * T.ok3 + f * T.ok);
    const double ref = 7 * T.match + 3 * T.err;
    EXPECT_NEAR(alt, -1.907228, 1e-6);
    EXPECT_NEAR(ref, -10.434405, 1e-6);
    EXPECT_NEAR(alt - ref, 8.527177, 1e-6);
    // Normal: 20 reference bases, then 18 and 2.
    EXPECT_NEAR(20 * T.match - 20 * T.het, 6.017702, 1e-6);
    EXPECT_NEAR((18 * T.match + 2 * T.err) - (18 * T.het + 2 * T.hetAlt), -1.185259, 1e-6);
}

TEST(PalvornSite, TumorNormalSummary) {
    std::vector<double> store;
    TNInfo info;
    // No normal row: the reference genotype, baselines the reference cells,
    // normal likelihoods 0.
    SiteRows s = siteOf({{-1, -3}, {-3, -1}, {-1, -3}, {-3, -1}}, 4, store);
    info.reset(1);
    calcTNInfo(s, info, false, 0.0, 0.2, false);
    EXPECT_EQ(info.besti, 0);
    EXPECT_EQ(info.bestj, 0);
    EXPECT_EQ(info.altCnt[0], 2);
    EXPECT_EQ(info.refCnt[0], 2);
    EXPECT_DOUBLE_EQ(info.af[0], 0.5);
    EXPECT_EQ(info.normalGLs[0], 0.0);
    EXPECT_EQ(info.normalGLFs[1], 0.0);
    // TLOD: each read half explained by the alternate.
    const double expect = 4 * std::log10(0.5 * 0.1 + 0.5 * 0.001) - 2 * (-1) - 2 * (-3);
    EXPECT_NEAR(info.tumorGLs[1] - info.tumorGLs[0], expect, 1e-9);

    // A heterozygous normal: a tumor row (-2, -2) is counted nowhere.
    s = siteOf({{-2, -2}, {0, -3}, {-3, 0}}, 1, store);
    info.reset(1);
    calcTNInfo(s, info, false, 0.0, 0.2, false);
    EXPECT_EQ(info.besti, 0);
    EXPECT_EQ(info.bestj, 1);
    EXPECT_EQ(info.altCnt[0] + info.refCnt[0], 0);
    EXPECT_EQ(info.af[0], 0.0); // kept as it was

    // Multi-allelic counting: a near tie is not informative; a clear third
    // allele above its baseline is.
    s = siteOf({{-1.0, -1.0000005, -3.0}, {-3.0, -4.0, -2.5}}, 2, store);
    info.reset(2);
    calcTNInfo(s, info, true, 0.0, 0.2, false);
    EXPECT_EQ(info.count, 1);
    EXPECT_EQ(info.altCnt[0], 0);
    EXPECT_EQ(info.altCnt[1], 1);
    EXPECT_DOUBLE_EQ(info.af[1], 1.0);

    // A normal read of mapping quality 0 moves only the fraction model.
    s = siteOf({{-1, -3}, {-1, -3}}, 1, store, {0, 1});
    info.reset(1);
    calcTNInfo(s, info, false, 0.0, 0.2, false);
    EXPECT_EQ(info.normalGLs[0], 0.0);
    EXPECT_NE(info.normalGLFs[0], 0.0);
}

TEST(PalvornSite, HighConfidenceCounts) {
    std::vector<double> store;
    int cnt[9];
    // Mean tumor margin 3.0, factor 0.5: the threshold is 1.5.
    SiteRows s = siteOf(
        {{-5.0, -3.6}, {-5.0, -3.4}, {-10, -5.5}, {-10, -5.5}, {-1, -4}, {-4, -1}, {-1, -1.05}}, 4, store);
    calcAltRefCnt(s, 0, true, 0.5, false, cnt, false);
    EXPECT_EQ(cnt[0], 3); // 1.4 is below the threshold
    EXPECT_EQ(cnt[6], 3);
    EXPECT_EQ(cnt[7], 2); // the normal's third row is too close to call
    EXPECT_EQ(cnt[2], 1);
    EXPECT_EQ(cnt[3], 1);
    EXPECT_EQ(cnt[4], 1);
    EXPECT_EQ(cnt[5], 1);
    EXPECT_EQ(cnt[8], 2);
    // No tumor margin at all: the floor 0.1; no normal: its counts stay 0.
    s = siteOf({{-1, -1.2}, {-1, -4}}, 1, store);
    calcAltRefCnt(s, 0, false, 0.5, false, cnt, false);
    EXPECT_EQ(cnt[1], 1);
    EXPECT_EQ(cnt[6], 1);
    for (int i : {2, 3, 4, 5, 7, 8}) EXPECT_EQ(cnt[i], 0) << i;
    // Multi-allelic: a normal read for another alternate adds to the depths
    // only.
    s = siteOf({{-4, -1, -6}, {-6, -6, -2}}, 1, store);
    calcAltRefCnt(s, 0, true, 0.5, true, cnt, false);
    EXPECT_EQ(cnt[0], 1);
    EXPECT_EQ(cnt[7], 1);
    EXPECT_EQ(cnt[8], 1);
    EXPECT_EQ(cnt[2] + cnt[3] + cnt[4] + cnt[5], 0);
}

TEST(PalvornSite, OverlappingMates) {
    // Reads 0/1, 2/3 and 4/5 are pairs; every read covers the site at 100
    // unless its window says otherwise. Columns: reference, alternate.
    std::vector<Read> reads(6);
    std::vector<ReadClip> clips(6);
    for (size_t i = 0; i < 6; ++i) {
        clips[i].read = &reads[i];
        clips[i].sloc = 50;
        clips[i].eloc = 150;
    }
    struct Case {
        const char* what;
        std::vector<double> L;
        std::vector<char> tumor;
        std::vector<int32_t> status;
        Locus pos;
        std::vector<int> kept;
    };
    const int32_t D = CLIP_PASS_DOWNSAMPLE;
    const std::vector<Case> cases = {
        {"same allele: the surer read, the later on a tie",
         {-1, -3, -0.5, -3, -1, -3, -1, -3, -2, -1, -2, -0.5},
         {1, 1, 1, 1, 1, 1},
         {D, D, D, D, D, D},
         100,
         {0, 1, 0, 1, 0, 1}},
        {"tumor pair that disagrees: neither; normal pair: the alternate",
         {-1, -3, -3, -1, -1, -3, -3, -1, -3, -1, -1, -3},
         {1, 1, 0, 0, 0, 0},
         {D, D, D, D, D, D},
         100,
         {0, 0, 0, 1, 1, 0}},
        {"one mate downsampled away, or the site outside a window",
         {-1, -3, -3, -1, -1, -3, -3, -1, -1, -3, -1, -3},
         {1, 1, 1, 1, 1, 1},
         {D, 0, D, D, D, D},
         149,
         {1, 0, 1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> mates = {1, 0, 3, 2, 5, 4};
        std::vector<int32_t> status = c.status;
        std::vector<ReadClip> cl = clips;
        if (c.pos == 149) cl[3].eloc = 149; // pair 2/3: read 3 ends before the site
        removeOverlap(c.pos, cl, c.L, 2, c.tumor, false, mates, status);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ((status[i] & CLIP_ALLELE_PASS_OVERLAP) != 0, c.kept[i] != 0) << i;
        // The links are symmetric again.
        for (size_t i = 0; i < 6; ++i) {
            if (mates[i] >= 0 && mates[i] != (int)i) {
                EXPECT_EQ(mates[(size_t)mates[i]], (int)i) << i;
            }
        }
    }
}

TEST(PalvornSite, ContaminationDownsamplingTargets) {
    struct Case {
        std::vector<int> counts;
        double frac;
        std::vector<int> removed; // per allele
    };
    const std::vector<Case> cases = {
        {{100, 3}, 0.05, {0, 3}},
        {{50, 5}, 0.2, {5, 5}},
        {{30, 30, 3}, 0.1, {0, 0, 3}},
        {{40, 1}, 0.02, {0, 0}}, // below one read: nothing
    };
    for (const Case& c : cases) {
        const size_t A = c.counts.size();
        std::vector<double> rows;
        std::vector<int> alleleOf;
        for (size_t a = 0; a < A; ++a)
            for (int i = 0; i < c.counts[(size_t)a]; ++i) {
                for (size_t k = 0; k < A; ++k) rows.push_back(k == a ? 0.0 : -5.0);
                alleleOf.push_back((int)a);
            }
        std::vector<std::pair<std::string, int>> names;
        for (size_t a = 0; a < A; ++a) names.emplace_back(std::string(a + 1, 'A'), (int)a);
        for (int mode : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << c.counts[0] << "/" << c.counts[1] << " mode " << mode);
            std::vector<int32_t> status(alleleOf.size(), 7);
            contaminationDownsample(rows, A, status, 7, std::vector<char>(alleleOf.size(), 1), c.frac, mode,
                                    names);
            std::vector<int> removed(A, 0);
            for (size_t j = 0; j < alleleOf.size(); ++j)
                if (!(status[j] & CLIP_PASS_DOWNSAMPLE)) ++removed[(size_t)alleleOf[j]];
            EXPECT_EQ(removed, c.removed);
        }
    }
}

// Random sites through the Python transcription of the same rules
// (tests/data/somatic/palvorn-site-ref.py): the summaries agree to 1e-9,
// the downsampling selections exactly, in both modes.
TEST(PalvornSite, AgreesWithThePythonTranscription) {
    std::mt19937 rng(6701);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Log10 likelihoods on a coarse grid, so that ties and near-ties occur.
    auto cell = [&]() { return -0.05 * uniform(0, 160); };
    std::ostringstream in;
    in << std::setprecision(17);
    std::vector<std::string> expect;
    char buf[64];
    for (int c = 0; c < 200; ++c) {
        const size_t R = (size_t)uniform(1, 30), m = (size_t)uniform(2, 4);
        const bool multi = uniform(0, 1) != 0;
        std::vector<double> store;
        std::vector<std::vector<double>> rows(R);
        for (auto& r : rows)
            for (size_t k = 0; k < m; ++k) r.push_back(cell());
        SiteRows s = siteOf(rows, 0, store);
        in << "tn " << (multi ? 1 : 0) << " " << R << " " << m << "\n";
        for (size_t i = 0; i < R; ++i) {
            s.tumor[i] = (char)uniform(0, 1);
            s.counts[i] = (char)(uniform(0, 5) != 0);
            s.usable[i] = (char)(s.counts[i] && uniform(0, 5) != 0);
            s.mq0[i] = (char)(uniform(0, 7) == 0);
            in << (int)s.tumor[i] << " " << (int)s.counts[i] << " " << (int)s.usable[i] << " "
               << (int)s.mq0[i];
            for (double v : rows[i]) in << " " << v;
            in << "\n";
        }
        TNInfo info;
        info.reset(m - 1);
        calcTNInfo(s, info, multi, 0.0, 0.2, false);
        std::ostringstream out;
        out << info.besti << " " << info.bestj << " " << info.count;
        for (const auto* v : {&info.af, &info.tumorGLs, &info.normalGLs, &info.normalGLFs})
            for (double x : *v) {
                snprintf(buf, sizeof buf, " %.12e", x);
                out << buf;
            }
        expect.push_back(out.str());
    }
    for (int c = 0; c < 200; ++c) {
        const size_t R = (size_t)uniform(1, 120), m = (size_t)uniform(2, 4);
        const int mode = c % 2;
        const double frac = 0.01 * uniform(0, 40);
        std::vector<double> rows;
        in << "ds " << mode << " " << frac << " " << R << " " << m << "\n";
        for (size_t i = 0; i < R; ++i) {
            // Mostly clear reads of a few alleles, some unclear.
            const size_t a = (size_t)(uniform(0, 9) < 6 ? 0 : uniform(0, (int)m - 1));
            for (size_t k = 0; k < m; ++k) {
                const double v = k == a ? 0.0 : (uniform(0, 9) == 0 ? -0.1 : -3.0);
                rows.push_back(v);
                in << (k ? " " : "") << v;
            }
            in << "\n";
        }
        std::vector<std::pair<std::string, int>> names;
        for (size_t a = 0; a < m; ++a) names.emplace_back(std::string(a + 1, 'C'), (int)a);
        std::vector<int32_t> status(R, 7);
        contaminationDownsample(rows, m, status, 7, std::vector<char>(R, 1), frac, mode, names);
        std::ostringstream out;
        for (size_t i = 0; i < R; ++i) out << (i ? " " : "") << ((status[i] & CLIP_PASS_DOWNSAMPLE) ? 1 : 0);
        expect.push_back(out.str());
    }
    const std::string input = testutil::tempPath("palvorn-site-cases.txt");
    {
        std::ofstream f(input);
        f << in.str();
    }
    const std::string got = testutil::capture(std::string("/usr/bin/python3 ") + TEST_DATA_DIR +
                                              "/somatic/palvorn-site-ref.py < " + input);
    std::istringstream lines(got);
    std::string line;
    size_t c = 0;
    for (; std::getline(lines, line) && c < expect.size(); ++c) {
        SCOPED_TRACE(c);
        if (c >= 200) {
            EXPECT_EQ(line, expect[c]);
            continue;
        }
        std::istringstream a(line), b(expect[c]);
        std::vector<double> va, vb;
        double x;
        while (a >> x) va.push_back(x);
        while (b >> x) vb.push_back(x);
        ASSERT_EQ(va.size(), vb.size()) << line << "\n" << expect[c];
        for (size_t i = 0; i < va.size(); ++i)
            EXPECT_NEAR(va[i], vb[i], 1e-9 * std::max(1.0, std::fabs(vb[i]))) << i;
    }
    EXPECT_EQ(c, expect.size()) << got;
}

TEST(PalvornSite, Qual) {
    EXPECT_NEAR(novoQual(0, 0, false), -10 * std::log10(0.5), 1e-12);
    EXPECT_NEAR(novoQual(2, 3, true), -10 * std::log10((0.01 + 0.001) / (0.01 + 1 + 0.001)), 1e-12);
    // Margins so large that q underflows to 0.
    EXPECT_DOUBLE_EQ(novoQual(400, 400, true), 4000);
}

TEST(PalvornSite, SupportedHaplotypes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Three reads on haplotype 0 alone, one on 2 alone, two on 1 and 2, and
    // a row without likelihoods: 0 is seeded, then 2 (support 3) covers the
    // shared reads and 1 drops to 0.
    const std::vector<double> L = {-1, -5, -5, -1, -5, -5, -1, -5,  -5, -5, -5,
                                   -1, -5, -1, -1, -5, -1, -1, nan, 0,  0};
    std::vector<int> sel;
    selectSupportedHaplotypes(7, 3, L, sel, 2);
    EXPECT_EQ(sel, (std::vector<int>{1, 0, 1}));
    // With a minimum of 4 nothing qualifies; with 1 the near tie (1e-6) still
    // supports both.
    selectSupportedHaplotypes(7, 3, L, sel, 4);
    EXPECT_EQ(sel, (std::vector<int>{0, 0, 0}));
    selectSupportedHaplotypes(2, 2, {-1, -1 - 5e-7, -2, -1}, sel, 1);
    EXPECT_EQ(sel, (std::vector<int>{0, 1}));
}

TEST(PalvornArea, Summary) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        size_t H;
        std::vector<double> L;
        std::vector<int32_t> status;
        int total, poor, diploid;
        double entropy;
    };
    const int32_t ok = CLIP_PASS_MODEL_FILTER;
    const std::vector<Case> cases = {
        // Two poor reads, two on haplotype 0.
        {2, {-1, -2, -1, -2, -1, -2, -1, -2}, {ok, ok, 0, 0}, 4, 2, 2, 1.039721},
        // Equal halves on two haplotypes.
        {2, {-1, -2, -2, -1}, {ok, ok}, 2, 0, 2, 0.693147},
        // Three haplotypes: the two largest counts; a NaN row counts nowhere.
        {3,
         {-1, -2, -3, -1, -2, -3, -3, -1, -2, -3, -2, -1, nan, 0, 0},
         {ok, ok, ok, ok, ok},
         4,
         0,
         3,
         1.039721},
    };
    for (const Case& c : cases) {
        AreaInfo info;
        const size_t R = c.status.size();
        ASSERT_TRUE(calcAreaInfo(R, c.H, c.L, c.status, std::vector<char>(R, 1), info));
        EXPECT_EQ(info.tot_read_cnt, c.total);
        EXPECT_EQ(info.poor_read_cnt, c.poor);
        EXPECT_EQ(info.diploid_read_cnt, c.diploid);
        EXPECT_NEAR(info.entropy, c.entropy, 1e-6);
    }
    AreaInfo none;
    EXPECT_FALSE(calcAreaInfo(1, 2, {nan, 0}, {ok}, {1}, none));
}

TEST(PalvornAnnotation, TandemRepeatCounts) {
    struct Case {
        const char *ref, *alt, *flank;
        bool written;
        const char* unit;
        int refRpa, altRpa;
    };
    const std::vector<Case> cases = {
        {"AT", "A", "TTTGCA", true, "T", 3,
         2}, // one T of TTT deleted (the flank starts with the deleted base)
        {"A", "ATT", "TTGCA", true, "T", 2, 4},          // TT inserted before TTG
        {"ACAG", "A", "CAGCAGCAGTT", true, "CAG", 3, 2}, // a CAG unit deleted
        {"A", "C", "TTGCA", false, "", 0, 0},            // same length: nothing
        {"AC", "AGGG", "TTGCA", false, "", 0, 0},        // reference tail not of the unit
        {"A", "AGC", "TTACA", false, "", 0, 0},          // not repeated in the flank: refRpa 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ref) + ">" + c.alt);
        std::string unit;
        int32_t refRpa = -1, altRpa = -1;
        const bool w =
            novoTandemRepeat(c.ref, c.alt, c.flank, (int64_t)strlen(c.flank), unit, refRpa, altRpa);
        EXPECT_EQ(w, c.written);
        if (!c.written) continue;
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(refRpa, c.refRpa);
        EXPECT_EQ(altRpa, c.altRpa);
    }
    // At the window's end the flank is empty.
    std::string unit;
    int32_t refRpa = 0, altRpa = 0;
    EXPECT_FALSE(novoTandemRepeat("AT", "A", nullptr, 0, unit, refRpa, altRpa));
}

TEST(PalvornAnnotation, FoxogReadTagAndClearAllele) {
    EXPECT_DOUBLE_EQ(novoFoxog('C', 1, 3), 0.75);
    EXPECT_DOUBLE_EQ(novoFoxog('A', 1, 3), 0.75);
    EXPECT_DOUBLE_EQ(novoFoxog('G', 1, 3), 0.25);
    EXPECT_DOUBLE_EQ(novoFoxog('T', 1, 3), 0.25);
    EXPECT_TRUE(std::isnan(novoFoxog('C', 0, 0)));
    // Tags from an independent transcription of the hash (Python).
    EXPECT_EQ(novoReadNameTag(""), "AAAAA");
    EXPECT_EQ(novoReadNameTag("read1"), "/fWve");
    EXPECT_EQ(novoReadNameTag("tA1_chr1_8731_8991_0_1_0_0_1:0:0_1:0:0_207"), "K+r81");
    EXPECT_EQ(novoReadNameTag("x\xc3\xa9"), "qy0HA");
    const double a[] = {-1, -1.1}, b[] = {-1, -1.3}, c[] = {-2, -1, -1.5}, d[] = {-2, -1, -1 + 5e-7};
    EXPECT_EQ(novoClearAllele(a, 2), -1);
    EXPECT_EQ(novoClearAllele(b, 2), 0);
    EXPECT_EQ(novoClearAllele(c, 3), 1);
    EXPECT_EQ(novoClearAllele(d, 3), -1); // a near tie does not take the lead
}

// An INFO key's values joined by commas; "" when absent.
std::string infoOf(const VariantContext& vc, const std::string& key) {
    std::string out;
    for (const std::string& v : vc.getInfo(key)) out += (out.empty() ? "" : ",") + v;
    return out;
}

// Reads of two samples at a SNV at 100 (reads span [50, 150), base quality
// 30, 20 at the site), run through Palvorn's own annotators.
class PalvornAnnotators : public ::testing::Test {
protected:
    struct R {
        int sample, mapq;
        uint16_t flag;
        std::vector<double> row; // reference, alternate 1, alternate 2
        bool marked;
        Locus pos = 50; // the read's 100M alignment starts here
    };
    void SetUp() override {
        groups_[0].sampleIndex = 0;
        groups_[1].sampleIndex = 1;
        quals_.assign(100, 30);
        quals_[50] = 20;
        cigar_ = 100u << 4; // 100M
    }
    VariantContext annotate(const std::vector<R>& rs, bool triallelic, const std::vector<std::string>& keys) {
        reads_.assign(rs.size(), Read());
        clips_.assign(rs.size(), ReadClip());
        rows_.clear();
        status_.clear();
        ptrs_.clear();
        for (size_t i = 0; i < rs.size(); ++i) {
            Read& r = reads_[i];
            r.pos = rs[i].pos;
            r.end = rs[i].pos + 100;
            r.len = 100;
            r.mapq = (uint8_t)rs[i].mapq;
            r.flag = rs[i].flag;
            r.quals = quals_.data();
            r.cigar = &cigar_;
            r.cigar_ops = 1;
            r.rg = &groups_[rs[i].sample];
            r.name = const_cast<char*>(i % 2 ? "odd" : "even");
            clips_[i] = ReadClip();
            clips_[i].read = &r;
            clips_[i].soff = 0;
            clips_[i].eoff = 100;
            rows_.push_back(rs[i].row);
            status_.push_back(rs[i].marked ? CLIP_ANNOTATE : 0);
            ptrs_.push_back(&r);
        }
        AnnotationContextTNnovo c;
        c.pos = 100;
        c.ref = Allele{"A", 1, 0};
        c.alts = {Allele{"C", 1, 0}, Allele{"G", 0, 0}};
        c.reads = &ptrs_;
        c.clips = &clips_;
        c.readAllele = &rows_;
        c.sampleNames = &names_;
        c.outputToSample = &toSample_;
        c.sampleToOutput = &toSample_;
        c.tumorIndex = 0;
        c.normalIndex = 1;
        c.status = &status_;
        c.triallelic = triallelic;
        c.rules = rules_;
        c.siteRef = "A";
        c.paddedAlt = "C";
        VariantContext vc;
        vc.ref = c.ref;
        vc.alts = {c.alts[0]};
        for (const std::string& k : keys) {
            std::unique_ptr<Annotator> a = rules_->createAnnotator(k);
            EXPECT_TRUE(a) << k;
            if (a) a->annotate(vc, c);
        }
        normalAltQss_ = c.normalAltQss;
        normalAdAlt_ = c.normalAdAlt;
        offsets_[0] = c.medianLeftOffset;
        offsets_[1] = c.madLeftOffset;
        offsets_[2] = c.medianRightOffset;
        offsets_[3] = c.madRightOffset;
        return vc;
    }
    static std::string value(const VariantContext& vc, const std::string& sample, const std::string& key) {
        std::string out;
        for (const std::string& v : vc.getFormat(sample, key)) out += (out.empty() ? "" : ",") + v;
        return out;
    }
    ReadGroup groups_[2];
    std::vector<uint8_t> quals_;
    uint32_t cigar_ = 0;
    std::vector<Read> reads_;
    std::vector<ReadClip> clips_;
    std::vector<Read*> ptrs_;
    std::vector<std::vector<double>> rows_;
    std::vector<int32_t> status_;
    const std::vector<std::string> names_{"T", "N"};
    const std::vector<int> toSample_{0, 1};
    int32_t normalAltQss_ = 0, normalAdAlt_ = 0;
    double offsets_[4] = {0, 0, 0, 0};
    const NovoAnnotationRules* rules_ = &palvornAnnotationRules();
};

TEST_F(PalvornAnnotators, CountsPerSampleUnderTheReadRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const uint16_t f1r2 = 0x1 | 0x20 | 0x40, f2r1 = 0x1 | 0x10 | 0x40, single = 0;
    const std::vector<R> rs = {
        {0, 60, f1r2, {-1, -3, -5}, true},   // tumor REF, F1R2
        {0, 60, f2r1, {-1, -3, -5}, true},   // tumor REF, F2R1
        {0, 60, f2r1, {-3, -1, -5}, true},   // tumor ALT, F2R1
        {0, 60, f2r1, {-3, -1, -5}, true},   // tumor ALT, F2R1
        {0, 60, f1r2, {-3, -1, -5}, true},   // tumor ALT, F1R2
        {0, 0, f1r2, {-3, -1, -5}, true},    // tumor ALT of mapping quality 0: AD only
        {0, 255, f1r2, {-3, -1, -5}, true},  // and of 255
        {0, 60, single, {-3, -1, -5}, true}, // unpaired ALT: no orientation
        {0, 60, f1r2, {-1, -1.1, -5}, true}, // within 0.2: nothing
        {0, 60, f1r2, {-3, -1, -5}, false},  // not marked: nothing
        {0, 60, f1r2, {nan, -1, -5}, true},  // no likelihoods: nothing
        {0, 60, f1r2, {-3, -1.5, -1}, true}, // prefers the other ALT: nothing
        {1, 60, f1r2, {-1, -3, -5}, true},   // normal REF
        {1, 0, f2r1, {-3, -1, -5}, true},    // normal ALT of mapping quality 0 counts everywhere
    };
    const VariantContext vc = annotate(rs, false, {"AD", "QSS", "ALT_F1R2", "BaseQRankSumPS"});
    EXPECT_EQ(value(vc, "T", "AD"), "2,6");
    EXPECT_EQ(value(vc, "T", "QSS"), "40,80");
    EXPECT_EQ(value(vc, "T", "REF_F1R2"), "1");
    EXPECT_EQ(value(vc, "T", "REF_F2R1"), "1");
    EXPECT_EQ(value(vc, "T", "ALT_F1R2"), "1");
    EXPECT_EQ(value(vc, "T", "ALT_F2R1"), "2");
    EXPECT_EQ(value(vc, "T", "FOXOG"), "0.667"); // reference A: the F2R1 share
    EXPECT_EQ(value(vc, "N", "AD"), "1,1");
    EXPECT_EQ(value(vc, "N", "QSS"), "20,20");
    EXPECT_EQ(value(vc, "N", "ALT_F2R1"), "1");
    EXPECT_EQ(normalAltQss_, 20);
    EXPECT_EQ(normalAdAlt_, 1);
    EXPECT_EQ(value(vc, "T", "ReadHash"), "10|qh7pN|3RUHA|qh7pN|3RUHA|qh7pN|3RUHA");
    // Every counted read has the same quality, position and clip: ties.
    EXPECT_FALSE(value(vc, "T", "BaseQRankSumPS").empty());
    EXPECT_EQ(value(vc, "T", "ReadPosEndDistPS"), "49.000");
    EXPECT_EQ(value(vc, "T", "NBQPS"), "29.091");
    // The normal has one read per side: MQ 60 (REF) against 0 (ALT).
    EXPECT_FALSE(value(vc, "N", "MQRankSumPS").empty());
    // At a triallelic site AD compares REF and this ALT only: the read that
    // prefers the other ALT counts for this one.
    EXPECT_EQ(value(annotate(rs, true, {"AD"}), "T", "AD"), "2,7");
}

// Where the variant sits in the tumor's alternate reads: every tumor read
// of mapping quality 1 to 254 clearly on an alternate (the other one too),
// its offset from either end; medians and MADs to the context and INFO
// ("%.2f"), the same for both callers; -1 and nothing written without such
// a read.
TEST_F(PalvornAnnotators, PositionInReadMediansAndMads) {
    const uint16_t f1r2 = 0x1 | 0x20 | 0x40;
    const std::vector<R> rs = {
        {0, 60, f1r2, {-3, -1, -5}, true, 50},   // left 50, right 49
        {0, 60, f1r2, {-3, -1, -5}, true, 60},   // 40, 59
        {0, 60, f1r2, {-3, -1, -5}, true, 95},   // 5, 94
        {0, 60, f1r2, {-3, -1, -5}, true, 98},   // 2, 97
        {0, 60, f1r2, {-3, -1.5, -1}, true, 70}, // the other alternate: 30, 69
        {0, 0, f1r2, {-3, -1, -5}, true, 20},    // mapping quality 0: left out
        {0, 255, f1r2, {-3, -1, -5}, true, 20},  // and 255
        {0, 60, f1r2, {-1, -3, -5}, true, 20},   // reference reads: left out
        {0, 60, f1r2, {-3, -1, -5}, false, 20},  // not marked
        {0, 60, f1r2, {-1, -1.1, -5}, true, 20}, // undecided
        {1, 60, f1r2, {-3, -1, -5}, true, 20},   // the normal's: left out
        {0, 60, f1r2, {-3, -1, -5}, true, 160},  // does not reach the site
    };
    const std::vector<std::string> keys = {"MEDIAN_LEFT_OFFSET"};
    for (const NovoAnnotationRules* rules : {&palvornAnnotationRules(), &firstGenAnnotationRules()}) {
        SCOPED_TRACE(rules->pairwiseDepth);
        rules_ = rules;
        const VariantContext vc = annotate(rs, false, keys);
        // Left 2 5 30 40 50: median 30, deviations 0 10 20 25 28; right 49
        // 59 69 94 97: median 69, the same deviations.
        EXPECT_EQ(infoOf(vc, "MEDIAN_LEFT_OFFSET"), "30.00");
        EXPECT_EQ(infoOf(vc, "MAD_LEFT_OFFSET"), "20.00");
        EXPECT_EQ(infoOf(vc, "MEDIAN_RIGHT_OFFSET"), "69.00");
        EXPECT_EQ(infoOf(vc, "MAD_RIGHT_OFFSET"), "20.00");
        EXPECT_EQ(offsets_[0], 30);
        EXPECT_EQ(offsets_[1], 20);
        EXPECT_EQ(offsets_[2], 69);
        EXPECT_EQ(offsets_[3], 20);
        const VariantContext none = annotate({rs[7], rs[10]}, false, keys);
        EXPECT_EQ(infoOf(none, "MEDIAN_LEFT_OFFSET"), "");
        for (double v : offsets_) EXPECT_EQ(v, -1);
    }
}

// VOradudivera's own annotators: AD always compares the reference and the
// annotated allele (the read preferring the other alternate counts), no
// ReadHash; the rest as Palvorn's. Its dump lines go to standard error once
// its switch is on, and Palvorn's switch stays off.
TEST_F(PalvornAnnotators, FirstGenerationDepthAndDumpLines) {
    const uint16_t f1r2 = 0x1 | 0x20 | 0x40;
    const std::vector<R> rs = {
        {0, 60, f1r2, {-1, -3, -5}, true},   // REF
        {0, 60, f1r2, {-3, -1, -5}, true},   // ALT
        {0, 60, f1r2, {-3, -1.5, -1}, true}, // prefers the other ALT
        {1, 60, f1r2, {-1, -3, -5}, true},   // normal REF
    };
    rules_ = &firstGenAnnotationRules();
    EXPECT_FALSE(firstGenAnnotationRules().createAnnotator("ReadHash"));
    testing::internal::CaptureStderr();
    VariantContext vc = annotate(rs, false, {"AD", "QSS"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(value(vc, "T", "AD"), "1,2");
    EXPECT_EQ(value(vc, "T", "QSS"), "20,20");
    EXPECT_EQ(value(vc, "N", "AD"), "1,0");
    EXPECT_TRUE(vc.getFormat("T", "ReadHash").empty());
    firstGenAnnotationRules().enableDump();
    EXPECT_TRUE(firstGenAnnotationRules().dump());
    EXPECT_FALSE(palvornAnnotationRules().dump());
    testing::internal::CaptureStderr();
    vc = annotate(rs, false, {"AD", "QSS", "MEDIAN_LEFT_OFFSET"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "AD alt for T : R1 odd \nAD alt for T : R2 even \nQSS alt : odd 20\n"
              "LEFT_PIR add read odd value 50\nRIGHT_PIR add read odd value 49\n"
              "LEFT_PIR add read even value 50\nRIGHT_PIR add read even value 49\n");
    rules_ = &palvornAnnotationRules();
    testing::internal::CaptureStderr();
    annotate(rs, false, {"AD", "QSS"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The per-sample rank sums of random sites with 10 to 30 reads on either
// side against scipy's Mann-Whitney test: the alternate reads first, the
// normal approximation with the continuity setting -1, which is scipy's
// one-sided "less" test with its continuity correction (z = -isf(p)).
TEST(PalvornRankSums, AgreeWithScipyMannWhitney) {
    std::mt19937 rng(20261218);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    ReadGroup group;
    group.sampleIndex = 0;
    uint32_t cigar = 100u << 4; // 100M
    const std::vector<std::string> names{"T"};
    const std::vector<int> toSample{0};
    const char* const kKeys[4] = {"BaseQRankSumPS", "ClippingRankSumPS", "MQRankSumPS", "ReadPosRankSumPS"};
    std::ostringstream values, ours;
    for (int site = 0; site < 12; ++site) {
        const int nAlt = uniform(10, 30), nRef = uniform(10, 30), R = nAlt + nRef;
        std::vector<Read> reads(R);
        std::vector<ReadClip> clips(R);
        std::vector<Read*> ptrs;
        std::vector<std::vector<uint8_t>> quals(R);
        std::vector<std::vector<double>> rows;
        std::vector<int32_t> status(R, CLIP_ANNOTATE);
        // Per test: the alternate side's values, then the reference side's.
        std::vector<int> sides[4][2];
        for (int i = 0; i < R; ++i) {
            const bool alt = i < nAlt;
            Read& r = reads[i];
            r.pos = uniform(1, 99);
            r.end = r.pos + 100;
            r.len = 100;
            // Narrow ranges give ties, alternate reads a shift in some.
            r.mapq = (uint8_t)uniform(alt ? 30 : 35, 60);
            quals[i].resize(100);
            for (uint8_t& q : quals[i]) q = (uint8_t)uniform(alt ? 10 : 15, 40);
            r.quals = quals[i].data();
            r.cigar = &cigar;
            r.cigar_ops = 1;
            r.rg = &group;
            r.name = const_cast<char*>("r");
            clips[i].read = &r;
            clips[i].soff = uniform(0, 8);
            clips[i].eoff = 100 - uniform(0, 8);
            rows.push_back(alt ? std::vector<double>{-3, -1} : std::vector<double>{-1, -3});
            ptrs.push_back(&r);
            const int q = (int)(100 - r.pos);
            std::vector<int>* side = &sides[0][alt ? 0 : 1];
            side[0].push_back(quals[i][q]);
            sides[1][alt ? 0 : 1].push_back(100 - (clips[i].eoff - clips[i].soff));
            sides[2][alt ? 0 : 1].push_back(r.mapq);
            sides[3][alt ? 0 : 1].push_back(q < 50 ? q : 99 - q);
        }
        AnnotationContextTNnovo c;
        c.pos = 100;
        c.ref = Allele{"A", 1, 0};
        c.alts = {Allele{"C", 1, 0}};
        c.reads = &ptrs;
        c.clips = &clips;
        c.readAllele = &rows;
        c.sampleNames = &names;
        c.outputToSample = &toSample;
        c.sampleToOutput = &toSample;
        c.tumorIndex = 0;
        c.status = &status;
        c.siteRef = "A";
        c.paddedAlt = "C";
        VariantContext vc;
        vc.ref = c.ref;
        vc.alts = c.alts;
        std::unique_ptr<Annotator> a = palvornAnnotationRules().createAnnotator("BaseQRankSumPS");
        ASSERT_TRUE(a);
        a->annotate(vc, c);
        for (int t = 0; t < 4; ++t) {
            for (int side = 0; side < 2; ++side) {
                for (size_t j = 0; j < sides[t][side].size(); ++j)
                    values << (j ? "," : "") << sides[t][side][j];
                values << (side ? "\n" : " ");
            }
            const auto& got = vc.getFormat("T", kKeys[t]);
            ours << (got.empty() ? "none" : got[0]) << "\n";
        }
    }
    const std::string dir = testutil::tempPath("palvorn-ranksum");
    ASSERT_EQ(testutil::run("mkdir -p " + dir), 0);
    {
        std::ofstream out(dir + "/values.txt");
        out << values.str();
    }
    const std::string peer =
        testutil::capture("/usr/bin/python3 -c '\n"
                          "import sys\n"
                          "from scipy.stats import mannwhitneyu, norm\n"
                          "for line in open(sys.argv[1]):\n"
                          "    a, r = ([int(v) for v in s.split(\",\")] for s in line.split())\n"
                          "    p = mannwhitneyu(a, r, alternative=\"less\", use_continuity=True, "
                          "method=\"asymptotic\").pvalue\n"
                          "    print(\"%.3f\" % (-norm.isf(p) + 0.0))\n"
                          "' " +
                          dir + "/values.txt");
    testutil::run("rm -rf '" + dir + "'");
    std::istringstream a(ours.str()), b(peer);
    std::string x, y;
    int lines = 0, differ = 0;
    while (std::getline(a, x) && std::getline(b, y)) {
        ++lines;
        // The last printed digit may round the other way.
        if (x == "none" || std::fabs(std::stod(x) - std::stod(y)) > 0.0015) {
            ++differ;
            ADD_FAILURE() << "line " << lines << ": ours " << x << ", scipy " << y;
        }
    }
    EXPECT_EQ(lines, 48) << peer;
    EXPECT_EQ(differ, 0);
}

// The first-generation call's region stages: event counts and distances,
// and the region filters by number of calls, their spacing and the
// normal's alternate reads.
TEST(VOradudiveraRegion, ClusteredAndHomologousCases) {
    struct Case {
        std::vector<int> starts;
        std::vector<int> normalAlt;    // per call
        std::vector<bool> altInNormal; // per call: "alt_allele_in_normal" already
        bool detectPon;
        std::vector<std::string> want; // per call: ECNT MIN_ED MAX_ED FILTER
    };
    const std::vector<Case> cases = {
        {{100}, {0}, {false}, false, {"1 . . "}},
        {{100, 103}, {0, 0}, {false, false}, false, {"2 3 3 clustered_events", "2 3 3 clustered_events"}},
        {{100, 102}, {0, 0}, {false, false}, false, {"2 2 2 ", "2 2 2 "}},
        {{100, 150, 190},
         {0, 0, 0},
         {false, false, false},
         false,
         {"3 50 90 clustered_events;homologous_mapping_event",
          "3 50 90 clustered_events;homologous_mapping_event",
          "3 50 90 clustered_events;homologous_mapping_event"}},
        {{100, 101},
         {2, 0},
         {false, true},
         false,
         {"2 1 1 multi_event_alt_allele_in_normal", "2 1 1 alt_allele_in_normal"}},
        {{100, 101, 102},
         {1, 0, 0},
         {false, false, false},
         false,
         {"3 1 2 multi_event_alt_allele_in_normal", "3 1 2 homologous_mapping_event",
          "3 1 2 homologous_mapping_event"}},
        {{100, 150, 190}, {0, 0, 0}, {false, false, false}, true, {"3 50 90 ", "3 50 90 ", "3 50 90 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starts.size());
        std::vector<VariantContext> records(c.starts.size());
        std::vector<NovoCall> calls(c.starts.size());
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].pos = c.starts[i];
            calls[i].normalAdAlt = c.normalAlt[i];
            if (c.altInNormal[i]) calls[i].filters.insert("alt_allele_in_normal");
        }
        firstGenStages(records, calls, c.detectPon);
        for (size_t i = 0; i < records.size(); ++i) {
            std::string filters;
            for (const std::string& f : calls[i].filters) filters += (filters.empty() ? "" : ";") + f;
            EXPECT_EQ(infoOf(records[i], "ECNT") + " " + infoOf(records[i], "MIN_ED") + " " +
                          infoOf(records[i], "MAX_ED") + " " + filters,
                      c.want[i])
                << i;
        }
    }
}

TEST(PalvornSyn, RowsAndThresholdFilters) {
    EXPECT_EQ(Palvorn::synRow("chr1", true), 0);
    EXPECT_EQ(Palvorn::synRow("chrX", true), 1);
    EXPECT_EQ(Palvorn::synRow("x", true), 1);
    EXPECT_EQ(Palvorn::synRow("chr1", false), 2);
    EXPECT_EQ(Palvorn::synRow("chrx", false), 3);
    EXPECT_EQ(Palvorn::synRow("chrX1", true), 0);
    // A call that passes every test of the SNV row's defaults, then one
    // change per case.
    NovoCall ok;
    ok.tlodLowmq = 20;
    ok.afLowmq = 0.2;
    ok.nlodfLowmq = 5;
    ok.pv = ok.pv2 = 0.001;
    ok.normalAltQss = 0;
    ok.ecnt = 1;
    const double* snv = Palvorn::synTable()[0];
    struct Case {
        const char* what;
        void (*change)(NovoCall&);
        bool hasNormal;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"passes", [](NovoCall&) {}, true, nullptr},
        {"low TLOD", [](NovoCall& c) { c.tlodLowmq = 16.7; }, true, "t_lod_fstar"},
        {"low fraction", [](NovoCall& c) { c.afLowmq = 0.05; }, true, "t_lod_fstar"},
        {"low NLODF", [](NovoCall& c) { c.nlodfLowmq = 0.4; }, true, "germline_risk"},
        {"NLODF at a germline-risk site", [](NovoCall& c) { c.nlodfLowmq = 6.9, c.germlineSite = true; },
         true, "germline_risk"},
        {"normal-only tests without a normal", [](NovoCall& c) { c.nlodfLowmq = 0.4; }, false, nullptr},
        {"PV2", [](NovoCall& c) { c.pv2 = 0.008; }, true, "germline_risk"},
        {"alt in normal",
         [](NovoCall& c) {
             c.normalAltQss = 1;
             c.normalAltHcLowmq = 2;
         },
         true, "alt_allele_in_normal"},
        {"clustered", [](NovoCall& c) { c.ecnt = 2, c.minEd = 12; }, true, "clustered_events"},
        {"two at one position are not clustered", [](NovoCall& c) { c.ecnt = 2, c.minEd = 0; }, true,
         nullptr},
        {"homologous", [](NovoCall& c) { c.ecnt = 3, c.minEd = 40; }, true, "homologous_mapping_event"},
        {"multi-event with normal alt",
         [](NovoCall& c) {
             c.ecnt = 2, c.minEd = 40;
             c.normalAltHcLowmq = 1;
         },
         true, "multi_event_alt_allele_in_normal"},
        {"the first test that holds wins",
         [](NovoCall& c) {
             c.tlodLowmq = 1;
             c.pv = 1;
         },
         true, "t_lod_fstar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NovoCall call = ok;
        c.change(call);
        const char* r = synFilter(call, snv, c.hasNormal);
        EXPECT_EQ(std::string(r ? r : "-"), std::string(c.reason ? c.reason : "-"));
    }
}

} // namespace
} // namespace quiravel

namespace quiravel {
namespace {

// Defaults that follow other options: the filter's fraction follows
// --min_tumor_allele_frac and the feature graph's ratios follow it unless
// given, whatever the order on the command line; the syn mode's values
// yield to the options given. Built as a merge, which reads its options
// whole and needs no input but its part (which is not read).
TEST(PalvornOptions, DerivedDefaultsFollowTheOptionsTheyDeriveFrom) {
    const testutil::TempDir dir;
    const std::string part = dir.write("part.vcf", ""), out = dir.path("out.vcf");
    dir.write("part.vcf.idx", "");
    const struct {
        std::vector<std::string> words;
        double filterFrac, snpRatio;
        int mapQual, maskExt;
    } cases[] = {
        {{}, 0.03, 0.03, 20, 0},
        {{"--min_tumor_allele_frac", "0.25"}, 0.25, 0.25, 20, 0},
        {{"--fg_min_snp_ratio", "0.3", "--min_tumor_allele_frac", "0.25"}, 0.25, 0.3, 20, 0},
        {{"--filter_t_alt_frac", "0.1", "--min_tumor_allele_frac", "0.25"}, 0.1, 0.1, 20, 0},
        {{"--min_map_qual", "30", "--syn_mode"}, 0.03, 0.03, 30, 1000},
        {{"--syn_mode", "--sv_mask_ext", "5"}, 0.03, 0.03, 6, 5},
    };
    for (const auto& c : cases) {
        std::vector<std::string> all = {"Palvorn"};
        all.insert(all.end(), c.words.begin(), c.words.end());
        all.insert(all.end(), {"--merge", out, part});
        testutil::Words words(all);
        AlgoContext ctx;
        ctx.mode = RunMode::NonTraversal;
        optind = 1;
        std::unique_ptr<Algo> built(findAlgoBuilder("Palvorn")->create(ctx, words.argc(), words.argv()));
        const Palvorn& p = static_cast<const Palvorn&>(*built);
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_FLOAT_EQ(p.novo.filter_t_alt_frac, c.filterFrac);
        EXPECT_FLOAT_EQ(p.param.featureGraph.fg_min_snp_ratio, c.snpRatio);
        EXPECT_EQ(p.param.min_map_qual_filter, c.mapQual);
        EXPECT_EQ(p.sv.sv_mask_ext, c.maskExt);
    }
}

} // namespace
} // namespace quiravel
