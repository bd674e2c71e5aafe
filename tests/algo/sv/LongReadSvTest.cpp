// LongReadSV end to end through the driver on long reads simulated over a
// genome with planted insertions and deletions (pbsim, minimap2): the
// option checks, stage 0's signature, ".align" and ".cov" files (the depth
// checked against pysam), stage 1's candidates against the planted truth,
// the same files at any thread count, and inputs that must fail.
// test-labels: e2e peer

// test-processors: 8 LongReadSV.CallsThePlantedSvsFromTheConsensusOfTheirReads
// test-processors: 8 LongReadSV.CallingModesAndBadCallingInputs
// test-processors: 8 LongReadSV.TheHaplotypeBamShowsEveryCalledWindow
// test-processors: 8 LongReadSV.CandidatesFindEveryPlantedSv
// test-processors: 8 LongReadSV.FilesAreTheSameAtAnyThreadCount
// test-processors: 8 LongReadSV.DepthBinsMatchPysam
// test-processors: 8 LongReadSV.BadStageOneInputsFailNamingTheFile
// test-processors: 8 LongReadSV.FewerSignaturesThanAClusterWriteAnEmptyCandidatesFile
// test-processors: 8 LongReadSV.StageFilesCutAfterWholeLinesAreRefused
// test-processors: 8 LongReadSV.StageOneReadsTheSignaturesAndDepthOfOneRunOnly
// test-processors: 8 LongReadSV.TrainingTablesLabelCandidatesAgainstTheTruth
// test-processors: 8 LongReadSV.UnframedCandidatesAreCalledInTheReferencesOrder
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/sv/CandidateModel.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

using drivertest::DriverRun;
using drivertest::runDriver;
using testutil::exists;
using testutil::readFile;
using testutil::run;
using testutil::writeFile;

namespace {

using drivertest::kData;

struct Fixture {
    std::string dir, ref, bam;
    bool ok = false;
    std::string skip; // why the tests that need the reads skip
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture f;
        f.dir = testutil::makeTempDir("longreadsv");
        f.ref = f.dir + "/ref.fa";
        f.bam = f.dir + "/reads.bam";
        f.skip = testutil::skipReason({"samtools", "pbsim", "minimap2", "python3-pysam"});
        if (f.skip.empty()) {
            f.ok = run("sh " + kData + "/sv/make_longread_fixture.sh " + f.dir) == 0;
            if (!f.ok) f.skip = "the simulated long reads could not be made";
        }
        return f;
    }();
    return f;
}

DriverRun sv(const std::vector<std::string>& driverWords, const std::vector<std::string>& algoWords,
             bool withReads = true) {
    const Fixture& f = fixture();
    std::vector<std::string> args = {"-r", f.ref};
    if (withReads) args.insert(args.end(), {"-i", f.bam});
    args.insert(args.end(), driverWords.begin(), driverWords.end());
    args.insert(args.end(), {"--algo", "LongReadSV"});
    args.insert(args.end(), algoWords.begin(), algoWords.end());
    return runDriver(args);
}

// Stage 0 then stage 1 into `dir`; the candidates file's text.
std::string stages01(const std::string& dir, const std::string& threads,
                     const std::vector<std::string>& extra = {}) {
    run("mkdir -p " + dir);
    std::vector<std::string> d = {"-t", threads, "--traverse_param", "50000/1000"};
    std::vector<std::string> a = {"--stage", "0", "--signature", dir + "/sig.txt", dir + "/out.vcf"};
    DriverRun r0 = sv(d, a);
    EXPECT_EQ(r0.status, 0) << r0.err;
    std::vector<std::string> a1 = {"--stage",        "1",           "--signature",
                                   dir + "/sig.txt", "--candidate", dir + "/cand.txt"};
    a1.insert(a1.end(), extra.begin(), extra.end());
    a1.push_back(dir + "/out.vcf");
    DriverRun r1 = sv({"-t", threads}, a1, false);
    EXPECT_EQ(r1.status, 0) << r1.err;
    EXPECT_FALSE(exists(dir + "/out.vcf"));
    return readFile(dir + "/cand.txt");
}

// A model without booster (it keeps every candidate), made by stage 98 from
// a parameter file naming no training table.
const std::string& keepAllModel() {
    static const std::string path = [] {
        const std::string dir = fixture().dir + "/keepall";
        run("mkdir -p " + dir);
        writeFile(dir + "/p.json", R"({"model_id": "keep", "train_data": "", "valid_data": "",
                                       "other_options": {"call_mode": "1", "group_mode": "0"}})");
        const DriverRun r = sv({}, {"--train_param", dir + "/p.json", dir + "/keep.model"}, false);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("No training data, dump dummy model to " + dir + "/keep.model"),
                  std::string::npos)
            << r.out;
        return dir + "/keep.model";
    }();
    return path;
}

const std::string& candidatesAt8() {
    static const std::string text = stages01(fixture().dir + "/t8", "8");
    return text;
}

// Where the body of a depth file starts: after its three head lines (the
// format, the run tag, the body's digest); at 0 for a file without them.
size_t coverageBodyAt(const std::string& cov) {
    if (cov.compare(0, 24, "#LongReadSV coverage v1\n") != 0) return 0;
    size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line) at = cov.find('\n', at) + 1;
    return at;
}

std::vector<std::vector<std::string>> rows(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : testutil::splitLines(text))
        if (!line.empty() && line[0] != '#') out.push_back(testutil::splitTabs(line));
    return out;
}

} // namespace

TEST(LongReadSV, OptionErrorsStopBeforeAnythingIsWritten) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    const std::string out = f.dir + "/opt/out.vcf";
    run("mkdir -p " + f.dir + "/opt");
    const std::string sig = f.dir + "/opt/s.txt";
    struct Case {
        std::vector<std::string> words;
        std::string says;
        bool reads;
    } cases[] = {
        {{"--stage", "3"}, "LongReadSV: invaid stage", true},
        {{"--stage", "98"}, "LongReadSV: missing train config file", true},
        {{"--stage", "0", "--train_param", "p.json"}, "LongReadSV: invaid stage with --train_param", true},
        {{"--stage", "0", "--signature", sig, "--min_map_qual", "-1"},
         "LongReadSV: invalid min_map_qual -1",
         true},
        {{"--stage", "0", "--signature", sig, "--min_map_qual", "256"},
         "LongReadSV: invalid min_map_qual 256",
         true},
        {{"--stage", "0", "--signature", sig, "--min_map_qual", "20x"},
         "LongReadSV: invalid min_map_qual 20x",
         true},
        {{"--stage", "0", "--signature", sig, "--min_af", "1.01"}, "LongReadSV: invalid min_af 1.01", true},
        {{"--stage", "0", "--signature", sig, "--min_dp", "-5"}, "LongReadSV: invalid min_dp -5", true},
        {{"--stage", "0", "--signature", sig, "--min_sv_size", "-1"},
         "LongReadSV: invalid min_sv_size -1",
         true},
        {{"--stage", "0", "--signature", sig, "--max_sv_size", "-1"},
         "LongReadSV: invalid max_sv_size -1",
         true},
        {{"--stage", "0", "--signature", sig, "--min_sv_cluster", "0"},
         "LongReadSV: invalid min_sv_cluster 0",
         true},
        {{"--stage", "0", "--signature", sig, "--max_depth", "5q"},
         "LongReadSV: Invalid max_depth value 5q",
         true},
        {{"--stage", "0", "--signature", sig, "--no_such_option", "1"}, "LongReadSV: unknown option", true},
        {{}, "LongReadSV: missing model file", true},
        {{"--stage", "99", "--candidate", "c", "--truth_vcf", "t.vcf"},
         "LongReadSV: missing truth_bed file",
         true},
        {{"--stage", "99", "--candidate", "c", "--truth_bed", "t.bed"},
         "LongReadSV: missing truth_vcf file",
         true},
        {{"--stage", "0"}, "LongReadSV: missing signature file", true},
        {{"--stage", "1", "--signature", sig}, "LongReadSV: missing candidate file", true},
        // Stage -1 with debug writes both files: both are needed up front.
        {{"--debug", "1", "--model", "m"}, "LongReadSV: missing signature file", true},
        {{"--debug", "1", "--model", "m", "--signature", sig}, "LongReadSV: missing candidate file", true},
        {{"--stage", "0", "--signature", sig}, "LongReadSV: Missing bam input", false},
        // The haplotype BAM may not take the name of another output or an
        // input, nor go to a missing directory.
        {{"--model", keepAllModel(), "--bam_output", out},
         "LongReadSV: bam output " + out + " collides with output",
         true},
        {{"--model", keepAllModel(), "--bam_output", out + ".tbi"},
         "collides with output " + out + ".tbi",
         true},
        {{"--model", keepAllModel(), "--bam_output", f.dir + "/opt/../opt/out.vcf"},
         "collides with output",
         true},
        {{"--model", keepAllModel(), "--bam_output", f.bam}, "is also an input", true},
        {{"--model", keepAllModel(), "--bam_output", f.dir + "/none/h.bam"}, "no such directory", true},
        {{"--model", f.dir + "/none.model"}, "LongReadSV: Failed to load the model file.", true},
        {{"--stage", "0", "--signature", f.bam}, "is also an input", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        words.push_back(out);
        const DriverRun r = sv({}, words, c.reads);
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        EXPECT_EQ(r.status, 1) << line << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << line << "\n" << r.err;
    }
    const DriverRun noOutput = sv({}, {"--stage", "0", "--signature", sig});
    EXPECT_EQ(noOutput.status, 1);
    EXPECT_NE(noOutput.err.find("LongReadSV: missing output file"), std::string::npos) << noOutput.err;
    EXPECT_EQ(testutil::listDir(f.dir + "/opt").size(), 0u);
    // 255 and 1 are in range.
    const DriverRun edge =
        sv({}, {"--stage", "0", "--signature", sig, "--min_map_qual", "255", "--min_af", "1", out});
    EXPECT_EQ(edge.status, 0) << edge.err;
}

// The help lists every option a stage needs, the files of the stages among them.
TEST(LongReadSV, HelpListsTheOptionsOfEveryStage) {
    const DriverRun h = runDriver({"--help", "algo", "LongReadSV"});
    std::set<std::string> listed;
    for (const std::string& line : testutil::splitLines(h.err)) {
        if (line.compare(0, 8, "      --") == 0) listed.insert(line.substr(8, line.find(' ', 8) - 8));
    }
    EXPECT_EQ(listed, (std::set<std::string>{"min_map_qual", "min_sv_size", "stage", "candidate", "signature",
                                             "min_dp", "min_af", "bam_output", "truth_bed", "truth_vcf",
                                             "train_param", "model"}))
        << h.err;
    const DriverRun all = runDriver({"--help", "algo"});
    EXPECT_NE(all.err.find("LongReadSV"), std::string::npos);
}

TEST(LongReadSV, CandidatesFindEveryPlantedSv) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    const auto cands = rows(candidatesAt8());
    ASSERT_FALSE(cands.empty());
    for (const auto& c : cands) ASSERT_EQ(c.size(), 17u);
    int planted = 0;
    for (const auto& t : rows(readFile(f.dir + "/truth.vcf"))) {
        ++planted;
        const long pos = std::atol(t[1].c_str());
        const bool del = t[3].size() > t[4].size();
        const long size =
            del ? static_cast<long>(t[3].size() - t[4].size()) : static_cast<long>(t[4].size() - 1);
        bool found = false;
        for (const auto& c : cands) {
            if (c[7] != "S" || c[15] != "0" || c[0] != t[0] || c[3] != t[0] || c[2] != "+" || c[5] != "-")
                continue;
            const long p0 = std::atol(c[1].c_str()), p1 = std::atol(c[4].c_str()),
                       len = std::atol(c[6].c_str());
            const long got = del ? p1 - p0 - len : len - (p1 - p0);
            if ((del ? got > 0 : got > 0) && std::labs(p0 - pos) <= 500 &&
                std::labs(got - size) <= 0.3 * size)
                found = true;
        }
        EXPECT_TRUE(found) << "no candidate for " << t[0] << ":" << pos << (del ? " DEL " : " INS ") << size;
    }
    EXPECT_EQ(planted, 8);
}

TEST(LongReadSV, FilesAreTheSameAtAnyThreadCount) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    const std::string c8 = candidatesAt8();
    const std::string c1 = stages01(f.dir + "/t1", "1");
    EXPECT_EQ(c1, c8);
    for (const char* suffix : {"", ".align", ".cov"}) {
        const std::string a = readFile(f.dir + "/t1/sig.txt" + suffix),
                          b = readFile(f.dir + "/t8/sig.txt" + suffix);
        EXPECT_FALSE(a.empty()) << suffix;
        EXPECT_TRUE(a == b) << "sig.txt" << suffix << " differs";
    }
    // Shards and windows that are not whole bins: still one answer.
    const std::string odd = f.dir + "/odd";
    run("mkdir -p " + odd + "1 " + odd + "8");
    for (const char* t : {"1", "8"}) {
        const DriverRun r = sv({"-t", t, "--traverse_param", "33333/777"},
                               {"--stage", "0", "--signature", odd + t + "/sig.txt", odd + t + "/out.vcf"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(readFile(odd + "1/sig.txt.cov"), readFile(odd + "8/sig.txt.cov"));
    // The signatures are the same; the run tag, a digest of the depth too,
    // is that of each run's depth.
    auto records = [](const std::string& path) {
        std::vector<std::string> lines = testutil::splitLines(readFile(path));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.compare(0, 8, "#runTag=") == 0; }),
                    lines.end());
        return lines;
    };
    EXPECT_EQ(records(odd + "1/sig.txt"), records(f.dir + "/t8/sig.txt"));
}

TEST(LongReadSV, DepthBinsMatchPysam) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    candidatesAt8();
    const std::string tagged = readFile(f.dir + "/t8/sig.txt.cov");
    const std::string cov = tagged.substr(coverageBodyAt(tagged));
    ASSERT_GT(coverageBodyAt(tagged), 0u);
    ASSERT_GE(cov.size(), 12u);
    auto i32 = [&](size_t at) {
        return static_cast<int32_t>(static_cast<uint8_t>(cov[at]) | static_cast<uint8_t>(cov[at + 1]) << 8 |
                                    static_cast<uint8_t>(cov[at + 2]) << 16 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(cov[at + 3])) << 24);
    };
    const int32_t n = i32(8);
    ASSERT_EQ(n, 2);
    EXPECT_GT(i32(0), 5000); // mean read length
    const std::vector<std::string> names = {"20", "21"};
    std::string ours;
    size_t at = 12;
    for (int32_t c = 0; c < n; ++c) {
        const int32_t count = i32(at);
        at += 4;
        EXPECT_EQ(count, (c == 0 ? 200000 : 60000) / 100 + 2);
        for (int32_t b = 0; b < count; ++b, at += 8) {
            uint64_t v = 0;
            for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(cov[at + static_cast<size_t>(k)]);
            if (v)
                ours +=
                    names[static_cast<size_t>(c)] + " " + std::to_string(b) + " " + std::to_string(v) + "\n";
        }
    }
    EXPECT_EQ(at, cov.size());
    const std::string peer = testutil::capture("/usr/bin/python3 " + kData + "/sv/covbins.py " + f.bam);
    EXPECT_TRUE(ours == peer) << "bins differ from pysam's";
}

TEST(LongReadSV, BadStageOneInputsFailNamingTheFile) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    candidatesAt8();
    const std::string dir = f.dir + "/bad";
    run("mkdir -p " + dir);
    const std::string good = f.dir + "/t8/sig.txt";
    const std::string cov = readFile(good + ".cov");
    const size_t at = coverageBodyAt(cov);
    const std::string sigText = readFile(good);
    const int sigLines = static_cast<int>(std::count(sigText.begin(), sigText.end(), '\n'));
    struct Case {
        const char* name;
        std::string sig, cov;
        std::string says;
    } cases[] = {
        {"truncated", readFile(good), cov.substr(0, cov.size() - 5), "is truncated"},
        {"contigs", readFile(good), cov.substr(0, at + 8) + std::string("\1\0\0\0", 4) + cov.substr(at + 12),
         "another number of contigs"},
        {"bins", readFile(good), cov.substr(0, at + 12) + std::string("\5\0\0\0", 4) + cov.substr(at + 16),
         "another number of bins for 20"},
        // A damaged signature file is refused whole, at the line, with the
        // format's message after it (the damage table is SvEdgeTest's).
        {"unknown contig", "chrQ\t1\t+\tchrQ\t5\t-\t0\tS\tr\n", cov,
         " line 1: the contig chrQ of breakend 0 is not one of the reference\nFailed to parse tid0 chrQ for "
         "candidate 0"},
        {"cut", sigText.substr(0, sigText.size() - 1), cov,
         " line " + std::to_string(sigLines) +
             ": the file ends inside this line (no line feed after it)\nIncomplete line (without EOL) for "
             "line " +
             std::to_string(sigLines - 1) + " "},
    };
    for (const Case& c : cases) {
        const std::string stem = dir + "/" + c.name;
        writeFile(stem, c.sig);
        writeFile(stem + ".cov", c.cov);
        const DriverRun r = sv(
            {}, {"--stage", "1", "--signature", stem, "--candidate", stem + ".cand", dir + "/o.vcf"}, false);
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(stem), std::string::npos) << c.name;
        EXPECT_FALSE(exists(stem + ".cand")) << c.name;
    }
    // A missing signature file.
    const DriverRun missing = sv(
        {}, {"--stage", "1", "--signature", dir + "/none", "--candidate", dir + "/none.cand", dir + "/o.vcf"},
        false);
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("LongReadSV: can't open signature align file"), std::string::npos)
        << missing.err;
    // A group number beyond the last group.
    const DriverRun group = sv({},
                               {"--stage", "1", "--signature", good, "--candidate", dir + "/g.cand",
                                "--debug_group", "100000", dir + "/o.vcf"},
                               false);
    EXPECT_NE(group.status, 0);
    EXPECT_NE(group.err.find("debug_group 100000 names no group"), std::string::npos) << group.err;
    EXPECT_FALSE(exists(dir + "/g.cand"));
}

TEST(LongReadSV, FewerSignaturesThanAClusterWriteAnEmptyCandidatesFile) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    candidatesAt8();
    const std::string dir = f.dir + "/few";
    run("mkdir -p " + dir);
    // Two signatures and their depth, as a build before the format line
    // wrote them.
    const std::vector<std::string> lines = testutil::splitLines(readFile(f.dir + "/t8/sig.txt"));
    ASSERT_GT(lines.size(), 3u);
    writeFile(dir + "/sig.txt", lines[2] + "\n" + lines[3] + "\n");
    const std::string cov = readFile(f.dir + "/t8/sig.txt.cov");
    writeFile(dir + "/sig.txt.cov", cov.substr(coverageBodyAt(cov)));
    const DriverRun r = sv(
        {}, {"--stage", "1", "--signature", dir + "/sig.txt", "--candidate", dir + "/c.txt", dir + "/o.vcf"},
        false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: LongReadSV: " + dir + "/sig.txt has no first line naming its format"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(exists(dir + "/c.txt"));
    // The digest of no line is that of nothing.
    EXPECT_EQ(readFile(dir + "/c.txt"),
              "#LongReadSV candidates v1\n#end records=0 "
              "sha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
    EXPECT_NE(r.err.find("Candidates 0, nPass 0 (Bnd 0, Ins 0, Del 0)"), std::string::npos) << r.err;
}

// A stage file cut after whole lines is not read as a file of fewer
// records: stage 1 refuses a cut signature file, stage 2 a cut candidates
// file, each naming it, with the failure status of damage found while
// reading, and neither writes its output.
TEST(LongReadSV, StageFilesCutAfterWholeLinesAreRefused) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    candidatesAt8();
    const std::string dir = f.dir + "/cut";
    run("mkdir -p " + dir);
    const std::string from = f.dir + "/t8/sig.txt";
    const std::vector<std::string> sig = testutil::splitLines(readFile(from));
    ASSERT_GT(sig.size(), 60u);
    std::string cut;
    for (size_t i = 0; i < 54; ++i) cut += sig[i] + "\n";
    writeFile(dir + "/cut.txt", cut);
    for (const char* suffix : {".cov", ".align"})
        writeFile(dir + "/cut.txt" + suffix, readFile(from + suffix));
    const DriverRun s1 = sv(
        {}, {"--stage", "1", "--signature", dir + "/cut.txt", "--candidate", dir + "/c.txt", dir + "/x.vcf"},
        false);
    EXPECT_EQ(s1.status, 255) << s1.err;
    EXPECT_NE(s1.err.find(dir + "/cut.txt: the file ends after 52 lines of signatures without its end line: "
                                "it was cut, or not written whole"),
              std::string::npos)
        << s1.err;
    EXPECT_FALSE(exists(dir + "/c.txt"));

    const std::vector<std::string> cand = testutil::splitLines(candidatesAt8());
    ASSERT_GT(cand.size(), 4u);
    std::string half;
    for (size_t i = 0; i < cand.size() / 2; ++i) half += cand[i] + "\n";
    writeFile(dir + "/cand.txt", half);
    const DriverRun s2 = sv({}, {"--stage", "2", "--candidate", dir + "/cand.txt", "--model", keepAllModel(),
                                 dir + "/s2.vcf.gz"});
    EXPECT_EQ(s2.status, 255) << s2.err;
    EXPECT_NE(s2.err.find("LongReadSV: candidate file " + dir + "/cand.txt: the file ends after " +
                          std::to_string(cand.size() / 2 - 1) + " lines of candidates without its end line"),
              std::string::npos)
        << s2.err;
    EXPECT_FALSE(exists(dir + "/s2.vcf.gz"));
    EXPECT_FALSE(exists(dir + "/cand.txt.apply"));
}

// Stage 1 takes the signatures and the depth of one stage-0 run only: a
// signature file beside the ".cov" of a run on other reads (put there by a
// copy, or by a kill -9 between the renames of stage 0's outputs) is
// refused naming both, as is a ".cov" whose body was changed; a signature
// file without its ".cov" is refused at set-up.
TEST(LongReadSV, StageOneReadsTheSignaturesAndDepthOfOneRunOnly) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    candidatesAt8();
    const std::string dir = f.dir + "/runs";
    const std::string sig = f.dir + "/t8/sig.txt";
    ASSERT_EQ(run("mkdir -p " + dir + " && samtools view -b -o " + dir + "/20.bam " + f.bam +
                  " 20 && samtools index " + dir + "/20.bam"),
              0);
    auto stage0 = [&](const std::string& out) {
        return runDriver({"-r", f.ref, "-i", dir + "/20.bam", "--algo", "LongReadSV", "--stage", "0",
                          "--signature", out, dir + "/o.vcf"});
    };
    const DriverRun other = stage0(dir + "/other.txt");
    ASSERT_EQ(other.status, 0) << other.err;
    auto stage1 = [&](const std::string& in) {
        return sv({}, {"--stage", "1", "--signature", in, "--candidate", in + ".cand", dir + "/o.vcf"},
                  false);
    };
    const DriverRun own = stage1(dir + "/other.txt");
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.err.find("run tag"), std::string::npos) << own.err;

    const std::string cov = readFile(sig + ".cov");
    const size_t body = coverageBodyAt(cov);
    ASSERT_GT(body, 0u);
    std::string flipped = cov;
    flipped[body + (cov.size() - body) / 2] ^= 4;
    struct Case {
        const char* what;
        std::string sig, cov;
        int status;
        std::vector<std::string> says;
    } cases[] = {
        {"mix",
         readFile(dir + "/other.txt"),
         cov,
         255,
         {"/mix.txt (run tag ", "/mix.txt.cov (run tag ", "written by different runs"}},
        {"flip",
         readFile(sig),
         flipped,
         255,
         {"/flip.txt.cov is damaged: its depth does not match the digest it carries"}},
        {"lone", readFile(sig), "", 1, {"LongReadSV: can't open coverage file ", "/lone.txt.cov"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stem = dir + "/" + c.what + ".txt";
        writeFile(stem, c.sig);
        if (!c.cov.empty()) writeFile(stem + ".cov", c.cov);
        writeFile(stem + ".align", readFile(sig + ".align"));
        const DriverRun r = stage1(stem);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& word : c.says)
            EXPECT_NE(r.err.find(word), std::string::npos) << word << " in " << r.err;
        EXPECT_FALSE(exists(stem + ".cand"));
    }

    // Killed after the first rename (the signatures), then after the second
    // (the alignments too), over the outputs of the run on other reads.
    for (const char* point : {"publish_group:1", "publish_group:2"}) {
        SCOPED_TRACE(point);
        const std::string stem = dir + "/killed.txt";
        for (const char* suffix : {"", ".align", ".cov"})
            writeFile(stem + suffix, readFile(dir + "/other.txt" + suffix));
        drivertest::PausedRun p =
            drivertest::startPaused({"-r", f.ref, "-i", f.bam, "--traverse_param", "50000/1000", "--algo",
                                     "LongReadSV", "--stage", "0", "--signature", stem, dir + "/o.vcf"},
                                    point, dir + "/paused.err");
        ASSERT_TRUE(drivertest::waitForPause(p, "publish_group")) << readFile(p.errPath);
        kill(p.pid, SIGKILL);
        int st = 0;
        waitpid(p.pid, &st, 0);
        EXPECT_EQ(readFile(stem), readFile(sig));
        EXPECT_EQ(readFile(stem + ".cov"), readFile(dir + "/other.txt.cov"));
        const DriverRun r = stage1(stem);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find("written by different runs"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(stem + ".cand"));
        run("rm -f " + dir + "/.*killed* " + dir + "/paused.err");
    }
}

// A read of over 65535 operations, made BAM by samtools (which keeps the
// CIGAR in the CG tag), gives the blocks of its SAM text.
TEST(LongReadSV, AReadOfSeventyThousandOperationsGivesTheBlocksOfItsText) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    const std::string dir = f.dir + "/long";
    run("mkdir -p " + dir);
    std::string cigar;
    for (int i = 0; i < 17500; ++i) cigar += "3M1I";
    cigar += "3M500D";
    for (int i = 0; i < 17499; ++i) cigar += "3M1I";
    cigar += "3M";
    const size_t seqLen = 17500 * 4 + 17499 * 4 + 6;
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:20\tLN:200000\n@SQ\tSN:21\tLN:60000\n"
                      "@RG\tID:lr\tSM:sample\n";
    sam += "long1\t0\t20\t1\t60\t" + cigar + "\t*\t0\t0\t" + std::string(seqLen, 'A') + "\t*\tRG:Z:lr\n";
    writeFile(dir + "/long.sam", sam);
    ASSERT_EQ(run("samtools view -b -o " + dir + "/long.bam " + dir + "/long.sam && samtools index " + dir +
                  "/long.bam"),
              0);
    const DriverRun r = runDriver({"-r", f.ref, "-i", dir + "/long.bam", "--algo", "LongReadSV", "--stage",
                                   "0", "--signature", dir + "/sig.txt", dir + "/out.vcf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir + "/sig.txt.align"),
              "long1\t0\t0:0-52503:0-70003 \t0:53003-105503:70003-140002 \n");
    const std::vector<std::string> sig = testutil::splitLines(readFile(dir + "/sig.txt"));
    ASSERT_EQ(sig.size(), 4u);
    EXPECT_EQ(sig[1].substr(0, 8), "#runTag=");
    EXPECT_EQ(sig[2], "20\t52503\t+\t20\t53003\t-\t0\tS\tlong1");
    EXPECT_EQ(sig[3].substr(0, 22), "#end records=1 sha256=");
}

// Stage 99 on the candidates of stages 0 and 1: every planted SV is a
// positive row; all rows of contig "20" go to the test table.
TEST(LongReadSV, TrainingTablesLabelCandidatesAgainstTheTruth) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    candidatesAt8();
    const std::string dir = f.dir + "/t8";
    ASSERT_EQ(run("bgzip -c " + f.dir + "/truth.vcf > " + dir + "/truth.vcf.gz && tabix -p vcf " + dir +
                  "/truth.vcf.gz"),
              0);
    const std::string cand = dir + "/cand.txt";
    const DriverRun r = sv({},
                           {"--stage", "99", "--candidate", cand, "--truth_bed", f.dir + "/truth.bed",
                            "--truth_vcf", dir + "/truth.vcf.gz", dir + "/o.vcf"},
                           false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Tot_range 8 tot_nearby 8 tot_match 8"), std::string::npos) << r.err;
    const std::string header =
        "flag,label,type,len,cnt,dp,var_pos0,var_pos1,var_svlen,var_pos0_r,var_pos1_r,var_svlen_r,predict";
    std::map<std::string, std::vector<std::string>> tables;
    for (const char* t : {"all", "train", "valid", "test"}) {
        tables[t] = testutil::splitLines(readFile(cand + "_" + t + ".csv"));
        ASSERT_FALSE(tables[t].empty()) << t;
        EXPECT_EQ(tables[t][0], header) << t;
    }
    EXPECT_EQ(tables["all"].size() - 1,
              tables["train"].size() - 1 + tables["valid"].size() - 1 + tables["test"].size() - 1);
    EXPECT_EQ(tables["test"], tables["all"]);
    ASSERT_EQ(tables["all"].size(), 9u);
    int ins = 0;
    for (size_t i = 1; i < tables["all"].size(); ++i) {
        const std::string& row = tables["all"][i];
        EXPECT_EQ(row.substr(0, 5), "7,20:") << row;
        ins += row.find(",1,", row.find(',', 2)) == row.find(',', 2);
    }
    EXPECT_EQ(ins, 4); // four insertions among the eight
    // Without an index the truth cannot be read, and no table is written.
    const std::string bad = f.dir + "/bad99";
    run("mkdir -p " + bad + " && cp " + cand + " " + bad + "/cand.txt && bgzip -c " + f.dir +
        "/truth.vcf > " + bad + "/truth.vcf.gz");
    const DriverRun noIndex = sv({},
                                 {"--stage", "99", "--candidate", bad + "/cand.txt", "--truth_bed",
                                  f.dir + "/truth.bed", "--truth_vcf", bad + "/truth.vcf.gz", bad + "/o.vcf"},
                                 false);
    EXPECT_NE(noIndex.status, 0);
    EXPECT_NE(noIndex.err.find("truth_vcf"), std::string::npos) << noIndex.err;
    EXPECT_FALSE(exists(bad + "/cand.txt_all.csv"));
    // Symbolic records take their size from INFO; one without is left out
    // and counted.
    std::string vcf = readFile(f.dir + "/truth.vcf");
    vcf =
        vcf.substr(0, vcf.find("#CHROM")) +
        "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n##ALT=<ID=DEL,Description=\"Deletion\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n"
        "20\t15000\ta\tN\t<DEL>\t.\tPASS\tSVTYPE=DEL;SVLEN=-300;END=15300\tGT\t1/1\n"
        "20\t35000\tb\tN\t<INS>\t.\tPASS\tSVTYPE=INS\tGT\t0/1\n"
        "20\t55000\tc\tN\t<DEL>\t.\tLowQual\tSVTYPE=DEL;SVLEN=-2500;END=57500\tGT\t1/1\n"
        "20\t75000\td\tN\t<INS>\t.\tPASS\tSVTYPE=INS;SVLEN=1500;END=75000\tGT\t1/1/1\n";
    writeFile(bad + "/sym.vcf", vcf);
    ASSERT_EQ(run("bgzip -f " + bad + "/sym.vcf && tabix -p vcf " + bad + "/sym.vcf.gz"), 0);
    const DriverRun sym = sv({},
                             {"--stage", "99", "--candidate", bad + "/cand.txt", "--truth_bed",
                              f.dir + "/truth.bed", "--truth_vcf", bad + "/sym.vcf.gz", bad + "/o.vcf"},
                             false);
    ASSERT_EQ(sym.status, 0) << sym.err;
    EXPECT_NE(sym.err.find("1 symbolic truth records without SVLEN and END"), std::string::npos) << sym.err;
    EXPECT_NE(sym.err.find("Invalid gt for sv at 20:74999"), std::string::npos) << sym.err;
    EXPECT_NE(sym.err.find("Tot_range 8 tot_nearby 1 tot_match 1"), std::string::npos) << sym.err;
}

namespace {

struct Tables {
    std::string dir;
    bool ok = false;
};

const Tables& tables() {
    static const Tables t = [] {
        Tables t;
        t.dir = testutil::makeTempDir("svtables");
        t.ok = run("/usr/bin/python3 " + kData + "/sv/make_training_tables.py " + t.dir + " 5") == 0;
        return t;
    }();
    return t;
}

DriverRun train98(const std::string& params, const std::string& out, const std::string& threads = "1") {
    writeFile(out + ".json", params);
    return sv({"-t", threads}, {"--train_param", out + ".json", out}, false);
}

double scoreOf(const std::string& out, const std::string& set) {
    const std::string key = "Evaluate on " + set + " score ";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + key.size());
}

} // namespace

TEST(LongReadSV, TrainsAModelThatDoesAsWellAsAnIndependentOne) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    QUIRAVEL_SKIP_WITHOUT("python3-sklearn");
    const Tables& t = tables();
    ASSERT_TRUE(t.ok);
    const std::string params =
        R"({"model_id": "m", "train_data": ")" + t.dir + R"(/train.csv", "valid_data": ")" + t.dir +
        R"(/valid.csv", "test_data": ")" + t.dir +
        R"(/test.csv", "hyper_param": {"num_trees": "400", "early_stopping_round": "50",
                               "min_data_in_leaf": "5"}, "other_options": {"call_mode": "1"}})";
    const DriverRun r = train98(params, t.dir + "/m1.model");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Write out model to " + t.dir + "/m1.model"), std::string::npos) << r.out;
    const double ours = scoreOf(r.out, "test_data");
    ASSERT_GE(ours, 0) << r.out;
    EXPECT_GE(scoreOf(r.out, "train_data"), 0);
    // Retraining at the same thread count gives the same file.
    const DriverRun again = train98(params, t.dir + "/m2.model");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(readFile(t.dir + "/m1.model") == readFile(t.dir + "/m2.model"));
    // The model is accepted by the other stages, its options with it.
    const DriverRun use = sv({}, {"--stage", "0", "--signature", t.dir + "/s.txt", "--model",
                                  t.dir + "/m1.model", t.dir + "/o.vcf"});
    EXPECT_EQ(use.status, 0) << use.err;
    if (run("OMP_NUM_THREADS=1 /usr/bin/python3 -c 'import sklearn' 2>/dev/null") != 0) return;
    const std::string peer =
        testutil::capture("OMP_NUM_THREADS=1 /usr/bin/python3 " + kData + "/sv/sklearn_error.py " + t.dir +
                          "/train.csv " + t.dir + "/valid.csv " + t.dir + "/test.csv");
    ASSERT_FALSE(peer.empty());
    EXPECT_LE(ours, std::atof(peer.c_str()) + 0.02) << "ours " << ours << ", peer " << peer;
}

TEST(LongReadSV, BadTrainingInputsFailBeforeAModelIsWritten) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    const Tables& t = tables();
    ASSERT_TRUE(t.ok);
    const std::string tr = t.dir + "/train.csv", va = t.dir + "/valid.csv";
    writeFile(t.dir + "/noLabels.csv",
              std::string("flag,label,type,len,cnt,dp,var_pos0,var_pos1,var_svlen,var_pos0_r,"
                          "var_pos1_r,var_svlen_r,predict\n0,20:1-2,0,1,1,1,0,0,0,0,0,0,0\n"));
    writeFile(t.dir + "/badHeader.csv", "flag,label\n7,20:1-2\n");
    struct Case {
        std::string params;
        const char* says;
    } cases[] = {
        {"{not json", "LongReadSV: Failed to parse hyper parameter file "},
        {R"({"train_data": "", "valid_data": ""})", "LongReadSV: Missing model_id in Model Parameters File."},
        {R"({"model_id": "m", "train_data": ""})",
         "LongReadSV: Missing required train_data and valid_data in Model Parameters File."},
        {R"({"model_id": "m", "train_data": 5, "valid_data": ""})", "train_data is not a string"},
        {R"({"model_id": "m", "train_data": "", "valid_data": "", "hyper_param": {"num_trees": 50}})",
         "hyper_param.num_trees is not a string"},
        {R"({"model_id": "m", "train_data": "", "valid_data": "", "hyper_param": {"seed": "1 objective=multiclass"}})",
         "LongReadSV: invalid hyper_param seed"},
        {R"({"model_id": "m", "train_data": "", "valid_data": "", "features": "x,y"})",
         "features names no known feature"},
        {R"({"model_id": "m", "train_data": ")" + t.dir + R"(/noLabels.csv", "valid_data": ")" + va + "\"}",
         "LongReadSV: Failed to create training set data: "},
        {R"({"model_id": "m", "train_data": ")" + tr + R"(", "valid_data": ")" + t.dir + "/noLabels.csv\"}",
         "LongReadSV: Failed to create validation set data: "},
        {R"({"model_id": "m", "train_data": ")" + t.dir + R"(/badHeader.csv", "valid_data": ")" + va + "\"}",
         "could not be read to its end"},
        {R"({"model_id": "m", "train_data": ")" + t.dir + R"(/none.csv", "valid_data": ")" + va + "\"}",
         "none.csv"},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string out = t.dir + "/bad" + std::to_string(k++) + ".model";
        const DriverRun r = train98(c.params, out);
        EXPECT_NE(r.status, 0) << c.params;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.params << "\n" << r.err;
        EXPECT_FALSE(exists(out)) << c.params;
    }
    const DriverRun missing = sv({}, {"--train_param", t.dir + "/none.json", t.dir + "/x.model"}, false);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("LongReadSV: Model parameter file " + t.dir + "/none.json is not readable"),
              std::string::npos)
        << missing.err;
    // The keep-all model loads and is usable.
    const DriverRun use = sv(
        {}, {"--stage", "0", "--signature", t.dir + "/k.txt", "--model", keepAllModel(), t.dir + "/o.vcf"});
    EXPECT_EQ(use.status, 0) << use.err;
}

// The model parameter file is read whole when the run is set up, by the
// checks the germline trainer's file has: a key given twice in one object,
// a key no reader takes, a hyper-parameter that is no whole number, is not
// written as the program writes it or lies outside the range the booster
// takes, and an other option the model's user would refuse are each
// refused then, with training tables or without, with status 1 and the
// key, the value and the range (or the keys taken) named, and no model is
// written. A booster key that training does not tune is warned of. A model
// trained before unknown keys were refused (one holding a misspelt other
// option) is read with a warning naming the key.
TEST(LongReadSV, ModelParametersAreReadAsWritten) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    const Tables& t = tables();
    ASSERT_TRUE(t.ok);
    const std::string dir = f.dir + "/params98";
    run("mkdir -p " + dir);
    const std::string head = R"({"model_id": "m", "train_data": "", "valid_data": "", )";
    const std::string trained = R"({"model_id": "m", "train_data": ")" + t.dir +
                                R"(/train.csv", "valid_data": ")" + t.dir + R"(/valid.csv", )";
    auto hyper = [&](const std::string& key, const std::string& value, const std::string& from = "") {
        return (from.empty() ? head : from) + R"("hyper_param": {")" + key + R"(": ")" + value + R"("}})";
    };
    auto other = [&](const std::string& key, const std::string& value) {
        return head + R"("other_options": {")" + key + R"(": ")" + value + R"("}})";
    };
    const char* const kTrees = "a whole number from 1 to 2147483647 is needed";
    const std::string kTopKeys =
        "training reads model_id, train_data, valid_data, test_data, features, hyper_param, other_options";
    const std::string kTunable =
        "training reads num_trees, early_stopping_round, learning_rate, num_leaves, "
        "feature_fraction, bagging_freq, bagging_fraction, seed, scale_pos_weight in "
        "hyper_param";
    struct Case {
        std::string params;
        std::string says;
    } cases[] = {
        {head + R"("hyper_param": {"num_trees": "400", "num_trees": "3"}})",
         "LongReadSV: Hyper parameter num_trees (in hyper_param) is given twice in file "},
        {head + R"("model_id": "n"})", "LongReadSV: Hyper parameter model_id is given twice in file "},
        {hyper("num_trees", "-5"), std::string("invalid hyper_param num_trees \"-5\" in file ")},
        {hyper("num_trees", "0"),
         std::string("num_trees \"0\" in file ") + dir + "/c3.json: out of range: " + kTrees},
        {hyper("num_trees", "40.5"),
         "num_trees \"40.5\" in file " + dir + "/c4.json: a fraction where a whole number is needed"},
        {hyper("num_trees", "99999999999"), std::string("out of range: ") + kTrees},
        {hyper("num_trees", "4e2"), "a real number where a whole number is needed"},
        {hyper("learning_rate", "0x1e"), "learning_rate \"0x1e\" in file " + dir + "/c7.json: not a number"},
        {hyper("learning_rate", "1.5"), "out of range: a number above 0 and at most 1 is needed"},
        {hyper("scale_pos_weight", "inf"), "scale_pos_weight \"inf\""},
        {other("call_mode", " 1"), "other_options call_mode \" 1\" is not a setting from 0 to 1"},
        {other("call_mode", "9"), "other_options call_mode \"9\" is not a setting from 0 to 1"},
        {other("call_mode", "-3"), "other_options call_mode \"-3\" is not a setting from 0 to 1"},
        {other("group_mode", "1x"), "other_options group_mode \"1x\" is not a setting from 0 to 2"},
        {hyper("num_tree", "400"), "LongReadSV: Unknown hyper parameter num_tree (in hyper_param) in file " +
                                       dir + "/c14.json: " + kTunable},
        {hyper("num_tree", "400", trained), "Unknown hyper parameter num_tree (in hyper_param)"},
        {other("group_mod", "2"), "LongReadSV: Unknown other option group_mod (in other_options) in file " +
                                      dir +
                                      "/c16.json: calling reads call_mode, group_mode in other_options"},
        {hyper("num_trees", "+20"), "num_trees \"+20\" in file " + dir +
                                        "/c17.json: a plus sign before its "
                                        "digits: write 20"},
        {hyper("num_trees", "020"), "num_trees \"020\" in file " + dir +
                                        "/c18.json: a 0 before its other "
                                        "digits: write 20"},
        {other("call_mode", "+1"), "other_options call_mode \"+1\" is not a setting from 0 to 1"},
        {other("call_mode", "01"), "other_options call_mode \"01\" is not a setting from 0 to 1"},
        {hyper("num_leaves", "1", trained),
         "num_leaves \"1\" in file " + dir +
             "/c21.json: out of range: a whole number from 2 to 2147483647 is "
             "needed"},
        {hyper("scale_pos_weight", "1e300", trained),
         "scale_pos_weight \"1e300\" in file " + dir +
             "/c22.json: out of range: a number above 0 and at most "
             "3.4e+38 is needed"},
        {hyper("learning_rate", "1e-40", trained),
         "learning_rate \"1e-40\" in file " + dir +
             "/c23.json: out of range: a number at least 1.2e-38 is "
             "needed"},
        {hyper("seed", "1.5", trained), "seed \"1.5\" in file " + dir +
                                            "/c24.json: a fraction where a whole "
                                            "number is needed"},
        // A misspelt key of the file's top level, or a misspelt feature.
        {head + R"("other_option": {"group_mode": "2"}})",
         "LongReadSV: Unknown key other_option in file " + dir + "/c25.json: " + kTopKeys},
        {head + R"("hyper_params": {"num_trees": "400"}})", "Unknown key hyper_params in file"},
        {trained + R"("feature": "len"})", "Unknown key feature in file"},
        {trained + R"("test_dat": ")" + t.dir + R"(/valid.csv"})", "Unknown key test_dat in file"},
        {trained + R"("features": "len,var_pos0_R,cnt"})",
         "LongReadSV: Unknown feature var_pos0_R (in features) in file " + dir +
             "/c29.json: the features are type, len, cnt, dp, var_pos0, var_pos1, var_svlen, var_pos0_r, "
             "var_pos1_r, var_svlen_r"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const std::string out = dir + "/c" + std::to_string(k++);
        writeFile(out + ".json", c.params);
        const DriverRun r = sv({}, {"--train_param", out + ".json", out + ".model"}, false);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("stoi"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out + ".model"));
    }
    // The keys' good values train; a booster key training keeps at its own
    // value is warned of.
    const std::string good = dir + "/good";
    writeFile(good + ".json", head + R"("test_data": "", "features": "type,len,var_pos0_r",
        "hyper_param": {"num_trees": "400", "early_stopping_round": "0",
        "learning_rate": "1e-1", "min_data_in_leaf": "5"}, "other_options": {"call_mode": "1", "group_mode": "2"}})");
    const DriverRun r = sv({}, {"--train_param", good + ".json", good + ".model"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: LongReadSV: hyper parameter min_data_in_leaf (in hyper_param) in file " +
                         good + ".json is not tunable and is ignored: " + kTunable + "\n"),
              std::string::npos)
        << r.err;
    // A model of an earlier build, whose training kept a misspelt option.
    CandidateModel old;
    old.id = "old";
    old.version = CandidateModel::kVersion;
    old.otherOptions = {{"call_mode", "0"}, {"group_mod", "2"}};
    old.saveModel(dir + "/old.model");
    const DriverRun use = sv({}, {"--stage", "0", "--signature", dir + "/old.txt", "--model",
                                  dir + "/old.model", dir + "/old.vcf"});
    EXPECT_EQ(use.status, 0) << use.err;
    EXPECT_NE(use.err.find("Warning: LongReadSV: the model file " + dir +
                           "/old.model holds the other option group_mod, which calling does not read: it is "
                           "ignored (calling reads call_mode, group_mode)\n"),
              std::string::npos)
        << use.err;
}

// Stage 99 on hand-made candidates: which candidates get rows, which table
// each row goes to, and the truth records that are reported and left out.
TEST(LongReadSV, TrainingRowsFollowContigNamesAndCandidateShapes) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    const std::string dir = f.dir + "/rows99";
    run("mkdir -p " + dir);
    std::mt19937 rng(3);
    testutil::writeFasta(dir + "/ref.fa", {{"22", 50000}, {"chr22", 50000}, {"chrUn_gl000220", 50000}},
                         [&rng] { return rng() % 4; });
    ASSERT_EQ(run("samtools faidx " + dir + "/ref.fa"), 0);
    auto line = [](const std::string& c0, int p0, char s0, const std::string& c1, int p1, char s1, int len,
                   char kind, int filter) {
        return c0 + "\t" + std::to_string(p0) + "\t" + s0 + "\t" + c1 + "\t" + std::to_string(p1) + "\t" +
               s1 + "\t" + std::to_string(len) + "\t" + kind +
               "\t5\t1,1\t1,1\t0\t20,20\t20,20\t1.0,1.0,1.0\t" + std::to_string(filter) + "\tr1:1:1:1:1\n";
    };
    std::string cands;
    cands += line("22", 1000, '+', "22", 1000, '-', 500, 'S', 0);       // insertion: a row, test table
    cands += line("chr22", 1000, '+', "chr22", 1000, '-', 500, 'S', 0); // a row, train or valid
    cands += line("chr22", 5000, '+', "chr22", 8000, '-', 0, 'S', 0);   // deletion of 3000: a row
    cands += line("chrUn_gl000220", 1000, '+', "chrUn_gl000220", 1000, '-', 500, 'S', 0); // long name
    cands += line("22", 3000, '-', "22", 5000, '+', 2000, 'R', 0);                        // a block
    cands += line("22", 6000, '+', "22", 6000, '-', 500, 'S', 4);                         // filtered
    cands += line("22", 7000, '+', "chr22", 7000, '-', 500, 'S', 0);                      // two contigs
    cands += line("22", 8000, '+', "22", 9000, '+', 0, 'S', 0);                           // equal strands
    cands += line("22", 10000, '+', "22", 40000, '-', 0, 'S', 0);  // span beyond max_sv_size
    cands += line("22", 12000, '+', "22", 12000, '-', 30, 'S', 0); // below min_sv_size
    writeFile(dir + "/cand.txt", cands);
    writeFile(dir + "/truth.bed", "22\t0\t500\n22\t400\t2000\n22\t1500\t1800\nchr22\t0\t50000\nchrQ\t1\t2\n");
    std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=22,length=50000>\n##contig=<ID=chr22,length=50000>\n"
        "##contig=<ID=chrUn_gl000220,length=50000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n";
    const std::string ins(481, 'A');
    vcf += "22\t1001\ta\tA\tA" + ins + "\t.\tPASS\t.\tGT\t0/1\n";
    vcf += "chr22\t1001\tb\tA\tA" + ins + "\t.\tLowQual\t.\tGT\t1/1\n";
    vcf += "chr22\t5001\tc\tA\tAC\t.\t.\t.\tDP\t5\n";
    vcf += "chr22\t5002\td\tA\tAC\t.\t.\t.\tGT\t1/1/1\n";
    writeFile(dir + "/truth.vcf", vcf);
    ASSERT_EQ(run("bgzip -f " + dir + "/truth.vcf && tabix -p vcf " + dir + "/truth.vcf.gz"), 0);
    const DriverRun r =
        runDriver({"-r", dir + "/ref.fa", "--algo", "LongReadSV", "--stage", "99", "--candidate",
                   dir + "/cand.txt", "--truth_bed", dir + "/truth.bed", "--truth_vcf", dir + "/truth.vcf.gz",
                   "--max_sv_size", "20000", dir + "/o.vcf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Unknown contig chrQ in bed file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Can't get gt for sv at chr22:5000"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Invalid gt for sv at chr22:5001"), std::string::npos) << r.err;
    // The merged region 22:0-2000 holds the insertion at 1000.
    EXPECT_NE(r.err.find("Fetch 0:0-2000. get 1"), std::string::npos) << r.err;
    const auto all = testutil::splitLines(readFile(dir + "/cand.txt_all.csv"));
    const auto test = testutil::splitLines(readFile(dir + "/cand.txt_test.csv"));
    const auto train = testutil::splitLines(readFile(dir + "/cand.txt_train.csv"));
    const auto valid = testutil::splitLines(readFile(dir + "/cand.txt_valid.csv"));
    ASSERT_EQ(all.size(), 4u) << readFile(dir + "/cand.txt_all.csv");
    EXPECT_EQ(all[1], "7,22:1000-1000,1,500,5,20,1.000000,1.000000,1.000000,0.002000,0.002000,0.002000,0");
    // chr22 is in range everywhere, and its truth insertion is LowQual.
    EXPECT_EQ(all[2].substr(0, 17), "1,chr22:1000-1000");
    EXPECT_EQ(all[3].substr(0, 17), "1,chr22:5000-8000");
    EXPECT_EQ(test, (std::vector<std::string>{all[0], all[1]}));
    EXPECT_EQ(train.size() + valid.size(), 4u);
}

namespace {

// A model that keeps every candidate and calls through region consensus
// (call_mode 0, group_mode `groupMode`).
std::string keepAllCallModel(int groupMode, int callMode = 0) {
    const std::string dir = fixture().dir + "/keep" + std::to_string(groupMode) + std::to_string(callMode);
    run("mkdir -p " + dir);
    writeFile(dir + "/p.json", "{\"model_id\": \"keep\", \"train_data\": \"\", \"valid_data\": \"\", "
                               "\"other_options\": {\"call_mode\": \"" +
                                   std::to_string(callMode) + "\", \"group_mode\": \"" +
                                   std::to_string(groupMode) + "\"}}");
    const DriverRun r = sv({}, {"--train_param", dir + "/p.json", dir + "/keep.model"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir + "/keep.model";
}

std::string vcfRecords(const std::string& path) {
    std::string out;
    EXPECT_EQ(run("bcftools view -H " + path, &out), 0) << path;
    return out;
}

// Planted SVs (type, 1-based position, length) matched by a call of the same
// type within 500 bp whose size is at least 0.7 of the larger.
int plantedFound(const std::string& records, std::string* missed) {
    struct Sv {
        std::string type;
        long pos;
        long len;
    };
    auto parse = [](const std::string& text, bool truth) {
        std::vector<Sv> out;
        for (const std::string& line : testutil::splitLines(text)) {
            if (line.empty() || line[0] == '#') continue;
            const auto col = testutil::splitTabs(line);
            const long d = static_cast<long>(col[4].size()) - static_cast<long>(col[3].size());
            if (!truth && col[7].find("SVTYPE=") == std::string::npos) continue;
            out.push_back({d > 0 ? "INS" : "DEL", std::stol(col[1]), std::labs(d)});
        }
        return out;
    };
    const auto truth = parse(readFile(fixture().dir + "/truth.vcf"), true);
    const auto calls = parse(records, false);
    int found = 0;
    for (const Sv& t : truth) {
        bool hit = false;
        for (const Sv& c : calls)
            hit = hit || (c.type == t.type && std::labs(c.pos - t.pos) <= 500 &&
                          std::min(c.len, t.len) >= 0.7 * std::max(c.len, t.len));
        found += hit;
        if (!hit && missed)
            *missed += t.type + " " + std::to_string(t.pos) + " " + std::to_string(t.len) + "\n";
    }
    return found;
}

} // namespace

// Calling keeps only contigs whose names have at most 5 characters: a run
// whose candidates all lie elsewhere writes an empty VCF and says so in one
// line with the count and the contigs (candidates dropped for another reason
// are not counted).
TEST(LongReadSV, CandidatesOnLongContigNamesAreCountedAndNamed) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    if (run("command -v bcftools >/dev/null 2>&1") != 0) GTEST_SKIP() << "bcftools missing";
    const std::string dir = f.dir + "/longnames";
    run("mkdir -p " + dir);
    std::mt19937 rng(5);
    testutil::writeFasta(dir + "/ref.fa", {{"chrUn_gl000220", 20000}, {"HLA-DRB1", 20000}, {"22", 20000}},
                         [&rng] { return rng() % 4; });
    ASSERT_EQ(run("samtools faidx " + dir + "/ref.fa"), 0);
    // Calling needs a read input; these candidates need no reads.
    ASSERT_EQ(run("cd " + dir +
                  " && { printf '@HD\\tVN:1.6\\tSO:coordinate\\n@RG\\tID:lr\\tSM:sample\\n'; awk '{printf "
                  "\"@SQ\\tSN:%s\\tLN:%s\\n\", $1, $2}' ref.fa.fai; } | samtools view -b -o e.bam - && "
                  "samtools index e.bam"),
              0);
    auto line = [](const std::string& c, int p0, int p1, int len, char kind, int filter) {
        return c + "\t" + std::to_string(p0) + "\t+\t" + c + "\t" + std::to_string(p1) + "\t-\t" +
               std::to_string(len) + "\t" + kind + "\t5\t1,1\t1,1\t0\t20,20\t20,20\t1.0,1.0,1.0\t" +
               std::to_string(filter) + "\tr1:1:1:1:1\n";
    };
    writeFile(dir + "/cand.txt", line("chrUn_gl000220", 1000, 1000, 500, 'S', 0) +
                                     line("chrUn_gl000220", 4000, 4000, 300, 'S', 0) +
                                     line("HLA-DRB1", 5000, 8000, 0, 'S', 0) +        // a deletion
                                     line("HLA-DRB1", 9000, 9000, 500, 'S', 4) +      // filtered
                                     line("chrUn_gl000220", 9000, 9000, 20, 'S', 0)); // too short
    const DriverRun r =
        runDriver({"-r", dir + "/ref.fa", "-i", dir + "/e.bam", "--algo", "LongReadSV", "--stage", "2",
                   "--candidate", dir + "/cand.txt", "--model", keepAllModel(), dir + "/o.vcf.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nLongReadSV: 3 candidates not called: only contigs whose names have at most 5 "
                         "characters are called, and they lie on chrUn_gl000220, HLA-DRB1\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(vcfRecords(dir + "/o.vcf.gz"), "");
}

// Stage -1 runs stages 0, 1 and 2 in memory: every planted insertion and
// deletion is called, the same at 1 and 8 threads, the same as the stages run
// one by one, and the file passes bcftools and tabix.
TEST(LongReadSV, CallsThePlantedSvsFromTheConsensusOfTheirReads) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    if (run("command -v bcftools tabix >/dev/null 2>&1") != 0) GTEST_SKIP() << "bcftools missing";
    const std::string dir = f.dir + "/call";
    run("mkdir -p " + dir);
    const std::string model = keepAllCallModel(0);
    std::map<std::string, std::string> recs;
    for (const char* t : {"1", "8"}) {
        const std::string out = dir + "/t" + t + ".vcf.gz";
        const DriverRun r = sv({"-t", t}, {"--model", model, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(exists(out + ".tbi"));
        EXPECT_FALSE(exists(".apply")) << "no hidden files without --candidate";
        recs[t] = vcfRecords(out);
        // The calling steps' named timers close the log, each with its calls.
        for (const char* name :
             {"callRegionBases", "callRegionBases_advance", "callRegionBases_cluster",
              "callRegionBases_consensus", "callRegionBases_select", "callRegionBases_matchextra",
              "callRegionBases_call", "alignToConsensus", "updateConsensus", "SvCaller_save"})
            EXPECT_NE(r.err.find(std::string("\n") + name + ": "), std::string::npos) << name << "\n"
                                                                                      << r.err;
    }
    EXPECT_EQ(recs["1"], recs["8"]);
    // The 128-bit alignment fill alone (swavx2=0 turns the 256-bit fills
    // off), and the 256-bit fill without shared lane fills (swbatch=0),
    // call the same records.
    for (const char* off : {"swavx2", "swbatch"}) {
        const DriverRun narrow = runDriver({"-r", f.ref, "-i", f.bam, "-t", "8", "--algo", "LongReadSV",
                                            "--model", model, dir + "/narrow.vcf.gz"},
                                           {{off, "0"}});
        ASSERT_EQ(narrow.status, 0) << narrow.err;
        EXPECT_EQ(vcfRecords(dir + "/narrow.vcf.gz"), recs["8"]) << off;
    }
    std::string missed;
    EXPECT_EQ(plantedFound(recs["8"], &missed), 8) << missed << recs["8"];
    const std::string vcf = dir + "/t8.vcf.gz";
    std::string err;
    EXPECT_EQ(run("bcftools view " + vcf + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(run("bcftools norm --check-ref e -f " + f.ref + " " + vcf + " -o /dev/null 2>&1", &err), 0)
        << err;
    EXPECT_EQ(run("tabix -f -p vcf " + vcf, &err), 0) << err;
    EXPECT_NE(testutil::capture("bcftools view -h " + vcf).find("##INFO=<ID=SVTYPE"), std::string::npos);
    EXPECT_EQ(testutil::capture("bcftools query -l " + vcf), "sample\n"); // the read group's sample

    // Stages 0, 1 and 2 one by one write the same records, and stage 2 its
    // ".apply" and ".call" files.
    stages01(dir + "/s", "4");
    const std::string cand = dir + "/s/cand.txt";
    const DriverRun r2 =
        sv({"-t", "4"}, {"--stage", "2", "--candidate", cand, "--model", model, dir + "/s2.vcf.gz"});
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(vcfRecords(dir + "/s2.vcf.gz"), recs["8"]);
    EXPECT_TRUE(exists(cand + ".apply"));
    const std::string calls = readFile(cand + ".call");
    EXPECT_FALSE(calls.empty());
    for (const std::string& line : testutil::splitLines(calls))
        if (!line.empty()) {
            EXPECT_EQ(line.substr(line.size() - 2), "\t0") << line;
        }
}

TEST(LongReadSV, CallingModesAndBadCallingInputs) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    if (run("command -v bcftools >/dev/null 2>&1") != 0) GTEST_SKIP() << "bcftools missing";
    const std::string dir = f.dir + "/modes";
    run("mkdir -p " + dir);
    // Other grouping and calling modes: files that pass bcftools, recall
    // reported, the same at 1 and 8 threads.
    std::map<std::pair<int, int>, std::string> byMode;
    for (const auto& gc : std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {0, 1}}) {
        const std::string model = keepAllCallModel(gc.first, gc.second);
        std::string prev;
        for (const char* t : {"1", "8"}) {
            const std::string out =
                dir + "/g" + std::to_string(gc.first) + "c" + std::to_string(gc.second) + "t" + t + ".vcf.gz";
            const DriverRun r = sv({"-t", t}, {"--model", model, out});
            ASSERT_EQ(r.status, 0) << r.err;
            std::string err;
            EXPECT_EQ(run("bcftools norm --check-ref e -f " + f.ref + " " + out + " -o /dev/null 2>&1", &err),
                      0)
                << err;
            const std::string recs = vcfRecords(out);
            if (!prev.empty()) {
                EXPECT_EQ(recs, prev) << out;
            }
            prev = recs;
        }
        fprintf(stderr, "group_mode %d call_mode %d: %d of 8 planted SVs called\n", gc.first, gc.second,
                plantedFound(prev, nullptr));
        byMode[gc] = prev;
    }
    // Models that earlier releases trained from settings with a plus sign
    // or a 0 before their digits call as the settings' values, with a
    // warning to train them again.
    const struct {
        const char *group, *call;
        std::pair<int, int> as;
        std::string says;
    } earlier[] = {
        {"02",
         "0",
         {2, 0},
         "holds group_mode \"02\", which is read as 2: train the model again to write it as 2\n"},
        {"1", "+0", {1, 0}, "holds call_mode \"+0\", which is read as 0"},
        {"01", "0", {1, 0}, "holds group_mode \"01\", which is read as 1"},
        {"0", "+1", {0, 1}, "holds call_mode \"+1\", which is read as 1"},
    };
    for (const auto& e : earlier) {
        SCOPED_TRACE(std::string(e.group) + " " + e.call);
        CandidateModel m;
        m.id = "keep";
        m.version = CandidateModel::kVersion;
        m.otherOptions = {{"group_mode", e.group}, {"call_mode", e.call}};
        const std::string path = dir + "/earlier" + e.group + e.call;
        m.saveModel(path + ".model");
        const DriverRun r = sv({"-t", "8"}, {"--model", path + ".model", path + ".vcf.gz"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Warning: LongReadSV: the model file " + path + ".model " + e.says),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(vcfRecords(path + ".vcf.gz"), byMode[e.as]);
    }
    // A candidates file that cannot be read fails the run and writes no VCF.
    const DriverRun bad = sv({}, {"--stage", "2", "--candidate", dir + "/none.txt", "--model",
                                  keepAllCallModel(0), dir + "/bad.vcf.gz"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("Failed to open candidate file"), std::string::npos) << bad.err;
    EXPECT_FALSE(exists(dir + "/bad.vcf.gz"));
    EXPECT_FALSE(exists(dir + "/bad.vcf.gz.tbi"));

    // Reads of more samples than one are refused before the read pass.
    const std::string two = dir + "/two.bam";
    ASSERT_EQ(run("samtools view -H " + f.bam + " > " + dir + "/h.sam && printf '@RG\\tID:a\\tSM:A\\n' >> " +
                  dir + "/h.sam && samtools reheader " + dir + "/h.sam " + f.bam + " > " + two +
                  " && samtools index " + two),
              0);
    const DriverRun r = runDriver({"-r", f.ref, "-i", two, "--algo", "LongReadSV", "--model",
                                   keepAllCallModel(0), dir + "/two.vcf.gz"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("LongReadSV: only one sample is supported, found 2"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir + "/two.vcf.gz"));

    // A BAM found corrupt during the run: its message, a failed run, and none
    // of the VCF, its index, ".apply" and ".call" published.
    const std::string corrupt = dir + "/bad.bam";
    ASSERT_EQ(run("cp " + f.bam + " " + corrupt + " && cp " + f.bam + ".bai " + corrupt +
                  ".bai && sz=$(stat -c %s " + corrupt + ") && head -c 4000 /dev/zero | tr '\\0' x | dd of=" +
                  corrupt + " bs=1 seek=$((sz * 2 / 3)) conv=notrunc 2>/dev/null"),
              0);
    const DriverRun c = runDriver({"-t", "4", "-r", f.ref, "-i", corrupt, "--algo", "LongReadSV", "--model",
                                   keepAllCallModel(0), "--candidate", dir + "/c.txt", "--bam_output",
                                   dir + "/bad2.bam", dir + "/bad2.vcf.gz"});
    EXPECT_NE(c.status, 0);
    EXPECT_NE(c.err.find("Failed to read " + corrupt), std::string::npos) << c.err;
    for (const char* suffix :
         {"/bad2.vcf.gz", "/bad2.vcf.gz.tbi", "/c.txt.apply", "/c.txt.call", "/bad2.bam", "/bad2.bam.bai"})
        EXPECT_FALSE(exists(dir + suffix)) << suffix;
}

// A candidates file without the frame (an earlier build's, or one made by
// hand) may hold its lines in any order: stage 2 warns that it is read
// without the check that it is whole and calls it as it calls the file
// stage 1 wrote, its lines reversed or shuffled. A line of it naming a
// contig the reference lacks is refused, naming the file and the line.
TEST(LongReadSV, UnframedCandidatesAreCalledInTheReferencesOrder) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    if (run("command -v bcftools >/dev/null 2>&1") != 0) GTEST_SKIP() << "bcftools missing";
    const std::string dir = f.dir + "/unframed";
    run("mkdir -p " + dir);
    std::vector<std::string> lines;
    for (const std::string& l : testutil::splitLines(candidatesAt8()))
        if (!l.empty() && l[0] != '#') lines.push_back(l + "\n");
    ASSERT_GT(lines.size(), 4u);
    const std::string model = keepAllCallModel(0);
    auto call = [&](const std::string& name, const std::string& cands) {
        writeFile(dir + "/" + name + ".txt", cands);
        return sv({"-t", "8"}, {"--stage", "2", "--candidate", dir + "/" + name + ".txt", "--model", model,
                                dir + "/" + name + ".vcf.gz"});
    };
    // Each record's position and INFO, for a message that can be read.
    auto heads = [](const std::string& records) {
        std::string out;
        for (const std::string& l : testutil::splitLines(records)) {
            const auto col = testutil::splitTabs(l);
            if (col.size() > 7) out += "\n" + col[0] + ":" + col[1] + " " + col[7];
        }
        return out;
    };
    const DriverRun framed = call("framed", candidatesAt8());
    ASSERT_EQ(framed.status, 0) << framed.err;
    const std::string want = vcfRecords(dir + "/framed.vcf.gz");
    EXPECT_EQ(testutil::splitLines(want).size(), 8u) << want;
    std::vector<std::string> shuffled = lines;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    const std::vector<std::pair<std::string, std::vector<std::string>>> orders = {
        {"sorted", lines}, {"reversed", {lines.rbegin(), lines.rend()}}, {"shuffled", shuffled}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.first);
        std::string text;
        for (const std::string& l : order.second) text += l;
        const DriverRun r = call(order.first, text);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Warning: LongReadSV: " + dir + "/" + order.first +
                             ".txt has no first line naming its format"),
                  std::string::npos)
            << r.err;
        const std::string got = vcfRecords(dir + "/" + order.first + ".vcf.gz");
        EXPECT_TRUE(got == want) << "called " << heads(got) << "\nwhere the framed file gives "
                                 << heads(want);
    }
    const std::string foreign = "chrQ" + lines[1].substr(lines[1].find('\t'));
    const DriverRun r = call("foreign", lines[0] + foreign + lines[2]);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("LongReadSV: candidate file " + dir +
                         "/foreign.txt, line 2: the contig chrQ is not a contig of the reference"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(dir + "/foreign.vcf.gz"));
}

// Reads whose two records in a window are hard-clipped supplementary pieces
// are joined on their primary record, found through the "SA" tags.
TEST(LongReadSV, SplitReadsAreJoinedOnTheirPrimaryRecord) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    if (run("command -v bcftools >/dev/null 2>&1") != 0) GTEST_SKIP() << "bcftools missing";
    const std::string dir = f.dir + "/split";
    run("mkdir -p " + dir);
    ASSERT_EQ(run("python3 " + kData + "/sv/make_split_reads.py " + f.ref + " " + dir + "/s.sam " + f.bam +
                  " && samtools sort -o " + dir + "/s.bam " + dir + "/s.sam 2>/dev/null && samtools index " +
                  dir + "/s.bam"),
              0);
    const DriverRun r = runDriver({"-r", f.ref, "-i", dir + "/s.bam", "--algo", "LongReadSV", "--model",
                                   keepAllCallModel(0), dir + "/s.vcf.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string recs;
    ASSERT_EQ(run("bcftools query -f '%CHROM %POS %INFO/SVTYPE %INFO/SVLEN %INFO/END [%GT %AD]\\n' " + dir +
                      "/s.vcf.gz",
                  &recs),
              0);
    EXPECT_EQ(recs, "20 100000 DEL -600 100600 1/1 0,4\n");
}

// The haplotype BAM of stage -1 with group_mode 0: a sound indexed file whose
// every record names its window and haplotype, with the reference haplotype
// of every called window (the PID of a record names its window), the same at
// 1 and 8 threads. Other grouping modes write a file without records.
TEST(LongReadSV, TheHaplotypeBamShowsEveryCalledWindow) {
    const Fixture& f = fixture();
    if (!f.ok) GTEST_SKIP() << f.skip;
    if (run("command -v bcftools >/dev/null 2>&1") != 0) GTEST_SKIP() << "bcftools missing";
    const std::string dir = f.dir + "/hapbam";
    run("mkdir -p " + dir);
    std::map<std::string, std::string> recs;
    for (const char* t : {"1", "8"}) {
        const std::string bam = dir + "/h" + t + ".bam";
        const DriverRun r =
            sv({"-t", t}, {"--model", keepAllCallModel(0), "--bam_output", bam, dir + "/o" + t + ".vcf.gz"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string err;
        EXPECT_EQ(run("samtools quickcheck -v " + bam + " 2>&1", &err), 0) << err;
        EXPECT_TRUE(exists(bam + ".bai"));
        ASSERT_EQ(run("samtools view " + bam, &recs[t]), 0);
        EXPECT_NE(testutil::capture("samtools view -H " + bam).find("@PG\tID:quiravel-LongReadSV"),
                  std::string::npos);
    }
    EXPECT_EQ(recs["1"], recs["8"]);
    std::set<std::string> windows;
    int records = 0;
    for (const std::string& line : testutil::splitLines(recs["8"])) {
        if (line.empty()) continue;
        ++records;
        const size_t zh = line.find("\tZH:Z:A");
        ASSERT_NE(zh, std::string::npos) << line;
        const std::string tag = line.substr(zh + 7, line.find('\t', zh + 1) - zh - 7);
        if (tag.size() > 3 && tag.substr(tag.size() - 3) == "_H0")
            windows.insert(tag.substr(0, tag.size() - 3));
    }
    EXPECT_GT(records, 8);
    const std::string pids = testutil::capture("bcftools query -f '[%PID]\\n' " + dir + "/o8.vcf.gz");
    int called = 0;
    for (const std::string& pid : testutil::splitLines(pids)) {
        if (pid.empty()) continue;
        ++called;
        // PID: contig, window start and end.
        const size_t a = pid.find('_'), b = pid.rfind('_');
        ASSERT_NE(a, b) << pid;
        EXPECT_EQ(windows.count(pid.substr(a + 1, b - a - 1) + "_" + pid.substr(b + 1)), 1u) << pid;
    }
    EXPECT_EQ(called, 8);
    // The windows of the stages run one by one are the same as stage -1's.
    stages01(dir + "/s", "4");
    const DriverRun r2 =
        sv({"-t", "4"}, {"--stage", "2", "--candidate", dir + "/s/cand.txt", "--model", keepAllCallModel(0),
                         "--bam_output", dir + "/s2.bam", dir + "/s2.vcf.gz"});
    ASSERT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(testutil::capture("samtools view " + dir + "/s2.bam"), recs["8"]);
    // group_mode 1: no window records, a sound file.
    const DriverRun g1 = sv(
        {"-t", "8"}, {"--model", keepAllCallModel(1), "--bam_output", dir + "/g1.bam", dir + "/g1.vcf.gz"});
    ASSERT_EQ(g1.status, 0) << g1.err;
    EXPECT_EQ(run("samtools quickcheck " + dir + "/g1.bam"), 0);
    EXPECT_EQ(testutil::capture("samtools view -c " + dir + "/g1.bam"), "0\n");
}

} // namespace quiravel
