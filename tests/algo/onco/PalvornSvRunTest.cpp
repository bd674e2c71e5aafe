// Palvorn with its structural-variant detector, end to end through the
// driver on a small tumor/normal set that carries structural variants and
// somatic SNVs and short indels (tests/data/somatic/make-sv-snv-ci.sh): one
// sorted VCF with both detectors' records, the SV records those of the test
// driver's TestSomaticSV, no scratch file left; the syn mode's deletions,
// inversions and duplications with small calls next to them masked; sharded
// runs, the three merges and the SV solver equal to one run, and the files
// of two shard runs refused together; the remapping command and the pileup
// files; runs stopped or killed while the mapper works; bad input.
// test-processors: 4
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using testutil::splitLines;
using testutil::splitTabs;

using drivertest::kRepo;

class PalvornSvRun : public ::testing::Test {
protected:
    inline static const std::vector<std::string> kPeers = {"samtools", "bcftools"};
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }
    static void SetUpTestSuite() {
        if (!testutil::skipReason(kPeers).empty()) return;
        dir_ = testutil::tempPath("palvorn-sv");
        const std::string maker = std::string(TEST_DATA_DIR) + "/somatic/make-sv-snv-ci.sh";
        std::string err;
        const std::string set = testutil::sharedFixture(
            "palvorn-sv", maker, {maker, std::string(TEST_DATA_DIR) + "/../tools/make_sv_fixture.py"}, &err);
        if (set.empty()) {
            fprintf(stderr, "the set could not be made:\n%s", err.c_str());
            return;
        }
        status_ = testutil::run("mkdir -p '" + dir_ + "' && cp -a '" + set + "/.' '" + dir_ + "/'");
        if (status_ == 0) status_ = run("-t 4", "", "out.vcf.gz");
        if (status_ == 0)
            status_ = testutil::run("cd " + dir_ + " && " + DRIVER_TEST_BIN +
                                    " -t 4 -r ref.fa -i tn.bam --algo TestSomaticSV --tumor_sample TUMOR"
                                    " --normal_sample NORMAL sv.vcf.gz >/dev/null 2>err.txt");
    }
    static void TearDownTestSuite() { testutil::run("rm -rf '" + dir_ + "'"); }
    // One driver run in the data directory; the exit status, the messages
    // in err.txt.
    static int run(const std::string& driverOpts, const std::string& algoOpts, const std::string& out,
                   const std::string& inputs = kInputs) {
        return testutil::run(
            "cd " + dir_ + " && " +
            drivertest::driverCommand(driverOpts + " " + inputs + " " + algoOpts + " " + out) +
            " >/dev/null 2>err.txt");
    }
    static std::string sh(const std::string& cmd) { return testutil::capture("cd " + dir_ + " && " + cmd); }
    static std::string err() { return sh("cat err.txt"); }
    static std::vector<std::string> lines(const std::string& cmd) {
        std::vector<std::string> out;
        for (const std::string& l : splitLines(sh(cmd)))
            if (!l.empty()) out.push_back(l);
        return out;
    }
    // Data lines of a VCF: all of them, the SV records, the small ones.
    static std::vector<std::string> records(const std::string& vcf) {
        return lines("bcftools view -H " + vcf);
    }
    static std::vector<std::string> svRecords(const std::string& vcf) {
        return lines("bcftools view -H " + vcf + " | grep 'SVTYPE=' || true");
    }
    static std::vector<std::string> smallRecords(const std::string& vcf) {
        return lines("bcftools view -H " + vcf + " | grep -v 'SVTYPE=' || true");
    }
    // Files of the data directory whose names begin with `prefix`.
    static std::vector<std::string> filesOf(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& f : testutil::listDir(dir_))
            if (f.compare(0, prefix.size(), prefix) == 0) out.push_back(f);
        std::sort(out.begin(), out.end());
        return out;
    }
    static constexpr const char* kInputs =
        " -r ref.fa -i tn.bam --algo Palvorn --tumor_sample TUMOR --normal_sample NORMAL";
    static std::string dir_;
    static int status_;
};
std::string PalvornSvRun::dir_;
int PalvornSvRun::status_ = -1;

TEST_F(PalvornSvRun, DefaultRunWritesOneSortedVcfOfBothDetectors) {
    ASSERT_EQ(status_, 0) << err();
    EXPECT_EQ(sh("bcftools view out.vcf.gz 2>&1 >/dev/null"), "");
    EXPECT_EQ(sh("cp out.vcf.gz chk.vcf.gz && tabix -p vcf chk.vcf.gz 2>&1 && tabix -l chk.vcf.gz"),
              "chr1\nchr_2\n");
    EXPECT_EQ(sh("bcftools query -l out.vcf.gz"), "TUMOR\nNORMAL\n");
    // In reference order: the same positions as after a sort.
    EXPECT_EQ(sh("bcftools view -H out.vcf.gz | cut -f1,2"),
              sh("bcftools sort out.vcf.gz 2>/dev/null | grep -v '^#' | cut -f1,2"));
    // The SV records are those of the SV detector alone that PASS, in its
    // order; every planted small variant is there too.
    const std::vector<std::string> sv = svRecords("out.vcf.gz");
    EXPECT_GE(sv.size(), 10u);
    EXPECT_EQ(sv, lines("bcftools view -H -f PASS,. sv.vcf.gz"));
    const std::string calls =
        sh("bcftools query -f '%CHROM %POS %REF %ALT\\n' -i 'INFO/SVTYPE=\"\"' out.vcf.gz");
    for (const std::string& t : lines("grep -v '^#' somatic-small.vcf | cut -f1,2,4,5 | tr '\\t' ' '"))
        EXPECT_NE(calls.find(t + "\n"), std::string::npos) << t;
    // The bench scorer reads the file: every planted deletion and
    // duplication is found by its breakend pairs.
    EXPECT_NE(sh("/usr/bin/python3 " + kRepo + "/bench/score-sv.py out.vcf.gz somatic.vcf")
                  .find("PASS calls: recall 1.000"),
              std::string::npos);
    // Nothing of the run's scratch files is left; --keep_tmp_output keeps
    // them.
    EXPECT_EQ(filesOf("out.vcf.gz"), (std::vector<std::string>{"out.vcf.gz", "out.vcf.gz.tbi"}));
    ASSERT_EQ(run("-t 2", "--keep_tmp_output", "keep.vcf.gz"), 0) << err();
    std::string kept;
    for (const std::string& f : filesOf("keep.vcf.gz_")) kept += f + " ";
    for (const char* part : {"_pre_", "_sv_", "_sv.data.data_", "_sv.data.mat_"})
        EXPECT_NE(kept.find(part), std::string::npos) << part << " in " << kept;
    EXPECT_EQ(records("keep.vcf.gz"), records("out.vcf.gz"));
    // Intermediates named by options are the user's: they stay, the
    // others go.
    ASSERT_EQ(run("-t 2",
                  "--pre_output mine.vcf.gz --sv_data_tmp_output md.vcf.gz --sv_mate_tmp_output mm.vcf.gz",
                  "named.vcf.gz"),
              0)
        << err();
    EXPECT_EQ(records("named.vcf.gz"), records("out.vcf.gz"));
    EXPECT_EQ(records("mine.vcf.gz"), smallRecords("out.vcf.gz"));
    EXPECT_EQ(filesOf("named.vcf.gz"), (std::vector<std::string>{"named.vcf.gz", "named.vcf.gz.tbi"}));
    for (const char* f : {"md.vcf.gz", "md.vcf.gz.tbi", "mm.vcf.gz", "mm.vcf.gz.tbi", "mine.vcf.gz.tbi"})
        EXPECT_TRUE(testutil::exists(dir_ + "/" + f)) << f;
}

TEST_F(PalvornSvRun, EitherDetectorAloneAndAnyThreadCount) {
    ASSERT_EQ(status_, 0) << err();
    ASSERT_EQ(run("-t 1", "", "t1.vcf.gz"), 0) << err();
    EXPECT_EQ(records("t1.vcf.gz"), records("out.vcf.gz"));
    // Without the small-variant detector: the SV records under the merged
    // header, both sample columns.
    ASSERT_EQ(run("-t 3", "--disable_detector snv_indel", "nosnv.vcf.gz"), 0) << err();
    EXPECT_EQ(records("nosnv.vcf.gz"), svRecords("out.vcf.gz"));
    EXPECT_EQ(sh("bcftools query -l nosnv.vcf.gz"), "TUMOR\nNORMAL\n");
    EXPECT_EQ(sh("bcftools view nosnv.vcf.gz 2>&1 >/dev/null"), "");
    // Without the SV detector: the small records alone, written in place.
    ASSERT_EQ(run("-t 3", "--disable_detector SV,", "nosv.vcf.gz"), 0) << err();
    EXPECT_EQ(records("nosv.vcf.gz"), smallRecords("out.vcf.gz"));
    EXPECT_EQ(filesOf("nosnv.vcf.gz").size() + filesOf("nosv.vcf.gz").size(), 4u);
}

// The mask windows of the SV records of `vcf`, computed here from POS, END
// and the confidence intervals of imprecise calls, widened by `ext`; the
// small records of `vcf` inside one of them.
std::set<std::string> insideSvWindows(const std::vector<std::string>& all, long ext) {
    struct Win {
        std::string contig;
        long a, b;
    };
    std::vector<Win> wins;
    auto num = [](const std::string& info, const std::string& key, bool afterComma) -> long {
        const size_t at = (";" + info).find(";" + key);
        if (at == std::string::npos) return 0;
        size_t from = at + key.size();
        if (afterComma) from = info.find(',', from) + 1;
        return std::atol(info.c_str() + from);
    };
    for (const std::string& l : all) {
        const std::vector<std::string> f = splitTabs(l);
        if (f[7].find("SVTYPE=") == std::string::npos) continue;
        long a = std::atol(f[1].c_str()) - 1, b = a + (long)f[3].size();
        if (f[7].find("END=") != std::string::npos) b = num(f[7], "END=", false);
        if (f[7].find("IMPRECISE") != std::string::npos) {
            a += num(f[7], "CIPOS=", false);
            b += num(f[7], "CIEND=", true);
        }
        wins.push_back({f[0], std::max(0L, a - ext), b + ext});
    }
    std::set<std::string> out;
    for (const std::string& l : all) {
        const std::vector<std::string> f = splitTabs(l);
        if (f[7].find("SVTYPE=") != std::string::npos) continue;
        const long a = std::atol(f[1].c_str()) - 1, b = a + (long)f[3].size();
        for (const Win& w : wins)
            if (w.contig == f[0] && a < w.b && w.a < b) out.insert(l);
    }
    return out;
}

TEST_F(PalvornSvRun, SynModeCallsDeletionsInversionsDuplicationsAndMasksSmallCallsNearThem) {
    ASSERT_EQ(status_, 0) << err();
    ASSERT_EQ(run("-t 4", "--syn_mode", "syn.vcf.gz"), 0) << err();
    ASSERT_EQ(run("-t 4", "--syn_mode --sv_mask_ext 0", "syn0.vcf.gz"), 0) << err();
    const std::string text = sh("bcftools view syn.vcf.gz");
    for (const char* kind : {"\t<DEL>\t", "\t<INV>\t", "\t<DUP>\t", "##INFO=<ID=TLODLOWMQ,", ";TLODLOWMQ="})
        EXPECT_NE(text.find(kind), std::string::npos) << kind;
    EXPECT_EQ(sh("bcftools view syn.vcf.gz 2>&1 >/dev/null"), "");
    // Without the syn mode the SV detector writes none of these three.
    EXPECT_EQ(sh("bcftools view -H out.vcf.gz | grep -c -E '<(DEL|INV|DUP)>' || true"), "0\n");
    // With a mask of 1000 every small call within 1000 bases of an SV's
    // extent (widened by its confidence interval) goes; with 0 none does.
    const std::vector<std::string> all = records("syn0.vcf.gz");
    const std::set<std::string> near = insideSvWindows(all, 1000);
    EXPECT_GE(near.size(), 3u);
    std::vector<std::string> expected;
    for (const std::string& l : all)
        if (!near.count(l)) expected.push_back(l);
    EXPECT_EQ(records("syn.vcf.gz"), expected);
    // The planted SNV 500 bases before the deletion at chr1:15000 is one.
    EXPECT_EQ(sh("bcftools view -H -r chr1:14501 syn0.vcf.gz | cut -f2,4,5"), "14501\tG\tT\n");
    EXPECT_EQ(sh("bcftools view -H -r chr1:14501 syn.vcf.gz | grep -v SVTYPE || true"), "");
    // A mask given outside the syn mode applies to the breakend records.
    ASSERT_EQ(run("-t 4", "--sv_mask_ext 600", "mask.vcf.gz"), 0) << err();
    const std::set<std::string> masked = insideSvWindows(records("out.vcf.gz"), 600);
    EXPECT_FALSE(masked.empty());
    EXPECT_EQ(records("mask.vcf.gz").size() + masked.size(), records("out.vcf.gz").size());
}

TEST_F(PalvornSvRun, ShardRunsMergesAndTheSolverEqualOneRun) {
    ASSERT_EQ(status_, 0) << err();
    const std::string shard = "-t 4 --traverse_param 10000/1000 --shard ";
    ASSERT_EQ(run(shard + "chr1:1-30000", "--sv_data_tmp_output d1.vcf.gz --sv_mate_tmp_output m1.vcf.gz",
                  "s1.vcf.gz"),
              0)
        << err();
    ASSERT_EQ(run(shard + "chr1:30001-60000,chr_2",
                  "--sv_data_tmp_output d2.vcf.gz --sv_mate_tmp_output m2.vcf.gz", "s2.vcf.gz"),
              0)
        << err();
    // A shard run's products are its output and the two evidence files.
    EXPECT_EQ(filesOf("s1.vcf.gz"), (std::vector<std::string>{"s1.vcf.gz", "s1.vcf.gz.tbi"}));
    EXPECT_EQ(sh("zcat s1.vcf.gz | grep -c SVTYPE= || true"), "0\n");
    for (const char* merge :
         {"--merge pre.vcf.gz s1.vcf.gz s2.vcf.gz", "--merge_sv_data d.vcf.gz d1.vcf.gz d2.vcf.gz",
          "--merge_sv_mate m.vcf.gz m1.vcf.gz m2.vcf.gz"}) {
        ASSERT_EQ(run("", merge, "", "--algo Palvorn"), 0) << merge << err();
    }
    EXPECT_NE(err().find("hdr contig set size 1\n"), std::string::npos) << err();
    // Parts given in reverse are merged in genome order; a part given twice,
    // however spelt, is refused.
    ASSERT_EQ(run("", "--merge rev.vcf.gz s2.vcf.gz s1.vcf.gz", "", "--algo Palvorn"), 0) << err();
    EXPECT_NE(err().find("Palvorn: merging the parts in genome order: s1.vcf.gz, s2.vcf.gz\n"),
              std::string::npos)
        << err();
    EXPECT_EQ(records("rev.vcf.gz"), records("pre.vcf.gz"));
    ASSERT_EQ(sh("mkdir -p sub && echo made"), "made\n");
    for (const char* twice : {"--merge t.vcf.gz s1.vcf.gz s2.vcf.gz sub/../s1.vcf.gz",
                              "--merge_sv_data t.vcf.gz d1.vcf.gz d2.vcf.gz sub/../d1.vcf.gz",
                              "--merge_sv_mate t.vcf.gz m1.vcf.gz m2.vcf.gz sub/../m1.vcf.gz"}) {
        EXPECT_EQ(run("", twice, "", "--algo Palvorn"), 1) << twice;
        EXPECT_NE(err().find("names the file "), std::string::npos) << twice << err();
        EXPECT_NE(err().find(" twice, as part 1 ("), std::string::npos) << twice << err();
        EXPECT_NE(err().find(") and part 3 (sub/../"), std::string::npos) << twice << err();
        EXPECT_TRUE(filesOf("t.vcf.gz").empty()) << twice;
    }
    // A copy of a shard's evidence part carries that shard's run tag.
    ASSERT_EQ(sh("for f in d1 m1; do cp $f.vcf.gz c$f.vcf.gz && cp $f.vcf.gz.tbi c$f.vcf.gz.tbi; done && "
                 "echo made"),
              "made\n");
    for (const char* kind : {"data", "mate"}) {
        const std::string part = std::string(1, kind[0]) + "1.vcf.gz",
                          option = std::string("--merge_sv_") + kind;
        const std::string copy = option + " t.vcf.gz " + part + " " + kind[0] + "2.vcf.gz c" + part;
        EXPECT_EQ(run("", copy, "", "--algo Palvorn"), 1) << copy;
        EXPECT_NE(err().find("Palvorn: part 1 (" + part + ") and part 3 (c" + part + ") of " + option +
                             " hold the same data (the evidence of one shard, run tag "),
                  std::string::npos)
            << copy << err();
        EXPECT_TRUE(filesOf("t.vcf.gz").empty()) << copy;
    }
    ASSERT_EQ(run("-t 4",
                  "--sv_solver --pre_output pre.vcf.gz --sv_data_tmp_output d.vcf.gz"
                  " --sv_mate_tmp_output m.vcf.gz",
                  "solved.vcf.gz"),
              0)
        << err();
    EXPECT_EQ(records("solved.vcf.gz"), records("out.vcf.gz"));
    EXPECT_EQ(filesOf("solved.vcf.gz"), (std::vector<std::string>{"solved.vcf.gz", "solved.vcf.gz.tbi"}));
    // The earlier runs' files stay.
    for (const char* f : {"pre.vcf.gz", "d.vcf.gz", "m.vcf.gz"})
        EXPECT_TRUE(testutil::exists(dir_ + "/" + f));
    // The merged evidence is the evidence of one run.
    ASSERT_EQ(run("-t 4", "--keep_tmp_output", "whole.vcf.gz"), 0) << err();
    const std::vector<std::string> data = filesOf("whole.vcf.gz_sv.data.data_");
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(records(data[0]), records("d.vcf.gz"));
}

TEST_F(PalvornSvRun, TheFilesOfTwoShardRunsAreRefusedTogether) {
    ASSERT_EQ(status_, 0) << err();
    const std::string shard = "-t 4 --traverse_param 10000/1000 --shard ";
    const std::string first = shard + "chr1:1-30000", second = shard + "chr1:30001-60000,chr_2";
    // Run A over both halves; run B over the first half on a third of the
    // reads.
    ASSERT_EQ(sh("samtools view -b -s 7.3 tn.bam > few.bam && samtools index few.bam && echo ok"), "ok\n");
    const std::string few =
        " -r ref.fa -i few.bam --algo Palvorn --tumor_sample TUMOR --normal_sample NORMAL";
    auto evidence = [](const std::string& id) {
        return "--sv_data_tmp_output d" + id + ".vcf.gz --sv_mate_tmp_output m" + id + ".vcf.gz";
    };
    ASSERT_EQ(run(first, evidence("a1"), "a1.vcf.gz"), 0) << err();
    ASSERT_EQ(run(second, evidence("a2"), "a2.vcf.gz"), 0) << err();
    ASSERT_EQ(run(first, evidence("b1"), "b1.vcf.gz", few), 0) << err();
    // Parts written before the evidence carried a tag.
    for (const char* part : {"da1", "da2", "ma1", "ma2"})
        ASSERT_EQ(testutil::run("cd " + dir_ + " && zcat " + part +
                                ".vcf.gz | grep -v '^##runTag=' | bgzip > u" + part +
                                ".vcf.gz && tabix -p vcf u" + part + ".vcf.gz"),
                  0);
    // Run B killed after a rename of its group over a copy of run A's first
    // half: its VCF and data part beside run A's mate part.
    const std::string killed = dir_ + "/killed";
    ASSERT_EQ(testutil::run("mkdir -p " + killed + " && cd " + dir_ +
                            " && cp a1.vcf.gz* da1.vcf.gz* ma1.vcf.gz* " + killed + "/"),
              0);
    // Run in the data directory, so that its header names the files as
    // run A's does.
    const drivertest::BackgroundRun r = drivertest::startInBackground(
        DRIVER_BIN,
        drivertest::lineWords(first + few +
                              " --sv_data_tmp_output killed/da1.vcf.gz"
                              " --sv_mate_tmp_output killed/ma1.vcf.gz killed/a1.vcf.gz"),
        dir_, killed + ".err", false, {{"QUIRAVEL_PAUSE_AT", "publish_group:7"}});
    const drivertest::PausedRun p{r.pid, killed + ".err"};
    ASSERT_TRUE(drivertest::waitForPause(p, "publish_group")) << testutil::readFile(p.errPath);
    kill(p.pid, SIGKILL);
    int st = 0;
    waitpid(p.pid, &st, 0);
    EXPECT_EQ(records("killed/da1.vcf.gz"), records("db1.vcf.gz"));
    EXPECT_EQ(testutil::readFile(killed + "/ma1.vcf.gz"), testutil::readFile(dir_ + "/ma1.vcf.gz"));
    // The mate part's stale index went first; a new one lets it be merged.
    ASSERT_EQ(testutil::run("cd " + killed + " && tabix -f -p vcf ma1.vcf.gz"), 0);

    const std::string refused = "were written by different runs";
    const struct {
        std::string first[3], second[3]; // VCF, data part, mate part
        std::string said;
    } cases[] = {
        {{"a1", "da1", "ma1"}, {"a2", "da2", "ma2"}, ""},
        {{"a1", "uda1", "uma1"}, {"a2", "uda2", "uma2"}, "carry no run tag"},
        {{"a1", "db1", "ma1"}, {"a2", "da2", "ma2"}, "dx.vcf.gz (run tag "},
        {{"b1", "da1", "ma1"}, {"a2", "da2", "ma2"}, "px.vcf.gz (run tag "},
        {{"killed/a1", "killed/da1", "killed/ma1"}, {"a2", "da2", "ma2"}, "dx.vcf.gz (run tag "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first[0] + " " + c.first[1] + " " + c.first[2]);
        const char* merges[3] = {"--merge px.vcf.gz", "--merge_sv_data dx.vcf.gz",
                                 "--merge_sv_mate mx.vcf.gz"};
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(run("",
                          std::string(merges[i]) + " " + c.first[i] + ".vcf.gz " + c.second[i] + ".vcf.gz",
                          "", "--algo Palvorn"),
                      0)
                << err();
        const int status = run("-t 4",
                               "--sv_solver --pre_output px.vcf.gz --sv_data_tmp_output dx.vcf.gz"
                               " --sv_mate_tmp_output mx.vcf.gz",
                               "x.vcf.gz");
        if (c.said.empty() || c.said == "carry no run tag") {
            ASSERT_EQ(status, 0) << err();
            EXPECT_EQ(err().find("run tag") != std::string::npos, !c.said.empty()) << err();
            EXPECT_EQ(records("x.vcf.gz"), records("out.vcf.gz"));
            EXPECT_EQ(sh("zcat x.vcf.gz | grep -c runTag || true"), "0\n");
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(err().find(c.said), std::string::npos) << err();
            EXPECT_NE(err().find(refused), std::string::npos) << err();
            EXPECT_TRUE(filesOf("x.vcf.gz").empty());
        }
        testutil::run("cd " + dir_ + " && rm -f x.vcf.gz*");
    }
    // An evidence merge refuses a part without a tag among parts with one.
    EXPECT_EQ(run("", "--merge_sv_data ux.vcf.gz uda1.vcf.gz da2.vcf.gz", "", "--algo Palvorn"), 1);
    EXPECT_NE(
        err().find("da2.vcf.gz carries a run tag and uda1.vcf.gz carries none: the two files " + refused),
        std::string::npos)
        << err();
    EXPECT_TRUE(filesOf("ux.vcf.gz").empty());
}

TEST_F(PalvornSvRun, RemappingCommandAndPileupFiles) {
    ASSERT_EQ(status_, 0) << err();
    // The deletion chr1 [22000, 23500) has one end in a copied stretch:
    // only the round trip through the mapper makes it a call.
    auto near = [&](const std::string& vcf) {
        return sh("bcftools view -H -i 'INFO/SVTYPE=\"DEL\" && POS>21900 && POS<22100' " + vcf + " | wc -l");
    };
    ASSERT_EQ(run("-t 2", "--syn_mode", "plain.vcf.gz"), 0) << err();
    ASSERT_EQ(run("-t 2", "--syn_mode --sv_map_cmd " + kRepo + "/scripts/sv-map-bwa.sh", "mapped.vcf.gz"), 0)
        << err();
    EXPECT_EQ(near("plain.vcf.gz"), "0\n");
    EXPECT_EQ(near("mapped.vcf.gz"), "1\n");
    EXPECT_EQ(svRecords("plain.vcf.gz").size() + 1, svRecords("mapped.vcf.gz").size());
    EXPECT_EQ(filesOf("mapped.vcf.gz"), (std::vector<std::string>{"mapped.vcf.gz", "mapped.vcf.gz.tbi"}));
    // The reference reaches the mapper as one argument, however it is
    // spelled (the test mapper writes what it received).
    ASSERT_EQ(testutil::run("cd " + dir_ + " && mkdir -p 'sp ace' && cp ref.fa ref.fa.fai 'sp ace/'"), 0);
    testutil::writeFile(dir_ + "/map.txt", "!refout refout.txt\n");
    ASSERT_EQ(
        run("-t 2",
            "--syn_mode --sv_map_cmd '/usr/bin/python3 " + kRepo + "/tests/tools/fake_mapper.py map.txt'",
            "fake.vcf.gz",
            " -r 'sp ace/ref.fa' -i tn.bam --algo Palvorn --tumor_sample TUMOR --normal_sample NORMAL"),
        0)
        << err();
    EXPECT_EQ(sh("cat refout.txt"), "sp ace/ref.fa");
    EXPECT_EQ(sh("bcftools view fake.vcf.gz 2>&1 >/dev/null"), "");
    // A mapper that fails ends the run (with the driver's status for a
    // failure after the start), no output, nothing left.
    testutil::writeFile(dir_ + "/fail-map.sh", "cat >/dev/null\necho mapper broke >&2\nexit 3\n");
    EXPECT_NE(run("-t 2", "--syn_mode --sv_map_cmd 'sh fail-map.sh'", "failed.vcf.gz"), 0);
    EXPECT_NE(err().find("Mapping command failed (exit status 3): sh fail-map.sh"), std::string::npos)
        << err();
    EXPECT_TRUE(filesOf("failed.vcf.gz").empty());
    // Pileup files of both samples for every contig, one 32-bit depth per
    // position.
    ASSERT_EQ(testutil::run("mkdir -p '" + dir_ + "/pu'"), 0);
    ASSERT_EQ(testutil::run("cd " + dir_ + "/pu && " + DRIVER_BIN +
                            " -t 2 -r ../ref.fa -i ../tn.bam --algo Palvorn --tumor_sample TUMOR"
                            " --normal_sample NORMAL --output_sv_pileup pu.vcf.gz >/dev/null 2>../err.txt"),
              0)
        << err();
    EXPECT_EQ(sh("cd pu && ls sv_*"), "sv_normal_pileup_chr1.bpu\nsv_normal_pileup_chr_2.bpu\n"
                                      "sv_tumor_pileup_chr1.bpu\nsv_tumor_pileup_chr_2.bpu\n");
    EXPECT_EQ(sh("stat -c %s pu/sv_tumor_pileup_chr1.bpu"), "240000\n");
    EXPECT_EQ(records("pu/pu.vcf.gz"), records("out.vcf.gz"));
}

// A run stopped by SIGTERM, or killed outright (the driver alone, or its
// whole process group), while its mapper runs: the mapper goes with it
// (absent, or a zombie nobody reaped), SIGTERM leaves nothing at once, and
// whatever a kill left is gone once the next run beside it is done.
TEST_F(PalvornSvRun, AStoppedOrKilledRunLeavesNoScratchFileAndNoMapper) {
    ASSERT_EQ(status_, 0) << err();
    // The stand-in mapper says who it is, then waits far longer than the
    // polls below.
    testutil::writeFile(dir_ + "/standin.sh",
                        "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\nexec sleep 600\n");
    // The entries of the data directory but the messages.
    auto entries = [] {
        std::vector<std::string> e = testutil::listDir(dir_);
        e.erase(std::remove(e.begin(), e.end(), "err.txt"), e.end());
        return e;
    };
    const std::vector<std::string> before = entries();
    const std::vector<std::string> args = {"-t",
                                           "2",
                                           "-r",
                                           "ref.fa",
                                           "-i",
                                           "tn.bam",
                                           "--algo",
                                           "Palvorn",
                                           "--tumor_sample",
                                           "TUMOR",
                                           "--normal_sample",
                                           "NORMAL",
                                           "--syn_mode",
                                           "--sv_map_cmd",
                                           "sh standin.sh mapper.pid",
                                           "stopped.vcf.gz"};
    struct Case {
        int sig;
        bool group;
    };
    for (const Case& c : {Case{SIGTERM, false}, Case{SIGKILL, false}, Case{SIGKILL, true}}) {
        SCOPED_TRACE("signal " + std::to_string(c.sig) + (c.group ? " to the group" : ""));
        const std::string pidFile = dir_ + "/mapper.pid";
        unlink(pidFile.c_str());
        const drivertest::BackgroundRun r =
            drivertest::startInBackground(DRIVER_BIN, args, dir_, dir_ + "/err.txt", c.group);
        ASSERT_TRUE(drivertest::waitUntil(r.pid, [&] { return testutil::exists(pidFile); })) << err();
        const pid_t mapper = static_cast<pid_t>(std::stol(testutil::readFile(pidFile)));
        unlink(pidFile.c_str());
        const int st = r.stop(c.sig);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << "status " << st;
        EXPECT_TRUE(drivertest::waitUntil(0, [&] { return drivertest::processGone(mapper); }))
            << "the mapper " << mapper << " runs on";
        if (c.sig == SIGTERM) {
            EXPECT_EQ(entries(), before);
        }
    }
    ASSERT_EQ(run("-t 2", "", "stopped.vcf.gz"), 0) << err();
    std::vector<std::string> want = before;
    want.insert(want.end(), {"stopped.vcf.gz", "stopped.vcf.gz.tbi"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries(), want);
}

TEST_F(PalvornSvRun, BadInputFailsWithItsMessageAndLeavesNothing) {
    ASSERT_EQ(status_, 0) << err();
    struct Case {
        std::string driverOpts, opts, message;
    };
    const std::string shard = "--shard chr1:1-30000";
    const std::string tmps = " --sv_data_tmp_output bd.vcf.gz --sv_mate_tmp_output bm.vcf.gz";
    const std::vector<Case> cases = {
        {"", "--sv_solver --disable_detector sv",
         "Palvorn: --sv_solver cannot be used when the sv detector is disabled"},
        {"", "--sv_solver --pre_output p.vcf.gz",
         "Palvorn: --sv_solver requires --pre_output, --sv_data_tmp_output and --sv_mate_tmp_output"},
        {shard, "--sv_solver --pre_output p.vcf.gz" + tmps,
         "Palvorn: --sv_solver and sharded mode are exclusive"},
        {shard, "--sv_data_tmp_output bd.vcf.gz",
         "Palvorn: sharded mode requires --sv_data_tmp_output and --sv_mate_tmp_output"},
        {shard, "--pre_output p.vcf.gz" + tmps, "Palvorn: sharded mode doesn't need --pre_output"},
        {shard, "--output_sv_pileup" + tmps, "Palvorn: --output_sv_pileup cannot be used in sharded mode"},
        {"", "--pre_output bad.vcf.gz", "Palvorn: output bad.vcf.gz is named twice"},
        {"", "--sv_data_tmp_output x.vcf.gz --sv_mate_tmp_output x.vcf.gz",
         "Palvorn: output x.vcf.gz is named twice"},
        {"", "--sv_data_tmp_output tn.bam", "is also an input of this run"},
        {"",
         "--sv_solver --pre_output bad.vcf.gz --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz",
         "Palvorn: output bad.vcf.gz is also an input"},
        // The solver's inputs: missing, or not evidence at all.
        {"",
         "--sv_solver --pre_output out.vcf.gz --sv_data_tmp_output nope.vcf.gz --sv_mate_tmp_output m.vcf.gz",
         "Failed to open file nope.vcf.gz"},
        {"",
         "--sv_solver --pre_output out.vcf.gz --sv_data_tmp_output junk.vcf.gz --sv_mate_tmp_output m.vcf.gz",
         "Palvorn: junk.vcf.gz is not a VCF file"},
        {"",
         "--sv_solver --pre_output junk.vcf.gz --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz",
         "Palvorn: junk.vcf.gz is not a VCF file"},
        // A whole run's VCF, where the merge of shard parts belongs.
        {"",
         "--sv_solver --pre_output out.vcf.gz --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output m.vcf.gz",
         "Palvorn: out.vcf.gz is the VCF of a whole run, its small variants and SVs joined: --pre_output is "
         "the --merge of the VCF parts of the shard runs"},
    };
    // Evidence files of one run, and a file that is no VCF.
    ASSERT_EQ(testutil::run("cd " + dir_ + " && (test -e m.vcf.gz || " +
                            drivertest::driverCommand(std::string("--shard chr1") + kInputs +
                                                      " --sv_data_tmp_output d.vcf.gz --sv_mate_tmp_output "
                                                      "m.vcf.gz ev.vcf.gz") +
                            " >/dev/null 2>&1) && printf 'not a vcf\\n' | bgzip > junk.vcf.gz"),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opts);
        EXPECT_EQ(run(c.driverOpts, c.opts, "bad.vcf.gz"), 1);
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
        EXPECT_TRUE(filesOf("bad.vcf.gz").empty());
        for (const char* f : {"bd.vcf.gz", "bm.vcf.gz", "p.vcf.gz", "x.vcf.gz"})
            EXPECT_FALSE(testutil::exists(dir_ + "/" + f)) << f;
    }
    // A tumor alone: one sample column, the SV records too; then a sample
    // the reads do not have.
    ASSERT_EQ(testutil::run("cd " + dir_ +
                            " && samtools view -h -r T tn.bam | samtools view -b -o t.bam - &&"
                            " samtools index t.bam"),
              0);
    EXPECT_EQ(run("", "", "tonly.vcf.gz", " -r ref.fa -i t.bam --algo Palvorn --tumor_sample TUMOR"), 0)
        << err();
    EXPECT_EQ(sh("bcftools view tonly.vcf.gz 2>&1 >/dev/null && bcftools query -l tonly.vcf.gz"), "TUMOR\n");
    EXPECT_GE(svRecords("tonly.vcf.gz").size(), svRecords("out.vcf.gz").size());
    EXPECT_EQ(run("", "", "bad2.vcf.gz", " -r ref.fa -i t.bam --algo Palvorn --tumor_sample NOPE"), 1);
    EXPECT_TRUE(filesOf("bad2.vcf.gz").empty());
    // The evidence merges: no partial file, a first part without contig
    // lines, reads given.
    EXPECT_EQ(run("", "--merge_sv_data", "e.vcf.gz", "--algo Palvorn"), 1);
    EXPECT_NE(err().find("Palvorn: no partial files for merge"), std::string::npos) << err();
    ASSERT_EQ(testutil::run("cd " + dir_ +
                            " && printf '##fileformat=VCFv4.2\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL"
                            "\\tFILTER\\tINFO\\n' | bgzip > nocontig.vcf.gz"),
              0);
    EXPECT_EQ(run("", "--merge_sv_mate", "e.vcf.gz nocontig.vcf.gz", "--algo Palvorn"), 1);
    EXPECT_NE(err().find("Palvorn: no contig lines in nocontig.vcf.gz"), std::string::npos) << err();
    EXPECT_EQ(run("", "--merge_sv_data", "e.vcf.gz d.vcf.gz", " -r ref.fa --algo Palvorn"), 1);
    EXPECT_NE(err().find("Palvorn: --merge must not have input reference or bam files"), std::string::npos);
    EXPECT_EQ(run("", "--merge_sv_data", "d.vcf.gz d.vcf.gz", "--algo Palvorn"), 1);
    EXPECT_TRUE(testutil::exists(dir_ + "/d.vcf.gz"));
    EXPECT_TRUE(filesOf("e.vcf.gz").empty());
}

} // namespace
} // namespace quiravel
