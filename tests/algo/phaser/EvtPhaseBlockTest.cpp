// Event phase blocks: event calls, extension of a high-confidence range and
// the final re-evaluation, on evidence threads built in memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/phaser/EvtPhaseBlock.h"

namespace quiravel {

namespace {

BaseWeights weights(double a, double c, double g, double t, double other = 0) {
    return {a, c, g, t, other};
}

SNPEvent snp(uint32_t pos, char ref = 'A', std::string alts = "G") {
    SNPEvent e;
    e.pos = pos;
    e.ref = ref;
    e.alts.assign(alts.begin(), alts.end());
    return e;
}

struct CallCase {
    const char* what;
    SNPEvent ev;
    BaseWeights b0, b1;
    int a0, a1;
    uint8_t status;
};

void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.what;
}

class CallTable : public testing::TestWithParam<CallCase> {};

TEST_P(CallTable, CallsTheEvent) {
    const CallCase& c = GetParam();
    double w0 = 0, w1 = 0;
    for (double x : c.b0) w0 += x;
    for (double x : c.b1) w1 += x;
    int a0 = 9, a1 = 9;
    EXPECT_EQ(callEvent(c.ev, c.b0, c.b1, w0, w1, a0, a1), c.status);
    EXPECT_EQ(a0, c.a0);
    EXPECT_EQ(a1, c.a1);
}

INSTANTIATE_TEST_SUITE_P(
    Events, CallTable,
    testing::Values(
        CallCase{"clean het", snp(1), weights(100, 0, 0, 0), weights(0, 0, 100, 0), 0, 1, 0},
        CallCase{"hom alt", snp(1), weights(0, 0, 100, 0), weights(0, 0, 90, 0), 1, 1, 0},
        CallCase{"poor: 11% off the best", snp(1), weights(89, 11, 0, 0), weights(0, 0, 100, 0), 0, 1,
                 kEvtPoor},
        CallCase{"10% off is fine", snp(1), weights(90, 10, 0, 0), weights(0, 0, 100, 0), 0, 1, 0},
        CallCase{"bias", snp(1), weights(100, 0, 0, 0), weights(0, 0, 20, 0), 0, 1, kEvtBias},
        CallCase{"neither allele seen", snp(1), weights(0, 50, 0, 0), weights(0, 0, 0, 50), 0, 0, 0},
        CallCase{"one side takes the other's", snp(1), weights(0, 50, 0, 0), weights(0, 0, 50, 0), 1, 1, 0},
        CallCase{"second alternative", snp(1, 'A', "CG"), weights(0, 40, 0, 0), weights(0, 0, 40, 0), 1, 2,
                 0},
        // N (a deletion in the read) is no allele: it never reads as A.
        CallCase{"N bucket", snp(1), weights(0, 0, 0, 0, 80), weights(0, 0, 70, 0), 1, 1, 0}));

// Events at 100, 200, ... with ref A and alt G; each read covers [from, to)
// and shows its haplotype's bases there at quality q.
struct Fixture {
    std::vector<SNPEvent> events;
    std::vector<ReadEvtThread> reads;
    std::vector<std::vector<int>> truth; // per haplotype, allele per event

    explicit Fixture(std::vector<std::vector<int>> t) : truth(std::move(t)) {
        for (size_t i = 0; i < truth[0].size(); ++i)
            events.push_back(snp(static_cast<uint32_t>(100 * (i + 1))));
    }
    void add(int n, int hap, uint64_t from, uint64_t to, uint8_t q = 30) {
        for (int k = 0; k < n; ++k) {
            ReadEvtThread r;
            r.name = "r";
            r.len = 100;
            r.iEvt_s = from;
            r.iEvt_e = to;
            for (uint64_t j = from; j < to; ++j)
                r.basequals.emplace_back(truth[static_cast<size_t>(hap)][j] ? 'G' : 'A', q);
            reads.push_back(r);
        }
    }
    EvtPhaseBlock extend(int s, int e, int ext_s, int ext_e) {
        EvtPhaseBlock b;
        b.s = s;
        b.e = e;
        b.ext_s = ext_s;
        b.ext_e = ext_e;
        b.extend(events, reads, truth);
        return b;
    }
};

TEST(Extend, GrowsOverCleanHets) {
    Fixture f({{0, 0, 1, 1, 0}, {1, 1, 0, 0, 1}});
    f.add(4, 0, 0, 5);
    f.add(4, 1, 0, 5);
    const EvtPhaseBlock b = f.extend(1, 3, 0, 5);
    EXPECT_EQ(b.hc_s, 0);
    EXPECT_EQ(b.hc_e, 5);
    EXPECT_EQ(b.haps, f.truth);
    EXPECT_EQ(b.phase_ret, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(Extend, NoRoomMeansOneStep) {
    Fixture f({{0, 0, 1, 1, 0}, {1, 1, 0, 0, 1}});
    f.add(4, 0, 0, 5);
    f.add(4, 1, 0, 5);
    const EvtPhaseBlock b = f.extend(1, 3, 1, 3);
    EXPECT_EQ(b.hc_s, 1);
    EXPECT_EQ(b.hc_e, 3);
    EXPECT_EQ(b.haps[0], (std::vector<int>{-1, 0, 1, -1, -1}));
}

TEST(Extend, StopsAtThinOrBiasedEvents) {
    // Event 3 is seen by one read only: the tail stops before it.
    Fixture thin({{0, 1, 0, 1}, {1, 0, 1, 0}});
    thin.add(3, 0, 0, 3);
    thin.add(3, 1, 0, 3);
    thin.add(1, 0, 0, 4);
    EvtPhaseBlock b = thin.extend(0, 2, 0, 4);
    EXPECT_EQ(b.hc_e, 3);
    EXPECT_EQ(b.haps[0][3], -1);

    // Event 3: five reads of the first haplotype, one of the second: bias.
    Fixture biased({{0, 1, 0, 1}, {1, 0, 1, 0}});
    biased.add(5, 0, 0, 4);
    biased.add(4, 1, 0, 3);
    biased.add(1, 1, 0, 4);
    b = biased.extend(0, 2, 0, 4);
    EXPECT_EQ(b.hc_e, 3);
}

TEST(Extend, HomozygousCallsDoNotMoveTheEnd) {
    // Event 2 is homozygous; event 3 beyond it is het and brings it inside.
    Fixture f({{0, 1, 1, 1}, {1, 0, 1, 0}});
    f.add(4, 0, 0, 4);
    f.add(4, 1, 0, 4);
    const EvtPhaseBlock b = f.extend(0, 2, 0, 4);
    EXPECT_EQ(b.hc_e, 4);
    EXPECT_EQ(b.haps[0][2], 1);
    EXPECT_EQ(b.haps[1][2], 1);
}

TEST(Update, CallsEventsAndNarrows) {
    Fixture f({{0, 0, 1, 1, 0}, {1, 1, 0, 0, 1}});
    f.add(4, 0, 0, 5);
    f.add(4, 1, 0, 5);
    f.add(1, 0, 4, 5, 9); // quality 9 never counts
    EvtPhaseBlock b = f.extend(1, 3, 0, 5);
    b.update(f.events, f.reads);
    EXPECT_EQ(b.hc_s, 0);
    EXPECT_EQ(b.hc_e, 5);
    EXPECT_EQ(b.evt_flags, (std::vector<uint8_t>(5, 0)));
    EXPECT_EQ(b.phase_ret, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 0}));

    // Nothing phased anywhere: every event few-reads, the range empty.
    Fixture none({{0, 1}, {1, 0}});
    none.add(1, 0, 0, 2);
    EvtPhaseBlock nb;
    nb.haps = none.truth;
    nb.hc_s = 0;
    nb.hc_e = 2;
    nb.update(none.events, none.reads);
    EXPECT_EQ(nb.evt_flags, (std::vector<uint8_t>{0x88, 0x88}));
    EXPECT_EQ(nb.haps[0], (std::vector<int>{-1, -1}));
    EXPECT_EQ(nb.hc_s, 2);
    EXPECT_EQ(nb.hc_e, 0);
    // An empty range evaluates no read.
    nb.update(none.events, none.reads);
    EXPECT_EQ(nb.hc_s, 2);
}

} // namespace

} // namespace quiravel
