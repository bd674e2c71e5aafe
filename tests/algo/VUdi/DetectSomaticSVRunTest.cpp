// Structural-variant detection end to end through the test driver's
// TestSomaticSV on a seeded, error-free tumor/normal set that also carries
// inversions, insertions and a reciprocal translocation
// (tests/tools/make_sv_fixture.py ... full): breakend pairs naming each
// other with the junction's brackets, insertion lines, inversions, the same
// VCF at any thread count, valid VCF, and remapping through the documented
// bwa mapper and through a failing one. Then the default read-pair mode on
// the "long" and "germline" sets: the translocation and the long insertions
// found, tumor support in AD, no PASS call at a germline deletion or from a
// tumor without somatic events, the same VCF at one and eight threads.
// test-processors: 4 SVDetectRun.BreakendPairsAndInsertionsAtOnce
// test-processors: 2 SVDetectRun.Inversions
// test-processors: 8 SVDetectRun.SameCallsAtAnyThreadCount
// test-processors: 3 SVDetectRun.RemappingThroughBwa
// test-processors: 2 SVDetectRun.CopiedStretchNeedsTheMapper
// test-processors: 8 SVDetectRun.PileupFiles
// test-processors: 2 SVDetectRun.FailingMapperEndsTheRun
// test-processors: 3 ReadPairModeRun.DefaultOptionsCallTheTranslocationAndInsertions
// test-processors: 8 ReadPairModeRun.SameCallsAtOneAndEightThreads
// test-processors: 2 ReadPairModeRun.TumorWithoutSomaticEventsGivesNoPassCall
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runTestDriver;
using namespace testutil;

const std::string kTools = std::string(TEST_DATA_DIR) + "/../tools";
using drivertest::kRepo;

// TestSomaticSV on the set of make_sv_fixture.py in setDir, both samples.
DriverRun runSomaticSV(const std::string& setDir, int threads, const std::vector<std::string>& algoArgs) {
    std::vector<std::string> a = {"-r",
                                  setDir + "/ref.fa",
                                  "-i",
                                  setDir + "/tn.bam",
                                  "-t",
                                  std::to_string(threads),
                                  "--algo",
                                  "TestSomaticSV",
                                  "--tumor_sample",
                                  "TUMOR",
                                  "--normal_sample",
                                  "NORMAL"};
    a.insert(a.end(), algoArgs.begin(), algoArgs.end());
    return runTestDriver(a);
}

std::vector<std::vector<std::string>> vcfRecords(const std::string& gz) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& l : splitLines(capture("zcat '" + gz + "'")))
        if (!l.empty() && l[0] != '#') out.push_back(splitTabs(l));
    return out;
}

class SVDetectRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir("svdetect_");
        expectRun("/usr/bin/python3 " + kTools + "/make_sv_fixture.py " + dir->path() + " 7 full");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static DriverRun run(int threads, std::vector<std::string> algoArgs) {
        return runSomaticSV(dir->path(), threads, algoArgs);
    }
    static std::vector<std::vector<std::string>> records(const std::string& gz) { return vcfRecords(gz); }
    static std::string info(const std::vector<std::string>& f, const std::string& key) {
        const std::string i = ";" + f[7];
        const size_t at = i.find(";" + key + "=");
        if (at == std::string::npos) return "";
        const size_t from = at + key.size() + 2, end = i.find(';', from);
        return i.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    static TempDir* dir;
};
TempDir* SVDetectRun::dir = nullptr;

TEST_F(SVDetectRun, BreakendPairsAndInsertionsAtOnce) {
    const std::string out = dir->path("bnd.vcf.gz");
    const DriverRun r = run(4, {"--pairend_mode", "0", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("SV detections with FUS \n"), std::string::npos) << r.err;
    const auto calls = records(out);
    std::map<std::string, std::vector<std::string>> byId;
    for (const auto& f : calls) byId[f[2]] = f;
    // The translocation joins chr1 up to 52000 to chr_2 from 21001, and
    // chr_2 up to 21000 to chr1 from 52001 (1-based): each junction is one
    // pair naming each other, positions within 10 bases, brackets of the
    // join (base then "[" for a left part continued rightwards, "]" then
    // base for a right part).
    struct Join {
        const char* c1;
        long p1;
        const char* alt1;
        const char* c2;
        long p2;
        const char* alt2;
    };
    for (const Join& j : {Join{"chr1", 52000, "[chr_2:", "chr_2", 21001, "]chr1:"},
                          Join{"chr_2", 21000, "[chr1:", "chr1", 52001, "]chr_2:"}}) {
        bool found = false;
        for (const auto& f : calls) {
            if (f[0] != j.c1 || std::labs(std::stol(f[1]) - j.p1) > 10 ||
                f[4].find(j.alt1) == std::string::npos)
                continue;
            const auto mate = byId.find(info(f, "MATEID"));
            ASSERT_NE(mate, byId.end()) << f[2];
            const std::vector<std::string>& m = mate->second;
            EXPECT_EQ(info(m, "MATEID"), f[2]);
            EXPECT_EQ(m[0], j.c2);
            EXPECT_LE(std::labs(std::stol(m[1]) - j.p2), 10);
            EXPECT_NE(m[4].find(j.alt2), std::string::npos) << m[4];
            // Each ALT names the other line's position.
            EXPECT_NE(f[4].find(":" + m[1]), std::string::npos) << f[4];
            EXPECT_NE(m[4].find(":" + f[1]), std::string::npos) << m[4];
            found = true;
        }
        EXPECT_TRUE(found) << j.c1 << ":" << j.p1;
    }
    // Insertions of 80 and 60 bases: one line each within 20 bases.
    for (const auto& ins : std::vector<std::pair<std::string, long>>{{"chr1", 38000}, {"chr_2", 3000}}) {
        int n = 0;
        for (const auto& f : calls)
            n += f[2].rfind("ins_", 0) == 0 && f[0] == ins.first &&
                 std::labs(std::stol(f[1]) - ins.second) <= 20;
        EXPECT_EQ(n, 1) << ins.first << ":" << ins.second;
    }
    // Every line is a breakend or insertion of a planted event: nothing
    // near the germline deletion at chr1:45000.
    for (const auto& f : calls)
        EXPECT_FALSE(f[0] == "chr1" && std::labs(std::stol(f[1]) - 45000) < 1000) << f[1];
    EXPECT_EQ(capture("bcftools view '" + out + "' 2>&1 >/dev/null"), "");
}

TEST_F(SVDetectRun, Inversions) {
    const std::string out = dir->path("inv.vcf.gz");
    const DriverRun r = run(2, {"--sv_type", "INV", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto calls = records(out);
    // chr1 [5000, 6000) and chr_2 [12000, 13200) inverted: one line each,
    // both ends within 100 bases, and no other line.
    struct Truth {
        const char* contig;
        long start, end;
    };
    ASSERT_EQ(calls.size(), 2u);
    const Truth truth[] = {{"chr1", 5000, 6000}, {"chr_2", 12000, 13200}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(calls[i][0], truth[i].contig);
        EXPECT_EQ(calls[i][4], "<INV>");
        EXPECT_LE(std::labs(std::stol(calls[i][1]) - truth[i].start), 100);
        EXPECT_LE(std::labs(std::stol(info(calls[i], "END")) - truth[i].end), 100);
    }
    EXPECT_EQ(capture("bcftools view '" + out + "' 2>&1 >/dev/null"), "");
    EXPECT_EQ(capture("bcftools norm -c e -f '" + dir->path("ref.fa") + "' '" + out +
                      "' 2>&1 >/dev/null | grep -c REF_MISMATCH || true"),
              "0\n");
}

TEST_F(SVDetectRun, SameCallsAtAnyThreadCount) {
    const std::string a = dir->path("t1.vcf.gz"), b = dir->path("t8.vcf.gz");
    ASSERT_EQ(run(1, {"--sv_type", "ALL", "--pairend_mode", "0", a}).status, 0);
    ASSERT_EQ(run(8, {"--sv_type", "ALL", "--pairend_mode", "0", b}).status, 0);
    const std::string ta = capture("zcat '" + a + "'"), tb = capture("zcat '" + b + "'");
    EXPECT_EQ(ta, tb);
    // Every kind is there: inversions, deletions, duplications, breakends,
    // insertions.
    for (const char* kind : {"<INV>", "<DEL>", "<DUP>", "SVTYPE=BND", "<INS>"})
        EXPECT_NE(ta.find(kind), std::string::npos) << kind;
}

TEST_F(SVDetectRun, RemappingThroughBwa) {
    const std::string sub = dir->path("map");
    expectRun("mkdir -p '" + sub + "'");
    const std::string out = sub + "/map.vcf.gz";
    const DriverRun r = run(3, {"--sv_type", "ALL", "--pairend_mode", "0", "--sv_map_cmd",
                                kRepo + "/scripts/sv-map-bwa.sh", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto calls = records(out);
    struct Truth {
        const char* contig;
        long start, end;
        const char* type;
    };
    const Truth truth[] = {{"chr1", 15000, 15800, "<DEL>"},
                           {"chr1", 30000, 30500, "<DUP>"},
                           {"chr_2", 8000, 8400, "<DEL>"},
                           {"chr_2", 16000, 18000, "<DUP>"}};
    for (const Truth& t : truth) {
        bool found = false;
        for (const auto& f : calls)
            found |= f[0] == t.contig && f[4] == t.type && std::labs(std::stol(f[1]) - t.start) <= 100 &&
                     std::labs(std::stol(info(f, "END")) - t.end) <= 100;
        EXPECT_TRUE(found) << t.contig << ":" << t.start;
    }
    EXPECT_EQ(capture("bcftools view '" + out + "' 2>&1 >/dev/null"), "");
    // With the default types (breakend pairing only) the clip hits still
    // write their deletions and duplications, declared in the header.
    const std::string fus = sub + "/fus.vcf.gz";
    ASSERT_EQ(run(3, {"--pairend_mode", "0", "--sv_map_cmd", kRepo + "/scripts/sv-map-bwa.sh", fus}).status,
              0);
    EXPECT_NE(capture("zcat '" + fus + "'").find("##ALT=<ID=DEL,"), std::string::npos);
    EXPECT_EQ(capture("bcftools view '" + fus + "' 2>&1 >/dev/null"), "");
    // The scratch files of the round trip are gone.
    for (const std::string& f : listDir(sub))
        EXPECT_TRUE(f == "map.vcf.gz" || f == "map.vcf.gz.tbi" || f == "fus.vcf.gz" || f == "fus.vcf.gz.tbi")
            << f;
}

TEST_F(SVDetectRun, CopiedStretchNeedsTheMapper) {
    // The deletion chr1 [22000, 23500) has its left end in a stretch copied
    // elsewhere (MAPQ 0): syn mode loads its records, and only the round
    // trip through the mapper turns the poorly mapped junction into a call.
    auto near = [](const std::vector<std::vector<std::string>>& calls) {
        int n = 0;
        for (const auto& f : calls)
            n += f[0] == "chr1" && f[4] == "<DEL>" && std::labs(std::stol(f[1]) - 22000) <= 100 &&
                 std::labs(std::stol(info(f, "END")) - 23500) <= 100;
        return n;
    };
    const std::string plain = dir->path("syn.vcf.gz"), mapped = dir->path("synmap.vcf.gz");
    ASSERT_EQ(run(2, {"--syn_mode", plain}).status, 0);
    const DriverRun r = run(2, {"--syn_mode", "--sv_map_cmd", kRepo + "/scripts/sv-map-bwa.sh", mapped});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(near(records(plain)), 0);
    EXPECT_EQ(near(records(mapped)), 1);
    // Everything else is the same.
    EXPECT_EQ(records(plain).size() + 1, records(mapped).size());
}

TEST_F(SVDetectRun, PileupFiles) {
    const std::string sub = dir->path("pileup");
    expectRun("mkdir -p '" + sub + "'");
    // A stale file of an earlier run is replaced, never read.
    dir->write("pileup/n1_chr1.bpu", std::string(4000, '\x7f'));
    for (int t : {1, 8}) {
        const std::string n = sub + "/n" + std::to_string(t), tu = sub + "/t" + std::to_string(t);
        const DriverRun r = runTestDriver({"-r",
                                           dir->path("ref.fa"),
                                           "-i",
                                           dir->path("tn.bam"),
                                           "-t",
                                           std::to_string(t),
                                           "--traverse_param",
                                           "20000/1000",
                                           "--algo",
                                           "TestSomaticSV",
                                           "--tumor_sample",
                                           "TUMOR",
                                           "--normal_sample",
                                           "NORMAL",
                                           "--sv_pileup",
                                           n + "," + tu,
                                           "--sv_type",
                                           "ALL",
                                           "--pairend_mode",
                                           "0",
                                           sub + "/p" + std::to_string(t) + ".vcf.gz"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const char* f : {"n%d_chr1.bpu", "n%d_chr_2.bpu", "t%d_chr1.bpu", "t%d_chr_2.bpu"}) {
        char a[64], b[64];
        snprintf(a, sizeof a, f, 1);
        snprintf(b, sizeof b, f, 8);
        EXPECT_EQ(readFile(sub + "/" + a), readFile(sub + "/" + b)) << a;
    }
    EXPECT_EQ(capture("zcat '" + sub + "/p1.vcf.gz'"), capture("zcat '" + sub + "/p8.vcf.gz'"));
    // Each position's depth is the count of the sample's reads (unmapped,
    // QC-failed and duplicate reads aside) whose span covers it.
    const std::string py = "import pysam, struct\n"
                           "b = pysam.AlignmentFile('" +
                           dir->path("tn.bam") +
                           "')\n"
                           "bad = 0\n"
                           "for c, n in zip(b.references, b.lengths):\n"
                           "    cnt = {'n': [0] * n, 't': [0] * n}\n"
                           "    for r in b.fetch(c):\n"
                           "        if r.flag & 0x604: continue\n"
                           "        s = 't' if r.get_tag('RG') == 'T' else 'n'\n"
                           "        for x in range(r.reference_start, r.reference_end): cnt[s][x] += 1\n"
                           "    for s in 'nt':\n"
                           "        data = open('" +
                           sub +
                           "/%s1_%s.bpu' % (s, c), 'rb').read()\n"
                           "        got = list(struct.unpack('<%dI' % (len(data) // 4), data))\n"
                           "        bad += (len(got) != n) + sum(1 for a, e in zip(got, cnt[s]) if a != e)\n"
                           "print(bad)\n";
    dir->write("pileup.py", py);
    EXPECT_EQ(capture("/usr/bin/python3 '" + dir->path("pileup.py") + "'"), "0\n");
}

TEST_F(SVDetectRun, StoppedRunStopsTheMapper) {
    // A mapper that never ends; the run is stopped with SIGTERM while it
    // waits: the mapper goes with it, and nothing is left.
    const std::string sub = dir->path("stop");
    expectRun("mkdir -p '" + sub + "'");
    const std::string pid = dir->path("mapper.pid");
    dir->write("mapper.sh", "echo $$ > '" + pid + "'\nexec sleep 300\n");
    dir->write("stop.sh", std::string("'") + DRIVER_TEST_BIN + "' -t 1 -r '" + dir->path("ref.fa") +
                              "' -i '" + dir->path("tn.bam") +
                              "' --algo TestSomaticSV --tumor_sample TUMOR --normal_sample NORMAL --sv_type "
                              "ALL --sv_map_cmd 'sh " +
                              dir->path("mapper.sh") + "' '" + sub +
                              "/stop.vcf.gz' 2>/dev/null &\n"
                              "d=$!\n"
                              "for i in $(seq 1 3000); do [ -s '" +
                              pid +
                              "' ] && break; kill -0 $d 2>/dev/null || break; sleep 0.1; done\n"
                              "kill -TERM $d; wait $d; echo status $?\n"
                              "for i in $(seq 1 100); do kill -0 $(cat '" +
                              pid +
                              "') 2>/dev/null || break; sleep 0.1; done\n"
                              "kill -0 $(cat '" +
                              pid + "') 2>/dev/null && echo mapper alive || echo mapper gone\n");
    EXPECT_EQ(capture("bash '" + dir->path("stop.sh") + "'"), "status 143\nmapper gone\n");
    for (const std::string& f : listDir(sub)) ADD_FAILURE() << f;
}

TEST_F(SVDetectRun, FailingMapperEndsTheRun) {
    const std::string sub = dir->path("fail");
    expectRun("mkdir -p '" + sub + "'");
    for (const std::string& cmd : {std::string("/nonexistent/mapper"), std::string("sh -c 'kill -9 $$'")}) {
        const std::string out = sub + "/fail.vcf.gz";
        const DriverRun r = run(2, {"--sv_type", "ALL", "--pairend_mode", "0", "--sv_map_cmd", cmd, out});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("Mapping command failed"), std::string::npos) << r.err;
        for (const std::string& f : listDir(sub)) ADD_FAILURE() << cmd << ": " << f;
    }
}

// The default read-pair mode on the sets of make_sv_fixture.py ... long
// (the translocation and two insertions longer than a read pair's reach,
// scored by bench/score-sv.py) and ... germline (a tumor without somatic
// events).
class ReadPairModeRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir("clusterpairs_");
        expectRun("/usr/bin/python3 " + kTools + "/make_sv_fixture.py " + dir->path("long") + " 7 long");
        expectRun("/usr/bin/python3 " + kTools + "/make_sv_fixture.py " + dir->path("germline") +
                  " 7 germline");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static DriverRun run(const std::string& set, int threads, const std::vector<std::string>& algoArgs) {
        return runSomaticSV(dir->path(set), threads, algoArgs);
    }
    static TempDir* dir;
};
TempDir* ReadPairModeRun::dir = nullptr;

TEST_F(ReadPairModeRun, DefaultOptionsCallTheTranslocationAndInsertions) {
    const std::string out = dir->path("default.vcf.gz");
    const DriverRun r = run("long", 3, {"--sv_map_cmd", kRepo + "/scripts/sv-map-bwa.sh", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("VUdi 3rd stage: progress 100%"), std::string::npos) << r.err;
    EXPECT_EQ(capture("bcftools view '" + out + "' 2>&1 >/dev/null"), "");
    // The truth holds the translocation and the two long insertions.
    const std::string scored = capture("/usr/bin/python3 " + kRepo + "/bench/score-sv.py '" + out + "' '" +
                                       dir->path("long/somatic-sv.vcf") + "' | head -1");
    double recall = 0;
    ASSERT_EQ(sscanf(scored.c_str(), "PASS calls: recall %lf", &recall), 1) << scored;
    EXPECT_GE(recall, 0.8) << scored;
    // Both junctions of the translocation are PASS pairs whose AD shows
    // tumor reads; nothing passes at the germline deletion (chr1:45000).
    int junctionSides = 0;
    for (const auto& f : vcfRecords(out)) {
        const long pos = std::stol(f[1]);
        const bool translocation =
            (f[0] == "chr1" && std::labs(pos - 52000) <= 10 && f[4].find("chr_2:") != std::string::npos) ||
            (f[0] == "chr_2" && std::labs(pos - 21000) <= 10 && f[4].find("chr1:") != std::string::npos);
        if (translocation) {
            ++junctionSides;
            EXPECT_EQ(f[6], "PASS") << f[1];
            const std::string ad = f[9].substr(f[9].find(':') + 1);
            EXPECT_GT(std::stoi(ad.substr(ad.find(',') + 1)), 0) << f[9];
        }
        EXPECT_FALSE(f[0] == "chr1" && std::labs(pos - 45000) < 1000 && f[6] == "PASS") << f[1];
    }
    EXPECT_EQ(junctionSides, 4);
}

TEST_F(ReadPairModeRun, SameCallsAtOneAndEightThreads) {
    const std::string a = dir->path("t1.vcf.gz"), b = dir->path("t8.vcf.gz");
    ASSERT_EQ(run("long", 1, {"--sv_type", "ALL", a}).status, 0);
    ASSERT_EQ(run("long", 8, {"--sv_type", "ALL", b}).status, 0);
    const std::string one = capture("zcat '" + a + "'");
    EXPECT_NE(one.find("\tins_"), std::string::npos);
    EXPECT_NE(one.find("\tbnd_"), std::string::npos);
    EXPECT_EQ(one, capture("zcat '" + b + "'"));
}

TEST_F(ReadPairModeRun, TumorWithoutSomaticEventsGivesNoPassCall) {
    const std::string out = dir->path("germline.vcf.gz");
    const DriverRun r = run("germline", 2, {out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& f : vcfRecords(out)) EXPECT_NE(f[6], "PASS") << f[0] << ":" << f[1];
}

} // namespace
} // namespace quiravel
