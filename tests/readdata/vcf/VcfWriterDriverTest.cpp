// The VCF writers inside driver runs (TestVcfWriter), the part merge
// (vcfmerge) and the indexing copy (vcfindex), checked against bgzip,
// bcftools and tabix: what is written, how it is indexed, and that an output
// that fails never looks finished.
// test-processors: 8 VcfWriterRun.CopiesLikeTheInputAtAnyThreadCount
// test-processors: 4 VcfWriterRun.StandardOutputHasNoIndex
// test-processors: 8 VcfWriterRun.RebuiltRecordsAgree
// test-processors: 8 VcfWriterRun.GvcfBlocks
// test-processors: 8 VcfWriterRun.SplitBySample
// test-processors: 2 VcfWriterRun.FailedOutputsLookUnfinished
#include "RegionAnswers.h"
#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quiravel {

namespace {

using drivertest::DriverRun;
using drivertest::runTestDriver;
using namespace testutil;

const std::string kData = std::string(TEST_DATA_DIR) + "/vcf";
const std::string kRef = drivertest::kExamples + "/ref.fa";
const std::string kContig = "20_2000001_2100000";
const std::string kTools = std::string(TEST_TOOLS_DIR);

// What a one-sample gVCF of the test writer holds: the input's records and
// one block per maximal run of positions no REF covers whose band (from the
// G+C count of the 8 bases from the position) is one.
const char kExpectedGvcf[] = R"PY(
import subprocess, sys
ref, vcf = sys.argv[1:3]
name, parts = None, []
for l in open(ref):
    if l.startswith('>'): name = l[1:].split()[0]
    else: parts.append(l.strip().upper())
seq = ''.join(parts); n = len(seq)
recs = subprocess.run(['bcftools', 'view', '-H', vcf], capture_output=True, text=True).stdout.splitlines()
cov = [False] * n; starts = {}
for r in recs:
    f = r.split('\t'); p = int(f[1]) - 1
    for k in range(p, min(n, p + len(f[3]))): cov[k] = True
    starts.setdefault(p, []).append(r)
def vals(p):
    gc = sum(1 for c in seq[p:min(p + 8, n)] if c in 'GC')
    low = 10 * (gc // 3); gq = low + 3 * (gc % 3)
    return low, gq, 10 + gc, [0, gq, 2 * gq + 10]
out = []; p = 0
while p < n:
    out.extend(starts.get(p, []))
    if cov[p]:
        p += 1; continue
    low = vals(p)[0]; q = p; dps = []; pl = None
    while q < n and not cov[q] and vals(q)[0] == low:
        _, gq, dp, pls = vals(q); dps.append(dp)
        pl = pls if pl is None else [min(a, b) for a, b in zip(pl, pls)]
        q += 1
    d = sorted(dps); s = sorted(pl)
    out.append('\t'.join([name, str(p + 1), '.', seq[p] if seq[p] in 'ACGT' else 'N', '<NON_REF>', '.', '.',
        'END=%d' % q, 'GT:DP:GQ:MIN_DP:PL',
        '0/0:%d:%d:%d:%s' % (d[len(d) // 2], min(99, s[1] - s[0]), d[0], ','.join(map(str, pl)))]))
    p = q
print('\n'.join(out))
)PY";

// Joins split outputs on RECID: the main line's sites, the groups' samples.
const char kJoinSplit[] = R"PY(
import re, subprocess, sys
def body(f):
    return subprocess.run(['bcftools', 'view', '-H', f], capture_output=True, text=True).stdout.splitlines()
main = body(sys.argv[1]); groups = [body(g) for g in sys.argv[2:]]
for i, l in enumerate(main):
    f = l.split('\t')
    m = re.match(r'RECID=(\d+);?(.*)', f[7]); assert int(m.group(1)) == i, l
    info = m.group(2) or '.'
    cols = f[:7] + [info]; fmt = None; samples = []
    for g in groups:
        gf = g[i].split('\t'); assert gf[:2] == f[:2] and gf[7] == 'RECID=%d' % i, g[i]
        fmt = gf[8]; samples += gf[9:]
    print('\t'.join(cols + [fmt] + samples))
)PY";

class VcfWriterRun : public ::testing::Test {
protected:
    void SetUp() override { QUIRAVEL_SKIP_WITHOUT("bcftools", "tabix", "bgzip"); }
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    // An indexed copy of a fixture.
    std::string input(const std::string& fixture) {
        // The fixture is copied so that tabix writes its index into the test's directory and not
        // among the shared data. A second call for the same fixture finds the copy and reuses it.
        const std::string p = path(fixture + ".in.vcf.gz");
        if (!exists(p))
            expectRun("cp " + kData + "/" + fixture + ".vcf.gz " + p + " && tabix -f -p vcf " + p);
        return p;
    }
    // The opts go before --algo and so to the driver, the algoOpts after the -v input and so to
    // TestVcfWriter; the output comes last. The exit status is handed back unchecked, so that
    // tests of failing outputs can look at it and at the messages.
    DriverRun write(const std::string& in, const std::string& out, const std::vector<std::string>& opts,
                    const std::vector<std::string>& algoOpts = {}) {
        std::vector<std::string> args = {"-r", kRef};
        args.insert(args.end(), opts.begin(), opts.end());
        args.insert(args.end(), {"--algo", "TestVcfWriter", "-v", in});
        args.insert(args.end(), algoOpts.begin(), algoOpts.end());
        args.push_back(out);
        return runTestDriver(args);
    }
    void writeOk(const std::string& in, const std::string& out, const std::vector<std::string>& opts,
                 const std::vector<std::string>& algoOpts = {}) {
        DriverRun r = write(in, out, opts, algoOpts);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // 300 random regions, some of them long.
    std::vector<std::string> regions(unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<std::string> list;
        for (int i = 0; i < 300; ++i) {
            const int len = i % 10 == 0 ? 20000 : 400;
            const int b = 1 + (int)(rng() % 100000);
            list.push_back(kContig + ":" + std::to_string(b) + "-" + std::to_string(b + (int)(rng() % len)));
        }
        return list;
    }
    // The lines tabix gives for each region, from one tabix run.
    Answers tabixEach(const std::string& file, const std::vector<std::string>& list) {
        std::string args;
        for (const auto& r : list) args += " " + r;
        // With --separate-regions tabix prints a line naming each region before its records, so
        // one run's output can be split again by region. A record that meets two regions is then
        // part of both answers.
        return perRegion(capture("tabix --separate-regions " + file + args), list);
    }
    // Our .tbi answers every region like tabix's own index on a copy.
    void expectTabixLike(const std::string& gz) {
        // The copy has the same bytes, so any difference in the answers comes from the index
        // alone. tabix -f builds its own index beside the copy and leaves ours untouched.
        const std::string copy = gz + ".copy.vcf.gz";
        expectRun("cp " + gz + " " + copy + " && tabix -f -p vcf " + copy);
        const auto reg = regions(7);
        expectSameAnswers(tabixEach(gz, reg), tabixEach(copy, reg), reg);
    }
    // A plain file with our .idx answers like tabix on a compressed copy.
    void expectIdxLike(const std::string& plain) {
        // tabix cannot index a plain file, so the peer works on a bgzipped copy with the same
        // lines. Our side reads the regions from a file through -R, in the order of reg, so that
        // the two lists of answers line up.
        const std::string gz = plain + ".copy.vcf.gz";
        expectRun("bgzip -c " + plain + " > " + gz + " && tabix -f -p vcf " + gz);
        const auto reg = regions(11);
        std::string text;
        for (const auto& r : reg) text += r + "\n";
        const std::string p = path("regions11.txt");
        writeFile(p, text);
        expectSameAnswers(
            perRegion(capture(kTools + "/vcfquery --separate-regions -R " + p + " " + plain), reg),
            tabixEach(gz, reg), reg);
    }
    TempDir dir;
};

TEST_F(VcfWriterRun, CopiesLikeTheInputAtAnyThreadCount) {
    for (const char* f : {"calls_mv", "calls_m", "genotypes", "long_records"}) {
        const std::string in = input(f);
        const std::string body = capture("bcftools view -H " + in);
        const std::string count = std::to_string(splitLines(body).size()) + "\n";
        // The order of the redirections matters: stderr takes the pipe first and only then is
        // stdout discarded, so the warnings alone are kept. With the two swapped, both streams
        // would go to /dev/null.
        const std::string inWarnings = outputOf("bcftools view " + in + " 2>&1 >/dev/null");
        for (const std::string ext : {".vcf.gz", ".vcf"}) {
            SCOPED_TRACE(std::string(f) + ext);
            const std::string one = path(std::string(f) + "1" + ext),
                              eight = path(std::string(f) + "8" + ext);
            writeOk(in, one, {"-t", "1", "--traverse_param", "1000/250"});
            writeOk(in, eight, {"-t", "8", "--traverse_param", "1000/250"});
            EXPECT_EQ(capture("bcftools view -H " + one), body);
            EXPECT_EQ(outputOf("bcftools view " + one + " 2>&1 >/dev/null"), inWarnings);
            // Equal bytes cover the header too, so nothing written may depend on the thread count
            // or the output's name.
            EXPECT_EQ(readFile(one), readFile(eight));
            if (ext == ".vcf.gz") {
                expectRun("bgzip -t " + one);
                EXPECT_EQ(readFile(one + ".tbi"), readFile(eight + ".tbi"));
                // bcftools index -n takes the count from the index, so this checks the record
                // totals stored in our .tbi and not only its offsets.
                EXPECT_EQ(capture("bcftools index -n " + one), count);
                expectTabixLike(one);
            } else {
                expectIdxLike(one);
            }
        }
    }
}

TEST_F(VcfWriterRun, StandardOutputHasNoIndex) {
    const std::string in = input("calls_mv");
    DriverRun r = write(in, "-", {"-t", "4", "--traverse_param", "1000/250"});
    ASSERT_EQ(r.status, 0) << r.err;
    writeFile(path("stdout.vcf"), r.out);
    EXPECT_EQ(capture("bcftools view -H " + path("stdout.vcf")), capture("bcftools view -H " + in));
    // Taken as a file name, "-" would put an index in the working directory.
    EXPECT_FALSE(exists("-.tbi"));
    EXPECT_FALSE(exists("-.idx"));
}

TEST_F(VcfWriterRun, RebuiltRecordsAgree) {
    for (const char* f : {"calls_mv", "genotypes"}) {
        SCOPED_TRACE(f);
        const std::string in = input(f), out = path(std::string(f) + ".rebuilt.vcf.gz");
        writeOk(in, out, {"-t", "8", "--traverse_param", "1000/250"}, {"--rebuild"});
        std::string fmt = "%CHROM\\t%POS\\t%REF\\t%ALT\\t%FILTER";
        // The INFO keys come from the input's header, so each field it defines is compared without
        // being named here. A header line for DP, say, adds %INFO/DP as a further column.
        for (const std::string& key : splitLines(
                 capture("bcftools view -h " + in + " | sed -n " + "'s/^##INFO=<ID=\\([^,]*\\),.*/\\1/p'")))
            fmt += "\\t%INFO/" + key;
        fmt += "[\\t%GT]\\n";
        EXPECT_EQ(capture("bcftools query -f '" + fmt + "' " + out),
                  capture("bcftools query -f '" + fmt + "' " + in));
        // QUAL is left out of the format above and compared at two decimals, as a rebuilt number
        // may be spelt otherwise: 30.1 and 30.10 both become 30.10. A missing QUAL stays a dot.
        const std::string qual = "bcftools query -f '%QUAL\\n' ";
        const std::string round = " | awk '{ if ($1 == \".\") print; else printf \"%.2f\\n\", $1 }'";
        EXPECT_EQ(capture(qual + out + round), capture(qual + in + round));
    }
}

TEST_F(VcfWriterRun, GvcfBlocks) {
    const std::string in = input("calls_mv");
    // The script works out the blocks on its own. With 3 G or C among its 8 bases a position has
    // band 10, DP 13 and PL 0,10,30; with 4 it has band 10, DP 14 and PL 0,13,36. A block of just
    // these two takes the lowest of each PL, 0,10,30, hence GQ 10, with MIN_DP 13 and DP 14, the
    // upper of the two middle values.
    writeFile(path("gvcf.py"), kExpectedGvcf);
    // The script's END=q needs no correction: q is the 0-based position after the block, which is
    // the 1-based position of its last base. A block over the first two bases has POS 1 and END=2.
    const std::string expected = capture("python3 " + path("gvcf.py") + " " + kRef + " " + in);
    const std::string whole = path("whole.g.vcf.gz");
    writeOk(in, whole, {"-t", "1", "--traverse_param", "700/100"}, {"--gvcf"});
    EXPECT_TRUE(sameLines(splitLines(capture("bcftools view -H " + whole)), splitLines(expected)));
    writeOk(in, path("eight.g.vcf.gz"), {"-t", "8", "--traverse_param", "700/100"}, {"--gvcf"});
    EXPECT_EQ(readFile(whole), readFile(path("eight.g.vcf.gz")));
    // --check-ref e makes bcftools fail on a REF that differs from the reference, so each block's
    // first base is checked against ref.fa.
    expectRun("bcftools norm --check-ref e -f " + kRef + " " + whole + " -Ou -o /dev/null 2>/dev/null");
    expectTabixLike(whole);

    // Two --shard halves joined by vcfmerge: the whole run.
    writeOk(in, path("h1.g.vcf.gz"),
            {"-t", "4", "--traverse_param", "700/100", "--shard", kContig + ":1-50000"}, {"--gvcf"});
    // The shards meet at 50000 and 50001, without a gap or an overlap. In the whole run a block
    // may reach across that cut, and the joined file must still equal it, so the cut may leave no
    // trace.
    writeOk(in, path("h2.g.vcf.gz"),
            {"-t", "4", "--traverse_param", "700/100", "--shard", kContig + ":50001-100000"}, {"--gvcf"});
    EXPECT_NE(readFile(path("h1.g.vcf.gz")).size(), 0u);
    expectRun(kTools + "/vcfmerge " + path("joined.g.vcf.gz") + " " + path("h1.g.vcf.gz") + " " +
              path("h2.g.vcf.gz"));
    // --no-version keeps bcftools from adding header lines about its own run, which name the input
    // file and would differ between the two.
    EXPECT_EQ(capture("bcftools view --no-version " + path("joined.g.vcf.gz")),
              capture("bcftools view --no-version " + whole));
    EXPECT_EQ(capture("bcftools index -n " + path("joined.g.vcf.gz")), capture("bcftools index -n " + whole));
    expectTabixLike(path("joined.g.vcf.gz"));

    // The halves the other way round would go back on the contig.
    std::string err;
    const std::string reversed = path("reversed.g.vcf.gz");
    EXPECT_NE(run(kTools + "/vcfmerge " + reversed + " " + path("h2.g.vcf.gz") + " " + path("h1.g.vcf.gz") +
                      " 2>&1",
                  &err),
              0);
    EXPECT_NE(err.find("vcfmerge: Failed to write to file " + reversed + ": record " + kContig + ":"),
              std::string::npos)
        << err;
    // The search is for any name containing "reversed", so it also finds an index or a temporary
    // file named after the output.
    for (const std::string& f : listDir(dir.path())) EXPECT_EQ(f.find("reversed"), std::string::npos) << f;
}

TEST_F(VcfWriterRun, SplitBySample) {
    const std::string in = input("genotypes");
    const std::string a = path("a.vcf.gz"), b = path("b.vcf.gz"), main = path("sites.vcf.gz");
    writeOk(in, main, {"-t", "8", "--traverse_param", "1000/250"},
            {"--split", a + ":0-99," + b + ":100-299"});
    for (const std::string& f : {main, a, b}) {
        SCOPED_TRACE(f);
        expectRun("bcftools view " + f + " > /dev/null");
        expectTabixLike(f);
    }
    // RECID counts the records from 0 and ties the files together. The script checks that line i
    // of each file carries RECID=i, takes the tag off the main line's INFO and appends the sample
    // columns in the order of its arguments, so a, with samples 0 to 99, must come before b to
    // give back the input's lines.
    writeFile(path("join.py"), kJoinSplit);
    EXPECT_EQ(capture("python3 " + path("join.py") + " " + main + " " + a + " " + b),
              capture("bcftools view -H " + in));
}

TEST_F(VcfWriterRun, FailedOutputsLookUnfinished) {
    const std::string in = input("calls_mv");
    DriverRun r = write(in, path("missing/out.vcf.gz"), {"-t", "2"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("TestVcfWriter: Failed to open output file " + path("missing/out.vcf.gz")),
              std::string::npos)
        << r.err;
    // Opening /dev/full succeeds and each write to it fails for lack of space, so unlike the case
    // above this one fails after the output is open.
    r = write(in, "/dev/full", {"-t", "2"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;

    // Parts whose headers differ, and parts in reverse order.
    writeOk(in, path("p1.vcf.gz"), {"-t", "2", "--shard", kContig + ":1-50000"});
    writeOk(in, path("p2.vcf.gz"), {"-t", "2", "--shard", kContig + ":50001-100000"});
    const std::string other = path("other.vcf.gz");
    // This second part holds the records of its own half, with an ##extra line put before each
    // ##contig line, so that only its header stands against the merge.
    expectRun("bcftools view -h " + in + " | sed 's/^##contig/##extra=1\\n##contig/' > " + path("other.vcf") +
              " && bcftools view -H -r " + kContig + ":50001-100000 " + in + " >> " + path("other.vcf") +
              " && bgzip -c " + path("other.vcf") + " > " + other + " && tabix -p vcf " + other);
    std::string err;
    const std::string merged = path("merged.vcf.gz");
    EXPECT_NE(run(kTools + "/vcfmerge " + merged + " " + path("p1.vcf.gz") + " " + other + " 2>&1", &err), 0);
    EXPECT_NE(err.find("vcfmerge: Inconsistent header in file " + other), std::string::npos) << err;
    for (const std::string& f : {merged, merged + ".tbi"}) EXPECT_FALSE(exists(f)) << f;

    // Parts rewritten by another tool: its lines about its own run (each
    // naming its own file) and the PASS filter's definition it may add do
    // not make two headers differ; another sample's part does, rewritten or
    // not.
    const std::string p1 = path("p1.vcf.gz"), p2 = path("p2.vcf.gz");
    auto rewritten = [&](const std::string& from, const std::string& name, const std::string& edit) {
        const std::string to = path(name);
        expectRun("bgzip -dc " + from + (edit.empty() ? "" : " | " + edit) + " | bcftools view -Oz -o " + to +
                  " - && tabix -f -p vcf " + to);
        return to;
    };
    const std::string v1 = rewritten(p1, "v1.vcf.gz", ""), v2 = rewritten(p2, "v2.vcf.gz", "");
    // Only the last column name of the #CHROM line is replaced, so the records stay as they were
    // and the sample name alone sets this part apart.
    const std::string sample = rewritten(p2, "sample.vcf.gz", "sed '/^#CHROM/s/\\t[^\\t]*$/\\tANOTHER/'");
    // This makes sure that bcftools did write its command line with the file's own name. Without
    // that line the rewritten parts would have nothing to disagree on, and the cases below would
    // prove nothing about it.
    EXPECT_EQ(capture("bgzip -dc " + v1 + " | grep -c '^##bcftools_viewCommand=.*v1.vcf.gz'"), "1\n");
    // The first part without the PASS filter's line, as the callers write
    // their parts; bcftools writes it.
    const std::string q1 = path("q1.vcf.gz");
    expectRun("bgzip -dc " + p1 + " | sed '/^##FILTER=<ID=PASS,/d' | bgzip > " + q1 + " && tabix -f -p vcf " +
              q1);
    EXPECT_EQ(capture("bgzip -dc " + v2 + " | grep -c '^##FILTER=<ID=PASS,'"), "1\n");
    struct Rewrite {
        const char* what;
        std::vector<std::string> parts;
        bool merges;
    };
    const std::vector<Rewrite> rewrites = {
        {"both parts through bcftools view", {v1, v2}, true},
        {"the second part through bcftools view", {p1, v2}, true},
        {"a part without the PASS filter's line, then one through bcftools view", {q1, v2}, true},
        {"a part without the PASS filter's line, then one with it", {q1, p2}, true},
        {"a part of another sample through bcftools view", {v1, sample}, false},
        {"a part of another sample beside one as written", {p1, sample}, false},
    };
    for (const Rewrite& k : rewrites) {
        SCOPED_TRACE(k.what);
        // The files of the case before are removed first, or the check that a refused merge leaves
        // nothing would find those.
        for (const std::string& f : {merged, merged + ".tbi"}) unlink(f.c_str());
        const int status =
            run(kTools + "/vcfmerge " + merged + " " + k.parts[0] + " " + k.parts[1] + " 2>&1", &err);
        if (!k.merges) {
            EXPECT_NE(status, 0);
            EXPECT_NE(err.find("vcfmerge: Inconsistent header in file " + k.parts[1]), std::string::npos)
                << err;
            for (const std::string& f : {merged, merged + ".tbi"}) EXPECT_FALSE(exists(f)) << f;
            continue;
        }
        EXPECT_EQ(status, 0) << err;
        if (status != 0) continue;
        // The expected records come from p1 and p2 as first written, so this also shows that
        // neither the pass through bcftools nor the merge changed a record. The shards do not
        // overlap, so p1's lines followed by p2's are the whole.
        EXPECT_EQ(capture("bcftools view -H " + merged),
                  capture("bcftools view -H " + p1 + " && bcftools view -H " + p2));
        // The merged header is the first part's.
        EXPECT_EQ(
            capture("bcftools view -h --no-version " + merged + " | grep -v '^##QuiravelCommandLine'"),
            capture("bcftools view -h --no-version " + k.parts[0] + " | grep -v '^##QuiravelCommandLine'"));
    }
    for (const std::string& f : {merged, merged + ".tbi"}) unlink(f.c_str());
    EXPECT_NE(
        run(kTools + "/vcfmerge " + merged + " " + path("p2.vcf.gz") + " " + path("p1.vcf.gz") + " 2>&1",
            &err),
        0);
    EXPECT_NE(err.find("vcfmerge: Failed to write to file " + merged + ": record " + kContig + ":"),
              std::string::npos)
        << err;
    for (const std::string& f : {merged, merged + ".tbi"}) EXPECT_FALSE(exists(f)) << f;
    // No name with .part may be left by any write or merge of this test, the refused ones
    // included.
    for (const std::string& n : listDir(dir.path())) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
}

TEST_F(VcfWriterRun, IndexingCopy) {
    const std::string in = input("genotypes");
    const std::string plain = path("plain.vcf");
    expectRun("bgzip -dc " + in + " > " + plain);
    // A plain file copied to .gz.
    const std::string copy = path("copy.vcf.gz");
    expectRun(kTools + "/vcfindex -o " + copy + " " + plain);
    EXPECT_EQ(capture("bgzip -dc " + copy), readFile(plain));
    expectTabixLike(copy);
    // Standard input to a copy.
    expectRun(kTools + "/vcfindex -o " + path("stdin.vcf.gz") + " - < " + plain);
    EXPECT_EQ(capture("bgzip -dc " + path("stdin.vcf.gz")), readFile(plain));
    // In place: a bgzipped file (a stale .csi goes) and a plain file (.idx).
    const std::string gz = path("inplace.vcf.gz");
    // htslib looks for a .csi before a .tbi, so an old one left beside the file would be used in
    // place of the new index. Here it is an empty file.
    expectRun("bgzip -c " + plain + " > " + gz + " && touch " + gz + ".csi");
    expectRun(kTools + "/vcfindex " + gz);
    EXPECT_FALSE(exists(gz + ".csi"));
    expectTabixLike(gz);
    const std::string plainCopy = path("inplace.vcf");
    expectRun("cp " + plain + " " + plainCopy);
    expectRun(kTools + "/vcfindex " + plainCopy);
    EXPECT_TRUE(exists(plainCopy + ".idx"));
    expectIdxLike(plainCopy);

    struct {
        std::string name, text, message;
    } bad[] = {
        {"shuffled.vcf", "", "is not sorted at line"},
        {"contigs.vcf",
         "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\na\t1\t.\tA\tC\t.\t.\t.\n"
         "b\t1\t.\tA\tC\t.\t.\t.\na\t5\t.\tA\tC\t.\t.\t.\n",
         "is not sorted at line 5 (a:5)"},
        {"columns.vcf", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\na\t1\t.\n",
         "vcfindex: Too few fields at line 3"},
    };
    // The header stays on top and only the records are shuffled. The file itself serves as the
    // source of randomness, so the order is the same in each run.
    expectRun("(grep '^#' " + plain + "; grep -v '^#' " + plain + " | shuf --random-source=" + plain +
              ") > " + path("shuffled.vcf"));
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        const std::string p = path(c.name);
        if (!c.text.empty()) writeFile(p, c.text);
        // Each bad file is tried with -o and then in place, and must give the same message both
        // ways.
        for (const std::string& out : {path(c.name + ".gz"), std::string()}) {
            std::string err;
            EXPECT_NE(run(kTools + "/vcfindex " + (out.empty() ? "" : "-o " + out + " ") + p + " 2>&1", &err),
                      0);
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            if (!out.empty()) {
                EXPECT_FALSE(exists(out));
            }
            EXPECT_FALSE(exists((out.empty() ? p : out) + ".idx"));
            EXPECT_FALSE(exists((out.empty() ? p : out) + ".tbi"));
        }
    }
    std::string err;
    // Without -o there is no file name beside which an index could be put, so standard input is
    // refused here, though it is accepted with -o above.
    EXPECT_NE(run(kTools + "/vcfindex - 2>&1", &err), 0);
    EXPECT_NE(err.find("vcfindex: Indexing of stdin not supported"), std::string::npos) << err;
}

} // namespace

} // namespace quiravel
