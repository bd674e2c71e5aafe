#include "algo/umi/DatumWithReads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TestUtil.h"
#include "UmiTestReads.h"
#include "algo/umi/FamilyObservations.h"
#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/TrainingRegions.h"
#include "base/Exception.h"
#include "readdata/genome/IntervalList.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

using umitest::makeRead;
using umitest::ReadSpec;
using Datum = UMIErrorModel::DatumWithReads;

ReadSpec spec(const std::string& name, uint16_t flag, int32_t pos, const char* cigar,
              const std::string& bases, uint8_t q = 30) {
    ReadSpec s;
    s.name = name;
    s.flag = flag;
    s.pos = pos;
    s.cigar = cigar;
    s.bases = bases;
    s.quals.assign(bases.size(), q);
    return s;
}

TidInterval iv(int32_t tid, int64_t s, int64_t e) {
    TidInterval t;
    t.tid = tid;
    t.start = s;
    t.end = e;
    return t;
}

const std::string kRef = "ACGTACGTACGTACGTACGT"; // positions 100..119

struct Family {
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<const Read*> reads;
    void add(const ReadSpec& s) {
        owned.push_back(makeRead(s));
        reads.push_back(owned.back().get());
    }
};

// Allele counts over 100..120 with every position selected: major base
// from the reference, major indel class "no indel".
LocusAlleleCount selectedCounts() {
    LocusAlleleCount lac({iv(0, 100, 120)});
    for (int p = 100; p < 120; ++p) {
        AlleleCount* a = lac.lookup(0, p);
        a->base.major = (int)std::string("ACGT").find(kRef[p - 100]);
        a->base.hist.assign(kAlleleHistBuckets, BaseAlleleCount::Bucket());
        a->indel.major = 2;
        a->indel.hist.assign(kAlleleHistBuckets, 0);
    }
    return lac;
}

// The statistics road: prepare, a wrapper without a model, the collectors
// into the allele counts.
void collect(const UMIModelParam& p, const std::vector<const Read*>& reads, LocusAlleleCount& lac,
             int minQ = 10) {
    Datum d;
    d.init(p, reads);
    d.prepare();
    UMIBaseErrorModel bm(p);
    UMIIndelErrorModel im(p);
    std::unique_ptr<RepAwareErrorModel> m(bm.createRepAwareModel(nullptr, d));
    collect_family_base_data(*m, minQ, d.reads, nullptr, d.clips, d.start, d.end, d.consensus_length,
                             d.rawCigar, d.consensus_cigar, nullptr, nullptr, &lac, true);
    m.reset(im.createRepAwareModel(nullptr, d));
    collect_family_indel_data(*m, d.reads, nullptr, d.clips, d.start, d.end, d.consensus_length, d.rawCigar,
                              d.consensus_cigar, nullptr, nullptr, &lac, true);
}

TEST(DatumWithReadsTest, PrepareOnce) {
    UMIModelParam p;
    Family f;
    f.add(spec("a", BAM_FLAG_PAIRED | BAM_FLAG_READ2, 102, "2S8M", "TTGTACGTAC"));
    f.add(spec("b", BAM_FLAG_PAIRED | BAM_FLAG_READ1, 104, "6M", "ACGTAC"));
    Datum d;
    d.init(p, f.reads);
    EXPECT_EQ(d.size(), 2);
    EXPECT_EQ(d.readFlag(), 2);
    EXPECT_EQ(d.consensus_length, 0);
    d.prepare();
    EXPECT_EQ(d.start, 100);
    EXPECT_EQ(d.end, 110);
    EXPECT_EQ(d.consensus_length, 10);
    EXPECT_EQ(d.clips[0], std::make_pair(2, 0));
    ASSERT_EQ(d.consensus_cigar.size(), 2u);
    EXPECT_EQ(bam_cigar_op(d.consensus_cigar[0]), (uint32_t)BAM_CIGAR_S);
    EXPECT_TRUE(d.repeat_mask.empty());
    d.start = 0; // a second prepare keeps what the first computed
    d.prepare();
    EXPECT_EQ(d.start, 0);
    UMIIndelErrorModel im(p);
    std::unique_ptr<RepAwareErrorModel> m(im.createRepAwareModel(nullptr, d));
    EXPECT_EQ(m->em, nullptr);
    EXPECT_EQ(m->start, 0);
    EXPECT_EQ(m->end, 10);
    EXPECT_EQ(m->dim, 22);
    EXPECT_EQ(m->rep_mask, nullptr);
    EXPECT_EQ(m->rep_cat_lo, 0);
    EXPECT_EQ(m->rep_cat_hi, 0);
}

// Three reads of one family, one carrying a substitution at 105, one with
// a low-quality base at 103, one with a 1-base deletion at 108: the base and
// indel counts at the selected sites.
TEST(DatumWithReadsTest, FamilyIntoAlleleCounts) {
    UMIModelParam p;
    Family f;
    f.add(spec("a", 0, 100, "12M", kRef.substr(0, 12)));
    std::string b = kRef.substr(0, 12);
    b[5] = 'T';
    f.add(spec("b", 0, 100, "12M", b));
    f.add(spec("c", 0, 100, "8M1D3M", kRef.substr(0, 8) + kRef.substr(9, 3)));
    f.owned[0]->quals[3] = 5;
    LocusAlleleCount lac = selectedCounts();
    collect(p, f.reads, lac);
    const BaseAlleleCount& at105 = lac.lookup(0, 105)->base;
    EXPECT_EQ(at105.nObs, 3);
    EXPECT_EQ(at105.qualSum, 180);
    EXPECT_EQ(at105.famCount[2], 1);
    EXPECT_EQ(at105.hist[alleleHistOffset(3) + 1].count, 1);
    // The low-quality base is no observation.
    EXPECT_EQ(lac.lookup(0, 103)->base.nObs, 2);
    EXPECT_EQ(lac.lookup(0, 103)->base.hist[alleleHistOffset(2)].count, 1);
    // The deleted base: two reads, one unit less at 108.
    EXPECT_EQ(lac.lookup(0, 108)->base.nObs, 2);
    const IndelAlleleCount& d108 = lac.lookup(0, 108)->indel;
    EXPECT_EQ(d108.nObs, 3);
    EXPECT_EQ(d108.nDel, 1);
    EXPECT_EQ(d108.hist[alleleHistOffset(3) + 1], 1);
    EXPECT_EQ(lac.lookup(0, 104)->indel.nObs, 3);
    EXPECT_EQ(lac.lookup(0, 104)->indel.hist[alleleHistOffset(3)], 1);
    EXPECT_EQ(lac.lookup(0, 115)->base.nObs, 0);
}

// Overlapping mates (same name): a base below the quality floor still
// pairs with its mate's; agreeing pairs are one unit.
TEST(DatumWithReadsTest, OverlappingMatesArePairs) {
    UMIModelParam p;
    Family f;
    for (int t = 0; t < 2; ++t) {
        const std::string n = "t" + std::to_string(t);
        f.add(spec(n, BAM_FLAG_PAIRED | BAM_FLAG_READ1, 100, "10M", kRef.substr(0, 10)));
        f.add(spec(n, BAM_FLAG_PAIRED | BAM_FLAG_READ2, 104, "10M", kRef.substr(4, 10)));
    }
    f.owned[1]->quals[0] = 5; // read t0/2 at 104
    LocusAlleleCount lac = selectedCounts();
    collect(p, f.reads, lac);
    const BaseAlleleCount& at104 = lac.lookup(0, 104)->base;
    EXPECT_EQ(at104.nObs, 2);
    // 2 (30 + 5 + 4.77) + 2 (30 + 30 + 4.77) = 209.08
    EXPECT_EQ(at104.qualSum, 209);
    EXPECT_EQ(at104.famCount[1], 1);
    // Outside the overlap each mate is a single unit of quality 60.
    EXPECT_EQ(lac.lookup(0, 101)->base.nObs, 2);
    EXPECT_EQ(lac.lookup(0, 101)->base.qualSum, 120);
}

// Duplex families: the two strands collected apart over one datum, while
// the counter's collecting mark is set.
TEST(DatumWithReadsTest, DuplexStrands) {
    UMIModelParam p;
    Family s1, s2;
    for (int i = 0; i < 3; ++i) {
        s1.add(spec("x" + std::to_string(i), 0, 100, "10M", kRef.substr(0, 10)));
        std::string b = kRef.substr(0, 10);
        b[2] = 'A';
        s2.add(spec("y" + std::to_string(i), 0, 100, "10M", b));
    }
    LocusAlleleCount lac = selectedCounts();
    lac.duplexCount.collecting = 1;
    collect(p, s1.reads, lac);
    collect(p, s2.reads, lac);
    lac.duplexCount.collecting = 0;
    EXPECT_EQ(lac.duplexCount.nBasePair, 10);
    EXPECT_EQ(lac.duplexCount.nBaseDiff, 1);
    EXPECT_EQ(lac.duplexCount.famSize[0], 20);
    EXPECT_EQ(lac.duplexCount.nIndelPair, 10);
    EXPECT_EQ(lac.duplexCount.nIns + lac.duplexCount.nDel, 0);
    EXPECT_TRUE(lac.duplexCount.vbqBase.empty());
}

TEST(DatumWithReadsTest, TrainingRegions) {
    std::vector<Contig> contigs = {{"chrB", 0, 1000}, {"chrA", 0, 500}};
    IntervalList ok;
    ASSERT_TRUE(ok.addIntervals("chrB:11-20,chrA:1-5,chrB:101-200,chrA"));
    auto v = loadTrainingRegions("t.bed", ok, contigs);
    ASSERT_EQ(v->size(), 4u);
    // Contigs by name: chrA (index 1) first; the open interval ends with
    // its contig.
    EXPECT_EQ((*v)[0].tid, 1);
    EXPECT_EQ((*v)[0].start, 0);
    EXPECT_EQ((*v)[0].end, 5);
    EXPECT_EQ((*v)[1].end, 500);
    EXPECT_EQ((*v)[2].tid, 0);
    EXPECT_EQ((*v)[2].start, 10);
    EXPECT_EQ((*v)[3].end, 200);
    IntervalList bad, empty;
    ASSERT_TRUE(bad.addIntervals("chrA:1-5,chrZ:1-9"));
    try {
        loadTrainingRegions("t.bed", bad, contigs);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: Invalid interval t.bed: chrZ not found in input header\n");
    }
    try {
        loadTrainingRegions("e.bed", empty, contigs);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: Empty interval e.bed\n");
    }
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
