// UMI-aware duplicate marking through the driver (LocusCollector --umi_tag,
// then Dedup) on the simulated UMI fixture of tests/tools/simulate_umi.py:
// the flags against samtools markdup --barcode-tag, families against the
// simulator's truth, MI and group-size tags, thread counts, --rmdup,
// --umi_min_reads, the family statistics, and bad UMI settings.
// test-processors: 2 DedupUmi.ExactUmisAgreeWithSamtoolsBarcodeMarkdup
// test-processors: 2 DedupUmi.FamiliesFollowTheMolecules
// test-processors: 2 DedupUmi.DuplexStrandsFormOneFamily
// test-processors: 2 DedupUmi.UnmappedMatesAreWritten
// test-processors: 2 DedupUmi.FixmateMendsTheWrittenReads
// test-processors: 8 DedupUmi.ThreadCountsAndRmdup
// test-processors: 2 DedupUmi.MinimumFamilySizeAndStatistics
// test-processors: 8 DedupUmi.ConsensusFromModelsInTheScoreFile
// test-processors: 2 DedupUmi.TooLittleDataForTraining
// test-processors: 8 DedupUmiTraining.TrainedModelsThroughBothPasses
// test-processors: 8 DedupUmi.DuplexConsensusFromModels
// test-processors: 8 DedupUmiTraining.TrainingDoesNotDependOnTheCut
#include "TestUtil.h"
#include "algo/umi/ErrorModel.h"
#include "algo/umi/UMIErrorModel.h"
#include "algo/umi/UMIParam.h"
#include "base/base64.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace testutil;

const char kPython[] = "/usr/bin/python3";

// The base64 text of a model file: a one-row base table of `rate`, or an
// indel table of the four rates.
std::string baseModelText(double rate) {
    UMIParam p;
    UMI_MODEL::UMIBaseErrorModel m(p.model);
    auto* em = new UMI_MODEL::SimpleBaseErrorModelWithLookupTable();
    em->init(0, false, rate);
    m.setSingleModel(em);
    std::ostringstream out;
    EXPECT_TRUE(m.save(out));
    const std::string bytes = out.str();
    return base64Encode(bytes.data(), bytes.size(), true);
}

// A base model file whose table has no row: what a fit without data saves.
std::string emptyBaseModelText() {
    UMIParam p;
    UMI_MODEL::UMIBaseErrorModel m(p.model);
    std::ostringstream out;
    EXPECT_TRUE(m.save(out));
    const std::string bytes = out.str();
    return base64Encode(bytes.data(), bytes.size(), true);
}

std::string indelModelText() {
    UMIParam p;
    UMI_MODEL::UMIIndelErrorModel m(p.model);
    const double rates[4] = {1e-5, 0.25, 1e-5, 0.25};
    m.setSingleModel(m.createErrorModel(rates, 4));
    std::ostringstream out;
    EXPECT_TRUE(m.save(out));
    const std::string bytes = out.str();
    return base64Encode(bytes.data(), bytes.size(), true);
}

// Consensus records (not flagged 0x400): per MI their number and whether
// they are paired, the family size, MD/NM present, and the mismatch rates of
// consensus records of families of three or more pairs and of all raw reads
// against the reference, the fixture's variant sites masked.
const char kConsensusCheck[] =
    "import sys, pysam\n"
    "out, raw, ref, var = sys.argv[1:5]\n"
    "fa = pysam.FastaFile(ref)\n"
    "seqs = {c: fa.fetch(c).upper() for c in fa.references}\n"
    "masked = set()\n"
    "for line in open(var):\n"
    "    c, s, e = line.split()[:3]\n"
    "    masked.update(range(int(s), int(e)))\n"
    "def mm(r):\n"
    "    n = m = 0\n"
    "    q = r.query_sequence\n"
    "    for a, b in r.get_aligned_pairs(matches_only=True):\n"
    "        if b in masked or q[a] == 'N': continue\n"
    "        n += 1; m += q[a] != seqs[r.reference_name][b]\n"
    "    return n, m\n"
    "fam = {}\n"
    "cn = cm = 0\n"
    "bad = []\n"
    "for r in pysam.AlignmentFile(out):\n"
    "    if r.flag & 0x400: continue\n"
    "    mi = r.get_tag('MI')\n"
    "    fam.setdefault(mi, []).append(r)\n"
    "    if r.has_tag('MD') or r.has_tag('NM'): bad.append('MD/NM on ' + r.query_name)\n"
    "    if not r.query_name.startswith('UMI-'): bad.append('name ' + r.query_name)\n"
    "    if sum(int(x) for x in str(r.get_tag('XZ')).split(',')) >= 3:\n"
    "        n, m = mm(r); cn += n; cm += m\n"
    "for mi, rs in fam.items():\n"
    "    paired = [r for r in rs if r.is_paired]\n"
    "    if not ((len(rs) == 2 and len(paired) == 2 and rs[0].is_read1 != rs[1].is_read1) or\n"
    "            (len(rs) == 1 and not paired)):\n"
    "        bad.append('family %s: %d records' % (mi, len(rs)))\n"
    "rn = rm = 0\n"
    "limit = int(sys.argv[5]) if len(sys.argv) > 5 else 0\n"
    "for i, r in enumerate(pysam.AlignmentFile(raw)):\n"
    "    if limit and i >= limit: break\n"
    "    n, m = mm(r); rn += n; rm += m\n"
    "print('families', len(fam), 'consensus', cm, cn, 'raw', rm, rn)\n"
    "if cn == 0 or rm == 0 or cm / cn > rm / rn / 10: bad.append('mismatch rate')\n"
    "print('\\n'.join(bad) if bad else 'ok')\n";

// One line per record: name, flag, MI and the group-size tag (XZ) or "-".
const char kTags[] = "import sys, pysam\n"
                     "for r in pysam.AlignmentFile(sys.argv[1]):\n"
                     "    mi = r.get_tag('MI') if r.has_tag('MI') else '-'\n"
                     "    xz = r.get_tag('XZ') if r.has_tag('XZ') else '-'\n"
                     "    print(r.query_name, r.flag, mi, xz)\n";

struct Record {
    std::string name, mi, size;
    int flag = 0;
};

class DedupUmi : public ::testing::Test {
protected:
    static TempDir* dir;

    inline static const std::vector<std::string> kPeers = {"samtools", "python3-pysam", "python3-numpy"};
    static void SetUpTestSuite() {
        if (!skipReason(kPeers).empty()) return;
        dir = new TempDir();
        const std::string sim = std::string(TEST_DATA_DIR) + "/../tools/simulate_umi.py";
        expectRun(std::string(kPython) + " " + sim + " fixture --out " + dir->path("fx") +
                  " --umi-error 0.01 --seed 57");
        writeFile(dir->path("tags.py"), kTags);
        writeFile(dir->path("consensus.py"), kConsensusCheck);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT(kPeers); }

    static std::string input() { return dir->path("fx/reads.bam"); }

    static DriverRun collect(const std::string& out, std::vector<std::string> algoArgs,
                             std::vector<std::string> driverArgs = {}) {
        std::vector<std::string> a = {"-i", input()};
        a.insert(a.end(), driverArgs.begin(), driverArgs.end());
        a.push_back("--algo");
        a.push_back("LocusCollector");
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        a.push_back(out);
        return runDriver(a);
    }
    static DriverRun dedup(const std::string& score, const std::string& out,
                           std::vector<std::string> algoArgs = {}, std::vector<std::string> driverArgs = {}) {
        std::vector<std::string> a = {"-r", dir->path("fx/ref.fa"), "-i", input()};
        a.insert(a.end(), driverArgs.begin(), driverArgs.end());
        a.insert(a.end(), {"--algo", "Dedup", "--score_info", score});
        a.insert(a.end(), algoArgs.begin(), algoArgs.end());
        a.push_back(out);
        return runDriver(a);
    }
    // Both passes; the output path.
    static std::string both(const std::string& stem, std::vector<std::string> umiArgs,
                            std::vector<std::string> dedupArgs = {}, std::vector<std::string> driverArgs = {},
                            std::string* log = nullptr) {
        const std::string score = dir->path(stem + ".score.gz"), out = dir->path(stem + ".bam");
        const DriverRun lc = collect(score, umiArgs, driverArgs);
        EXPECT_EQ(lc.status, 0) << lc.err;
        const DriverRun dd = dedup(score, out, dedupArgs, driverArgs);
        EXPECT_EQ(dd.status, 0) << dd.err;
        if (log) *log = dd.err;
        return out;
    }
    static std::vector<Record> records(const std::string& bam) {
        std::vector<Record> out;
        std::istringstream in(capture(std::string(kPython) + " " + dir->path("tags.py") + " " + bam));
        Record r;
        while (in >> r.name >> r.flag >> r.mi >> r.size) out.push_back(r);
        return out;
    }
    // A copy of a score file with `lines` added to its header.
    static void withHeaderLines(const std::string& from, const std::string& to, const std::string& lines) {
        writeFile(dir->path("lines.txt"), lines);
        expectRun("(gzip -cd " + from + " | head -1; cat " + dir->path("lines.txt") + "; gzip -cd " + from +
                  " | tail -n +2) | bgzip > " + to + " && tabix -f -p vcf " + to);
    }
    // A score file of `--umi_tag RX` with fixed-rate models.
    static std::string modelScore() {
        const std::string plain = dir->path("plain.score.gz"), models = dir->path("models.score.gz");
        if (exists(models)) return models;
        EXPECT_EQ(collect(plain, {"--umi_tag", "RX"}).status, 0);
        withHeaderLines(plain, models,
                        "##consensus_mod_1=" + baseModelText(1e-3) +
                            "\n##consensus_mod_2=" + indelModelText() + "\n");
        return models;
    }
    // "name flag" of every record flagged 0x400.
    static std::string dupList(const std::string& bam) {
        return capture("samtools view -f 0x400 " + bam + " | cut -f1,2 | sort");
    }
};

TempDir* DedupUmi::dir = nullptr;

// samtools markdup --barcode-tag groups by the exact UMI text, as
// --umi_ecc_dist 0 does; both keep the pair with the best base-quality sum.
TEST_F(DedupUmi, ExactUmisAgreeWithSamtoolsBarcodeMarkdup) {
    const std::string out = both("exact", {"--umi_tag", "RX", "--umi_ecc_dist", "0"}, {}, {"-t", "2"});
    const std::string peer = dir->path("peer.bam");
    expectRun("samtools sort -n -o - " + input() + " | samtools fixmate -m - - | samtools sort -o - - | " +
              "samtools markdup --mode s --barcode-tag RX - " + peer + " 2>/dev/null");
    const std::string ours = dupList(out), theirs = dupList(peer);
    EXPECT_EQ(ours, theirs);
    EXPECT_GT(std::count(ours.begin(), ours.end(), '\n'), 100);
    EXPECT_EQ(capture("samtools view -c " + out), "300\n");
}

// Every family is one molecule; its best pair carries the family size, and
// every read of the family its MI.
TEST_F(DedupUmi, FamiliesFollowTheMolecules) {
    const std::string out = both("families", {"--umi_tag", "RX"}, {}, {"-t", "2"});
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    EXPECT_TRUE(exists(out + ".bai"));
    std::string err;
    EXPECT_EQ(run("samtools view " + out + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    std::map<std::string, std::set<std::string>> molecules; // MI -> molecules
    std::map<std::string, int> reads, kept;
    std::map<std::string, std::string> size;
    for (const Record& r : records(out)) {
        ASSERT_NE(r.mi, "-") << r.name;
        molecules[r.mi].insert(r.name.substr(0, r.name.find('_')));
        ++reads[r.mi];
        if (!(r.flag & 0x400)) {
            ++kept[r.mi];
            size[r.mi] = r.size;
        } else {
            EXPECT_EQ(r.size, "-") << r.name;
        }
    }
    // Single substitutions in a UMI are corrected, so every molecule is one
    // family, except for pairs whose UMI carries two errors (the truth's
    // fourth column), which stand alone.
    const std::string twoErrors =
        capture("awk 'NR > 1 && $4 >= 2' " + dir->path("fx/truth.tsv") + " | wc -l | tr -d ' '");
    EXPECT_EQ(reads.size(), 24u + std::stoul(twoErrors));
    for (const auto& m : molecules) {
        EXPECT_EQ(m.second.size(), 1u) << m.first;
        EXPECT_EQ(kept[m.first], 2) << m.first;
        EXPECT_EQ(size[m.first], std::to_string(reads[m.first] / 2)) << m.first;
    }
}

// UMIs with strand suffixes ("-0", "-1"): the two strands of a molecule,
// read 1 and read 2 swapped, form one family.
TEST_F(DedupUmi, DuplexStrandsFormOneFamily) {
    const std::string sim = std::string(TEST_DATA_DIR) + "/../tools/simulate_umi.py";
    const std::string fx = dir->path("dfx");
    expectRun(std::string(kPython) + " " + sim + " fixture --out " + fx + " --duplex --seed 61 >/dev/null");
    const std::string score = dir->path("duplex.score.gz"), out = dir->path("duplex.bam");
    std::vector<std::string> a = {"-i", fx + "/reads.bam", "--algo", "LocusCollector", "--umi_tag", "RX",
                                  score};
    DriverRun r = runDriver(a);
    ASSERT_EQ(r.status, 0) << r.err;
    a = {"-t", "2", "-i", fx + "/reads.bam", "--algo", "Dedup", "--score_info", score, out};
    r = runDriver(a);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::set<std::string>> strands, molecules; // MI -> strands, molecules
    std::map<std::string, int> kept;
    for (const Record& rec : records(out)) {
        const size_t s = rec.name.find("_s");
        molecules[rec.mi].insert(rec.name.substr(0, s));
        strands[rec.mi].insert(rec.name.substr(s + 2, 1));
        kept[rec.mi] += !(rec.flag & 0x400);
    }
    int both = 0;
    for (const auto& m : molecules) {
        EXPECT_EQ(m.second.size(), 1u) << m.first;
        EXPECT_EQ(kept[m.first], 2) << m.first;
        both += strands[m.first].size() == 2;
    }
    EXPECT_GT(both, 0);
}

// Unmapped mates take part in the families (or, with --fixmate, are set
// aside): every input read is written once.
TEST_F(DedupUmi, UnmappedMatesAreWritten) {
    const std::string bam = dir->path("unmapped.bam");
    expectRun("(samtools view -H " + input() + "; samtools view " + input() +
              " | awk 'BEGIN { OFS = \"\\t\" } $1 ~ /_c[01]$/ && $2 == 147 { $2 = 133; $4 = $8; $6 = \"*\"; "
              "$9 = 0 }"
              " $1 ~ /_c[01]$/ && $2 == 99 { $2 = 73; $8 = $4; $9 = 0 } { print }') | samtools sort -o " +
              bam + " - && samtools index " + bam);
    ASSERT_NE(capture("samtools view -c -f 4 " + bam), "0\n");
    const std::string score = dir->path("unmapped.score.gz");
    std::vector<std::string> a = {"-i", bam, "--algo", "LocusCollector", "--umi_tag", "RX", score};
    ASSERT_EQ(runDriver(a).status, 0);
    for (const char* fixmate : {"", "--fixmate"}) {
        const std::string out = dir->path(std::string("unmapped.out") + fixmate + ".bam");
        a = {"-t", "2", "-i", bam, "--algo", "Dedup", "--score_info", score};
        if (*fixmate) a.push_back(fixmate);
        a.push_back(out);
        const DriverRun r = runDriver(a);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(capture("samtools view -c " + out), "300\n") << fixmate;
        EXPECT_EQ(
            capture("samtools view " + out + " | awk '{ print $1, int($2 / 64) % 4 }' | sort -u | wc -l"),
            "300\n")
            << fixmate;
    }
}

// Damaged mate fields (mate-reverse bits flipped, insert sizes zeroed, mates
// called unmapped) come back with --fixmate --fixisize on every input read
// the output carries, as samtools fixmate gives them: in plain UMI mode on
// all reads, in consensus mode on the flagged reads beside the consensus
// records (whose own mate fields the families set). samtools fixmate never
// clears a wrong mate-unmapped bit, so its copy lacks that damage. The
// counters add up to the damage.
TEST_F(DedupUmi, FixmateMendsTheWrittenReads) {
    const std::string damaged = dir->path("mates.bam"), peerInput = dir->path("mates.peer.bam");
    writeFile(dir->path("damage_mates.py"),
              "import sys, pysam\n"
              "i = pysam.AlignmentFile(sys.argv[1])\n"
              "o = pysam.AlignmentFile(sys.argv[2], 'wb', template=i)\n"
              "p = pysam.AlignmentFile(sys.argv[3], 'wb', template=i)\n"
              "n = {'u': 0, 'r': 0, 'i': 0}\n"
              "for k, r in enumerate(i):\n"
              "    if r.flag & 1 and k % 4 == 0:\n"
              "        r.flag ^= 0x20; n['r'] += 1\n"
              "        if r.template_length: n['i'] += 1\n"
              "        r.template_length = 0\n"
              "    p.write(r)\n"
              "    if r.flag & 1 and k % 7 == 3 and not r.flag & 0x8:\n"
              "        r.flag |= 0x8; n['u'] += 1\n"
              "    o.write(r)\n"
              "o.close(); p.close(); pysam.index(sys.argv[2]); print(n['u'], n['r'], n['i'])\n");
    writeFile(dir->path("mate_fields.py"),
              "import sys, pysam\n"
              "for r in pysam.AlignmentFile(sys.argv[1], check_sq=False):\n"
              "    if len(sys.argv) > 2 and not r.flag & 0x400: continue\n"
              "    print(r.query_name, r.flag & ~0x400, r.next_reference_id, r.next_reference_start,\n"
              "          r.template_length)\n");
    const std::string damage = capture(std::string(kPython) + " " + dir->path("damage_mates.py") + " " +
                                       input() + " " + damaged + " " + peerInput);
    auto fields = [&](const std::string& bam, bool flaggedOnly) {
        return splitLines(capture(std::string(kPython) + " " + dir->path("mate_fields.py") + " " + bam +
                                  (flaggedOnly ? " flagged" : "") + " 2>/dev/null | sort"));
    };
    const std::string peer = dir->path("mates.fixmate.bam");
    expectRun("samtools sort -n " + peerInput + " 2>/dev/null | samtools fixmate - " + peer);
    const std::vector<std::string> expected = fields(peer, false);
    ASSERT_EQ(expected.size(), 300u);
    ASSERT_FALSE(sameLines(fields(damaged, false), expected));

    const std::string score = dir->path("mates.score.gz"), models = dir->path("mates.models.score.gz");
    std::vector<std::string> a = {"-i",        damaged, "--algo",    "LocusCollector",
                                  "--umi_tag", "RX",    "--fixmate", score};
    ASSERT_EQ(runDriver(a).status, 0);
    withHeaderLines(score, models,
                    "##consensus_mod_1=" + baseModelText(1e-3) + "\n##consensus_mod_2=" + indelModelText() +
                        "\n");
    for (const std::string& s : {score, models}) {
        const bool consensus = s == models;
        const std::string out = dir->path(consensus ? "mates.cons.bam" : "mates.plain.bam");
        a = {"-t",           "2", "-r",        dir->path("fx/ref.fa"), "-i", damaged, "--algo", "Dedup",
             "--score_info", s,   "--fixmate", "--fixisize",           out};
        const DriverRun r = runDriver(a);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("consensus mode (") != std::string::npos, consensus) << r.err;
        EXPECT_TRUE(sameLines(fields(out, consensus), expected)) << s;
        long counts[3] = {0, 0, 0};
        const char* names[3] = {"u_errors ", "r_errors ", "isize_errors "};
        for (const std::string& l : splitLines(r.err))
            for (int k = 0; k < 3; ++k)
                if (l.compare(0, strlen(names[k]), names[k]) == 0)
                    counts[k] += std::stol(l.substr(strlen(names[k])));
        EXPECT_EQ(std::to_string(counts[0]) + " " + std::to_string(counts[1]) + " " +
                      std::to_string(counts[2]) + "\n",
                  damage)
            << s;
    }
}

// Duplex models in the score file: each family with both strands gives
// duplex records whose group-size tag holds both strand sizes; a family
// with one strand gets that strand's records, named "-D0" or "-D1".
TEST_F(DedupUmi, DuplexConsensusFromModels) {
    const std::string sim = std::string(TEST_DATA_DIR) + "/../tools/simulate_umi.py";
    const std::string fx = dir->path("dfx2");
    expectRun(std::string(kPython) + " " + sim + " fixture --out " + fx + " --duplex --seed 61 >/dev/null");
    const std::string plain = dir->path("dplain.score.gz"), models = dir->path("dmodels.score.gz");
    std::vector<std::string> a = {"-i", fx + "/reads.bam", "--algo", "LocusCollector", "--umi_tag", "RX",
                                  plain};
    ASSERT_EQ(runDriver(a).status, 0);
    withHeaderLines(plain, models,
                    "##consensus_mod_1=" + baseModelText(1e-3) +
                        "\n##consensus_mod_3=" + baseModelText(1e-5) + "\n");
    std::string first;
    for (const char* t : {"1", "8"}) {
        const std::string out = dir->path(std::string("duplex") + t + ".bam");
        a = {"-t",     t,       "-r",           fx + "/ref.fa", "-i", fx + "/reads.bam",
             "--algo", "Dedup", "--score_info", models,         out};
        const DriverRun r = runDriver(a);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = capture("samtools view " + out);
        if (first.empty()) {
            first = text;
        } else {
            EXPECT_EQ(text, first);
        }
        int duplex = 0, single = 0;
        for (const Record& rec : records(out)) {
            if (rec.flag & 0x400) continue;
            const size_t comma = rec.size.find(',');
            ASSERT_NE(comma, std::string::npos) << rec.name << " " << rec.size;
            const int n0 = std::stoi(rec.size.substr(0, comma)), n1 = std::stoi(rec.size.substr(comma + 1));
            const bool oneStrand =
                rec.name.size() > 3 && (rec.name.compare(rec.name.size() - 3, 3, "-D0") == 0 ||
                                        rec.name.compare(rec.name.size() - 3, 3, "-D1") == 0);
            EXPECT_EQ(oneStrand, n0 == 0 || n1 == 0) << rec.name << " " << rec.size;
            (oneStrand ? single : duplex) += 1;
        }
        EXPECT_GT(duplex, 0);
    }
    // A strand digit other than 0, 1 or 2 in the middle of the input.
    const std::string bad = dir->path("digit.bam"), out = dir->path("digit.out.bam");
    expectRun("(samtools view -H " + fx + "/reads.bam; samtools view " + fx +
              "/reads.bam | sed '50s/\\(RX:Z:[ACGT-]*\\)-[01]/\\1-7/') | samtools view -b -o " + bad +
              " - && samtools index " + bad);
    a = {"-r", fx + "/ref.fa", "-i", bad, "--algo", "Dedup", "--score_info", models, out};
    const DriverRun r = runDriver(a);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Invalid RX tag value"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
}

TEST_F(DedupUmi, ThreadCountsAndRmdup) {
    const std::string one = both("t1", {"--umi_tag", "RX"}, {}, {"-t", "1"});
    const std::string eight = both("t8", {"--umi_tag", "RX"}, {}, {"-t", "8"});
    EXPECT_EQ(capture("samtools view " + one), capture("samtools view " + eight));
    const std::string rm = dir->path("rm.bam");
    const DriverRun r = dedup(dir->path("t1.score.gz"), rm, {"--rmdup"}, {"-t", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("samtools view " + rm), capture("samtools view -F 0x400 " + one));
}

// Families below the minimum size have no representative: all their reads
// are flagged. The statistics count every family once.
TEST_F(DedupUmi, MinimumFamilySizeAndStatistics) {
    std::string log;
    const std::string all = both("all", {"--umi_tag", "RX"}, {"--debug", "1"}, {"-t", "2"}, &log);
    std::map<std::string, int> reads;
    for (const Record& r : records(all)) ++reads[r.mi];
    int big = 0;
    for (const auto& f : reads) big += f.second >= 2 * 3;
    // The histogram: family size, number of families; all pairs counted once.
    const size_t at = log.find("group size histogram:\n");
    ASSERT_NE(at, std::string::npos) << log;
    std::istringstream h(log.substr(at + 22));
    int k;
    long n, pairs = 0, families = 0;
    while (h >> k >> n) {
        pairs += k * n;
        families += n;
    }
    EXPECT_EQ(pairs, 150);
    EXPECT_EQ(families, (long)reads.size());

    const std::string min3 = both("min3", {"--umi_tag", "RX", "--umi_min_reads", "3"}, {}, {"-t", "2"});
    int keptReads = 0;
    for (const Record& r : records(min3)) keptReads += !(r.flag & 0x400);
    EXPECT_EQ(keptReads, 2 * big);
    EXPECT_LT(big, (int)reads.size());
}

TEST_F(DedupUmi, BadUmiSettings) {
    const std::string score = dir->path("bad.score.gz");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } collectorCases[] = {
        {{"--umi_tag", "RX", "--umi_min_reads", "0"}, "umi_min_reads value 0"},
        {{"--umi_tag", "RX", "--umi_min_base_qual", "256"}, "umi_min_base_qual value 256"},
        {{"--umi_tag", "RX", "--umi_polish_sc", "-1"}, "umi_polish_sc value -1"},
        {{"--umi_tag", "RX", "--umi_err_model_mode", "4"}, "umi_err_model_mode value 4"},
        {{"--umi_tag", "RX", "--umi_ecc_dist", "x"}, "Invalid umi_ecc_dist value x"},
        {{"--umi_tag", "RXX"}, "Invalid umi_tag value RXX"},
        {{"--umi_tag", "RX", "--umi_group_size_tag", "X"}, "Invalid umi_group_size_tag value X"},
    };
    for (const auto& c : collectorCases) {
        const DriverRun r = collect(score, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find("LocusCollector"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(score)) << c.message;
    }

    // A score file edited by hand: Dedup checks again, naming file and key.
    const std::string good = dir->path("good.score.gz");
    ASSERT_EQ(collect(good, {"--umi_tag", "RX"}).status, 0);
    const std::string edited = dir->path("edited.score.gz");
    expectRun("gzip -cd " + good +
              " | sed 's/^##umi_options=.*/##umi_options=umi_min_reads=zero,umi_tag=RX/' | "
              "bgzip > " +
              edited + " && tabix -f -p vcf " + edited);
    const std::string out = dir->path("bad.bam");
    DriverRun r = dedup(edited, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("edited.score.gz: umi_options: Invalid umi_min_reads value zero"), std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(out));

    r = dedup(good, dir->path("names.txt"), {"--output_dup_read_name"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dup by read name and consensus mode are exclusive"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir->path("names.txt")));

    r = dedup(good, out, {"--umi_min_reads", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Dedup: unknown option umi_min_reads"), std::string::npos) << r.err;
}

// Fixed-rate models in the score file: one consensus record per mate of
// every family, or one for mates that overlap, each named after its family,
// with far fewer mismatches than the raw reads.
TEST_F(DedupUmi, ConsensusFromModelsInTheScoreFile) {
    const std::string score = modelScore();
    const std::string one = dir->path("cons1.bam"), eight = dir->path("cons8.bam");
    DriverRun r = dedup(score, one, {}, {"-t", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Dedup is in consensus mode (reference required)"), std::string::npos) << r.err;
    r = dedup(score, eight, {}, {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("samtools view " + one), capture("samtools view " + eight));
    EXPECT_EQ(run("samtools quickcheck " + one), 0);
    EXPECT_TRUE(exists(one + ".bai"));
    std::string err;
    EXPECT_EQ(run("samtools view " + one + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    // Every input read is written, flagged, beside the consensus records.
    EXPECT_EQ(capture("samtools view -c -f 0x400 " + one), "300\n");
    std::string res;
    run(std::string(kPython) + " " + dir->path("consensus.py") + " " + one + " " + input() + " " +
            dir->path("fx/ref.fa") + " " + dir->path("fx/variants.bed"),
        &res);
    EXPECT_NE(res.find("\nok"), std::string::npos) << res;
    // Mate fields agree with samtools fixmate on the consensus pairs.
    const std::string cons = dir->path("cons_only.bam");
    expectRun("samtools view -b -F 0x400 -o " + cons + " " + one);
    const std::string fixed =
        capture("samtools sort -n " + cons +
                " 2>/dev/null | samtools fixmate -m - - | samtools sort - 2>/dev/null | "
                "samtools view - | cut -f1-9 | sort");
    EXPECT_EQ(capture("samtools view " + cons + " | cut -f1-9 | sort"), fixed);
    const std::string rm = dir->path("cons_rm.bam");
    r = dedup(score, rm, {"--rmdup"}, {"-t", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(capture("samtools view " + rm), capture("samtools view -F 0x400 " + one));
}

// The small fixture is too shallow for training: the score file carries no
// model and Dedup works in plain UMI mode.
TEST_F(DedupUmi, TooLittleDataForTraining) {
    const std::string score = dir->path("shallow.score.gz");
    const DriverRun lc = collect(score, {"--consensus", "--umi_tag", "RX"}, {"-t", "2"});
    ASSERT_EQ(lc.status, 0) << lc.err;
    // What training found and what it needed comes first: with a UMI tag
    // the stretches are 50 positions at depth 1,000, without one 10 at 600.
    EXPECT_NE(
        lc.err.find("LocusCollector: UMI error-model training found 0 positions in stretches of 50 or "
                    "more positions covered by 1000 or more reads, with 0 families of two or more reads "
                    "there; the models need such families (model_locus_min_depth sets the depth)\n"
                    "Not enought data. consensus mode is off!\n"),
        std::string::npos)
        << lc.err;
    const DriverRun untagged = collect(dir->path("untagged.score.gz"), {"--consensus"}, {"-t", "2"});
    ASSERT_EQ(untagged.status, 0) << untagged.err;
    EXPECT_NE(
        untagged.err.find("training found 0 positions in stretches of 10 or more positions covered by 600 "
                          "or more reads, with 0 families"),
        std::string::npos)
        << untagged.err;
    EXPECT_EQ(capture("gzip -cd " + score + " | grep -c consensus_mod || true"), "0\n");
    const std::string out = dir->path("shallow.bam");
    const DriverRun dd = dedup(score, out, {}, {"-t", "2"});
    ASSERT_EQ(dd.status, 0) << dd.err;
    EXPECT_NE(dd.err.find("Dedup is in non-consensus mode with umi_tag"), std::string::npos) << dd.err;
    EXPECT_EQ(capture("samtools view -c " + out), "300\n");

    // A debug level adds the fit's dumps; a fit without data saves no file, and leaves none behind.
    const DriverRun dbg =
        collect(dir->path("debug.score.gz"), {"--consensus", "--umi_tag", "RX", "--debug", "2"}, {});
    ASSERT_EQ(dbg.status, 0) << dbg.err;
    EXPECT_NE(dbg.err.find("Not enought data. consensus mode is off!\n"), std::string::npos) << dbg.err;
    EXPECT_EQ(dbg.err.find("dump base model"), std::string::npos) << dbg.err;
    EXPECT_EQ(capture("ls " + dir->path("") + " | grep -c umi_models_ || true"), "0\n");

    // Training needs the whole genome in one run, and no interval list.
    const std::string shard = dir->path("shard.score.gz");
    DriverRun r = collect(shard, {"--consensus", "--umi_tag", "RX"}, {"--shard", "chrU:1-3000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("LocusCollector: consensus mode is not supported in sharded mode yet"),
              std::string::npos)
        << r.err;
    r = collect(shard, {"--consensus", "--umi_tag", "RX"}, {"--interval", "chrU:1-3000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("interval not supported"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(shard));
}

// Models without a UMI tag: each duplicate cluster is one family, named
// "CSS-"; skip_group_index leaves the first read's name out.
TEST_F(DedupUmi, ConsensusWithoutUmiTagAndFamilyNames) {
    const std::string plain = dir->path("untagged.score.gz"), models = dir->path("untagged.models.score.gz");
    ASSERT_EQ(collect(plain, {}).status, 0);
    withHeaderLines(plain, models, "##consensus_mod_1=" + baseModelText(1e-3) + "\n");
    for (const char* skip : {"0", "1"}) {
        const std::string out = dir->path(std::string("css") + skip + ".bam");
        std::vector<std::string> a = {"-r",    dir->path("fx/ref.fa"), "-i",   input(), "--algo",
                                      "Dedup", "--score_info",         models, out};
        const DriverRun r = runDriver(a, {{"skip_group_index", skip}});
        ASSERT_EQ(r.status, 0) << r.err;
        int consensus = 0;
        for (const Record& rec : records(out)) {
            if (rec.flag & 0x400) continue;
            ++consensus;
            // CSS-<cluster key>, then "-" and a read name unless skipped.
            EXPECT_EQ(rec.name.compare(0, 4 + rec.mi.size(), "CSS-" + rec.mi), 0) << rec.name;
            EXPECT_EQ(rec.name.size() == 4 + rec.mi.size(), std::string(skip) == "1") << rec.name;
        }
        EXPECT_GT(consensus, 0);
    }
}

TEST_F(DedupUmi, BrokenModelLines) {
    const std::string plain = dir->path("plain2.score.gz");
    ASSERT_EQ(collect(plain, {"--umi_tag", "RX"}).status, 0);
    const std::string base = baseModelText(1e-3), indel = indelModelText();
    // One character of the stored name changed within the alphabet.
    std::string renamed = base;
    renamed[10] = renamed[10] == 'A' ? 'B' : 'A';
    std::vector<unsigned char> bytes;
    const long n = base64Decode(base, bytes);
    bytes.resize(static_cast<size_t>(n));
    bytes.insert(bytes.end(), {1, 2, 3});
    const std::string longer = base64Encode(bytes.data(), bytes.size(), true);
    const struct {
        const char* what;
        std::string lines;
        const char* message;
    } cases[] = {
        {"not base64", "##consensus_mod_1=@@@@\n", "consensus_mod_1 is not a base64 model"},
        {"indel model as base", "##consensus_mod_1=" + indel + "\n",
         "consensus_mod_1 holds no base error model"},
        {"base model as indel", "##consensus_mod_1=" + base + "\n##consensus_mod_2=" + base + "\n",
         "consensus_mod_2 holds no indel error model"},
        // Cut at several points: short of its model, whatever the cut.
        {"cut to half", "##consensus_mod_1=" + base.substr(0, base.size() / 8 * 4) + "\n",
         "Failed to load model file"},
        {"cut to 40", "##consensus_mod_1=" + base.substr(0, 40) + "\n", "Failed to load model file"},
        {"cut by 10", "##consensus_mod_1=" + base.substr(0, base.size() - 10) + "\n",
         "Failed to load model file"},
        {"cut by two",
         "##consensus_mod_1=" + base + "\n##consensus_mod_2=" + indel.substr(0, indel.size() - 2) + "\n",
         "Failed to load model file"},
        {"bytes beyond the model", "##consensus_mod_1=" + longer + "\n",
         "consensus_mod_1 holds 53 bytes where its model takes 50"},
        {"a name changed", "##consensus_mod_1=" + renamed + "\n", "Failed to load model file"},
        {"a flipped character", "##consensus_mod_1=" + base.substr(0, 20) + "*" + base.substr(21) + "\n",
         "consensus_mod_1 is not a base64 model"},
        {"empty model", "##consensus_mod_1=" + emptyBaseModelText() + "\n",
         "consensus_mod_1 holds an empty model"},
        {"key damaged", "##consensus_mod_1=" + base + "\n##consensus_mod_6=" + indel + "\n",
         "the header line consensus_mod_6 is none of consensus_mod_1 to 4"},
        {"key cut", "##consensus_mod=" + base + "\n", "the header line consensus_mod is none of"},
        {"a line twice", "##consensus_mod_1=" + base + "\n##consensus_mod_1=" + base + "\n",
         "a second consensus_mod_1 header line"},
        {"indel model alone", "##consensus_mod_2=" + indel + "\n", "consensus_mod_2 without consensus_mod_1"},
        {"duplex indel model without indel model",
         "##consensus_mod_1=" + base + "\n##consensus_mod_4=" + indel + "\n",
         "consensus_mod_4 without consensus_mod_2"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string score = dir->path("broken" + std::to_string(i++) + ".score.gz");
        withHeaderLines(plain, score, c.lines);
        const std::string out = dir->path("broken.bam");
        const DriverRun r = dedup(score, out);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_FALSE(exists(out)) << c.what;
    }
    // Consensus needs the reference.
    const std::vector<std::string> a = {
        "-i", input(), "--algo", "Dedup", "--score_info", modelScore(), dir->path("noref.bam")};
    const DriverRun r = runDriver(a);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Dedup: Missing reference"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir->path("noref.bam")));
}

// Deep targets (tens of thousands of pairs, UMIs of both strands) for
// training: both passes, the models (base and duplex base) the same at any
// thread count, duplex consensus records.
class DedupUmiTraining : public DedupUmi {
protected:
    static TempDir* deep;

    static void SetUpTestSuite() {
        DedupUmi::SetUpTestSuite();
        if (!dir) return;
        deep = new TempDir();
        const std::string sim = std::string(TEST_DATA_DIR) + "/../tools/simulate_umi.py";
        expectRun(std::string(kPython) + " " + sim + " fixture --out " + deep->path("fx") +
                  " --duplex --molecules 1500 --reads 80000 --seed 59 >/dev/null");
    }
    static void TearDownTestSuite() {
        delete deep;
        deep = nullptr;
        DedupUmi::TearDownTestSuite();
    }
    static DriverRun run2(const std::vector<std::string>& words) {
        std::vector<std::string> a = {"-r", deep->path("fx/ref.fa"), "-i", deep->path("fx/reads.bam")};
        a.insert(a.end(), words.begin(), words.end());
        return runDriver(a);
    }
};

TempDir* DedupUmiTraining::deep = nullptr;

TEST_F(DedupUmiTraining, TrainedModelsThroughBothPasses) {
    const std::string s1 = deep->path("s1.score.gz"), s8 = deep->path("s8.score.gz");
    DriverRun r = run2({"-t", "1", "--algo", "LocusCollector", "--consensus", "--umi_tag", "RX", s1});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run2({"-t", "8", "--algo", "LocusCollector", "--consensus", "--umi_tag", "RX", s8});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string models = capture("gzip -cd " + s1 + " | grep '^##consensus_mod_'");
    EXPECT_EQ(models.substr(0, 18), "##consensus_mod_1=");
    EXPECT_NE(models.find("\n##consensus_mod_3="), std::string::npos);
    EXPECT_NE(r.err.find("duplex base cnt: nobs "), std::string::npos) << r.err;
    EXPECT_EQ(models, capture("gzip -cd " + s8 + " | grep '^##consensus_mod_'"));
    EXPECT_EQ(run("bgzip -t " + s1), 0);
    EXPECT_EQ(run("tabix -f -p vcf " + s1), 0);
    if (haveTool("bcftools")) {
        EXPECT_NE(capture("bcftools view -h " + s1).find("##consensus_mod_1="), std::string::npos);
    }

    // Indel model only: no base model, so no entry at all.
    const std::string s2 = deep->path("s2.score.gz");
    r = run2({"-t", "4", "--algo", "LocusCollector", "--consensus", "--umi_tag", "RX", "--umi_err_model_mode",
              "2", s2});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Not enought data. consensus mode is off!"), std::string::npos) << r.err;
    EXPECT_EQ(capture("gzip -cd " + s2 + " | grep -c '^##consensus_mod_' || true"), "0\n");

    const std::string out = deep->path("cons.bam");
    r = run2({"-t", "4", "--algo", "Dedup", "--score_info", s1, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Dedup is in consensus mode"), std::string::npos) << r.err;
    EXPECT_EQ(run("samtools quickcheck " + out), 0);
    std::string res;
    run(std::string(kPython) + " " + dir->path("consensus.py") + " " + out + " " +
            deep->path("fx/reads.bam") + " " + deep->path("fx/ref.fa") + " " + deep->path("fx/variants.bed") +
            " 20000",
        &res);
    EXPECT_NE(res.find("\nok"), std::string::npos) << res;
    // Duplex records carry both strand sizes.
    const std::string sizes =
        capture("samtools view -F 0x400 " + out + " | grep -o 'XZ:Z:[0-9]*,[0-9]*' | wc -l");
    EXPECT_EQ(sizes, capture("samtools view -c -F 0x400 " + out));
}

// The first reads of a paired file as unpaired reads, with their index.
const char kSingleEnd[] = "import sys, pysam\n"
                          "with pysam.AlignmentFile(sys.argv[1]) as f, "
                          "pysam.AlignmentFile(sys.argv[2], 'wb', template=f) as o:\n"
                          "    for r in f:\n"
                          "        if r.is_read1:\n"
                          "            r.flag &= 0xF10\n"
                          "            r.next_reference_id = -1\n"
                          "            r.next_reference_start = -1\n"
                          "            r.template_length = 0\n"
                          "            o.write(r)\n"
                          "pysam.index(sys.argv[2])\n";

// Training counts each pair (or unpaired read) once, at every deep position
// its reads cover, however the work is cut: the models, the duplex counts
// and the allele counts of every site are the same for any --traverse_param
// (cuts inside the deep stretches, at 1,400 and 3,400 by default) and any
// thread count, for pairs and for unpaired reads, and the counts agree with
// an independent count from the reads.
TEST_F(DedupUmiTraining, TrainingDoesNotDependOnTheCut) {
    const std::string paired = deep->path("fx/reads.bam"), single = deep->path("single.bam");
    writeFile(deep->path("single.py"), kSingleEnd);
    expectRun(std::string(kPython) + " " + deep->path("single.py") + " " + paired + " " + single);
    const struct {
        const char* threads;
        const char* traverse; // shard step / step
    } cases[] = {{"8", "1000000/1000"}, {"1", "1000000/317"}, {"3", "2500/700"}};
    for (const std::string& input : {paired, single}) {
        std::string models, duplex, counts;
        for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
            const auto& c = cases[k];
            const std::string score = deep->path("cut.score.gz"), log = deep->path("cut.log");
            const DriverRun r = runDriver({"-t", c.threads, "--traverse_param", c.traverse, "-r",
                                           deep->path("fx/ref.fa"), "-i", input, "--algo", "LocusCollector",
                                           "--consensus", "--umi_tag", "RX", "--debug", "2", score});
            ASSERT_EQ(r.status, 0) << r.err;
            std::string m = capture("gzip -cd " + score + " | grep '^##consensus_mod_' || true"), d, n;
            std::istringstream lines(r.err);
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("duplex base cnt:", 0) == 0) d = line;
                // A site's counts (a position nothing was seen at may be
                // listed or not).
                if (line.rfind("chrU:", 0) == 0 && line.find(" depth ") != std::string::npos)
                    n += line + "\n";
            }
            if (k == 0) {
                models = m, duplex = d, counts = n;
                EXPECT_GT(std::count(n.begin(), n.end(), '\n'), 1000) << input;
            }
            EXPECT_EQ(m, models) << input << " " << c.traverse;
            EXPECT_EQ(d, duplex) << input << " " << c.traverse;
            EXPECT_EQ(n, counts) << input << " " << c.traverse;
            if (k == 1) {
                writeFile(log, r.err);
                std::string res;
                run(std::string(kPython) + " " + TEST_DATA_DIR + "/umi/training_counts.py " + input + " " +
                        log,
                    &res);
                EXPECT_EQ(res.substr(0, 3), "ok ") << input << "\n" << res;
            }
        }
        EXPECT_EQ(models.empty(), input == single) << models;
        EXPECT_EQ(duplex.empty(), input == single) << duplex;
    }
}

// A read without the tag ends the run once the threads work (the driver's
// status for failures then is 255), naming the read on the line before.
TEST_F(DedupUmi, ReadWithoutUmi) {
    const std::string score = dir->path("ok.score.gz");
    ASSERT_EQ(collect(score, {"--umi_tag", "RX"}).status, 0);
    std::string first = capture("samtools view " + input() + " | head -1 | cut -f1");
    first.pop_back();
    const std::string bad = dir->path("noumi.bam");
    expectRun("(samtools view -H " + input() + "; samtools view " + input() +
              " | sed '1s/\\tRX:Z:[^\\t]*//') | samtools view -b -o " + bad + " - && samtools index " + bad);
    const std::string out = dir->path("noumi.out.bam");
    std::vector<std::string> a = {"-i", bad, "--algo", "Dedup", "--score_info", score, out};
    const DriverRun r = runDriver(a);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Read " + first + ": no usable RX tag\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("invalid RX tag"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".bai"));
}

} // namespace
} // namespace quiravel
