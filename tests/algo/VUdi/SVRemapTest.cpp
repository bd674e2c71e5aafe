// The remapping round trip through a scripted mapper (tests/tools/
// fake_mapper.py): the FASTQ it receives, the rules that move each kind of
// candidate (own-contig and closest clip hits, secondary and reverse
// lines, left before right reads), the calls written afterwards, the
// failures that end the run, and a reference path and scratch directory
// that hold shell metacharacters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/SVRemap.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

using namespace testutil;

const std::string kTools = std::string(TEST_DATA_DIR) + "/../tools";
const std::string G = lcgText(40000, 31, "ACGT");

struct Remap {
    TempDir dir;
    std::string scratchDir;
    WordPool pool;
    SVDetectState st;
    RemapSettings s;
    std::string err;
    explicit Remap(const std::string& sub = "") {
        scratchDir = dir.path();
        if (!sub.empty()) {
            scratchDir = dir.path(sub);
            mkdir(scratchDir.c_str(), 0700);
        }
        s.command = "/usr/bin/python3 '" + kTools + "/fake_mapper.py' '" + dir.path("script") + "'";
        s.reference = scratchDir + "/ref.fa";
        s.tempDir = scratchDir;
        s.MinMutLen = 10;
        s.MinReadSupport = 1;
        st.types = SVType::ALL;
    }
    PointMtStruct& add(const std::string& contig, char orient, uint32_t pos, uint32_t mapq = 60) {
        PointMtStruct r;
        r.orient = orient;
        r.pos = pos;
        packPointMt(r, G.substr(pos + 100, 50), G.substr(pos, 40), pool);
        r.rct = 4;
        r.tmapq = 4 * mapq;
        st.records[contig].push_back(r);
        return st.records[contig].back();
    }
    SVRemapStruct& candidate(std::vector<SVRemapStruct>& list, int32_t pos1, int32_t pos2, int32_t orient,
                             int32_t offL) {
        SVRemapStruct c;
        c.contig = "chr1";
        c.pos1 = pos1;
        c.pos2 = pos2;
        c.orient = orient;
        c.offL = offL;
        c.seq = G.substr(static_cast<size_t>(pos1), 40);
        c.seqR = G.substr(static_cast<size_t>(pos2), 40);
        c.refBase = 'A';
        list.push_back(c);
        return list.back();
    }
    // The lines written; throws what the pass throws.
    std::string run(const std::string& script) {
        dir.write("script", script);
        const std::string out = dir.path("calls");
        FILE* f = fopen(out.c_str(), "w");
        testing::internal::CaptureStderr();
        try {
            remapPass(f, st, s);
        } catch (...) {
            err = testing::internal::GetCapturedStderr();
            fclose(f);
            throw;
        }
        err = testing::internal::GetCapturedStderr();
        fclose(f);
        return readFile(out);
    }
    std::vector<std::string> scratchLeft() {
        std::vector<std::string> left;
        for (const std::string& f : listDir(scratchDir))
            if (f != "script" && f != "calls" && f != "fastq" && f != "refout" && f.find("sv_map") == 0)
                left.push_back(f);
        return left;
    }
};

std::string sam(const std::string& name, int flag, const std::string& rname, int pos) {
    return name + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\n";
}

std::string imprecise(const char* type, int pos, int end, char ref) {
    return std::string("chr1\t") + std::to_string(pos) + "\t.\t" + ref + "\t<" + type +
           ">\t100\tPASS\tCIPOS=-100,100;" + "IMPRECISE;SVTYPE=" + type +
           ";SVLEN=" + std::to_string(end - pos) + ";SOMATIC;CIEND=-100,100;END=" + std::to_string(end) +
           "\tGT\t./.\n";
}

TEST(Remap, RulesOfEachKind) {
    Remap m;
    m.add("chr1", 'R', 1000);
    m.add("chr1", 'L', 1000);
    m.add("chr1", 'R', 7000);
    m.add("chr1", 'R', 9000, 3); // poorly mapped: never sent
    m.candidate(m.st.DS, 10000, 13000, 1, 0);
    m.candidate(m.st.IS, 22001, 21001, 1, 30);
    m.candidate(m.st.DD, 30000, 34000, 1, 0);
    const std::string script = "!refout " + m.dir.path("refout") + "\n!fastqout " + m.dir.path("fastq") +
                               "\n" +
                               // Clip hits: a secondary line elsewhere first, then two on the own
                               // contig (the reverse one is closer); an "L" record; another contig.
                               sam("RS_chr1_0", 256, "chr2", 100) + sam("RS_chr1_0", 0, "chr1", 5000) +
                               sam("RS_chr1_0", 16, "chr1", 3000) + sam("RS_chr1_1", 0, "chr1", 5000) +
                               sam("RS_chr1_2", 0, "chr2", 400) +
                               // DS: reverse and other-contig lines change nothing.
                               sam("DS_chr1_0", 16, "chr1", 12000) + sam("DS_chr1_0", 0, "chr2", 12000) +
                               sam("DS_chr1_0", 0, "chr1", 12500) + sam("IS_chr1_0", 0, "chr1", 21800) +
                               sam("DD_L_0", 0, "chr1", 29960) + sam("DD_R_0", 0, "chr1", 33000) +
                               "!raw XX_chr1_0\t0\tchr1\t5\t60\t5M\t*\t0\t0\tACGTA\tACGTA\n"
                               "!raw FS_chr1_0\t0\tchr1\t5\t60\t5M\t*\t0\t0\tACGTA\tACGTA\n";
    const std::string out = m.run(script);
    const char rs0 = G[1100], rs1 = G[1100];
    EXPECT_EQ(out, imprecise("INV", 21001, 21831, 'A') + imprecise("DEL", 10000, 12501, 'A') +
                       imprecise("DEL", 30000, 33001, 'A') + imprecise("DEL", 1000, 3000, rs0) +
                       imprecise("DUP", 1000, 5050, rs1));
    EXPECT_NE(m.err.find("Unrecognized SV prefix: XX\n"), std::string::npos) << m.err;
    // The clip hit on another contig is logged with both contigs, not
    // written.
    EXPECT_NE(m.err.find("chr1\tchr2\t400\t.\t"), std::string::npos) << m.err;
    std::vector<PointMtStruct>& r = m.st.records["chr1"];
    EXPECT_FALSE(IsEnabled(r[0], m.st.groups) || IsEnabled(r[1], m.st.groups) ||
                 IsEnabled(r[2], m.st.groups));
    EXPECT_TRUE(IsEnabled(r[3], m.st.groups));
    EXPECT_EQ(m.st.junctions.size(), 3u);
    EXPECT_EQ(readFile(m.dir.path("refout")), m.s.reference);
    // Reads in order IS, DS, DD, then the clips; each quality line is its
    // sequence.
    const std::vector<std::string> fq = splitLines(readFile(m.dir.path("fastq")));
    std::vector<std::string> names;
    for (size_t i = 0; i + 3 < fq.size(); i += 4) {
        names.push_back(fq[i]);
        EXPECT_EQ(fq[i + 1], fq[i + 3]);
        EXPECT_EQ(fq[i + 2], "+");
    }
    EXPECT_EQ(names, std::vector<std::string>({"@IS_chr1_0", "@DS_chr1_0", "@DD_L_0", "@DD_R_0", "@RS_chr1_0",
                                               "@RS_chr1_1", "@RS_chr1_2"}));
    EXPECT_EQ(fq[17], G.substr(1100, 50));
    EXPECT_TRUE(m.scratchLeft().empty());
}

TEST(Remap, InversionsGuidedByPileups) {
    // Normal depth 20 everywhere; tumor 30 (ratio 1.5) except 10 (ratio
    // 0.5) over 1400-1600 and 2900-3600.
    Remap m;
    auto pileup = [&](const std::string& prefix, bool tumor) {
        std::string bytes;
        for (int p = 1; p <= 40000; ++p) {
            const uint32_t d = !tumor ? 20 : ((p >= 1400 && p < 1600) || (p >= 2900 && p < 3600)) ? 10 : 30;
            for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((d >> (8 * k)) & 0xFF));
        }
        m.dir.write(prefix + "_chr1.bpu", bytes);
        return m.dir.path(prefix);
    };
    m.st.pileupPrefixes = {pileup("n", false), pileup("t", true)};
    m.st.pileups.resize(2);
    SVRemapStruct& is = m.candidate(m.st.IS, 1001, 2001, -1, 40);
    is.ratio1 = 1.5f;
    SVRemapStruct& id = m.candidate(m.st.ID, 1001, 2001, 0, 40);
    id.offR = 40;
    id.ratio1 = id.ratio2 = 1.5f;
    id.cov1 = {20, 30};
    // IS: an alignment whose breakpoint window has a lower ratio moves it.
    // ID: left and right windows of lower ratio, in order on the forward
    // strand, replace both ends.
    const std::string out = m.run(sam("IS_chr1_0", 0, "chr1", 1460) + sam("ID_L_0", 0, "chr1", 3000) +
                                  sam("ID_R_0", 0, "chr1", 3400));
    EXPECT_EQ(out, imprecise("INV", 1500, 2002, 'A') + imprecise("INV", 3040, 3441, 'A'));
    EXPECT_FLOAT_EQ(m.st.IS[0].ratio1, 0.5f);
    ASSERT_EQ(m.st.IS[0].cov1.size(), 2u);
    EXPECT_FLOAT_EQ(m.st.IS[0].cov1[1], 10);
    EXPECT_EQ(m.st.ID[0].orient, 1);
    EXPECT_FLOAT_EQ(m.st.ID[0].cov1[1], 10);
    // A right window whose ratio is not below the candidate's changes
    // nothing.
    Remap k;
    k.st.pileupPrefixes = m.st.pileupPrefixes;
    k.st.pileups.resize(2);
    SVRemapStruct& id2 = k.candidate(k.st.ID, 1001, 2001, 0, 40);
    id2.offR = 40;
    id2.ratio1 = id2.ratio2 = 1.5f;
    id2.cov1 = {20, 30};
    EXPECT_EQ(k.run(sam("ID_L_0", 0, "chr1", 3000) + sam("ID_R_0", 0, "chr1", 8000)),
              imprecise("INV", 1001, 2002, 'A'));
}

TEST(Remap, RightReadBeforeLeftAndHeaderOnly) {
    {
        // Out of order, the right read finds no left position: unchanged.
        Remap m;
        m.candidate(m.st.DD, 30000, 34000, 1, 0);
        EXPECT_EQ(m.run("!reverse\n" + sam("DD_L_0", 0, "chr1", 29960) + sam("DD_R_0", 0, "chr1", 33000)),
                  imprecise("DEL", 30000, 34001, 'A'));
    }
    {
        // A contig name with "_" in clip and junction read names.
        Remap m;
        m.add("chr_2", 'R', 1000);
        SVRemapStruct& c = m.candidate(m.st.DS, 10000, 13000, 1, 0);
        c.contig = "chr_2";
        const std::string out =
            m.run(sam("RS_chr_2_0", 0, "chr_2", 3000) + sam("DS_chr_2_0", 0, "chr_2", 12500));
        EXPECT_NE(out.find("chr_2\t1000\t.\t"), std::string::npos) << out;
        EXPECT_NE(out.find("chr_2\t10000\t.\tA\t<DEL>"), std::string::npos) << out;
    }
    {
        // Every read unmapped: nothing moves; the candidates are written
        // as they were.
        Remap m;
        m.candidate(m.st.DS, 10000, 13000, 1, 0);
        EXPECT_EQ(m.run(""), imprecise("DEL", 10000, 13001, 'A'));
    }
}

TEST(Remap, FailuresEndTheRun) {
    struct Case {
        std::string script, command, message;
    };
    const std::string line11 = "\t60\t5M\t*\t0\t0\tACGTA\tACGTA";
    const Case cases[] = {
        {"!stderr index missing\n!exit 3\n", "", "exit status 3"},
        {"!kill 9\n", "", "(signal 9)"},
        {"!kill 15\n", "exec /usr/bin/python3 '" + kTools + "/fake_mapper.py' SCRIPT", "killed by signal 15"},
        {"", "/nonexistent/mapper", "exit status 127"},
        {"!raw DS_chr1_0\t0\tchr1\n", "", "fewer than 11 fields"},
        {"!raw DS0\t0\tchr1\t5" + line11 + "\n", "", "does not split in three"},
        {"!raw DS_chr1_7\t0\tchr1\t5" + line11 + "\n", "", "index outside its list"},
        {"!raw DS_chr1_0\tx\tchr1\t5" + line11 + "\n", "", "bad FLAG"},
        {"!raw DS_chr1_0\t0\tchr1\t5x" + line11 + "\n", "", "bad POS"},
        {"!raw RS_chr9_0\t0\tchr1\t5" + line11 + "\n", "", "index outside its list"},
    };
    for (const Case& c : cases) {
        Remap m;
        m.candidate(m.st.DS, 10000, 13000, 1, 0);
        if (!c.command.empty()) {
            m.s.command = c.command;
            const size_t at = m.s.command.find("SCRIPT");
            if (at != std::string::npos) m.s.command.replace(at, 6, "'" + m.dir.path("script") + "'");
        }
        try {
            m.run(c.script);
            ADD_FAILURE() << c.message;
        } catch (const RuntimeError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            if (c.script.find("!stderr") == 0) {
                EXPECT_NE(what.find("index missing"), std::string::npos) << what;
            }
        }
        EXPECT_TRUE(m.scratchLeft().empty()) << c.message;
    }
}

TEST(Remap, PathsWithShellCharacters) {
    const std::string weird = "a b'\"; $(touch pwned) `touch pwned2`";
    Remap m(weird);
    m.candidate(m.st.DS, 10000, 13000, 1, 0);
    const std::string out =
        m.run("!refout " + m.dir.path("refout") + "\n" + sam("DS_chr1_0", 0, "chr1", 12500));
    EXPECT_EQ(out, imprecise("DEL", 10000, 12501, 'A'));
    EXPECT_EQ(readFile(m.dir.path("refout")), m.scratchDir + "/ref.fa");
    for (const std::string& d : {m.dir.path(), m.scratchDir, std::string(".")})
        for (const std::string& f : listDir(d)) EXPECT_TRUE(f != "pwned" && f != "pwned2") << d << "/" << f;
    EXPECT_TRUE(m.scratchLeft().empty());
}

} // namespace
} // namespace quiravel
