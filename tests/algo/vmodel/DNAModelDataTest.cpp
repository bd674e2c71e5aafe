// The genotype models' features: the name table and encoders, extraction
// from VCF lines, the neighbourhood step, completion and mirroring, and the
// strand statistics against scipy and numpy.
#include "algo/vmodel/DNAModelData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VariantGetter.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

using Record = DNAModelData::Record;

// One model as the constructor leaves it serves the tests that need no settings. setup() is not
// called on it, so the name table and the encoders checked below are what construction alone
// provides. It is built at the first call, and the const reference keeps one test from changing
// what the next one sees.
const DNAModelData& data() {
    static DNAModelData d;
    return d;
}

// Extracts the record of one tab-separated VCF line of sample "S".
Record extract(const std::string& line, const DNAModelData& d = data()) {
    // Built at the first call and reused. Its one sample matches the single sample column at the
    // end of the lines that the tests pass in.
    static VCFHeader header = [] {
        VCFHeader h;
        h.addSample("S");
        return h;
    }();
    // The line gets a buffer of its own, closed with a zero byte. The buffer is declared before
    // the event and the context, so it outlives both and the text is still there while the record
    // is filled.
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    VCFCache::Event e;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns a Record. After a failed parse the extraction still runs, so this
    // failure is the one to read first.
    EXPECT_EQ(0, e.parse(buf.data()));
    VariantContext vc;
    parseVariantContext(e, header, vc);
    Record r;
    d.extractFeatures(vc, header, r);
    return r;
}

// Builds the line for extract(). ID and FILTER are fixed at a dot, and QUAL comes last in the
// argument list only because it has a default. FORMAT and the sample must list their fields in the
// same order.
std::string vcf(int pos, const char* ref, const char* alt, const char* info, const char* format,
                const char* sample, const char* qual = "50") {
    std::ostringstream s;
    s << "chr1\t" << pos << "\t.\t" << ref << "\t" << alt << "\t" << qual << "\t.\t" << info << "\t" << format
      << "\t" << sample;
    return s.str();
}

TEST(DNAModelData, FeatureTableAndDefaultLists) {
    const DNAModelData& d = data();
    // The indices below run from 0 to 81, so a table of another size ends the test here.
    ASSERT_EQ(82u, d.feature_names.size());
    EXPECT_EQ(0, d.feature_index.at("QUAL"));
    EXPECT_EQ(81, d.feature_index.at("DB_present"));
    EXPECT_EQ(52, d.feature_index.at("NB_1000"));
    // Names are case sensitive: the table holds QUAL but not qual. The setup test relies on the
    // same rule when it passes Qual.
    EXPECT_EQ(0u, d.feature_index.count("qual"));
    std::vector<std::string> snp = DNAModelData::defaultSnpFeatures();
    std::vector<std::string> indel = DNAModelData::defaultIndelFeatures();
    EXPECT_EQ(71u, snp.size());
    EXPECT_EQ(74u, indel.size());
    // Names that the table may know but that the default SNP list leaves out. The streamed name
    // tells which one turned up if the search finds it.
    for (const char* absent : {"MQ0", "GC", "RPA_0", "RPA_1_d", "RPA_2_d", "DB_present"})
        EXPECT_EQ(snp.end(), std::find(snp.begin(), snp.end(), absent)) << absent;
    // Index 69 is the last but one of the 71 names, so this also pins the order of the list and
    // not just its content.
    EXPECT_EQ("REF_ALT_inter", snp[69]);
    EXPECT_EQ("RU", indel.back());
    EXPECT_TRUE(DNAModelData::isCategorical("AC_MLEAF_inter"));
    EXPECT_FALSE(DNAModelData::isCategorical("QUAL"));
}

TEST(DNAModelData, EncoderCodes) {
    const auto& s = data().snp_encoders;
    const auto& i = data().indel_encoders;
    // A value outside an encoder's table gets the table's size as its code, one past the last
    // known value: the SNP ALT table holds 16 values, T,G has code 15 and ACG gets 16. The empty
    // string is no exception for AC, where it gets 3, but it is a known repeat unit with code 0.
    // Codes are positions and not quantities: repeat unit 10 has code 1 and repeat unit 4 has code
    // 6.
    struct Case {
        const DNAModelData::Encoder<std::string>* e;
        const char* value;
        int code;
    } cases[] = {
        {&s.ac, "1,1", 0},
        {&s.ac, "2", 2},
        {&s.ac, "3", 3},
        {&s.ac, "", 3},
        {&s.ref, "T", 3},
        {&s.ref, "N", 4},
        {&s.alt, "A", 0},
        {&s.alt, "T,G", 15},
        {&s.alt, "ACG", 16},
        {&s.ref_alt, "A_C", 0},
        {&s.ref_alt, "A_C,T", 2},
        {&s.ref_alt, "T_G,C", 35},
        {&s.ref_alt, "A_A", 36},
        {&s.ac_mleaf, "1,1_[0.5, 0.5]", 0},
        {&s.ac_mleaf, "1_[1.0]", 4},
        {&i.ref, "A", 0},
        {&i.ref, "multi", 64},
        {&i.ref, "AAA", 65},
        {&i.ref, "", 65},
        {&i.ru, "", 0},
        {&i.ru, "10", 1},
        {&i.ru, "4", 6},
        {&i.ru, "A", 12},
        {&i.ru, "multi", 88},
        {&i.ru, "AAA", 89},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, c.e->encode(c.value)) << c.value;
    // These sizes equal the codes that unknown values get above. Adding a value to a table
    // therefore moves the code for unknown values too.
    EXPECT_EQ(16u, s.alt.values.size());
    EXPECT_EQ(36u, s.ref_alt.values.size());
    EXPECT_EQ(65u, i.ref.values.size());
    EXPECT_EQ(65u, i.alt.values.size());
    EXPECT_EQ(89u, i.ru.values.size());
    EXPECT_EQ(0, s.db.encode(false));
    EXPECT_EQ(1, s.db.encode(true));
}

TEST(DNAModelData, SetupVersionsAndMirrorMode) {
    // The version sets the default and the mirror parameter overrides it. From 20220112 on the
    // default is 2, while 20220111 and 0 give 0. A parameter that is not a number gives 0, not the
    // version's default.
    struct Case {
        uint64_t version;
        std::map<std::string, std::string> params;
        int mirror;
    } cases[] = {
        {0, {}, 0},
        {20220111, {}, 0},
        {20220112, {}, 2},
        {20220301, {{"mirror", "1"}}, 1},
        {20220112, {{"mirror", "x"}}, 0},
    };
    for (const Case& c : cases) {
        DNAModelData d;
        d.setup(c.version, c.params, DNAModelData::defaultSnpFeatures(),
                DNAModelData::defaultIndelFeatures());
        EXPECT_EQ(c.mirror, d.mirror_mode) << c.version;
        ASSERT_EQ(71u, d.snp_columns.size());
        // Position in the list and feature index are two different numbers: AC is the twelfth SNP
        // column, at position 11, but carries index 12. Code that takes one for the other reads
        // the wrong feature.
        EXPECT_EQ("AC", d.snp_columns[11].name);
        EXPECT_EQ(12, d.snp_columns[11].index);
        EXPECT_TRUE(d.snp_columns[11].categorical);
    }
    DNAModelData d;
    // QUAL is a known name and empty lists are accepted, as the mirroring test shows, so it is
    // Qual that makes setup throw.
    EXPECT_THROW(d.setup(0, {}, {"QUAL", "Qual"}, {}), InvalidArgument);
}

TEST(DNAModelData, ExtractionCases) {
    // gVCF record: REF A, ALTs C and <NON_REF>, GT 0/1.
    Record g = extract(vcf(100, "A", "C,<NON_REF>", "DP=10", "GT:AD:PL", "0/1:5,4,0:40,0,50,60,70,80"));
    EXPECT_TRUE(g.non_ref);
    // Genotype 0/1 yields allele 1 in the first slot, and 3 in the second marks that there is no
    // further ALT allele. A no-call has 3 in both slots, as checked below.
    EXPECT_EQ(1, g.a1);
    EXPECT_EQ(3, g.a2);
    EXPECT_EQ("C", g.alt);
    EXPECT_EQ("1", g.ac);
    EXPECT_EQ(0, g.type);
    EXPECT_EQ(0, g.ad[2]);
    // The line has a fourth PL value, 60, but it belongs to a genotype with <NON_REF>. With that
    // allele dropped only three genotypes remain, so this slot holds -999, the mark for a missing
    // value.
    EXPECT_EQ(-999, g.pl[3]);
    EXPECT_EQ("[0.5, 0.5]", g.mleaf);
    // VCF positions count from 1 and the record's from 0, so 100 becomes 99.
    EXPECT_EQ(99, g.pos);
    EXPECT_EQ(2, g.ploidy);

    // A VCF record with GT 0/0 takes its ALTs and AC from INFO.
    Record v = extract(vcf(5, "A", "C,T", "AC=0,0;MLEAF=0.5,0.5", "GT", "0/0"));
    EXPECT_EQ(2, v.alt_count);
    EXPECT_EQ("C,T", v.alt);
    EXPECT_EQ("0,0", v.ac);
    EXPECT_EQ("[0.5, 0.5]", v.mleaf);

    // One ALT of another length than REF is enough to make the whole record an INDEL (type 1). The
    // ALT C, a plain substitution, stays in the list.
    Record indel = extract(vcf(5, "A", "C,CT", "AC=1,1", "GT", "1/2"));
    EXPECT_EQ(1, indel.type);
    EXPECT_EQ("C,CT", indel.alt);

    Record sym = extract(vcf(5, "A", "<*:DEL>", ".", "GT", "0/1"));
    EXPECT_EQ(1, sym.type);
    EXPECT_EQ("<*:DEL>", sym.alt);

    // The ploidy comes from the two entries of ./. although neither names an allele, so no ALT is
    // counted and AC stays empty.
    Record nocall = extract(vcf(5, "A", "C,<NON_REF>", ".", "GT", "./."));
    EXPECT_EQ(2, nocall.ploidy);
    EXPECT_EQ(0, nocall.alt_count);
    EXPECT_EQ(3, nocall.a1);
    EXPECT_EQ(3, nocall.a2);
    EXPECT_EQ("", nocall.ac);

    // Type -1 marks a record with no ALT to model: none given, <NON_REF> alone, or a gVCF call of
    // 0/0. The 0/0 record above without <NON_REF> keeps its ALTs instead.
    EXPECT_EQ(-1, extract(vcf(5, "A", ".", ".", "GT", "0/0")).type);
    EXPECT_EQ(-1, extract(vcf(5, "A", "<NON_REF>", ".", "GT", "0/1")).type);
    EXPECT_EQ(-1, extract(vcf(5, "A", "C,<NON_REF>", ".", "GT", "0/0")).type);
    EXPECT_EQ(1, extract(vcf(5, "A", "C", ".", "GT", "1")).ploidy);

    // Strand counts of a gVCF record stand in for FS and SOR.
    Record sb = extract(vcf(5, "A", "C,<NON_REF>", ".", "GT:SB", "0/1:0,0,0,0"));
    // One is added to each count, so four zeros become four ones. The odds ratio is then 1, the
    // sum of it and its inverse is 2, the strand ratios cancel, and ln 2 remains. FS has no such
    // value here and keeps the missing mark.
    EXPECT_DOUBLE_EQ(std::log(2.0), sb.sor);
    EXPECT_EQ(-999, sb.fs);

    // PL[0] = 0: the ratios are infinite or NaN and pass on.
    Record pl = extract(vcf(5, "A", "C", "DP=4", "GT:PL", "1/1:0,10,20"));
    EXPECT_TRUE(std::isinf(pl.pl_r[0]));
    EXPECT_EQ(10, pl.pl_diff);
    EXPECT_EQ(-999, pl.mq);

    // The derived values of an ordinary SNP.
    Record s = extract(vcf(5, "A", "C", "DP=20;MQ=60;NBQ=30;MQRankSum=0.5;UDP=25", "GT:AD:PL:GQ:DP",
                           "0/1:8,12,0:200,0,300:99:18"));
    // The depth in these formulas is the INFO DP of 20, not the sample's 18. Some ratios add one
    // to both parts, as in (99 + 1) / (20 + 1) for GQ by DP or (12 + 1) / (8 + 1) for the allele
    // depths. Others divide by the plain value, as in (12 - 8) / 20 and 20 / 25. dp_diff_ratio is
    // the gap between the two depths in percent: (20 - 18) * 100 / 21.
    EXPECT_DOUBLE_EQ(200.0 / 21, s.pl_diff_over_dp);
    EXPECT_DOUBLE_EQ(2.0 * 100 / 21, s.dp_diff_ratio);
    EXPECT_DOUBLE_EQ((12.0 - 8) / 20, s.ad_diff_dp);
    EXPECT_DOUBLE_EQ(13.0 / 9, s.ad_1_r);
    EXPECT_DOUBLE_EQ(61.0 / 31, s.mq_by_nbq);
    EXPECT_DOUBLE_EQ(20.0 / 25, s.udp_r);
    EXPECT_EQ(5, s.udp_diff);
    EXPECT_DOUBLE_EQ(100.0 / 21, s.gq_by_dp);
    EXPECT_EQ(-200, s.pl_01_diff);

    // Malformed records are named.
    for (const char* gt : {"0/3", "-1/0", "x/1"}) {
        // With two ALTs the allowed alleles are 0 to 2, so 3, a negative number and a letter must
        // all be refused. ADD_FAILURE catches the case where nothing is thrown. The message gives
        // the position as the VCF line has it, 7 and not 6.
        try {
            extract(vcf(7, "A", "C,T", ".", "GT", gt));
            ADD_FAILURE() << gt;
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("Invalid GT ") + gt + " at chr1:7"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_THROW(extract(vcf(7, "A", "C", "DP=abc", "GT", "0/1")), RuntimeError);
}

// Equal QUAL and MQ make every difference between neighbours 0 unless a test changes one of them,
// so an expected value can be traced to that one change.
std::vector<Record> atPositions(const std::vector<int>& pos) {
    std::vector<Record> v;
    for (int p : pos) {
        Record r;
        r.pos = p;
        r.qual = 30;
        r.mq = 60;
        v.push_back(r);
    }
    return v;
}

TEST(DNAModelData, NeighbourWindows) {
    // A distance equal to the window still counts: at window 100, 600 counts 500 and 601, while
    // 601 counts 600 but not 500. The counts depend on the position as well as the spacing. At
    // window 1000, 900 counts only 1300, and 1300 counts only 900; the same three records 1000
    // bases further on each count the other two.
    struct Case {
        std::vector<int> pos;
        int window; // index into NB_20, NB_100, NB_200, NB_1000
        std::vector<int> nb;
    } cases[] = {
        {{400, 900, 1300}, 3, {2, 1, 1}},
        {{1400, 1900, 2300}, 3, {2, 2, 2}},
        {{400, 500, 600, 601}, 1, {1, 2, 2, 1}},
        {{10, 50}, 1, {1, 0}},
        {{10, 50}, 3, {1, 0}},
        {{2000, 2000}, 0, {1, 1}},
        {{5000}, 3, {0}},
    };
    for (const Case& c : cases) {
        std::vector<Record> v = atPositions(c.pos);
        data().computeNeighborFeatures(v);
        for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(c.nb[i], v[i].nb[c.window]) << c.pos[0] << " " << i;
    }
    // A single record: no neighbours, its own values as the means.
    std::vector<Record> one = atPositions({5000});
    one[0].qual = 12.3456789;
    one[0].gq = 7;
    data().computeNeighborFeatures(one);
    EXPECT_EQ(-999, one[0].pos_dist_mean);
    EXPECT_EQ(-999, one[0].mq_diff_mean);
    EXPECT_DOUBLE_EQ(-999.0 / 60, one[0].mq_prev_diff_r);
    // The mean is built from QUAL in whole millionths: 12.3456789 becomes 12345678, and the last
    // digit is cut off, not rounded.
    EXPECT_DOUBLE_EQ(12345678 / 1.0 / 1000 / 1000, one[0].nb_qual_mean[0]);
    EXPECT_DOUBLE_EQ(7, one[0].nb_gq_mean[2]);
    // 1000 bases apart are near, 1001 are not.
    std::vector<Record> near = atPositions({3000, 4000, 5001});
    data().computeNeighborFeatures(near);
    // A side without a near neighbour enters the mean as the number -999 and is not left out: one
    // neighbour at distance 1000 gives 0.5, and with none on either side the result is -999.
    EXPECT_EQ((-999 + 1000) * 0.5, near[0].pos_dist_mean);
    EXPECT_EQ((1000 - 999) * 0.5, near[1].pos_dist_mean);
    EXPECT_EQ(-999, near[2].mq_diff_mean);
    EXPECT_EQ((0 - 999) * 0.5, near[1].mq_diff_mean);
    // Two records at one position see each other at distance 0.
    std::vector<Record> same = atPositions({2000, 2000});
    data().computeNeighborFeatures(same);
    EXPECT_EQ((0 - 999) * 0.5, same[0].pos_dist_mean);
    // A neighbour at 9999 gives no distance but its values count.
    std::vector<Record> mark = atPositions({9999, 20000});
    mark[0].mq = 50;
    data().computeNeighborFeatures(mark);
    EXPECT_EQ(-999, mark[1].pos_dist_mean);
    // The difference is the record's own MQ minus its neighbour's, 60 - 50 = 10, averaged with the
    // missing other side.
    EXPECT_DOUBLE_EQ((10 - 999) * 0.5, mark[1].mq_diff_mean);
    // NaN QUAL truncates to INT32_MIN and counts as a value.
    std::vector<Record> nan = atPositions({100, 200});
    nan[0].qual = NAN;
    nan[1].mq = -999;
    data().computeNeighborFeatures(nan);
    EXPECT_DOUBLE_EQ((30.0 + 2147483648.0) / 30, nan[1].qual_prev_diff_r);
    // A neighbour without MQ makes the difference itself -999, which is then divided by the
    // record's own 60. The mark is not subtracted as if it were a quality.
    EXPECT_DOUBLE_EQ(-999.0 / 60, nan[0].mq_after_diff_r);
}

// Takes the record by value, so one template can be completed again and again with a single field
// changed in between.
Record completed(Record r, const DNAModelData& d = data()) {
    d.completeRecord(r);
    return r;
}

TEST(DNAModelData, CompletionCases) {
    Record s;
    s.type = 0;
    s.ref = "A";
    s.alt = "C,T";
    s.ac = "1,1";
    s.mleaf = "[0.5, 0.5]";
    Record c = completed(s);
    EXPECT_EQ("A_C,T", c.ref_alt);
    EXPECT_EQ(2, c.ref_alt_code);
    EXPECT_EQ("1,1_[0.5, 0.5]", c.ac_mleaf);
    EXPECT_EQ(0, c.ac_mleaf_code);
    s.ac = "1";
    s.mleaf = "[1.0]";
    EXPECT_EQ(4, completed(s).ac_mleaf_code);
    s.ac = "";
    EXPECT_EQ(3, completed(s).ac_code);
    // AC values that the encoder does not know, such as 1,0, share code 3 with the empty one.
    s.ac = "1,0";
    EXPECT_EQ(3, completed(s).ac_code);

    // The repeat unit is replaced by a class before it is encoded: three bases stay as they are,
    // seven become their count and twenty become multi. A REF of five bases, or an ALT field with
    // two alleles, also falls under multi, code 64.
    struct Indel {
        const char* ref;
        const char* alt;
        const char* ru;
        const char* ru_class;
        int ref_code, alt_code;
    } indels[] = {
        {"ACGTA", "A", "ACG", "ACG", 64, 0},
        {"A", "A,AT", "", "", 0, 64},
        {"AC", "A", "ACGTACG", "7", 4, 0},
        {"AC", "A", "ACGTACGTACGTACGTACGT", "multi", 4, 0},
    };
    for (const Indel& x : indels) {
        Record r;
        r.type = 1;
        r.ref = x.ref;
        r.alt = x.alt;
        r.ru = x.ru;
        Record d = completed(r);
        EXPECT_EQ(x.ru_class, d.ru) << x.ru;
        EXPECT_EQ(data().indel_encoders.ru.encode(x.ru_class), d.ru_code);
        EXPECT_EQ(x.ref_code, d.ref_code) << x.ref;
        EXPECT_EQ(x.alt_code, d.alt_code) << x.alt;
    }
    Record empty;
    empty.type = 1;
    Record e = completed(empty);
    EXPECT_EQ(0, e.ru_code);
    // Each base share is (count + 0.25) / (length + 1). The empty unit therefore gives 0.25 / 1
    // for each base and needs no special case, while ACG gives 1.25 / 4 for a base it has and 0.25
    // / 4 for the one it lacks.
    for (double v : e.ru_base_r) EXPECT_EQ(0.25, v);
    Record acg;
    acg.type = 1;
    acg.ru = "ACG";
    EXPECT_DOUBLE_EQ(1.25 / 4, completed(acg).ru_base_r[0]);
    EXPECT_DOUBLE_EQ(0.25 / 4, completed(acg).ru_base_r[3]);
}

TEST(DNAModelData, Mirroring) {
    // Three models that differ only in the mirror mode: the version's default, 1 and 0. The
    // feature lists can stay empty because mirroring works on the record and not on the columns.
    DNAModelData all, repeats, none;
    all.setup(20220301, {}, {}, {});
    repeats.setup(20220301, {{"mirror", "1"}}, {}, {});
    none.setup(20220301, {{"mirror", "0"}}, {}, {});
    Record r = extract(vcf(9, "A", "C,T", "RPA=3,4,5;DP=30", "GT:AD:PL", "1/2:1,10,12:90,40,60,30,0,70"));
    Record m = r;
    ASSERT_TRUE(all.mirrorRecord(m));
    EXPECT_EQ(r.a2, m.a1);
    EXPECT_EQ("T,C", m.alt);
    EXPECT_EQ(12, m.ad[1]);
    // PL values are in the order 00, 01, 11, 02, 12, 22. Swapping the two ALTs exchanges 01 with
    // 02 and 11 with 22 and leaves 00 and 12 in place, so 90,40,60,30,0,70 becomes
    // 90,30,70,40,0,60.
    EXPECT_EQ(30, m.pl[1]);
    EXPECT_EQ(70, m.pl[2]);
    EXPECT_EQ(0, m.pl[4]);
    // Derived values follow the swapped alleles: the first ALT now has 5 repeats against 3 in REF,
    // and the depth difference is 12 - 10.
    EXPECT_EQ(2, m.rpa_1_d);
    EXPECT_DOUBLE_EQ(r.pl_r[2], m.pl_r[0]);
    EXPECT_EQ(70, m.pl_diff);
    EXPECT_EQ(2, m.ad_12_diff);
    // Twice restores every allele field and PL value exactly.
    ASSERT_TRUE(all.mirrorRecord(m));
    EXPECT_EQ(r.alt, m.alt);
    EXPECT_EQ(r.a1, m.a1);
    EXPECT_EQ(r.a2, m.a2);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.pl[k], m.pl[k]);
    for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(r.pl_r[k], m.pl_r[k]);
    EXPECT_EQ(r.pl_diff, m.pl_diff);
    EXPECT_EQ(r.pl_13_diff_dp, m.pl_13_diff_dp);
    EXPECT_EQ(r.rpa_2_d, m.rpa_2_d);
    EXPECT_EQ(r.ad_2_r, m.ad_2_r);

    // Mirroring needs two ALTs and a diploid genotype. Mode 1 asks for a repeat unit as well: the
    // same INDEL is mirrored with RU=T and left alone without it.
    struct Case {
        const char* line;
        const DNAModelData* d;
        bool mirrored;
    } cases[] = {
        {"chr1\t9\t.\tA\tC,T\t50\t.\t.\tGT\t1/2", &all, true},
        {"chr1\t9\t.\tA\tC,T\t50\t.\t.\tGT\t1/2", &none, false},
        {"chr1\t9\t.\tA\tC,T\t50\t.\t.\tGT\t1", &all, false},
        {"chr1\t9\t.\tA\tC\t50\t.\t.\tGT\t0/1", &all, false},
        {"chr1\t9\t.\tA\tC,T\t50\t.\t.\tGT\t1/2", &repeats, false},
        {"chr1\t9\t.\tAT\tA,ATT\t50\t.\tRU=T\tGT\t1/2", &repeats, true},
        {"chr1\t9\t.\tAT\tA,ATT\t50\t.\t.\tGT\t1/2", &repeats, false},
    };
    for (const Case& c : cases) {
        Record x = extract(c.line);
        EXPECT_EQ(c.mirrored, c.d->mirrorRecord(x)) << c.line;
    }
}

TEST(DNAModelData, ScaledFisherExample) {
    // 290 of 464 reads scale to 124 in doubles (the integer form gives 125).
    int sb[4] = {290, 100, 50, 24};
    int t[4] = {124, 43, 21, 10};
    EXPECT_DOUBLE_EQ(modelFisherStrand(t), modelFisherStrand(sb));
}

TEST(DNAModelData, StrandStatisticsAgainstScipy) {
    // The fixed seed repeats the same tables on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(52);
    // Picked by hand: empty margins, the rounding example from the test above, and a sum of 401,
    // just past the limit of 400 where scaling starts.
    std::vector<std::array<int, 4>> tables = {
        {0, 0, 0, 0}, {0, 0, 0, 3}, {290, 100, 50, 24}, {200, 201, 0, 0}};
    for (int i = 0; i < 300; ++i) {
        // Three sizes in turn. Cells up to 400 mostly exceed the scaling limit, cells up to 60 sum
        // to 240 at most and never do, and cells up to 12 give many zeros and ties.
        int top = i % 3 == 0 ? 400 : i % 3 == 1 ? 60 : 12;
        std::uniform_int_distribution<int> u(0, top);
        tables.push_back({u(rng), u(rng), u(rng), u(rng)});
    }
    std::string in = testutil::tempPath("tables.txt");
    {
        std::ofstream out(in);
        for (auto& t : tables) out << t[0] << " " << t[1] << " " << t[2] << " " << t[3] << "\n";
    }
    std::string script = testutil::tempPath("strand.py");
    {
        std::ofstream out(script);
        // The reference computes both statistics on its own. SOR works on the raw counts plus one;
        // only the Fisher table is scaled, with truncation. Capping p at 1 and flooring the score
        // at 0 absorb rounding in p, and 17 digits carry a double through text without loss.
        out << "import sys, math, numpy as np\n"
               "from scipy.stats import fisher_exact\n"
               "for line in open(sys.argv[1]):\n"
               "    t = [int(x) for x in line.split()]\n"
               "    a, b, c, d = (np.array(t, dtype=float) + 1)\n"
               "    r = (a * d) / (b * c)\n"
               "    sor = math.log((r + 1 / r) * (min(a, b) / max(a, b)) / (min(c, d) / max(c, d)))\n"
               "    n = sum(t)\n"
               "    if n > 400: t = [int(x * (200.0 / n)) for x in t]\n"
               "    p = fisher_exact([[t[0], t[1]], [t[2], t[3]]])[1]\n"
               "    fs = max(0.0, -10 * math.log10(min(p, 1.0)))\n"
               "    print('%.17g %.17g' % (sor, fs))\n";
    }
    std::string out;
    ASSERT_EQ(0, testutil::run("/usr/bin/python3 " + script + " " + in, &out));
    std::istringstream ss(out);
    for (auto& t : tables) {
        double sor = 0, fs = 0;
        // Results come back in the order the tables were written, so a line too few must end the
        // test here instead of comparing against zeros.
        ASSERT_TRUE(ss >> sor >> fs);
        int sb[4] = {t[0], t[1], t[2], t[3]};
        EXPECT_NEAR(sor, modelStrandOddsRatio(sb), 1e-9) << t[0] << "," << t[1] << "," << t[2] << "," << t[3];
        // The tolerance grows with the score above 1, as a large Fisher score cannot be held to a
        // fixed 1e-9.
        EXPECT_NEAR(fs, modelFisherStrand(sb), 1e-9 * std::max(1.0, fs))
            << t[0] << "," << t[1] << "," << t[2] << "," << t[3];
    }
}

} // namespace
} // namespace quiravel
