// SequenceArtifactMetricsAlgo through the driver: the hand fixture's rows in
// all six tables (orientation, contexts, both libraries, TOTAL_SITES), the
// read and base filters, every count against an independent pysam count and
// the per-base totals against samtools mpileup, thread counts, known sites,
// the set-up failures, and a failed write that publishes none of the six.
// test-processors: 8 SequenceArtifactTest.GeneratedPairsAgreeWithPysamAtAnyThreadCount
// test-processors: 4 SequenceArtifactTest.IntervalsCountTheirPositionsOnce
#include "algo/metrics/MetricsTestUtil.h"
#include "algo/metrics/SequenceArtifactMetricsAlgo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {
namespace {

using drivertest::DriverRun;
using drivertest::runDriver;
using namespace metricstest;
using namespace testutil;

const std::array<const char*, 6> kSuffixes = {
    ".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics", ".bait_bias_detail_metrics",
    ".bait_bias_summary_metrics",  ".error_summary_metrics",       ".oxog_metrics",
};

// Lines of a table file after the command line.
std::vector<std::string> bodyLines(const std::string& path) {
    return splitLines(body(path));
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// Per (library, ref, alt, context): the eight counts of both detail tables.
using Counts = std::map<std::string, std::vector<long>>;

Counts countsOf(const std::string& base) {
    Counts c;
    for (int t : {0, 2}) {
        for (const std::string& line : bodyLines(base + kSuffixes[static_cast<size_t>(t)])) {
            const std::vector<std::string> f = splitTabs(line);
            if (f.size() < 9 || f[0] == "SAMPLE_ALIAS") continue;
            std::vector<long>& v = c[f[1] + " " + f[2] + " " + f[3] + " " + f[4]];
            v.resize(8, 0);
            for (int i = 0; i < 4; ++i)
                v[static_cast<size_t>(t * 2 + i)] = std::stol(f[static_cast<size_t>(5 + i)]);
        }
    }
    return c;
}

// TOTAL_SITES by (library, context).
std::map<std::string, long> sitesOf(const std::string& base) {
    std::map<std::string, long> s;
    for (const std::string& line : bodyLines(base + kSuffixes[5])) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() < 4 || f[0] == "SAMPLE_ALIAS") continue;
        if (std::stol(f[3])) s[f[1] + " " + f[2]] = std::stol(f[3]);
    }
    return s;
}

class SequenceArtifactTest : public MetricsSuite<SequenceArtifactTest> {
public:
    static std::string lack() {
        return testutil::skipReason({"samtools", "bgzip", "tabix", "python3-pysam"});
    }
    static void prepare(const std::string& d) {
        generatePairs(d);
        expectRun("cp " + kData + "/artifact.fa " + d + "/fx.fa && samtools faidx " + d + "/fx.fa");
        sortFixture(d, "artifact.sam", "fx.bam");
        // Known sites on the generated data: SNPs and a deletion.
        expectRun(
            "cd " + d +
            " && printf '##fileformat=VCFv4.2\\n##contig=<ID=c1,length=20000>\\n"
            "##contig=<ID=c2,length=12000>\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\n' > "
            "known.vcf && samtools faidx gen.fa c1:1001-1001 c1:5001-5030 c2:777-777 | "
            "/usr/bin/python3 -c \"import sys\nt=sys.stdin.read().split('>')[1:]\n"
            "p=[1001,5001,777]\nc=['c1','c1','c2']\n"
            "for i,s in enumerate(t):\n  b=''.join(s.split('\\n')[1:])\n"
            "  alt=b[0] if len(b)>1 else ('A' if b!='A' else 'C')\n"
            "  print('%s\\t%d\\t.\\t%s\\t%s\\t.\\t.\\t.' % (c[i],p[i],b,alt))\" >> known.vcf && "
            "bgzip -f known.vcf && tabix -p vcf known.vcf.gz");
    }

protected:
    static DriverRun artifacts(const std::string& ref, const std::string& bam,
                               const std::vector<std::string>& options, const std::string& base,
                               const std::vector<std::string>& driverArgs = {}) {
        return runAlgo(dir->path(ref), dir->path(bam), driverArgs, "SequenceArtifactMetricsAlgo",
                       withOutput(options, base));
    }
    // The pysam count of the same data with the same options.
    static void expectPysamCounts(const std::string& ref, const std::string& bam, const std::string& base,
                                  const std::string& pyOptions) {
        const std::string out = capture("/usr/bin/python3 " + kData + "/artifact_counts.py " +
                                        dir->path(ref) + " " + dir->path(bam) + " " + pyOptions);
        Counts want;
        std::map<std::string, long> wantSites;
        for (const std::string& line : splitLines(out)) {
            std::vector<std::string> f;
            size_t at = 0;
            while (at <= line.size()) {
                const size_t sp = line.find(' ', at);
                f.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
                if (sp == std::string::npos) break;
                at = sp + 1;
            }
            if (f[0] == "R") {
                std::vector<long>& v = want[f[1] + " " + f[2] + " " + f[3] + " " + f[4]];
                for (size_t i = 5; i < 13; ++i) v.push_back(std::stol(f[i]));
            } else {
                wantSites[f[1] + " " + f[2]] = std::stol(f[3]);
            }
        }
        ASSERT_FALSE(want.empty());
        Counts got = countsOf(base);
        for (auto it = got.begin(); it != got.end();) {
            if (it->second == std::vector<long>(8, 0))
                it = got.erase(it);
            else
                ++it;
        }
        EXPECT_EQ(got, want) << pyOptions;
        EXPECT_EQ(sitesOf(base), wantSites) << pyOptions;
    }
};

// The fixture (one contig GAACGCATTGCA, libraries lib1 and lib2): a first
// read forward and a second read reverse count as PRO, a second read
// forward as CON; the C at 6 is read as A three times (context GCA; on the
// other strand G>T in TGC); the supplementary read counts, the duplicate,
// low mapping quality, short and long inserts, the unpaired, low base
// quality, N, QC-failed and secondary reads do not. Every value below is
// worked out by hand.
TEST_F(SequenceArtifactTest, HandFixtureRows) {
    const std::string base = dir->path("fx");
    const DriverRun r = artifacts("fx.fa", "fx.bam", {}, base);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string alias = "s1,s2\t";
    const std::vector<std::vector<std::string>> want = {
        {alias + "lib1\tC\tA\tGCA\t1\t2\t1\t1\t0.200000\t7",
         alias + "lib1\tG\tT\tTGC\t1\t1\t1\t2\t0.000000\t100",
         // Position 3 (A between A and C) and its twin on the other strand.
         alias + "lib1\tA\tC\tAAC\t1\t0\t0\t0\t0.000000\t100",
         alias + "lib1\tA\tT\tAAC\t1\t0\t0\t0\t0.000000\t100",
         alias + "lib1\tT\tA\tGTT\t0\t0\t1\t0\t0.000000\t100",
         alias + "lib1\tT\tG\tGTT\t0\t0\t1\t0\t0.000000\t100",
         alias + "lib2\tC\tA\tGCA\t1\t0\t0\t0\t0.000000\t100"},
        {alias + "lib1\tC\tA\t10\tGCA\t7\tGCN\t8\tNCA\t7\tNA",
         alias + "lib1\tG\tT\t100\tAGA\t100\tAGN\t100\tNGA\t100\tOxoG",
         alias + "lib1\tC\tT\t100\tACA\t100\tACN\t100\tNCA\t100\tDeamination",
         alias + "lib2\tC\tA\t100\tACA\t100\tACN\t100\tNCA\t100\tNA"},
        {alias + "lib1\tC\tA\tGCA\t1\t3\t1\t0\t0.750000\t0.000000\t0.750000\t1",
         alias + "lib1\tG\tT\tTGC\t1\t0\t1\t3\t0.000000\t0.750000\t0.000000\t100"},
        {alias + "lib1\tC\tA\t3\tGCA\t1\tGCN\t1\tNCA\t1\tCref",
         alias + "lib1\tG\tT\t100\tAGA\t100\tAGN\t100\tNGA\t100\tGref"},
        {"C\tA\tC>A\t12\t6\t0.333333", "C\tA\tC>A\t2\t0\t0.000000"},
        {alias + "lib1\tGCA\t2\t5\t1\t1\t2\t2\t1\t0.000000\t100\t1\t1\t3\t0\t0.750000\t1\t0.000000\t100",
         alias + "lib1\tACG\t1\t2\t2\t0\t2\t0\t0\t0.000000\t100\t2\t0\t0\t0\t0.000000\t100\t0.000000\t100",
         alias + "lib2\tGCA\t1\t1\t1\t0\t1\t0\t0\t0.000000\t100\t1\t0\t0\t0\t0.000000\t100\t0.000000\t100"},
    };
    // Rows per file: 2 x 192 detail rows, 2 x 12 summary rows, 2 x 6 error
    // rows, 2 x 16 OxoG rows.
    const size_t rows[6] = {384, 24, 384, 24, 12, 32};
    for (size_t t = 0; t < 6; ++t) {
        SCOPED_TRACE(kSuffixes[t]);
        const std::string text = readFile(base + kSuffixes[t]);
        const std::vector<std::string> lines = splitLines(text);
        // The command line, the title, the rows and one empty line.
        ASSERT_EQ(lines.size(), rows[t] + 3);
        EXPECT_EQ(lines[0].rfind("#QuiravelCommandLine: ", 0), 0u);
        EXPECT_NE(lines[0].find(" --algo SequenceArtifactMetricsAlgo " + base), std::string::npos)
            << lines[0];
        EXPECT_EQ(lines.back(), "");
        EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
        for (const std::string& w : want[t]) EXPECT_TRUE(hasLine(lines, w)) << w;
    }
    // The order of the OxoG rows: the contexts ACA, ACC, ... TCT.
    const std::vector<std::string> oxo = bodyLines(base + kSuffixes[5]);
    EXPECT_EQ(splitTabs(oxo[1])[2], "ACA");
    EXPECT_EQ(splitTabs(oxo[2])[2], "ACC");
    EXPECT_EQ(splitTabs(oxo[16])[2], "TCT");
    // The same counts by pysam: the contig ends and the filters agree.
    expectPysamCounts("fx.fa", "fx.bam", base, "");
}

// The C>A row in context GCA of lib1 under options that let more reads in,
// or change what PRO means.
TEST_F(SequenceArtifactTest, ReadFiltersAndOrientation) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "1\t2\t1\t1\t0.200000\t7"},
        // The short and long inserts and the unpaired read.
        {{"--include_unpaired", "true"}, "1\t5\t1\t1\t0.500000\t3"},
        {{"--min_insert_size", "59", "--max_insert_size", "0"}, "1\t4\t1\t1\t0.428571\t4"},
        // Orientation by strand alone: the second read on the forward
        // strand turns PRO, the one on the reverse strand CON.
        {{"--tandem_reads", "true"}, "1\t3\t1\t0\t0.600000\t2"},
        // The duplicate, the QC-failed read, mapping quality 29 and base
        // quality 19; "030" is thirty, not octal.
        {{"--include_duplicates", "true", "--include_non_pf_reads", "true", "--min_map_qual", "29",
          "--min_base_qual", "19"},
         "1\t6\t1\t1\t0.555556\t3"},
        {{"--min_map_qual", "030"}, "1\t2\t1\t1\t0.200000\t7"},
    };
    for (const auto& c : cases) {
        const TempDir out;
        const DriverRun r = artifacts("fx.fa", "fx.bam", c.first, out.path("a"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(hasLine(bodyLines(out.path("a") + kSuffixes[0]), "s1,s2\tlib1\tC\tA\tGCA\t" + c.second))
            << c.second;
    }
    // Context size 0: every context is the base alone.
    const TempDir out;
    const DriverRun r = artifacts("fx.fa", "fx.bam", {"--context_size", "0"}, out.path("a"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bodyLines(out.path("a") + kSuffixes[0]).size(), 1u + 24u + 1u);
    const std::vector<std::string> oxo = bodyLines(out.path("a") + kSuffixes[5]);
    ASSERT_EQ(oxo.size(), 1u + 2u + 1u);
    EXPECT_EQ(splitTabs(oxo[1])[2], "C");
    EXPECT_TRUE(
        hasLine(bodyLines(out.path("a") + kSuffixes[1]), "s1,s2\tlib1\tC\tA\t10\tC\t10\tC\t10\tC\t10\tNA"));
}

TEST_F(SequenceArtifactTest, GeneratedPairsAgreeWithPysamAtAnyThreadCount) {
    const std::string one = dir->path("g1"), eight = dir->path("g8");
    DriverRun r = artifacts("gen.fa", "gen.bam", {}, one, {"-t", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = artifacts("gen.fa", "gen.bam", {}, eight, {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* s : kSuffixes) EXPECT_EQ(body(one + s), body(eight + s)) << s;
    expectPysamCounts("gen.fa", "gen.bam", one, "");

    // Each record and its reverse-complement twin hold the same counts with
    // FWD and REV swapped.
    const Counts c = countsOf(one);
    auto rc = [](std::string s) {
        std::string o(s.rbegin(), s.rend());
        for (char& b : o) b = b == 'A' ? 'T' : b == 'C' ? 'G' : b == 'G' ? 'C' : 'A';
        return o;
    };
    size_t checked = 0;
    for (const auto& e : c) {
        const std::string lib = e.first.substr(0, e.first.find(' '));
        const std::string rest = e.first.substr(lib.size() + 1);
        const std::string ref = rest.substr(0, 1), alt = rest.substr(2, 1), ctx = rest.substr(4);
        const auto twin = c.find(lib + " " + rc(ref) + " " + rc(alt) + " " + rc(ctx));
        ASSERT_NE(twin, c.end()) << e.first;
        const std::vector<long>& a = e.second;
        const std::vector<long>& b = twin->second;
        EXPECT_EQ(a[4], b[6]) << e.first;
        EXPECT_EQ(a[5], b[7]) << e.first;
        ++checked;
    }
    EXPECT_EQ(checked, 192u);

    // Other options, a wider context and known sites (SNPs and a 30-base
    // deletion).
    const std::string wide = dir->path("gw");
    r = artifacts("gen.fa", "gen.bam",
                  {"--context_size", "2", "--include_unpaired", "true", "--tandem_reads", "true", "--dbsnp",
                   dir->path("known.vcf.gz"), "--min_base_qual", "10"},
                  wide, {"-t", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectPysamCounts("gen.fa", "gen.bam", wide,
                      "--cs 2 --unpaired --tandem --min-bq 10 --known " + dir->path("known.vcf.gz"));
}

// Adjacent and gapped intervals, one at a contig's end: every position of
// the intervals counts once, with its context taken from the reference
// around it; positions in the gaps do not count.
TEST_F(SequenceArtifactTest, IntervalsCountTheirPositionsOnce) {
    const std::string bed =
        dir->write("iv.bed", "c1\t0\t5000\nc1\t5000\t9000\nc1\t9500\t20000\nc2\t300\t301\n");
    const std::string base = dir->path("iv");
    const DriverRun r = artifacts("gen.fa", "gen.bam", {}, base, {"--interval", bed, "-t", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectPysamCounts("gen.fa", "gen.bam", base, "--bed " + bed);
}

// Per reference base and read base, the FWD_CXT counts over all contexts
// equal the bases samtools mpileup shows on the reads the defaults keep
// (paired, insert size 60 to 600), leaving out the positions within one
// base of a contig end and those inside a known site.
const char kPileupCounts[] = R"(import sys
known = set()
for l in open(sys.argv[2]):
    if l.startswith('#'): continue
    f = l.split('\t'); s = int(f[1]) - 1
    for p in range(s, s + len(f[3])): known.add((f[0], p))
ends = {l.split('\t')[0]: int(l.split('\t')[1]) for l in open(sys.argv[3])}
n = {}
for l in open(sys.argv[1]):
    f = l.rstrip('\n').split('\t')
    c, p, ref, s = f[0], int(f[1]) - 1, f[2].upper(), f[4]
    if p < 1 or p >= ends[c] - 1 or (c, p) in known: continue
    i = 0
    while i < len(s):
        x = s[i]
        if x == '^': i += 2; continue
        if x in '+-':
            j = i + 1
            while s[j].isdigit(): j += 1
            i = j + int(s[i + 1:j]); continue
        i += 1
        if x in '.,': b = ref
        elif x.upper() in 'ACGT': b = x.upper()
        else: continue
        n[ref + b] = n.get(ref + b, 0) + 1
for k in sorted(n): print(k, n[k])
)";

TEST_F(SequenceArtifactTest, BaseTotalsAgreeWithSamtoolsMpileup) {
    const std::string base = dir->path("mp");
    DriverRun r = artifacts("gen.fa", "gen.bam", {"--dbsnp", dir->path("known.vcf.gz")}, base);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string d = dir->path();
    expectRun("cd " + d +
              " && samtools view -b -o kept.bam -e 'flag.paired && ((tlen >= 60 && tlen <= 600) || (tlen <= "
              "-60 && tlen >= -600))' gen.bam"
              " && samtools index kept.bam && samtools mpileup -A -B -x -Q 20 -q 30 -f gen.fa kept.bam "
              "2>/dev/null > kept.pileup && gzip -dc known.vcf.gz > known.vcf");
    const std::string script = dir->write("pileup.py", kPileupCounts);
    std::map<std::string, long> want;
    for (const std::string& line :
         splitLines(capture("/usr/bin/python3 " + script + " " + d + "/kept.pileup " + d + "/known.vcf " + d +
                            "/gen.fa.fai"))) {
        const size_t sp = line.find(' ');
        want[line.substr(0, sp)] = std::stol(line.substr(sp + 1));
    }
    ASSERT_FALSE(want.empty());
    std::map<std::string, long> got;
    for (const auto& e : countsOf(base)) {
        const std::string ref = e.first.substr(2, 1), alt = e.first.substr(4, 1);
        got[ref + alt] += e.second[5]; // FWD_CXT_ALT_BASES
        // The reference-matching bases appear in each of the three records
        // of their base; count them once, under the first.
        const char first = ref == "A" ? 'C' : 'A';
        if (alt[0] == first) got[ref + ref] += e.second[4];
    }
    for (auto it = got.begin(); it != got.end();) it = it->second == 0 ? got.erase(it) : std::next(it);
    EXPECT_EQ(got, want);
}

struct BadCase {
    const char* label;
    std::vector<std::string> driverArgs; // "REF", "BAM" are replaced
    std::vector<std::string> algoArgs;   // "OUT" is replaced
    const char* message;
    int status;
};

TEST_F(SequenceArtifactTest, BadSetUpFailsAndLeavesNoFile) {
    const std::string d = dir->path();
    // An input that one of the six outputs would overwrite; a VCF of another
    // contig, one without index and a text that is no VCF.
    expectRun(
        "cd " + d +
        " && cp fx.bam in.oxog_metrics && cp fx.bam.bai in.oxog_metrics.bai"
        " && printf '##fileformat=VCFv4.2\\n##contig=<ID=zz,length=5>\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\t"
        "QUAL\\tFILTER\\tINFO\\nzz\\t1\\t.\\tA\\tC\\t.\\t.\\t.\\n' | bgzip > other.vcf.gz && tabix -p vcf "
        "other.vcf.gz && cp other.vcf.gz noindex.vcf.gz && printf 'no vcf\\n' | bgzip > text.vcf.gz && tabix "
        "-f -s1 -b2 -e2 text.vcf.gz 2>/dev/null; true");
    const std::string n = "SequenceArtifactMetricsAlgo";
    const std::vector<BadCase> cases = {
        {"unknown option", {"-r", "REF", "-i", "BAM"}, {"--bogus", "x", "OUT"}, "invalid option ?", 1},
        {"missing output", {"-r", "REF", "-i", "BAM"}, {}, ": missing output file", 1},
        {"extra output", {"-r", "REF", "-i", "BAM"}, {"OUT", "OUT2"}, ": extra argument after output", 1},
        {"no reference", {"-i", "BAM"}, {"OUT"}, ": Missing reference", 1},
        {"no input", {"-r", "REF"}, {"OUT"}, ": Missing bam input", 1},
        {"boolean",
         {"-r", "REF", "-i", "BAM"},
         {"--include_duplicates", "True", "OUT"},
         ": set true or false for argument include_duplicates",
         1},
        {"no digits",
         {"-r", "REF", "-i", "BAM"},
         {"--min_map_qual", "high", "OUT"},
         ": Invalid min_map_qual value high",
         1},
        {"negative",
         {"-r", "REF", "-i", "BAM"},
         {"--min_insert_size", "-5", "OUT"},
         ": min_insert_size value -5 is not an integer >= 0",
         1},
        {"too large",
         {"-r", "REF", "-i", "BAM"},
         {"--max_insert_size", "99999999999", "OUT"},
         ": max_insert_size value 99999999999 is not an integer >= 0",
         1},
        {"context 6",
         {"-r", "REF", "-i", "BAM"},
         {"--context_size", "6", "OUT"},
         ": context_size above 5 is not supported",
         1},
        {"context -1",
         {"-r", "REF", "-i", "BAM"},
         {"--context_size", "-1", "OUT"},
         ": context_size should be a positive number",
         1},
        {"context text",
         {"-r", "REF", "-i", "BAM"},
         {"--context_size", "x", "OUT"},
         ": Invalid context_size value x",
         1},
        {"vcf of other contigs",
         {"-r", "REF", "-i", "BAM"},
         {"--dbsnp", d + "/other.vcf.gz", "OUT"},
         ": Contigs in vcf ",
         1},
        {"vcf without index",
         {"-r", "REF", "-i", "BAM"},
         {"--dbsnp", d + "/noindex.vcf.gz", "OUT"},
         "index",
         1},
        {"no vcf", {"-r", "REF", "-i", "BAM"}, {"--dbsnp", d + "/text.vcf.gz", "OUT"}, "", 1},
        {"missing directory",
         {"-r", "REF", "-i", "BAM"},
         {"NODIR"},
         "cannot open file NODIR.pre_adapter_detail",
         1},
        {"output is an input",
         {"-r", "REF", "-i", d + "/in.oxog_metrics"},
         {d + "/in"},
         "is also an input",
         1},
        {"sharded run", {"-r", "REF", "-i", "BAM", "--shard", "fx:1-12"}, {"OUT"}, "does not support", 255},
    };
    expectRun("cd " + d + " && rm -f noindex.vcf.gz.tbi");
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir run;
        auto fill = [&](std::vector<std::string> words) {
            for (std::string& w : words) {
                if (w == "REF") w = dir->path("fx.fa");
                if (w == "BAM") w = dir->path("fx.bam");
                if (w == "OUT") w = run.path("a");
                if (w == "OUT2") w = run.path("b");
                if (w == "NODIR") w = run.path("nodir/a");
            }
            return words;
        };
        std::vector<std::string> args = fill(c.driverArgs);
        args.push_back("--algo");
        args.push_back(n);
        for (const std::string& w : fill(c.algoArgs)) args.push_back(w);
        const std::string before = readFile(d + "/in.oxog_metrics");
        const DriverRun r = runDriver(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string message = c.message;
        const size_t at = message.find("NODIR");
        if (at != std::string::npos) message.replace(at, 5, run.path("nodir/a"));
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(listDir(run.path()), std::vector<std::string>{});
        EXPECT_EQ(readFile(d + "/in.oxog_metrics"), before);
    }
    // None of the other five outputs of the refused run exists.
    for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(exists(d + "/in" + kSuffixes[i])) << kSuffixes[i];

    // Help mode creates nothing.
    const TempDir run;
    const DriverRun h = runDriver({"--help", "algo", n});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.err.find("Usage for " + n +
                         ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo " +
                         n + "  artifact_metrics"),
              std::string::npos)
        << h.err;
    EXPECT_NE(h.err.find("--tandem_reads"), std::string::npos);
    EXPECT_EQ(listDir(run.path()), std::vector<std::string>{});
}

TEST_F(SequenceArtifactTest, DamagedInputPublishesNothing) {
    const std::string d = dir->path();
    expectRun(
        "cd " + d + " && gzip -dc < gen.bam > gen.raw && /usr/bin/python3 " + std::string(TEST_DATA_DIR) +
        "/damage_bam.py gen.raw . > cases.txt && bgzip -l 0 -c tag_type.rawbam > bad.bam && bgzip -l 0 -c "
        "gen.raw > stored.bam && samtools index stored.bam && cp stored.bam.bai bad.bam.bai");
    const TempDir run;
    const DriverRun r = artifacts("gen.fa", "bad.bam", {}, run.path("a"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("bad.bam"), std::string::npos) << r.err;
    EXPECT_EQ(listDir(run.path()), std::vector<std::string>{});
}

// A write that fails (the device is full) publishes none of the six files.
TEST_F(SequenceArtifactTest, FailedWritePublishesNothing) {
    const TempDir out;
    FAHandle ref(dir->path("fx.fa").c_str());
    std::unique_ptr<BAMHandle> bam = BAMHandle::open(dir->path("fx.bam").c_str(), nullptr, true);
    ASSERT_TRUE(bam);
    std::vector<BAMHandle*> inputs{bam.get()};
    ReadCache cache(inputs);
    AlgoContext ctx;
    ctx.reference = &ref;
    ctx.reads = &cache;
    ctx.commandLine = "driver";
    const std::string base = out.path("a");
    Words words({"SequenceArtifactMetricsAlgo", base});
    SequenceArtifactMetricsAlgo algo(ctx, 2, words.argv());
    algo.init();
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, fileno(algo.outputs[3]->stream())), 0);
    close(full);
    try {
        algo.finish();
        FAIL() << "finish succeeded on a full device";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("SequenceArtifactMetricsAlgo: Failed to close file " + base +
                                             kSuffixes[3]),
                  std::string::npos)
            << e.what();
    }
    for (auto& o : algo.outputs) o.reset();
    EXPECT_EQ(listDir(out.path()), std::vector<std::string>{});
}

} // namespace
} // namespace quiravel
