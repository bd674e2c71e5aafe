// VUdi: soft-clip extraction and refinement, pair classes and the support
// check on hand-made reads; then end to end through the driver on a small
// seeded tumor/normal set with planted deletions and duplications
// (tests/tools/make_sv_fixture.py): planted breakpoints found, the mate file
// counted independently with pysam, valid bgzip/tabix/bcftools files,
// identical output at any thread count, interval ends, and the option,
// sample and output errors.
// test-processors: 2 VUdiRun.FindsPlantedBreakpointsAndWritesValidFiles
// test-processors: 8 VUdiRun.SameFilesAtAnyThreadCount
// test-processors: 2 VUdiRun.ClusterAtTheEndOfAnIntervalIsFound
// test-processors: 2 VUdiRun.GivenPathsAndTumorOnlyRejection
// test-processors: 4 VUdiRun.DetectsSomaticDeletionsAndDuplications
// test-processors: 2 VUdiRun.EmptyEvidenceSynModeAndDebug
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "VUdiTestReads.h"
#include "algo/VUdi/VUdi.h"
#include "base/thread_coop.h"
#include "driver/DriverTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include <list>

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using drivertest::runTestDriver;
using namespace testutil;

using vuditest::TestRead;

// Reference "N..." except the given bases from position `start`.
VUdi::RefContext refAt(int64_t start, const std::string& bases) {
    VUdi::RefContext r;
    r.start = start;
    r.bases = bases;
    return r;
}

const std::string kRef = "ACGTTGCAAGGCTTACCGATCGGATCCATGCAATGCCTAGGCATTACGGACTTGACCAGT"; // from 100

struct ClipCase {
    const char* what;
    std::string bases, cigar;
    Locus pos, winStart, winEnd;
    bool syn;
    // Expected: clips as "side:bp:clip:anchor", and the flag.
    std::vector<std::string> clips;
    bool rejected;
};

std::string show(const VUdi::SoftClipStruct& c) {
    return std::to_string(c.side) + ":" + std::to_string(c.bp) + ":" + std::string(c.clip, c.clipLen) + ":" +
           std::string(c.anchor, c.anchorLen);
}

TEST(VUdiClips, ExtractionAndRefinement) {
    // Reference positions 100.. hold kRef; a read at 110 has kRef[10..] as
    // its aligned bases.
    const std::string at110 = kRef.substr(10, 30);
    const std::vector<ClipCase> cases = {
        {"plain leading clip",
         "TTTTT" + at110,
         "5S30M",
         110,
         0,
         1000,
         false,
         {"0:110:TTTTT:" + at110},
         false},
        // The last 3 clip bases equal kRef[7..10) (AAG), the fourth does not.
        {"leading clip refined left by 3",
         "CT" + kRef.substr(7, 3) + at110,
         "5S30M",
         110,
         0,
         1000,
         false,
         {"0:107:CT:" + kRef.substr(7, 3) + at110},
         false},
        // Twelve clip bases equal the reference: the move stops at 10.
        {"leading move capped at 10",
         "GGGG" + kRef.substr(0, 10) + at110,
         "14S30M",
         110,
         0,
         1000,
         false,
         {"0:100:GGGG:" + kRef.substr(0, 10) + at110},
         false},
        {"clip of 30 on anchor of 20 rejected",
         std::string(30, 'T') + kRef.substr(10, 20),
         "30S20M",
         110,
         0,
         1000,
         false,
         {},
         true},
        // Not used; the read counts as one whose clip was not accepted.
        {"leading clip at the window end is not used",
         "TTTTT" + at110,
         "5S30M",
         110,
         0,
         110,
         false,
         {},
         true},
        {"trailing clip ending at the window end is used",
         at110 + "TTTTT",
         "30M5S",
         110,
         0,
         140,
         false,
         {"1:140:TTTTT:" + at110},
         false},
        {"hard clip before soft clip still leading",
         "TTTTT" + at110,
         "3H5S30M",
         110,
         0,
         1000,
         false,
         {"0:110:TTTTT:" + at110},
         false},
        {"soft clip before hard clip is not trailing",
         at110 + "TTTTT",
         "30M5S3H",
         110,
         0,
         1000,
         false,
         {},
         false},
        {"syn mode drops reads clipped at both ends",
         "TTTTT" + at110 + "TTTTT",
         "5S30M5S",
         110,
         0,
         1000,
         true,
         {},
         false},
        {"both ends without syn mode",
         "TTTTT" + at110 + "TTTTT",
         "5S30M5S",
         110,
         0,
         1000,
         false,
         {"0:110:TTTTT:" + at110 + "TTTTT", "1:140:TTTTT:TTTTT" + at110},
         false},
        {"clip of N only becomes empty", "NNNNN" + at110, "5S30M", 110, 0, 1000, false, {}, true},
    };
    const VUdi::RefContext ref = refAt(100, kRef);
    for (const ClipCase& c : cases) {
        TestRead r(c.bases, c.cigar, c.pos);
        bool rejected = false;
        const std::vector<VUdi::SoftClipStruct> got =
            VUdi::getSoftClips(r.read, c.winStart, c.winEnd, ref, c.syn, rejected);
        std::vector<std::string> shown;
        for (const auto& s : got) shown.push_back(show(s));
        EXPECT_EQ(shown, c.clips) << c.what;
        EXPECT_EQ(rejected, c.rejected) << c.what;
        for (const auto& s : got) {
            EXPECT_EQ(s.count, 1u) << c.what;
            EXPECT_EQ(s.mapq_sum, 60u) << c.what;
            // Clip and anchor stay adjacent in the read.
            EXPECT_EQ(s.side == 0 ? s.clip + s.clipLen : s.anchor + s.anchorLen,
                      s.side == 0 ? s.anchor : s.clip)
                << c.what;
        }
    }
}

TEST(VUdiPairs, Classes) {
    VUdi::Param p;
    struct Case {
        const char* what;
        uint16_t flag;
        uint8_t mapq;
        Locus pos;
        int32_t mpos;
        int expected;
    };
    const Case cases[] = {
        {"proper distance", 0x1 | 0x20, 60, 1000, 1300, -1},
        {"distance at max_isize", 0x1 | 0x20, 60, 1000, 2000, 0},
        {"reverse read, mate far left", 0x1 | 0x10, 60, 5000, 1000, 0},
        {"distance at min_isize", 0x1 | 0x20, 60, 1500, 1000, 0},
        {"same strand", 0x1 | 0x10 | 0x20, 60, 1000, 1300, 1},
        {"mate unmapped", 0x1 | 0x8, 60, 1000, 1000, 2},
        {"unpaired", 0x20, 60, 1000, 5000, -1},
        {"mapq 255", 0x1 | 0x8, 255, 1000, 1000, -1},
        {"mapq below min_maq_sv", 0x1 | 0x8, 5, 1000, 1000, -1},
    };
    for (const Case& c : cases) {
        TestRead r("ACGT", "4M", c.pos);
        r.read.flag = c.flag;
        r.read.mapq = c.mapq;
        r.read.mpos = c.mpos;
        EXPECT_EQ(VUdi::pairClass(r.read, p), c.expected) << c.what;
    }
}

TEST(VUdiSupport, TumorThroughAndNormalJunction) {
    // Candidate: side 1 at 140, anchor kRef[10..40), twelve T clipped (ref(140) is G).
    const std::string at110 = kRef.substr(10, 30), clip = "TTTTTTTTTTTT";
    TestRead seed(at110 + clip, "30M12S", 110);
    bool rejected = false;
    std::vector<VUdi::SoftClipStruct> c =
        VUdi::getSoftClips(seed.read, 0, 1000, refAt(100, kRef), false, rejected);
    ASSERT_EQ(c.size(), 1u);
    const uint32_t ext[4] = {0x7FFFFFFF, 110, 0, 152};
    // A tumor read aligned straight through with the clip bases after 140.
    TestRead through(kRef.substr(20, 20) + clip.substr(0, 8), "28M", 120);
    // A normal read holding the junction (10 clip bases and 10 anchor bases).
    TestRead normal("AAAA" + kRef.substr(30, 10) + clip.substr(0, 10) + "AAAA", "28M", 126, 1);
    // A tumor read matching the clip in part.
    TestRead part(kRef.substr(20, 20) + "TTTGG", "25M", 120);
    VUdi::SoftClipStruct cand = c[0];
    VUdi::checkSupport({&through.read, &normal.read, &part.read}, cand, ext, 10, 0, false);
    EXPECT_EQ(cand.state, 1);
    EXPECT_EQ(cand.count, 2u);
    EXPECT_EQ(cand.mapq_sum, 120u);
    EXPECT_EQ(cand.partial_matches, (std::map<uint32_t, uint32_t>{{3, 1}, {10, 1}}));
    // In syn mode the normal junction read rejects the candidate.
    VUdi::SoftClipStruct syn = c[0];
    VUdi::checkSupport({&normal.read}, syn, ext, 10, 0, true);
    EXPECT_EQ(syn.state, 2);
    EXPECT_EQ(syn.count, 0u);
    // A side whose low extent is not below its high extent is only marked.
    const uint32_t flat[4] = {0, 152, 0, 152};
    VUdi::SoftClipStruct marked = c[0];
    VUdi::checkSupport({&through.read}, marked, flat, 10, 0, false);
    EXPECT_EQ(marked.state, 1);
    EXPECT_EQ(marked.count, 1u);
}

TEST(VUdiRecords, LineFormats) {
    VUdi::BreakpointRecord r;
    r.pos = 999;
    r.count = 4;
    r.side = 1;
    r.ref = "ACGT";
    r.alt = "TTT";
    r.mapq_sum = 240;
    r.depth = 31;
    EXPECT_EQ(VUdi::breakpointLine("chr1", r),
              "chr1\t1000\t*\t*\t*\t.\t.\tend=1001;rct=4;type=R;ref=ACGT;alt=TTT;tmapq=240;rd=31\n");
}

// ---------------------------------------------------------------------------
// End to end

const std::string kTools = std::string(TEST_DATA_DIR) + "/../tools";
using drivertest::kRepo;

class VUdiRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir("vudi_");
        expectRun("/usr/bin/python3 " + kTools + "/make_sv_fixture.py " + dir->path() + " 7");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::vector<std::string> baseArgs(int threads) {
        return {"-r", dir->path("ref.fa"), "-i", dir->path("tn.bam"), "-t", std::to_string(threads)};
    }
    static DriverRun run(std::vector<std::string> driverArgs, const std::vector<std::string>& algoArgs) {
        driverArgs.push_back("--algo");
        driverArgs.push_back("VUdi");
        driverArgs.insert(driverArgs.end(), algoArgs.begin(), algoArgs.end());
        return runDriver(driverArgs);
    }
    static std::vector<std::string> records(const std::string& gz) {
        std::vector<std::string> out;
        for (const std::string& l : splitLines(capture("zcat '" + gz + "'")))
            if (!l.empty() && l[0] != '#') out.push_back(l);
        return out;
    }
    static TempDir* dir;
};
TempDir* VUdiRun::dir = nullptr;

TEST_F(VUdiRun, FindsPlantedBreakpointsAndWritesValidFiles) {
    const std::string out = dir->path("e2e");
    const DriverRun r = run(baseArgs(2), {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> bps = records(out + ".data.vcf.gz");
    // Every planted somatic breakpoint has a line of its side within 10
    // bases with at least 2 reads (error-free reads).
    for (const std::string& t : splitLines(readFile(dir->path("truth.tsv")))) {
        if (t.empty()) continue;
        const std::vector<std::string> f = splitTabs(t);
        bool found = false;
        for (const std::string& l : bps) {
            const std::vector<std::string> c = splitTabs(l);
            const long pos = std::stol(c[1]) - 1, want = std::stol(f[1]);
            const std::string& info = c[7];
            const long rct = std::stol(info.substr(info.find("rct=") + 4));
            if (c[0] == f[0] && std::labs(pos - want) <= 10 &&
                info.find("type=" + f[2] + ";") != std::string::npos && rct >= 2)
                found = true;
        }
        EXPECT_TRUE(found) << t;
    }
    // No line near the germline deletion.
    for (const std::string& l : bps) {
        const std::vector<std::string> c = splitTabs(l);
        EXPECT_FALSE(c[0] == "chr1" && std::labs(std::stol(c[1]) - 45000) < 400) << l;
    }
    for (const char* suffix : {".data.vcf.gz", ".mat.vcf.gz"}) {
        const std::string f = out + suffix;
        expectRun("bgzip -t '" + f + "'");
        EXPECT_EQ(capture("tabix -l '" + f + "'"), "chr1\nchr_2\n") << f;
        std::string err;
        EXPECT_EQ(testutil::run("bcftools view '" + f + "' 2>&1 >/dev/null", &err), 0);
        EXPECT_EQ(err, "") << f;
    }
    // The mate file counted independently: per mate contig, the reads that
    // pass the pair rules.
    const std::string count = capture("/usr/bin/python3 -c \"\n"
                                      "import pysam, collections\n"
                                      "n = collections.Counter()\n"
                                      "for r in pysam.AlignmentFile('" +
                                      dir->path("tn.bam") +
                                      "'):\n"
                                      "    if r.flag & 0x704 or not r.is_paired or r.mapping_quality == 255 "
                                      "or r.mapping_quality < 6: continue\n"
                                      "    if not r.mate_is_unmapped and r.is_reverse != r.mate_is_reverse:\n"
                                      "        d = r.reference_start - r.next_reference_start if "
                                      "r.is_reverse else r.next_reference_start - "
                                      "r.reference_start\n"
                                      "        if -500 < d < 1000: continue\n"
                                      "    n[r.next_reference_name] += 1\n"
                                      "print(' '.join('%s=%d' % kv for kv in sorted(n.items())))\n"
                                      "\"");
    std::map<std::string, int> ours;
    for (const std::string& l : records(out + ".mat.vcf.gz")) ++ours[splitTabs(l)[0]];
    std::string shown;
    for (const auto& kv : ours)
        shown += (shown.empty() ? "" : " ") + kv.first + "=" + std::to_string(kv.second);
    EXPECT_EQ(shown + "\n", count);
}

TEST_F(VUdiRun, SameFilesAtAnyThreadCount) {
    std::map<int, std::vector<std::string>> data, mate;
    for (int t : {1, 8}) {
        std::vector<std::string> args = baseArgs(t);
        args.push_back("--traverse_param");
        args.push_back("20000/1000");
        const std::string out = dir->path("t" + std::to_string(t));
        const DriverRun r = run(args, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", out});
        ASSERT_EQ(r.status, 0) << r.err;
        data[t] = records(out + ".data.vcf.gz");
        mate[t] = records(out + ".mat.vcf.gz");
    }
    EXPECT_FALSE(data[1].empty());
    EXPECT_EQ(data[1], data[8]);
    EXPECT_EQ(mate[1], mate[8]);
}

TEST_F(VUdiRun, ClusterAtTheEndOfAnIntervalIsFound) {
    std::vector<std::string> args = baseArgs(2);
    for (const char* iv : {"chr1:1-15100", "chr1:20001-30000"}) {
        args.push_back("--interval");
        args.push_back(iv);
    }
    const std::string out = dir->path("iv");
    const DriverRun r = run(args, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", out});
    ASSERT_EQ(r.status, 0) << r.err;
    bool found = false;
    for (const std::string& l : records(out + ".data.vcf.gz"))
        if (l.rfind("chr1\t15001\t", 0) == 0) found = true;
    EXPECT_TRUE(found);
}

TEST_F(VUdiRun, GivenPathsAndTumorOnlyRejection) {
    const std::string data = dir->path("given.data.vcf.gz"), mate = dir->path("given.mat.vcf.gz");
    const DriverRun r =
        run(baseArgs(2), {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--data_tmp_output", data,
                          "--mate_tmp_output", mate, "--bam_tmp_output", "x.bam", dir->path("given_out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(data) && exists(data + ".tbi") && exists(mate) && exists(mate + ".tbi"));
    EXPECT_FALSE(exists(dir->path("given_out.data.vcf.gz")));
}

TEST_F(VUdiRun, BadInput) {
    const std::string out = dir->path("bad");
    const std::string missingDir = dir->path("no/such/dir/out");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--syn_mode", "1", out},
         "VUdi: unknown option"},
        {{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"}, "VUdi: missing output file"},
        {{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", out, "x"},
         "VUdi: extra argument after output"},
        {{"--tumor_sample", "TUMOR", out}, "VUdi: unmatched sample name"},
        {{"--tumor_sample", "OTHER", "--normal_sample", "NORMAL", out}, "VUdi: unmatched sample name"},
        {{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--min_mut_len", "0", out}, "min_mut_len"},
        {{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--min_maq_sv", "256", out}, "min_maq_sv"},
        {{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--max_locus_gap", "x", out},
         "max_locus_gap"},
        {{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--read_flag_mask", "bogus", out},
         "read_flag_mask"},
        {{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", missingDir}, "cannot write output"},
        {{"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--data_tmp_output", dir->path("tn.bam"),
          out},
         "is also an input"},
    };
    for (const Case& c : cases) {
        const DriverRun r = run(baseArgs(1), c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_FALSE(exists(out + ".data.vcf.gz")) << c.message;
        EXPECT_FALSE(exists(out + ".mat.vcf.gz")) << c.message;
    }
    // No reference.
    const DriverRun r =
        runDriver({"-i", dir->path("tn.bam"), "--algo", "VUdi", "--tumor_sample", "TUMOR", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("VUdi: Missing reference"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Detection through the test algorithm that stands in for the tumor/normal
// caller: the parameter constructor, then DetectSomaticSV in finish.

std::vector<std::string> svArgs(const std::vector<std::string>& driverArgs,
                                const std::vector<std::string>& algoArgs) {
    std::vector<std::string> a = driverArgs;
    a.push_back("--algo");
    a.push_back("TestSomaticSV");
    a.insert(a.end(), algoArgs.begin(), algoArgs.end());
    return a;
}

TEST_F(VUdiRun, DetectsSomaticDeletionsAndDuplications) {
    const std::string out = dir->path("sv.vcf.gz");
    const DriverRun r = runTestDriver(svArgs(
        baseArgs(4), {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--sv_type", "DEL,DUP", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("SV detections with DEL DUP \n"), std::string::npos);
    EXPECT_EQ(r.err.find("Input params"), std::string::npos);
    const std::vector<std::string> calls = records(out);
    // The planted events: chr1 DEL 15000-15800, DUP 30000-30500; chr_2 DEL
    // 8000-8400, DUP 16000-18000; each called once with both ends within
    // 100 bases, and nothing else (the germline deletion at chr1:45000 is
    // in both samples).
    struct Truth {
        const char* contig;
        long start, end;
        const char* type;
    };
    const Truth truth[] = {{"chr1", 15000, 15800, "DEL"},
                           {"chr1", 30000, 30500, "DUP"},
                           {"chr_2", 8000, 8400, "DEL"},
                           {"chr_2", 16000, 18000, "DUP"}};
    EXPECT_EQ(calls.size(), 4u);
    for (const Truth& t : truth) {
        int matched = 0;
        for (const std::string& l : calls) {
            const std::vector<std::string> c = splitTabs(l);
            const long pos = std::stol(c[1]), end = std::stol(c[7].substr(c[7].find(";END=") + 5));
            if (c[0] == t.contig && c[4] == std::string("<") + t.type + ">" &&
                std::labs(pos - t.start) <= 100 && std::labs(end - t.end) <= 100)
                ++matched;
        }
        EXPECT_EQ(matched, 1) << t.contig << ":" << t.start;
    }
    std::string err;
    EXPECT_EQ(testutil::run("bcftools view '" + out + "' 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    const std::string norm =
        capture("bcftools norm -c e -f '" + dir->path("ref.fa") + "' '" + out + "' -o /dev/null 2>&1");
    EXPECT_NE(norm.find("total/split/realigned/skipped:\t4/0/0/0"), std::string::npos) << norm;
    expectRun("tabix -l '" + out + "' >/dev/null");
    // Scored independently against the truth: every somatic event, no
    // germline one.
    const std::string score = kRepo + "/bench/score-sv.py '" + out + "' ";
    EXPECT_NE(capture("/usr/bin/python3 " + score + dir->path("somatic.vcf"))
                  .find("PASS calls: recall 1.000 precision 1.000"),
              std::string::npos);
    EXPECT_NE(capture("/usr/bin/python3 " + score + dir->path("germline.vcf")).find("(tp 0, fp 4, truth 1)"),
              std::string::npos);
    // The evidence files were the caller's scratch files.
    for (const std::string& f : listDir(dir->path()))
        EXPECT_TRUE(f.rfind("sv.vcf.gz", 0) != 0 || f == "sv.vcf.gz" || f == "sv.vcf.gz.tbi") << f;
}

TEST_F(VUdiRun, EmptyEvidenceSynModeAndDebug) {
    // No event in the interval: a header-only VCF.
    std::vector<std::string> args = baseArgs(2);
    args.push_back("--interval");
    args.push_back("chr1:50001-55000");
    const std::string empty = dir->path("empty.vcf.gz");
    DriverRun r = runTestDriver(svArgs(
        args, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--sv_type", "DEL,DUP", empty}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(records(empty).empty());
    EXPECT_NE(capture("zcat '" + empty + "'").find("#CHROM\tPOS"), std::string::npos);
    // Syn mode: header B; debug lines with --sv_debug.
    const std::string syn = dir->path("syn.vcf.gz");
    r = runTestDriver(svArgs(baseArgs(2), {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                                           "--syn_mode", "--sv_debug", syn}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = capture("zcat '" + syn + "'");
    EXPECT_NE(text.find("##ALT=<ID=INV,"), std::string::npos);
    EXPECT_EQ(text.find("##ALT=<ID=BND,"), std::string::npos);
    EXPECT_EQ(records(syn).size(), 4u);
    for (const char* line : {"Input params: \n", "\tsyn_mode=1\n", "SV detections with DEL INV DUP \n",
                             "Read 8 records\n", "\rDedup chr1", "Identified 4 SVs"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
    // Only DEL enabled: the duplications are found but not written.
    const std::string delOnly = dir->path("delonly.vcf.gz");
    r = runTestDriver(svArgs(
        baseArgs(2), {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--sv_type", "DEL", delOnly}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(delOnly).size(), 2u);
    for (const std::string& l : records(delOnly)) EXPECT_NE(l.find("<DEL>"), std::string::npos) << l;
}

TEST_F(VUdiRun, DetectionBadInput) {
    const DriverRun r = runTestDriver(svArgs(
        baseArgs(1), {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", dir->path("none/out.vcf.gz")}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write output"), std::string::npos) << r.err;
    const DriverRun s = runTestDriver(
        svArgs(baseArgs(1), {"--tumor_sample", "TUMOR", "--normal_sample", "X", dir->path("x.vcf.gz")}));
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.err.find("TestSomaticSV: unmatched sample name"), std::string::npos) << s.err;
    EXPECT_FALSE(exists(dir->path("x.vcf.gz")));
}

TEST(VUdiScan, SupportChecksAsTasksGiveTheSameRecords) {
    // 120 clusters of three tumor reads clipped at one breakpoint each, one
    // normal read holding the junction at every other breakpoint: above 100
    // candidates the checks run as tasks.
    const std::string genome = lcgText(14000, 5, "ACGT");
    std::list<TestRead> store;
    std::vector<Read*> reads;
    for (int i = 0; i < 120; ++i) {
        const Locus bp = static_cast<Locus>(1000 + 100 * i);
        const std::string clip = lcgText(20, static_cast<uint32_t>(100 + i), "ACGT");
        for (int k = 0; k < 3; ++k) {
            const Locus start = bp - 40 - static_cast<Locus>(k);
            store.emplace_back(genome.substr(start, bp - start) + clip, std::to_string(bp - start) + "M20S",
                               start);
            reads.push_back(&store.back().read);
        }
        if (i % 2 == 0) {
            store.emplace_back(genome.substr(bp - 30, 30) + clip, "50M", bp - 30, 1);
            reads.push_back(&store.back().read);
        }
    }
    std::stable_sort(reads.begin(), reads.end(),
                     [](const Read* a, const Read* b) { return a->pos < b->pos; });
    VUdi::Param p;
    VUdi::RefContext ref = refAt(0, genome);
    VUdi::ScanInput in;
    in.contig = "c";
    in.winStart = 0;
    in.winEnd = 14000;
    in.fetchStart = 0;
    in.fetchEnd = 14000;
    in.param = &p;
    in.tumorIndex = 0;
    in.ref = &ref;
    auto lines = [&](thread_coop* coop) {
        in.coop = coop;
        std::vector<std::string> out;
        for (const auto& r : VUdi::scanBreakpoints(in, reads)) out.push_back(VUdi::breakpointLine("c", r));
        return out;
    };
    const std::vector<std::string> inline_ = lines(nullptr);
    thread_coop coop;
    coop.start({});
    coop.start({});
    const std::vector<std::string> tasks = lines(&coop);
    coop.shutdown();
    // The clusters whose junction a normal read holds are removed by the
    // intrusion test; the other 60 are kept with their three reads.
    EXPECT_EQ(inline_.size(), 60u);
    for (const std::string& l : inline_) EXPECT_NE(l.find(";rct=3;type=R;"), std::string::npos) << l;
    EXPECT_EQ(inline_, tasks);
}

TEST(VUdiParam, ConstructorChecks) {
    // The caller's constructor without an output, and without reference or
    // reads, fails with the caller's name on the message.
    AlgoContext ctx;
    VUdi::Param p;
    p.flag_mask = 0;
    struct Case {
        std::string output;
        const char* message;
    };
    for (const Case& c :
         {Case{"", "Caller: missing output file"}, Case{"out", "Caller: Missing reference and bam input"}}) {
        const std::string names[5] = {"N", "T", c.output, "", ""};
        try {
            VUdi v(ctx, "Caller", p, names);
            ADD_FAILURE() << c.message;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace quiravel
