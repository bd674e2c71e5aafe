// Truth-sensitivity tranches: the cut, its counts, and the tranches file in
// both directions.
#include "algo/vqsr/Tranche.h"

#include <gtest/gtest.h>

#include "TestUtil.h"
#include "algo/vqsr/VariantDatum.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

using namespace testutil;

struct Site {
    double lod;
    bool truth, known, snp, ti;
};

std::vector<VariantDatum> make(const std::vector<Site>& sites) {
    std::vector<VariantDatum> out;
    for (const Site& s : sites) {
        VariantDatum d;
        d.lod = s.lod;
        d.truth = s.truth;
        d.known = s.known;
        d.snp = s.snp;
        d.ti = s.ti;
        out.push_back(d);
    }
    return out;
}

std::vector<VariantDatum*> pointers(std::vector<VariantDatum>& v) {
    std::vector<VariantDatum*> p;
    for (VariantDatum& d : v) p.push_back(&d);
    return p;
}

TEST(TrancheTest, CutsCountsAndRatios) {
    // Truth sites at lods 1, 2 (twice, tied), 3 and 5.
    std::vector<VariantDatum> data = make({
        {5, true, true, true, true},
        {4, false, true, true, false},
        {3, true, false, true, true},
        {2, true, false, false, false}, // a novel indel: a novel transversion
        {2, true, true, true, true},
        {1, true, true, false, false}, // a known indel: in neither known ratio
        {0, false, false, true, true},
    });
    TrancheList t = computeTranches(pointers(data), {100, 20, 80, 0}, 1);
    // Target 0 wants no truth site at all; the highest call is one.
    ASSERT_EQ(t.size(), 3u);
    struct Want {
        double ts, cut;
        int numKnown, numNovel, calls;
        double knownTiTv, novelTiTv;
    };
    const Want want[] = {
        {20, 4, 2, 0, 1, 1.0, 0.0},
        // Both calls tied at the cut are inside.
        {80, 2, 3, 2, 4, 2.0, 1.0},
        {100, 0, 4, 3, 5, 2.0, 2.0},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(t[i]->ts, want[i].ts);
        EXPECT_DOUBLE_EQ(t[i]->minVQSLod, want[i].cut);
        EXPECT_EQ(t[i]->numKnown, want[i].numKnown);
        EXPECT_EQ(t[i]->numNovel, want[i].numNovel);
        EXPECT_EQ(t[i]->accessibleTruthSites, 5);
        EXPECT_EQ(t[i]->callsAtTruthSites, want[i].calls);
        EXPECT_DOUBLE_EQ(t[i]->knownTiTv, want[i].knownTiTv);
        EXPECT_DOUBLE_EQ(t[i]->novelTiTv, want[i].novelTiTv);
    }
    std::vector<VariantDatum> none = make({{1, false, false, true, true}});
    EXPECT_TRUE(computeTranches(pointers(none), {90, 100}, 1).empty());
    EXPECT_TRUE(computeTranches({}, {90, 100}, 1).empty());
}

TEST(TrancheTest, FileRoundTrip) {
    TrancheList t;
    t.push_back(std::make_unique<Tranche>(99.9, -1.5, 10, 2.1, 3, 1.5, 40, 39, 2, "anonymous"));
    t.push_back(std::make_unique<Tranche>(90, 2.25, 8, 2.0, 1, 0.0, 40, 36, 2, "anonymous"));
    const std::string text = tranchesFileText(t);
    EXPECT_EQ(text, "# Variant quality score tranches file\n# Version number 5\n"
                    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
                    "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n"
                    "90.00,8,1,2.0000,0.0000,2.2500,VQSRTrancheINDEL0.00to90.00,INDEL,40,36,0.9000\n"
                    "99.90,10,3,2.1000,1.5000,-1.5000,VQSRTrancheINDEL90.00to99.90,INDEL,40,39,0.9750\n");
    const std::string path = tempPath("round.tranches");
    writeFile(path, text);
    TrancheList back = loadTranchesFile(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_DOUBLE_EQ(back[0]->ts, 99.9);
    EXPECT_EQ(back[0]->name, "VQSRTrancheINDEL90.00to99.90");
    EXPECT_DOUBLE_EQ(back[0]->minVQSLod, -1.5);
    EXPECT_EQ(back[0]->model, 2);
    EXPECT_EQ(back[1]->callsAtTruthSites, 36);
    EXPECT_EQ(tranchesFileText(back), text);

    // Lower-case model names read; rows out of order come back highest first.
    writeFile(path, "80.00,1,1,0,0,3,VQSRTrancheSNP0.00to80.00,snp,1,1,1\n"
                    "95.00,1,1,0,0,1,VQSRTrancheSNP80.00to95.00,SNP,1,1,1\n");
    back = loadTranchesFile(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_DOUBLE_EQ(back[0]->ts, 95);
    EXPECT_EQ(back[1]->model, 1);
}

TEST(TrancheTest, BadFilesAreRefusedByName) {
    const std::string path = tempPath("bad.tranches");
    struct Case {
        const char* text;
        std::string message;
    };
    const Case cases[] = {
        {"90.00,1,1,0,0,3,VQSRTrancheSNP0.00to90.00,SNP,1,1\n", "Unsupported tranche file " + path},
        {"90.00,1,1,0,0,3,VQSRTrancheSNP0.00to90.00,SNP,1,1,1\n\n", "Unsupported tranche file " + path},
        {"90.00,1,1,0,0,3,VQSRTrancheMNP0.00to90.00,MNP,1,1,1\n",
         "Unsupported model=MNP in tranche file " + path},
        {"90.00,1,1,0,0,3,X,NON_VARIANT,1,1,1\n", "Unsupported model=NON_VARIANT in tranche file " + path},
        {"100.50,1,1,0,0,3,X,SNP,1,1,1\n",
         "Invalid targetTruthSensitivity 100.500000: should be in range [0.0, 100.0] in tranch file " + path},
    };
    for (const Case& c : cases) {
        writeFile(path, c.text);
        try {
            loadTranchesFile(path);
            ADD_FAILURE() << c.text;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(loadTranchesFile(tempPath("absent.tranches")), InvalidArgument);
}

} // namespace
} // namespace quiravel
