// The repeat scan against an independent Python scanner written from the
// same rules, over a repeat-rich sequence cut into intervals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/vcall/RepeatKey.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {
namespace {

using namespace testutil;

const char* kScanner = R"PY(
import sys
seq = open(sys.argv[1]).read().strip()
U, minC, step, maxC = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
out = []
for start in range(0, len(seq), step):
    end = min(len(seq), start + step)
    ws = max(0, start - U)
    ref_end = min(len(seq), end + U * maxC)
    p = ws
    while p <= end and p < ref_end:
        if seq[p] == 'N':
            p += 1
            continue
        nxt = p + 1
        for L in range(1, U + 1):
            if p + minC * L > ref_end:
                break
            unit = seq[p:p + L]
            j = 1
            if p + 2 * L <= ref_end:
                while p + (j + 1) * L <= ref_end and seq[p + j * L:p + (j + 1) * L] == unit:
                    j += 1
            if j >= minC:
                if j > 1 and p > start:
                    out.append("%d %s %d" % (p - 1, unit, j))
                nxt = max(p + 1, p + L * (j - 1))
                break
        p = nxt
print("\n".join(out))
)PY";

std::string repeatRichSequence(size_t n) {
    const std::string noise = lcgText(n, 99, "ACGT");
    const std::string picks = lcgText(n, 7, "0123456789");
    std::string seq;
    for (size_t i = 0; seq.size() < n; ++i) {
        const int kind = picks[i % picks.size()] - '0';
        const std::string unit = noise.substr((i * 7) % (n - 4), static_cast<size_t>(kind % 3 + 1));
        if (kind < 6) {
            for (int c = 0; c < 2 + (kind * 3 + static_cast<int>(i)) % 9; ++c) seq += unit;
        } else if (kind == 9 && i % 5 == 0) {
            seq += "NNN";
        } else {
            seq += noise[i % n];
        }
    }
    seq.resize(n);
    return seq;
}

// The bases of the bench slice in tests/data/repeat (chromosome 20).
std::string benchSlice() {
    std::string seq;
    for (const std::string& line : splitLines(readFile(std::string(TEST_DATA_DIR) + "/repeat/ref.fa")))
        if (!line.empty() && line[0] != '>') seq += line;
    return seq;
}

// On a sequence made to be rich in repeats and on a slice of the bench
// reference.
TEST(RepeatKeyPeer, ScanMatchesAnIndependentScanner) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 not found";
    for (const std::string& seq : {repeatRichSequence(30000), benchSlice()}) {
        const std::string seqPath = tempPath("repeat-seq.txt"), script = tempPath("scan.py");
        writeFile(seqPath, seq + "\n");
        writeFile(script, kScanner);
        const int64_t len = static_cast<int64_t>(seq.size());
        const int maxC = 100;
        for (int U = 1; U <= 3; ++U)
            for (int minC : {4, 5})
                for (int64_t step : {1000, 4999}) {
                    std::vector<std::string> mine;
                    for (int64_t s = 0; s < len; s += step) {
                        const int64_t e = std::min(len, s + step);
                        const int64_t ws = std::max<int64_t>(0, s - U);
                        const int64_t we = std::min(len, e + static_cast<int64_t>(U) * maxC);
                        const std::string window =
                            seq.substr(static_cast<size_t>(ws), static_cast<size_t>(we - ws));
                        const std::vector<RepeatSite> sites = scanRepeats(window, ws, s, e, U, minC);
                        for (size_t i = 0; i < sites.size(); ++i)
                            if (!sites[i].unit.empty())
                                mine.push_back(std::to_string(s + static_cast<int64_t>(i)) + " " +
                                               sites[i].unit + " " + std::to_string(sites[i].copies));
                    }
                    const std::vector<std::string> peer = splitLines(capture(
                        "python3 '" + script + "' '" + seqPath + "' " + std::to_string(U) + " " +
                        std::to_string(minC) + " " + std::to_string(step) + " " + std::to_string(maxC)));
                    ASSERT_GT(mine.size(), 100u) << U << " " << minC;
                    EXPECT_TRUE(sameLines(mine, peer)) << "U " << U << " minC " << minC << " step " << step;
                }
    }
}

// Known variants drop a repeat only at its anchor; a file on another contig
// drops nothing.
TEST(RepeatKeyPeer, KnownSitesAtTheAnchorDropTheRepeat) {
    if (!haveTool("bgzip") || !haveTool("tabix")) GTEST_SKIP() << "bgzip or tabix not found";
    // Anchors 3 (A x5 from 4), 12 (AC x4 from 13) and 26 (G x6 from 27).
    const std::string ref = "CTGTAAAAACTGTACACACACTTGCATGGGGGGTCA";
    const std::vector<RepeatSite> all = scanRepeats(ref, 0, 0, static_cast<int64_t>(ref.size()), 2, 4);
    ASSERT_EQ(all[3].unit, "A");
    ASSERT_EQ(all[12].unit, "AC");
    ASSERT_EQ(all[26].unit, "G");
    const std::string vcf = tempPath("known.vcf");
    // POS is 1-based: 4 is the anchor at 3, 16 lies inside the AC repeat.
    writeFile(vcf, "##fileformat=VCFv4.2\n##contig=<ID=c1,length=36>\n##contig=<ID=c2,length=36>\n"
                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                   "c1\t4\t.\tT\tTA\t.\t.\t.\n"
                   "c1\t16\t.\tA\tG\t.\t.\t.\n"
                   "c2\t27\t.\tT\tC\t.\t.\t.\n");
    expectRun("bgzip -f '" + vcf + "' && tabix -f -p vcf '" + vcf + ".gz'");
    VCFCache opened((vcf + ".gz").c_str());
    VCFCache clone(opened);
    std::vector<VCFCache*> known = {&clone};
    clone.setContig("c1");
    std::vector<RepeatSite> sites = all;
    maskKnownSites(sites, known, 0, static_cast<int64_t>(ref.size()));
    EXPECT_TRUE(sites[3].unit.empty());
    EXPECT_EQ(sites[12].unit, "AC");
    EXPECT_EQ(sites[26].unit, "G");
    // An interval holding only the last repeat: the record at 3 is outside.
    VCFCache other(opened);
    other.setContig("c1");
    std::vector<VCFCache*> second = {&other};
    std::vector<RepeatSite> tail(all.begin() + 20, all.end());
    maskKnownSites(tail, second, 20, static_cast<int64_t>(ref.size()));
    EXPECT_EQ(tail[6].unit, "G");
    other.setContig("c2");
    std::vector<RepeatSite> onC2 = all;
    maskKnownSites(onC2, second, 0, static_cast<int64_t>(ref.size()));
    EXPECT_EQ(onC2[3].unit, "A");
    EXPECT_EQ(onC2[26].unit, "");
}

const char* kRateFit = R"PY(
import math, sys
for line in sys.stdin:
    L, n, t, below, above = [float(v) for v in line.split()]
    L, n = int(L), int(n)
    q = 0.1 ** L
    N = t * L * n
    x = y = 0.0
    for _ in range(100):
        s = 1 - x - y
        nx = above / (N * (s - q * x) ** (n - 1))
        ny = below / (N * (s - q * y) ** (n - 1))
        done = abs(nx - x) < 0.001 * nx and abs(ny - y) < 0.001 * ny
        x, y = nx, ny
        if done:
            break
    r = (1 / 9) / q
    def qual(v):
        v = -10 * math.log10(v * r)
        v = math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)
        return int(min(254, max(10, v)))
    print(qual(x), qual(y))
)PY";

// The starting qualities against a Python transcription of the same fixed
// point, over units of 1 to 3 bases and a spread of counts.
TEST(RepeatKeyPeer, RateFitMatchesATranscription) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 not found";
    struct Case {
        int L;
        int64_t n;
        uint32_t below, center, above;
    };
    std::vector<Case> cases;
    for (int L = 1; L <= 3; ++L)
        for (int64_t n : {4, 6, 10, 25, 40})
            for (uint32_t below : {10u, 35u, 300u, 2000u})
                for (uint32_t above : {11u, 150u, 900u}) cases.push_back({L, n, below, 5000, above});
    std::string input, mine;
    for (const Case& c : cases) {
        std::vector<uint32_t> m(static_cast<size_t>(3 * c.L * c.n), 0);
        m[static_cast<size_t>(c.n - 1)] = c.below;
        m[static_cast<size_t>(c.n)] = c.center;
        m[static_cast<size_t>(c.n + 1)] = c.above;
        const double t = static_cast<double>(c.below) + c.center + c.above;
        int ins = 0, del = 0;
        repeatRateFit(m, c.n, c.L, t, ins, del);
        mine += std::to_string(ins) + " " + std::to_string(del) + "\n";
        input += std::to_string(c.L) + " " + std::to_string(c.n) + " " +
                 std::to_string(static_cast<int64_t>(t)) + " " + std::to_string(c.below) + " " +
                 std::to_string(c.above) + "\n";
    }
    const std::string script = tempPath("ratefit.py"), in = tempPath("ratefit.txt");
    writeFile(script, kRateFit);
    writeFile(in, input);
    EXPECT_TRUE(sameLines(splitLines(mine), splitLines(capture("python3 '" + script + "' < '" + in + "'"))));
}

} // namespace
} // namespace quiravel
