/*
 * Checks how stretches that carry both copy-number targets and allelic sites are built, bounded,
 * merged and formed from two segment lists. Inputs are made by hand in a fixed order: positions
 * are added first, a Segments object is then made over them, and addSegment marks index ranges on
 * it. The JointSegment tests work on single stretches, while the later tests run unionSegments and
 * mergeSmallSegments over whole lists and check which pieces survive. Indexes and coordinates are
 * both half-open ranges, so an end equal to a start does not overlap it.
 */
#include "algo/cnv/JointSegment.h"
#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/JointSegmentation.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {
namespace {

typedef IntervalList::Target TargetRecord;

// Position lists and segment lists built by hand.
struct Positions {
    // Each record's contig points into one of these strings. A deque keeps its elements in place
    // when it grows at the back; a vector would move them and leave those pointers dangling.
    std::deque<std::string> names;
    // segments() takes the addresses of these records, and a later add may reallocate the vector,
    // so all positions go in before segments() is called.
    std::vector<TargetRecord> records;
    std::vector<double> values;

    void add(const std::string& contig, uint32_t start, uint32_t end, double value = 0) {
        names.push_back(contig);
        TargetRecord t;
        t.contig = names.back().c_str();
        t.start = start;
        t.end = end;
        t.strand = 0;
        t.name = contig + std::to_string(start);
        records.push_back(t);
        values.push_back(value);
    }
    // The values go in as a bare pointer without a length, which relies on add having pushed
    // exactly one value per record.
    std::unique_ptr<Segments> segments() const {
        std::vector<const TargetRecord*> p;
        for (const TargetRecord& t : records) p.push_back(&t);
        auto s = std::make_unique<Segments>();
        s->setData(p, values.data());
        return s;
    }
};

// Here start and end are indexes into the target list of s, not coordinates, and length counts
// targets. Since start is used to look up the contig, it must name an existing target. The segment
// keeps a pointer to s as its owner.
void addSegment(Segments& s, int start, int end, int call = 0) {
    Segment g;
    g.contig = s.targets()[start]->contig;
    g.owner = &s;
    g.start = start;
    g.end = end;
    g.length = end - start;
    g.work.assign(s.values().begin() + start, s.values().begin() + end);
    g.call = call;
    s.segments().push_back(g);
}

TEST(JointSegmentTest, ConstructionMergeAndBounds) {
    Positions t, h;
    t.add("chr1", 100, 150);
    t.add("chr1", 300, 400);
    t.add("chr1", 900, 1000);
    h.add("chr1", 120, 121);
    h.add("chr1", 500, 501);
    h.add("chr1", 950, 951);
    auto ts = t.segments(), hs = h.segments();
    addSegment(*ts, 0, 3);
    addSegment(*hs, 0, 3);
    const Segment* cn = &ts->segments()[0];
    const Segment* snp = &hs->segments()[0];
    // Targets overlapping [140, 950): all three; sites at positions in it: 500 only.
    JointSegment j("chr1", 140, 950, cn, snp);
    EXPECT_EQ(j.targetCount, 3);
    EXPECT_EQ(j.firstTarget, 0);
    EXPECT_EQ(j.endTarget, 3);
    // Site 120 lies before 140 and site 950 sits on the exclusive end, which leaves index 1.
    EXPECT_EQ(j.siteCount, 1);
    EXPECT_EQ(j.firstSite, 1);
    EXPECT_EQ(j.length, 810);
    // This range begins where the first target ends and ends where the second begins, so it
    // touches both and overlaps neither. An index of -1 stands for nothing found.
    JointSegment none("chr1", 150, 300, cn, nullptr);
    EXPECT_EQ(none.targetCount, 0);
    EXPECT_EQ(none.firstTarget, -1);
    EXPECT_EQ(none.firstSite, -1);
    // Bounds: onto the targets, then out to the sites.
    j.updateBounds();
    // The outer targets reach from 100 to 1000, but the bounds do not grow to meet them.
    EXPECT_EQ(j.start, 140);
    EXPECT_EQ(j.end, 950);
    JointSegment k("chr1", 0, 2000, cn, snp);
    k.updateBounds();
    EXPECT_EQ(k.start, 100);
    EXPECT_EQ(k.end, 1000);
    JointSegment sitesOnly("chr1", 400, 1000, nullptr, snp);
    sitesOnly.updateBounds();
    // Without targets the sites alone set the bounds: 500 is the first site in range, and 951 is
    // one past the last.
    EXPECT_EQ(sitesOnly.start, 500);
    EXPECT_EQ(sitesOnly.end, 951);

    JointSegment a("chr1", 0, 200, cn, snp), b("chr1", 200, 600, cn, snp), c("chr1", 600, 800, cn, snp);
    JointSegment ab = JointSegment::merge(a, b);
    EXPECT_EQ(ab.start, 0);
    EXPECT_EQ(ab.end, 600);
    EXPECT_EQ(ab.firstTarget, 0);
    EXPECT_EQ(ab.endTarget, 2);
    EXPECT_EQ(ab.siteCount, 2);
    // c has no targets: the targets of the left one stay.
    JointSegment bc = JointSegment::merge(b, c);
    EXPECT_EQ(bc.targetCount, 1);
    EXPECT_EQ(bc.firstTarget, 1);
    Positions o;
    o.add("chr2", 0, 10);
    auto os = o.segments();
    addSegment(*os, 0, 1);
    JointSegment other("chr2", 0, 10, &os->segments()[0], nullptr);
    try {
        JointSegment::merge(a, other);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Cannot merge two segements on two contigs.");
    }
}

TEST(JointSegmentTest, MergeNeutralAndSetSegments) {
    Positions t;
    // Each value equals its target's index, so the merged work arrays show exactly which targets
    // were joined.
    for (int i = 0; i < 8; ++i) t.add(i < 6 ? "chr1" : "chr2", 100 * i, 100 * i + 50, i);
    auto s = t.segments();
    addSegment(*s, 0, 1);
    addSegment(*s, 1, 2);
    addSegment(*s, 2, 3);
    addSegment(*s, 3, 4, 1);
    addSegment(*s, 4, 5);
    addSegment(*s, 5, 6);
    addSegment(*s, 6, 8);
    s->mergeNeutral();
    const auto& g = s->segments();
    // Seven segments become [0,3), [3,4), [4,6) and [6,8): the called segment separates the
    // neutral runs on either side of it.
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].start, 0);
    EXPECT_EQ(g[0].end, 3);
    EXPECT_EQ(g[0].work, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(g[1].call, 1);
    EXPECT_EQ(g[2].end, 6);         // chr1's last neutral pair
    EXPECT_EQ(g[3].contig, "chr2"); // never joined across contigs

    std::vector<JointSegment> list(2);
    list[0].contig = "chr1", list[0].firstSite = 1, list[0].endSite = 4;
    list[1].contig = "chr2"; // no sites
    // The site range of each joint segment becomes the index range of a new segment, and the four
    // old segments are replaced. Without sites the range is empty, with start equal to end.
    s->setSegments(list);
    ASSERT_EQ(s->segments().size(), 2u);
    EXPECT_EQ(s->segments()[0].start, 1);
    EXPECT_EQ(s->segments()[0].end, 4);
    EXPECT_EQ(s->segments()[0].maxStat, -1);
    EXPECT_EQ(s->segments()[1].start, s->segments()[1].end);
}

// The allelic data over given sites, with given SNP segments.
struct Allelic {
    Positions probes;
    AllelicFraction af;
    // Sites, probes and cached signal grow together so that one index refers to the same site in
    // all three.
    void site(const std::string& contig, uint32_t pos, int ref, int alt) {
        af.sites.push_back({contig, pos, ref, alt});
        probes.add(contig, pos, pos + 1, 0.3);
        af.cachedSignal.push_back(0.3);
    }
    void segment(int start, int end) {
        // The segment list is made once, on the first call, from the probes known then, so every
        // site must be added before the first segment.
        if (!af.snpSegments) af.snpSegments = probes.segments();
        addSegment(*af.snpSegments, start, end);
    }
};

TEST(JointSegmentationTest, HeadAndTailOfAnSnpSegmentAreAbsorbed) {
    Positions t;
    t.add("chr1", 100, 150, 0.1);
    t.add("chr1", 900, 1000, 0.2);
    auto cn = t.segments();
    addSegment(*cn, 0, 2);
    Allelic a;
    // The sites run from 150, just past the first target, to 899, just before the second. No
    // target overlaps a site, yet a single segment holding both is expected.
    a.site("chr1", 150, 10, 10);
    a.site("chr1", 500, 11, 9);
    a.site("chr1", 899, 9, 11);
    a.segment(0, 3);
    const std::vector<JointSegment> out = unionSegments(a.af, *cn);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].start, 100);
    EXPECT_EQ(out[0].end, 1000);
    EXPECT_EQ(out[0].targetCount, 2);
    EXPECT_EQ(out[0].siteCount, 3);
}

TEST(JointSegmentationTest, PiecesOfTheUnion) {
    // chr1: two adjacent copy-number segments; chr2 (same coordinates): one
    // copy-number segment and an SNP segment reaching beyond it.
    Positions t;
    t.add("chr1", 100, 200);
    t.add("chr1", 200, 300);
    // These are the coordinates of target 0, so a lookup that ignored the contig would give index
    // 0 instead of 2.
    t.add("chr2", 100, 200);
    auto cn = t.segments();
    addSegment(*cn, 0, 1);
    addSegment(*cn, 1, 2);
    addSegment(*cn, 2, 3);
    Allelic a;
    a.site("chr2", 150, 10, 10);
    a.site("chr2", 400, 10, 10);
    a.segment(0, 2);
    const std::vector<JointSegment> out = unionSegments(a.af, *cn);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].contig, "chr1");
    EXPECT_EQ(out[0].end, 200);
    EXPECT_EQ(out[1].start, 200);
    EXPECT_EQ(out[1].targetCount, 1);
    EXPECT_EQ(out[2].contig, "chr2");
    EXPECT_EQ(out[2].firstTarget, 2); // never a target of chr1
    EXPECT_EQ(out[2].siteCount, 1);
    // The SNP stretch beyond every copy-number segment: sites, no targets.
    EXPECT_EQ(out[3].start, 200);
    EXPECT_EQ(out[3].targetCount, 0);
    EXPECT_EQ(out[3].siteCount, 1);
}

TEST(JointSegmentationTest, SmallSegmentsJoinANeighbour) {
    Positions t;
    for (int i = 0; i < 12; ++i) t.add(i < 11 ? "chr1" : "chr2", 1000 * i, 1000 * i + 100, i < 4 ? 0.0 : 1.0);
    auto cn = t.segments();
    Allelic a;
    a.af.cnvRandom.setSeed(42);
    // Builds a piece from a target index range, taking its coordinates from the first and last
    // target in that range.
    auto piece = [&](int first, int end) {
        JointSegment j;
        j.contig = t.records[first].contig;
        j.start = static_cast<int32_t>(t.records[first].start);
        j.end = static_cast<int32_t>(t.records[end - 1].end);
        j.targetSource = cn.get();
        j.targetCount = end - first, j.firstTarget = first, j.endTarget = end;
        return j;
    };
    // chr1: [0,1) small first piece, [1,4), [4,5) small middle leaning right by
    // its values, [5,9), [9,11) small last piece; chr2: one small piece alone.
    std::vector<JointSegment> list = {piece(0, 1), piece(1, 4),  piece(4, 5),
                                      piece(5, 9), piece(9, 11), piece(11, 12)};
    mergeSmallSegments(a.af, list, 3);
    ASSERT_EQ(list.size(), 3u);
    // The first piece has only a right neighbour, giving [0,4). Target 4 has value 1, like [5,9)
    // and unlike [1,4), so it goes right; [9,11) can only go left, giving [4,11).
    EXPECT_EQ(list[0].firstTarget, 0);
    EXPECT_EQ(list[0].endTarget, 4);
    EXPECT_EQ(list[1].firstTarget, 4);
    EXPECT_EQ(list[1].endTarget, 11);
    // A small piece with no neighbour on its own contig stays as it is.
    EXPECT_EQ(list[2].contig, "chr2");
    EXPECT_EQ(list[2].targetCount, 1);
}

TEST(JointSegmentationTest, EqualGapsAreATieDrawn) {
    // A middle piece without sites or targets between two equal neighbours:
    // equal gaps give equal weights, and the draw decides.
    Positions t;
    for (int i = 0; i < 6; ++i) t.add("chr1", 1000 * i, 1000 * i + 100);
    auto cn = t.segments();
    for (int seed : {42, 1, 2, 3}) {
        Allelic a;
        a.af.cnvRandom.setSeed(seed);
        // A second generator with the same seed predicts the choice. This holds only while the tie
        // is the first draw mergeSmallSegments takes from cnvRandom, and while true means left.
        JavaUtil::Random draw(seed);
        const bool left = draw.nextBoolean();
        JointSegment l, m, r;
        l.contig = m.contig = r.contig = "chr1";
        l.start = 0, l.end = 2100, l.targetSource = cn.get(), l.targetCount = 3, l.firstTarget = 0,
        l.endTarget = 3;
        // The gaps are 2200 - 2100 and 2400 - 2300, both 100. The neighbours have three targets
        // each, which is enough for the minimum of 3.
        m.start = 2200, m.end = 2300;
        r.start = 2400, r.end = 6000, r.targetSource = cn.get(), r.targetCount = 3, r.firstTarget = 3,
        r.endTarget = 6;
        std::vector<JointSegment> list = {l, m, r};
        mergeSmallSegments(a.af, list, 3);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].end, left ? 2300 : 2100) << seed;
    }
}

// A fragment of a copy-number segment without sites between two pieces of
// its contig joins one of them (here the left one, whose values it shares);
// a middle piece that is a whole copy-number segment stays.
TEST(JointSegmentationTest, SpuriousMiddlesAreJoined) {
    Positions t;
    t.add("chr1", 100, 200, 0);
    t.add("chr1", 200, 300, 0);
    t.add("chr1", 300, 400, 1);
    t.add("chr1", 400, 500, 1);
    t.add("chr1", 500, 600, 1);
    t.add("chr1", 600, 700, 1);
    auto cn = t.segments();
    addSegment(*cn, 0, 2);
    addSegment(*cn, 2, 4);
    addSegment(*cn, 4, 6);
    Allelic a;
    a.af.cnvRandom.setSeed(42);
    a.site("chr1", 150, 10, 10);
    a.site("chr1", 250, 10, 10);
    a.site("chr1", 550, 10, 10);
    a.site("chr1", 650, 10, 10);
    // This segment covers 150 to 251, inside the copy-number segment from 100 to 300. The rest,
    // 251 to 300, has no sites and must rejoin for the first result to end at 300.
    a.segment(0, 2);
    a.segment(2, 4);
    const std::vector<JointSegment> out = unionSegments(a.af, *cn);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].start, 100);
    EXPECT_EQ(out[0].end, 300);
    EXPECT_EQ(out[0].siteCount, 2);
    EXPECT_EQ(out[1].start, 300);
    EXPECT_EQ(out[1].end, 500);
    // The middle values equal those on the right, but equal values do not cause a join here.
    EXPECT_EQ(out[1].siteCount, 0);
    EXPECT_EQ(out[1].targetCount, 2);
    EXPECT_EQ(out[2].start, 500);
    EXPECT_EQ(out[2].end, 700);
    EXPECT_EQ(out[2].siteCount, 2);
}

} // namespace
} // namespace quiravel
