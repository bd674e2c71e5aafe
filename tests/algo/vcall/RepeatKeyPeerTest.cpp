// The repeat scan against an independent Python scanner written from the
// same rules, over a repeat-rich sequence cut into intervals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/vcall/RepeatKey.h"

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

TEST(RepeatKeyPeer, ScanMatchesAnIndependentScanner) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 not found";
    const std::string seq = repeatRichSequence(30000);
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
                            mine.push_back(std::to_string(s + static_cast<int64_t>(i)) + " " + sites[i].unit +
                                           " " + std::to_string(sites[i].copies));
                }
                const std::vector<std::string> peer = splitLines(
                    capture("python3 '" + script + "' '" + seqPath + "' " + std::to_string(U) + " " +
                            std::to_string(minC) + " " + std::to_string(step) + " " + std::to_string(maxC)));
                ASSERT_GT(mine.size(), 100u) << U << " " << minC;
                EXPECT_TRUE(sameLines(mine, peer)) << "U " << U << " minC " << minC << " step " << step;
            }
}

} // namespace
} // namespace quiravel
