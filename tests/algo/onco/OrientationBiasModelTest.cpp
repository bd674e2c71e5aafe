// OrientationBiasModel: starting priors, state posteriors, the prior table's
// layout and mirrored rows, and reading tables back, bad ones included.
#include "algo/onco/OrientationBiasModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "DamagedText.h"
#include "TestUtil.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

// A model learned from a little evidence in three contexts: AAA with F1R2
// T artifacts, CAA with a het site, and nothing elsewhere.
struct Learned {
    // Has to stay the first member: ref and alt are constructed from it, and members are
    // initialised in the order of their declaration.
    DepthBins bins{50};
    DepthHistogramSet ref{canonicalContexts(), bins};
    DepthHistogramSet alt{canonicalAltKeys(), bins};
    OrientationBiasModel::AltSites sites;
    OrientationBiasModel model;
    std::vector<std::string> unconverged;

    // Fills the three kinds of evidence by hand and then learns from them, so a finished object
    // holds both the input tables and the fitted model.
    Learned() {
        // Reference-only evidence: 500 sites of depth 30 for AAA, and 800 of depth 45 for CAA.
        ref.find("AAA")->add(30, 500);
        ref.find("CAA")->add(45, 800);
        // The keys join context, alt base and read orientation. The 40 to 4 split is what makes
        // the F1R2 T state outgrow the F2R1 one.
        alt.find("AAA_T_F1R2")->add(30, 40);
        alt.find("AAA_T_F2R1")->add(30, 4);
        // Indexing a map creates the entry, so every canonical context has a list of sites, empty
        // for all but AAA and CAA.
        for (const std::string& c : canonicalContexts()) sites[c];
        // Twenty equal sites, each with 3 alt reads out of 30, all of them F1R2: a low allele
        // fraction together with a complete orientation skew.
        for (int i = 0; i < 20; ++i) {
            SiteCounts s;
            s.context = "AAA";
            s.alt_base = 'T';
            s.depth = 30;
            s.alt_count = 3;
            s.alt_f1r2 = 3;
            sites["AAA"].push_back(s);
        }
        // Half the reads carry the alt base and 9 of those 20 are F1R2, so the site looks like a
        // heterozygote without orientation skew.
        SiteCounts het;
        het.context = "CAA";
        het.alt_base = 'G';
        het.depth = 40;
        het.alt_count = 20;
        het.alt_f1r2 = 9;
        sites["CAA"].push_back(het);
        // Sets the starting priors, so it has to run before learnContext.
        model.initLearning();
        unconverged = model.learnContext(ref, alt, sites);
    }
};

// Learning runs once, at the first call, and the tests share the result. It is const so that no
// test can change what another one reads.
const Learned& learned() {
    static const Learned l;
    return l;
}

TEST(OrientationBiasModelTest, StartingPriorsAndStates) {
    OrientationBiasModel m;
    m.initLearning();
    // The 64 contexts form 32 reverse-complement pairs, and learning keeps one of each pair.
    ASSERT_EQ(m.active_contexts.size(), 32u);
    const auto& p = m.priors.at("ACG");
    // States 0-3 are F1R2 artifacts to A, C, G, T, states 4-7 the F2R1 ones, and 8-11 are hom_ref,
    // germline_het, somatic_het and hom_var. An artifact to the reference base itself is
    // impossible, which leaves ten states at 0.1 each.
    EXPECT_EQ(p[1], 0.0); // C is the reference: no C artifact
    EXPECT_EQ(p[5], 0.0);
    EXPECT_DOUBLE_EQ(std::accumulate(p.begin(), p.end(), 0.0), 1.0);
    // The log of a zero prior is a large finite negative number instead of minus infinity, which
    // could turn into NaN in later arithmetic.
    EXPECT_EQ(m.log_priors.at("ACG")[1], -1000000.0);
    EXPECT_DOUBLE_EQ(m.log_priors.at("ACG")[0], std::log(0.1));
    EXPECT_EQ(m.af_dists.size(), 12u);
    EXPECT_EQ(m.f1r2_dists[0].alpha, 100.0);
    EXPECT_EQ(m.f1r2_dists[4].alpha, 1.0);
    EXPECT_EQ(m.af_dists[11].alpha, 10000.0);
    EXPECT_EQ(OrientationBiasModel::f1r2State('T'), 3);
    EXPECT_EQ(OrientationBiasModel::f2r1State('T'), 7);
    // Anything but an upper-case A, C, G or T maps to 13, which is outside the twelve states.
    EXPECT_EQ(OrientationBiasModel::f1r2State('N'), 13);
    EXPECT_EQ(OrientationBiasModel::f2r1State('a'), 13);
}

TEST(OrientationBiasModelTest, ContextWithoutDataLeavesAfterOneIteration) {
    const Learned& l = learned();
    const auto& p = l.model.priors.at("ACG");
    // With no evidence the priors stay at their starting values: 0 for the two C states and 0.1
    // for the other ten.
    for (int s = 0; s < 12; ++s) EXPECT_DOUBLE_EQ(p[static_cast<size_t>(s)], s == 1 || s == 5 ? 0.0 : 0.1);
    EXPECT_EQ(l.model.examples.at("ACG"), 0);
    EXPECT_TRUE(l.unconverged.empty());
    // The learned context: F1R2 T artifacts stand out against F2R1 ones.
    const auto& a = l.model.priors.at("AAA");
    EXPECT_GT(a[3], 5 * a[7]);
    // 500 reference sites, 40 + 4 from the alt histograms and 20 listed sites. The alt count below
    // leaves out the 500, which gives 64.
    EXPECT_EQ(l.model.examples.at("AAA"), 500 + 44 + 20);
    EXPECT_EQ(l.model.alt_examples.at("AAA"), 64);
    // 800 reference sites and the one heterozygous site.
    EXPECT_EQ(l.model.examples.at("CAA"), 801);
}

TEST(OrientationBiasModelTest, IterationLimitIsReported) {
    // A local object supplies the input tables; the model under test is the second one, whose
    // limit is lowered before it learns.
    Learned l;
    OrientationBiasModel m;
    m.max_iterations = 1;
    m.initLearning();
    const auto msgs = m.learnContext(l.ref, l.alt, l.sites);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0], "ERROR: Reference context AAA failed to converge in 1 iterations.");
}

TEST(OrientationBiasModelTest, StatePosteriors) {
    const Learned& l = learned();
    // The arguments after the alt base are alt count, F1R2 alt count and depth. The final true
    // rules out hom_ref, so state 8 is exactly 0 and the remaining states share a total of 1.
    // Despite the method's name, the values are normalised probabilities, not logs.
    const auto p = l.model.stateLogLikelihoods("AAA", 'T', 5, 5, 30, true);
    EXPECT_EQ(p[8], 0.0);
    EXPECT_NEAR(std::accumulate(p.begin(), p.end(), 0.0), 1.0, 1e-12);
    for (int s = 0; s < 8; ++s) {
        // With alt T only states 3 and 7 can be artifacts; those to another base have to be
        // exactly 0.
        if (s != 3 && s != 7) {
            EXPECT_EQ(p[static_cast<size_t>(s)], 0.0) << s;
        }
    }
    EXPECT_GT(p[3], 0.5);
    // No alt reads and hom_ref allowed: nearly all the probability goes to state 8.
    const auto q = l.model.stateLogLikelihoods("AAA", 'T', 0, 0, 30, false);
    EXPECT_GT(q[8], 0.9);
    EXPECT_THROW(l.model.stateLogLikelihoods("NAA", 'T', 1, 1, 30, false), RuntimeError);
}

TEST(OrientationBiasModelTest, TableLayoutAndMirroredRows) {
    const Learned& l = learned();
    const std::string path = testutil::tempPath("priors.tsv");
    l.model.writePriorTable(path, "TUMOR", "OrientationBias");
    const auto lines = testutil::splitLines(testutil::readFile(path));
    // The sample line, the column line and one row for each of the 64 contexts, though only 32
    // were learned.
    ASSERT_EQ(lines.size(), 66u);
    EXPECT_EQ(lines[0], "#<METADATA>SAMPLE=TUMOR");
    EXPECT_EQ(lines[1],
              "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\tf2r1_c\tf2r1_g\tf2r1_t\thom_ref\t"
              "germline_het\tsomatic_het\thom_var\tnum_examples\tnum_alt_examples");
    std::map<std::string, std::vector<std::string>> rows;
    for (size_t i = 2; i < lines.size(); ++i) {
        const auto f = testutil::splitTabs(lines[i]);
        ASSERT_EQ(f.size(), 16u);
        EXPECT_EQ(f[1], reverseComplementBases(f[0]));
        double sum = 0;
        // Fields 2 to 13 are the twelve priors. They were rounded when printed, so their sum is
        // only close to 1.
        for (size_t k = 2; k < 14; ++k) sum += std::stod(f[k]);
        EXPECT_NEAR(sum, 1.0, 1e-5) << f[0];
        rows[f[0]] = f;
    }
    for (const auto& kv : rows) {
        const std::string& c = canonicalContextOf(kv.first);
        // A canonical row would be compared with itself, so only the 32 mirrored rows go on.
        if (c == kv.first) continue;
        const auto& x = kv.second;
        const auto& y = rows.at(c);
        for (int b = 0; b < 4; ++b) {
            // Reverse complementing swaps the orientation and complements the alt base. For TTT
            // and base A the complement is T, index 3, so its f1r2_a (field 2) has to equal AAA's
            // f2r1_t (field 9).
            const size_t comp = static_cast<size_t>(orientationBaseIndex(complementBase("ACGT"[b])));
            EXPECT_EQ(x[2 + static_cast<size_t>(b)], y[6 + comp]) << kv.first;
            EXPECT_EQ(x[6 + static_cast<size_t>(b)], y[2 + comp]) << kv.first;
        }
        // The four genotype states and the two counts do not depend on the strand, so they are the
        // same text in both rows.
        for (size_t k = 10; k < 16; ++k) EXPECT_EQ(x[k], y[k]) << kv.first;
    }
    // The same rule with fixed columns, independent of the helper functions used in the loop.
    EXPECT_EQ(rows.at("TTT")[2], rows.at("AAA")[9]);
    EXPECT_EQ(rows.at("TTT")[7], rows.at("AAA")[4]);

    // Read back: every row, the mirrored ones included.
    OrientationBiasModel m;
    m.readPriorTable(path, "TUMOR");
    // The table supplies only priors; the states are set up here, before stateLogLikelihoods is
    // asked for posteriors.
    m.initStates();
    EXPECT_EQ(m.priors.size(), 64u);
    // The tolerance is relative, so a small prior too has to survive printing with about six
    // significant digits.
    EXPECT_NEAR(m.priors.at("TTT")[0], l.model.priors.at("AAA")[7], 1e-6 * l.model.priors.at("AAA")[7]);
    const auto p = m.stateLogLikelihoods("AAA", 'T', 5, 5, 30, true);
    const auto q = l.model.stateLogLikelihoods("AAA", 'T', 5, 5, 30, true);
    EXPECT_NEAR(p[3], q[3], 1e-5);
}

TEST(OrientationBiasModelTest, BadTables) {
    const Learned& l = learned();
    const std::string good = testutil::tempPath("good.tsv");
    l.model.writePriorTable(good, "TUMOR", "OrientationBias");
    const auto lines = testutil::splitLines(testutil::readFile(good));
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& x : v) s += x + "\n";
        return s;
    };
    auto edited = [&](size_t line, const std::string& text) {
        auto v = lines;
        v[line] = text;
        return join(v);
    };
    // Keeps the first fields of a line and joins them with tabs again. keep should not exceed the
    // line's field count, because resize would then add empty fields.
    auto cutFields = [&](size_t line, size_t keep) {
        auto f = testutil::splitTabs(lines[line]);
        f.resize(keep);
        std::string s = f[0];
        for (size_t i = 1; i < f.size(); ++i) s += "\t" + f[i];
        return s;
    };
    std::vector<std::string> noMeta(lines.begin() + 1, lines.end());
    std::vector<std::string> noRow = lines;
    // Index 5 is a context row, so its first field is the name the missing-context message has to
    // give.
    noRow.erase(noRow.begin() + 5);
    struct Case {
        std::string name, text, sample, message;
        // Tells whether the table should be accepted; message then stays empty.
        bool ok;
    };
    // Every case rewrites this one path, so the expected messages can be put together before any
    // file exists.
    const std::string p = testutil::tempPath("bad.tsv");
    const std::string incomplete = "\nIncomplete line in orientation bias prior table file " + p;
    const std::string invalid = "\nInvalid value in orientation bias prior table file " + p;
    const std::string row7 = cutFields(6, 2);
    std::vector<std::string> twice = lines;
    twice.insert(twice.begin() + 6, lines[5]);
    const std::string notColumns =
        "the column line is not context, rev_comp, f1r2_a .. f1r2_t, f2r1_a .. f2r1_t, hom_ref, "
        "germline_het, "
        "somatic_het, hom_var, num_examples, num_alt_examples (tab-separated, the last two optional)\n";
    // Messages: the whole text, or its first line when it ends in a line feed.
    std::vector<Case> cases = {
        {"other sample", join(lines), "NORMAL",
         p +
             " line 1: the table is of TUMOR, not of NORMAL\nSample name in orientation bias prior table "
             "file " +
             p + " does not match tumor sample name.",
         false},
        // A table whose sample line is gone is not empty: the reason says so
        // before the message of an empty table.
        {"no metadata", join(noMeta), "TUMOR",
         p + ": the #<METADATA>SAMPLE=<name> line is missing (" + std::to_string(noMeta.size()) +
             " lines, none of them a # line)\nEmpty orientation bias prior table file " + p,
         false},
        {"empty", "", "TUMOR", "Empty orientation bias prior table file " + p, false},
        {"eleven priors", edited(4, cutFields(4, 13)), "TUMOR",
         p + " line 5: 13 fields where a row has 14 or 16" + incomplete, false},
        {"one count", edited(4, cutFields(4, 15)), "TUMOR",
         p + " line 5: 15 fields where a row has 14 or 16\n", false},
        {"a field more", edited(4, lines[4] + "\t" + std::string(3000, '7')), "TUMOR",
         p + " line 5: 17 fields where a row has 14 or 16\n", false},
        {"not a number", edited(6, cutFields(6, 5) + "\tx\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0"), "TUMOR",
         p + " line 7: the prior x is not a probability in [0, 1]" + invalid, false},
        {"out of range", edited(6, cutFields(6, 5) + "\t1e999\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0"), "TUMOR",
         p + " line 7: the prior 1e999 is not a probability in [0, 1]" + invalid, false},
        {"above one", edited(6, cutFields(6, 5) + "\t1.5\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0"), "TUMOR",
         p + " line 7: the prior 1.5 is not a probability in [0, 1]" + invalid, false},
        {"count", edited(6, cutFields(6, 15) + "\t2.5"), "TUMOR",
         p + " line 7: the example count 2.5 is not a whole number of 0 or more\n", false},
        {"reverse complement", edited(6, row7.substr(0, 4) + "AAA" + lines[6].substr(7)), "TUMOR",
         p + " line 7: the reverse complement of " + row7.substr(0, 3) + " is not AAA\n", false},
        {"unknown context", edited(6, "ACN" + lines[6].substr(3)), "TUMOR",
         p + " line 7: the context ACN is not three of the letters A, C, G, T\n", false},
        {"a row twice", join(twice), "TUMOR",
         p + " line 7: a second row for the context " + testutil::splitTabs(lines[5])[0] + "\n", false},
        {"missing context", join(noRow), "TUMOR",
         "Missing context " + testutil::splitTabs(lines[5])[0] + " in orientation bias prior table file " + p,
         false},
        {"another kind of file", "sample\tcontamination\terror\nTUMOR\t0.1\t0\n", "TUMOR",
         p + " line 1: 3 fields where a row has 14 or 16" + incomplete, false},
        {"no counts", edited(4, cutFields(4, 14)), "TUMOR", "", true},
        {"metadata key flipped", edited(0, "#<METADATA>SAMPLF=NORMAL"), "TUMOR",
         p + " line 1: a metadata line that is not #<METADATA>SAMPLE=<name>\n", false},
        {"a column name flipped",
         edited(1, "context\trev_comp\tf1r2_a\tf1r2_c\tf1r2_g\tf1r2_t\tf2r1_a\t"
                   "f2r1_c\tf2r1_g\tf2r1_t\thom_ref\tgermline_het\tsomatic_het\t"
                   "hom_var\tnum_examplds\tnum_alt_examples"),
         "TUMOR", p + " line 2: " + notColumns, false},
        {"column line joined with a row", edited(1, lines[1] + "\v" + lines[2]), "TUMOR",
         p + " line 2: " + notColumns, false},
        {"column line without the counts", edited(1, lines[1].substr(0, lines[1].find("\tnum_examples"))),
         "TUMOR", "", true},
    };
    // Each damaged copy has to be refused with a message that names a line. Which line and why is
    // left open, so the expected text is only a prefix.
    for (const auto& d : testutil::damagedCopies(join(lines)))
        cases.push_back({d.name, d.text, "TUMOR", p + " line ", false});
    for (const Case& c : cases) {
        testutil::writeFile(p, c.text);
        OrientationBiasModel m;
        try {
            m.readPriorTable(p, c.sample);
            EXPECT_TRUE(c.ok) << c.name;
            EXPECT_EQ(m.priors.size(), 64u) << c.name;
        } catch (const Exception& e) {
            EXPECT_FALSE(c.ok) << c.name << ": " << e.what();
            const std::string what = e.what();
            // The form of the expected message picks the comparison: a final line feed means the
            // first line only, the bare " line " prefix means a match at the start, and anything
            // else means the whole text.
            if (!c.message.empty() && c.message.back() == '\n')
                EXPECT_EQ(what.substr(0, what.find('\n') + 1), c.message) << c.name;
            else if (c.message == p + " line ")
                EXPECT_EQ(what.find(c.message), 0u) << c.name << ": " << what;
            else
                EXPECT_EQ(what, c.message) << c.name;
        }
    }
    OrientationBiasModel m;
    // A file that cannot be found is an InvalidArgument.
    EXPECT_THROW(m.readPriorTable(testutil::tempPath("none.tsv"), "TUMOR"), InvalidArgument);
}

TEST(OrientationBiasModelTest, UnwritableTableLeavesNothing) {
    const Learned& l = learned();
    // This directory is never created, so opening the output has to fail.
    const std::string dir = testutil::tempPath("nodir");
    try {
        l.model.writePriorTable(dir + "/priors.tsv", "TUMOR", "OrientationBias");
        FAIL();
    } catch (const InvalidArgument& e) {
        // rfind with position 0 tests for a prefix; the reason that follows the comma is left
        // unchecked.
        EXPECT_EQ(
            std::string(e.what()).rfind("OrientationBias: cannot open file " + dir + "/priors.tsv, ", 0), 0u)
            << e.what();
    }
    // The writer must not create the missing directory itself.
    EXPECT_FALSE(testutil::exists(dir));
    // A full device: the write fails and no table is published.
    if (testutil::exists("/dev/full")) {
        const std::string full = testutil::tempPath("full");
        // Opening /dev/full succeeds and writing to it fails for lack of space. The error
        // therefore arises after the open and is expected as RuntimeError, not InvalidArgument.
        testutil::expectRun("mkdir -p " + full + " && ln -sf /dev/full " + full + "/priors.tsv");
        EXPECT_THROW(l.model.writePriorTable(full + "/priors.tsv", "TUMOR", "OrientationBias"), RuntimeError);
    }
}

} // namespace
} // namespace quiravel
