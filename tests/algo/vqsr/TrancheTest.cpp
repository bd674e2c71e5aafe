// Truth-sensitivity tranches: the cut, its counts, and the tranches file in
// both directions.
#include "algo/vqsr/Tranche.h"

#include <gtest/gtest.h>

#include "DamagedText.h"
#include "TestUtil.h"
#include "algo/vqsr/VariantDatum.h"
#include "base/Exception.h"
#include "base/RunTag.h"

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
    TranchesFileInfo info;
    info.runTag = "unset";
    EXPECT_EQ(loadTranchesFile(path, &info).size(), 2u);
    EXPECT_EQ(info.runTag, "00ff");
    // The text the run tag covers: the file without its tag and digest.
    EXPECT_EQ(info.text, text);
    EXPECT_TRUE(info.rowsDigest);
    writeFile(path, text);
    loadTranchesFile(path, &info);
    EXPECT_EQ(info.runTag, "");
    EXPECT_FALSE(info.rowsDigest);

    // Lower-case model names read; rows out of order come back highest first.
    writeFile(path, "80.00,1,1,0,0,3,VQSRTrancheSNP0.00to80.00,snp,1,1,1\n"
                    "95.00,1,1,0,0,1,VQSRTrancheSNP80.00to95.00,SNP,1,1,1\n");
    back = loadTranchesFile(path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_DOUBLE_EQ(back[0]->ts, 95);
    EXPECT_EQ(back[1]->model, 1);
}

// A tagged file carries the digest of its other lines after the tag: a row
// changed, added or lost since it was written is damage, named by the file.
TEST(TrancheTest, RowsMustMatchTheDigestTheFileCarries) {
    TrancheList t;
    t.push_back(std::make_unique<Tranche>(90, 2.25, 8, 2.0, 1, 0.0, 40, 36, 1, "anonymous"));
    t.push_back(std::make_unique<Tranche>(99, 1.5, 9, 2.0, 2, 0.0, 40, 38, 1, "anonymous"));
    t.push_back(std::make_unique<Tranche>(99.9, -1.5, 10, 2.1, 3, 1.5, 40, 39, 1, "anonymous"));
    const std::string untagged = tranchesFileText(t);
    const std::string good = tranchesFileText(t, "00ff");
    const std::string digestLine = "#rowsDigest=" + runtag::rowsDigest(untagged) + "\n";
    ASSERT_EQ(good.substr(0, good.find("targetTruth")),
              "# Variant quality score tranches file\n# Version number 5\n#runTag=00ff\n" + digestLine);
    // The digest is SHA-256 over the other lines, line feeds included.
    EXPECT_EQ(runtag::rowsDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(runtag::rowsDigestFromLine(digestLine), runtag::rowsDigest(untagged));
    EXPECT_EQ(runtag::rowsDigestFromLine("#runTag=00ff\n"), "");
    EXPECT_EQ(runtag::rowsDigestFromLine("#rowsDigest=\n"), "(empty)");

    const std::string path = tempPath("digest.tranches");
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        return text.replace(text.find(from), from.size(), to);
    };
    const std::string row99 = "99.00,9,2,2.0000,0.0000,1.5000,VQSRTrancheSNP90.00to99.00,SNP,40,38,0.9500\n";
    ASSERT_NE(good.find(row99), std::string::npos) << good;
    const struct {
        const char* name;
        std::string text;
    } damaged[] = {
        // A cut between its neighbours' (2.25 and -1.5): every row still
        // reads, and ApplyVarCal would filter by it.
        {"a cut edited", replaced("1.5000,VQSRTrancheSNP90", "0.5000,VQSRTrancheSNP90")},
        {"a count edited", replaced(",9,2,", ",9,3,")},
        {"a row lost", replaced(row99, "")},
        {"cut after a row", good.substr(0, good.find("99.90,"))},
        {"a row given twice", replaced(row99, row99 + row99)},
        {"a comment changed", replaced("Version number 5", "Version number 6")},
        {"another digest", replaced(digestLine, "#rowsDigest=" + std::string(64, '0') + "\n")},
        {"an empty digest", replaced(digestLine, "#rowsDigest=\n")},
    };
    const std::string message =
        "Tranches file " + path + " is damaged: its rows do not match the digest it carries.";
    for (const auto& c : damaged) {
        writeFile(path, c.text);
        try {
            loadTranchesFile(path);
            ADD_FAILURE() << c.name << " was read";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // The harness reads without the check.
    writeFile(path, damaged[0].text);
    const TrancheList edited = loadTranchesFile(path, nullptr, TranchesDigestCheck::kSkip);
    ASSERT_EQ(edited.size(), 3u);
    EXPECT_DOUBLE_EQ(edited[1]->minVQSLod, 0.5);
    EXPECT_THROW(
        {
            writeFile(path, replaced(digestLine, digestLine + digestLine));
            loadTranchesFile(path);
        },
        InvalidArgument);

    // The tag and the digest may stand anywhere among the comment lines;
    // a file without the digest (written before tranches files had one)
    // reads with a warning when it carries a tag, and as before without.
    const struct {
        const char* name;
        std::string text;
        bool warned;
    } legal[] = {
        {"as written", good, false},
        {"digest before tag", replaced("#runTag=00ff\n" + digestLine, digestLine + "#runTag=00ff\n"), false},
        {"a tag and no digest", replaced(digestLine, ""), true},
        {"neither", untagged, false},
        {"a digest and no tag", replaced("#runTag=00ff\n", ""), false},
    };
    for (const auto& c : legal) {
        writeFile(path, c.text);
        testing::internal::CaptureStderr();
        TranchesFileInfo info;
        EXPECT_EQ(loadTranchesFile(path, &info).size(), 3u) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(info.text, untagged) << c.name;
        EXPECT_EQ(err.find("Warning: tranches file " + path + " carries no digest of its rows") !=
                      std::string::npos,
                  c.warned)
            << c.name << ": " << err;
    }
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
