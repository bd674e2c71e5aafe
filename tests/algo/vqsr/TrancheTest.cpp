// Truth-sensitivity tranches: the cut, its counts, and the tranches file in
// both directions.
#include "algo/vqsr/Tranche.h"

#include <gtest/gtest.h>

#include "DamagedText.h"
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
    // The run tag goes after the version line and is read back.
    const std::string tagged = tranchesFileText(t, "00ff");
    EXPECT_EQ(tagged.substr(0, 70),
              "# Variant quality score tranches file\n# Version number 5\n#runTag=00ff\n");
    writeFile(path, tagged);
    std::string tag = "unset";
    EXPECT_EQ(loadTranchesFile(path, &tag).size(), 2u);
    EXPECT_EQ(tag, "00ff");
    writeFile(path, text);
    loadTranchesFile(path, &tag);
    EXPECT_EQ(tag, "");

    // Lower-case model names read; rows out of order come back highest first.
    writeFile(path, "80.00,1,1,0,0,3,VQSRTrancheSNP0.00to80.00,snp,1,1,1\n"
                    "95.00,1,1,0,0,1,VQSRTrancheSNP80.00to95.00,SNP,1,1,1\n");
    back = loadTranchesFile(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_DOUBLE_EQ(back[0]->ts, 95);
    EXPECT_EQ(back[1]->model, 1);
}

// The reader on its damage table: every damaged copy is refused naming the
// file and the line, with the message of its kind on a line of its own
// after that; legal variants read as their content.
TEST(TrancheTest, BadFilesAreRefusedByName) {
    const std::string path = tempPath("bad.tranches");
    const std::string head =
        "# Variant quality score tranches file\n# Version number 5\n"
        "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,"
        "model,accessibleTruthSites,callsAtTruthSites,truthSensitivity\n";
    const std::string good =
        head + "90.00,8,1,2.0000,0.0000,2.2500,VQSRTrancheINDEL0.00to90.00,INDEL,40,36,0.9000\n"
               "99.90,10,3,2.1000,1.5000,-1.5000,VQSRTrancheINDEL90.00to99.90,INDEL,40,39,0.9750\n";
    const std::string unsupported = "\nUnsupported tranche file " + path;
    struct Case {
        std::string name, text, message; // "" when the text is legal: then the number of tranches
        size_t tranches;
    };
    std::vector<Case> cases = {
        {"ten fields", "90.00,1,1,0,0,3,VQSRTrancheSNP0.00to90.00,SNP,1,1\n",
         path + " line 1: 10 fields where a tranche has 11" + unsupported, 0},
        {"twelve fields", "90.00,1,1,0,0,3,VQSRTrancheSNP0.00to90.00,SNP,1,1,1,\n",
         path + " line 1: 12 fields where a tranche has 11" + unsupported, 0},
        {"blank line", "90.00,1,1,0,0,3,VQSRTrancheSNP0.00to90.00,SNP,1,1,1\n\n",
         path + " line 2: 0 fields where a tranche has 11" + unsupported, 0},
        {"MNP", "90.00,1,1,0,0,3,VQSRTrancheMNP0.00to90.00,MNP,1,1,1\n",
         path + " line 1: the model MNP is not SNP, INDEL or BOTH\nUnsupported model=MNP in tranche file " +
             path,
         0},
        {"NON_VARIANT", "90.00,1,1,0,0,3,X,NON_VARIANT,1,1,1\n",
         path +
             " line 1: the model NON_VARIANT is not SNP, INDEL or BOTH\nUnsupported model=NON_VARIANT in "
             "tranche file " +
             path,
         0},
        {"target", "100.50,1,1,0,0,3,X,SNP,1,1,1\n",
         path +
             " line 1: the target 100.50 is outside [0, 100]\nInvalid targetTruthSensitivity 100.500000: "
             "should "
             "be in range [0.0, 100.0] in tranch file " +
             path,
         0},
        {"target with text", "90.00x,1,1,0,0,3,X,SNP,1,1,1\n",
         path + " line 1: the target 90.00x is not a number" + unsupported, 0},
        {"count", "90.00,1.5,1,0,0,3,X,SNP,1,1,1\n",
         path + " line 1: the count 1.5 is not a whole number of 0 or more" + unsupported, 0},
        {"negative count", "90.00,1,1,0,0,3,X,SNP,-1,1,1\n",
         path + " line 1: the count -1 is not a whole number of 0 or more" + unsupported, 0},
        {"NaN cut", "90.00,1,1,0,0,nan,X,SNP,1,1,1\n",
         path + " line 1: the cut nan is not a number" + unsupported, 0},
        {"ratio", "90.00,1,1,-2,0,3,X,SNP,1,1,1\n",
         path + " line 1: the ratio -2 or 0 is not a number of 0 or more" + unsupported, 0},
        {"sensitivity", "90.00,1,1,0,0,3,X,SNP,1,1,1.2\n",
         path + " line 1: the truth sensitivity 1.2 is not a fraction in [0, 1]" + unsupported, 0},
        {"no name", "90.00,1,1,0,0,3,,SNP,1,1,1\n",
         path + " line 1: a filter name of 0 characters" + unsupported, 0},
        {"column line joined with a row", head.substr(0, head.size() - 1) + "\v" + good.substr(head.size()),
         path + " line 3: the column line is not targetTruthSensitivity,", 0},
        // ApplyVarCal copies the filter name into FILTER: it must be the
        // one VarCal gives the row, whatever the case of the model text.
        {"filter name", "90.00,1,1,0,0,3,VQSRTvancheSNP0.00to90.00,SNP,1,1,1\n",
         path +
             " line 1: the filter name VQSRTvancheSNP0.00to90.00 is not VQSRTrancheSNP0.00to90.00, the "
             "name of this row" +
             unsupported,
         0},
        {"filter name in the model's case", "90.00,1,1,0,0,3,VQSRTranchesnp0.00to90.00,snp,1,1,1\n",
         path + " line 1: the filter name VQSRTranchesnp0.00to90.00 is not VQSRTrancheSNP0.00to90.00", 0},
        {"filter name of another span",
         head + "90.00,8,1,2,0,2.25,VQSRTrancheINDEL0.00to90.00,INDEL,40,36,0.9\n"
                "99.90,10,3,2,1,-1.5,VQSRTrancheINDEL0.00to99.90,INDEL,40,39,0.975\n",
         path + " line 5: the filter name VQSRTrancheINDEL0.00to99.90 is not VQSRTrancheINDEL90.00to99.90",
         0},
        {"two run tags", "#runTag=aa\n#runTag=bb\n" + good.substr(head.size()),
         path + " line 2: a second run tag" + unsupported, 0},
        {"a text file", "# Notes\nSome text\n",
         path + " line 2: 1 fields where a tranche has 11" + unsupported, 0},
        {"another kind of file",
         "##fileformat=VCFv4.2\n#CHROM\tPOS\nc1\t10\t.\tN\t<VQSR>\t.\t.\tEND=10;VQSLOD=5\n",
         path + " line 3: 1 fields where a tranche has 11" + unsupported, 0},
        // Legal: an infinite cut, a header without tranches, an empty
        // file (both warned about by their reader), a file cut after a row.
        {"infinite cut", "90.00,1,1,0,0,-inf,VQSRTrancheSNP0.00to90.00,SNP,1,1,1\n", "", 1},
        {"header alone", head, "", 0},
        {"empty", "", "", 0},
        {"cut after a row", good.substr(0, good.find("\n99.90,") + 1), "", 1},
    };
    for (const auto& d : damagedCopies(good, ',')) cases.push_back({d.name, d.text, path + " line ", 0});
    for (const Case& c : cases) {
        writeFile(path, c.text);
        try {
            const TrancheList t = loadTranchesFile(path);
            EXPECT_EQ(c.message, "") << c.name;
            EXPECT_EQ(t.size(), c.tranches) << c.name;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.name;
            EXPECT_NE(c.message, "") << c.name << ": " << e.what();
        }
    }
    EXPECT_THROW(loadTranchesFile(tempPath("absent.tranches")), InvalidArgument);
}

} // namespace
} // namespace quiravel
