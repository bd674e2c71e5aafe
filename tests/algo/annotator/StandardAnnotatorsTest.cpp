// The standard annotator tables in the registries, the annotator base (keys
// it may write, header lines), the median raw data, the variant-type bits
// and the read evidence per allele.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/MedianRawData.h"
#include "algo/annotator/StandardAnnotators.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {
namespace {

struct Table {
    const char* cls;
    const AnnotationDesc* rows;
    size_t count;
};

// The classes in registration order with their row counts.
const Table kTables[] = {
    {"AlleleCountAnnotator", kAlleleCountAnnotatorDesc, 5},
    {"CoverageAnnotator", kCoverageAnnotatorDesc, 9},
    {"GQStatAnnotator", kGQStatAnnotatorDesc, 4},
    {"InbreedingAnnotator", kInbreedingAnnotatorDesc, 3},
    {"MQZeroAnnotator", kMQZeroAnnotatorDesc, 1},
    {"RankSumAnnotator", kRankSumAnnotatorDesc, 12},
    {"StrandBiasAnnotator", kStrandBiasAnnotatorDesc, 7},
    {"TandemRepeatAnnotator", kTandemRepeatAnnotatorDesc, 3},
    {"GCContentAnnotator", kGCContentAnnotatorDesc, 1},
    {"MedianMetricsAnnotator", kMedianMetricsAnnotatorDesc, 4},
    {"PhaserAnnotator", kPhaserAnnotatorDesc, 2},
    {"EntropyAnnotator", kEntropyAnnotatorDesc, 1},
};

TEST(StandardAnnotators, EveryRowIsRegisteredInOrderUnderItsKind) {
    // The builder of each key, and the order in which builders first appear
    // over the registries' keys, match the tables.
    std::vector<AnnotatorBuilder*> builderOfTable;
    for (const Table& t : kTables) {
        size_t n = 0;
        AnnotatorBuilder* b = nullptr;
        for (const AnnotationDesc* r = t.rows; r->id; ++r, ++n) {
            EXPECT_EQ(r->description[0], '"') << r->id;
            EXPECT_EQ(r->description[strlen(r->description) - 1], '"') << r->id;
            const AnnotatorRegistry& reg =
                r->kind == kInfoAnnotation ? infoAnnotatorRegistry() : formatAnnotatorRegistry();
            AnnotatorBuilder* found = findAnnotatorBuilder(reg, r->id, nullptr);
            ASSERT_NE(found, nullptr) << r->id;
            EXPECT_EQ(found->fields, t.rows) << r->id;
            if (!b) b = found;
            EXPECT_EQ(found, b) << r->id;
        }
        EXPECT_EQ(n, t.count) << t.cls;
        builderOfTable.push_back(b);
    }
    // One builder per class, distinct, and MIN_DP, SB, SAC on the FORMAT side.
    for (size_t i = 0; i < builderOfTable.size(); ++i)
        for (size_t j = i + 1; j < builderOfTable.size(); ++j)
            EXPECT_NE(builderOfTable[i], builderOfTable[j]);
    for (const char* k : {"MIN_DP", "SB", "SAC", "MBQ", "PGT", "PID"}) {
        EXPECT_NE(findAnnotatorBuilder(formatAnnotatorRegistry(), k, nullptr), nullptr) << k;
        EXPECT_EQ(findAnnotatorBuilder(infoAnnotatorRegistry(), k, nullptr), nullptr) << k;
    }
    // The raw data of every standard key is a median.
    std::unique_ptr<Annotator::RawData> raw = builderOfTable[1]->createRawData("MQ");
    EXPECT_NE(dynamic_cast<MedianRawData*>(raw.get()), nullptr);
}

TEST(StandardAnnotators, AnnotatorWritesOnlyEnabledKeysAndTheirLines) {
    AnnotatorBuilder* b = findAnnotatorBuilder(infoAnnotatorRegistry(), "DP", nullptr);
    std::unique_ptr<Annotator> a = b->create(7);
    EXPECT_EQ(a->arg, 7);
    EXPECT_TRUE(a->infoKeys.empty() && a->formatKeys.empty());
    a->infoKeys = {"DP", "QD"};
    a->formatKeys = {"MIN_DP"};

    VariantContext vc;
    a->setInfo(vc, "DP", "%d", 12);
    a->setInfo(vc, "DP", "%d", 13); // a second value is appended
    a->setInfo(vc, "MQ", "%.2f", 60.0);
    a->setFormat(vc, "s1", "MIN_DP", "%d", 4);
    a->setFormat(vc, "s1", "SB", "%d", 1);
    EXPECT_EQ(vc.getInfo("DP"), (ValueList{"12", "13"}));
    EXPECT_TRUE(vc.getInfo("MQ").empty());
    EXPECT_EQ(vc.getFormat("s1", "MIN_DP"), (ValueList{"4"}));
    EXPECT_TRUE(vc.getFormat("s1", "SB").empty());

    VCFHeader h;
    h.addInfo("DP", "1", "Integer", "\"Old wording\"");
    h.addInfo("MQ", "1", "Float", "\"Someone else's\"");
    a->initHeader(h);
    const char *number, *type, *desc;
    ASSERT_TRUE(h.getInfoDef("DP", number, type, desc));
    EXPECT_STREQ(desc, "\"Combined depth across samples\"");
    ASSERT_TRUE(h.getInfoDef("QD", number, type, desc));
    EXPECT_STREQ(desc, "\"Variant Confidence/Quality by Depth\"");
    ASSERT_TRUE(h.getInfoDef("MQ", number, type, desc));
    EXPECT_STREQ(desc, "\"Someone else's\""); // not enabled: left alone
    EXPECT_FALSE(h.getInfoDef("UDP", number, type, desc));
    ASSERT_TRUE(h.getFormatDef("MIN_DP", number, type, desc));
    EXPECT_STREQ(number, "1");
}

TEST(StandardAnnotators, MedianRawData) {
    MedianRawData m("MQ");
    std::string key, value;
    EXPECT_FALSE(m.format(key, value));
    const char text[] = "4,1,x,10|ignored";
    EXPECT_TRUE(m.accumulate({0, 1}, text, 8)); // "4,1,x,10"
    EXPECT_FALSE(m.accumulate({}, "abc", 3));
    ASSERT_TRUE(m.format(key, value));
    EXPECT_EQ(key, "MQ");
    EXPECT_EQ(value, "4"); // integers stay integers
    EXPECT_TRUE(m.accumulate({}, "7.5", 3));
    ASSERT_TRUE(m.format(key, value));
    EXPECT_EQ(value, "4.000"); // the lower median of 1, 4, 7.5, 10
    m.reset();
    EXPECT_FALSE(m.format(key, value));
}

TEST(AnnotationContext, VariantTypeBits) {
    auto A = [](const char* s) { return Allele{s, (int32_t)strlen(s), 0}; };
    const char code[] = {kSymbolicNonRef, 0};
    struct Case {
        const char* ref;
        std::vector<Allele> alts;
        int bits;
    } cases[] = {
        {"A", {A("C")}, 1},
        {"AC", {A("GT")}, 4},
        {"A", {A("AT")}, 2},
        {"AT", {A("A")}, 2},
        {"A", {A(".A")}, 8},
        {"A", {A("A.")}, 8},
        {"A", {Allele{code, 1, 0}}, 1}, // a one-byte code counts as one base
        {"A", {A("A")}, 0},
        {"A", {Allele{"", 0, 0}}, 0},
        {"A", {}, 0},
        {"A", {A("C"), A("AT"), A("A"), Allele{"G", 0, 0}}, 3},
        {"AC", {A("GT"), A("A"), A(".AC")}, 14},
    };
    for (const Case& c : cases) EXPECT_EQ(getVariantType(A(c.ref), c.alts), c.bits) << c.ref;
}

TEST(AnnotationContext, FillAndReadEvidence) {
    AnnotationContext ctx;
    ctx.contig = "chr1";
    ctx.pos = 100;
    ctx.ref = Allele{"A", 1, 0};
    ctx.alts = {Allele{"C", 1, 0}, Allele{"G", 0, 0}, Allele{"T", 1, 0}};
    ctx.qual = 12.5;
    ctx.varType = 9;
    VariantContext vc;
    vc.addInfo("KEEP", 1);
    ctx.fillVariantContext(vc);
    EXPECT_EQ(vc.chrom, "chr1");
    EXPECT_EQ(vc.end, 101u);
    ASSERT_EQ(vc.alts.size(), 2u); // the ALT of length 0 is not written
    EXPECT_EQ(vc.alts[1].bases[0], 'T');
    EXPECT_EQ(vc.getInfo("SVTYPE"), (ValueList{"BND"}));
    EXPECT_EQ(vc.getInfo("KEEP"), (ValueList{"1"}));

    // Two samples; reads of read-group samples 0 and 1 (output 1 and 0) and
    // one of a sample not in the output.
    ReadGroup rg0, rg1, rg2;
    rg0.sampleIndex = 0;
    rg1.sampleIndex = 1;
    rg2.sampleIndex = 2;
    std::vector<std::string> names = {"s0", "s1"};
    std::vector<int> toOutput = {1, 0, -1};
    std::vector<Read> store(6);
    const ReadGroup* groups[] = {&rg0, &rg0, &rg1, &rg1, &rg1, &rg2};
    std::vector<Read*> reads;
    for (size_t i = 0; i < store.size(); ++i) {
        store[i].rg = groups[i];
        reads.push_back(&store[i]);
    }
    const double nan = std::nan("");
    // Columns: REF, C, G (not written), T.
    std::vector<std::vector<double>> m = {
        {-5, -1, -9, -9},   // C
        {-1, -1.1, -9, -9}, // REF by too little: none
        {-2, -9, 0, -9},    // G is not written: REF beats T by 7
        {nan, 0, -9, -9},   // skipped
        {-9, -9, -9, -0.5}, // T
        {0, -9, -9, -9},    // sample not in the output
    };
    ctx.reads = &reads;
    ctx.readAllele = &m;
    ctx.sampleNames = &names;
    ctx.sampleToOutput = &toOutput;
    std::vector<std::vector<int>> ad;
    ASSERT_TRUE(ctx.alleleDepths(ad));
    EXPECT_EQ(ad, (std::vector<std::vector<int>>{{1, 0, 1}, {0, 1, 0}}));
    ctx.reads = nullptr;
    EXPECT_FALSE(ctx.alleleDepths(ad));
}

} // namespace
} // namespace quiravel
