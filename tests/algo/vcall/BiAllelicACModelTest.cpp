// The exact one-allele models against a brute-force enumeration of genotype
// combinations (Python, written independently of the recursions), and the
// edge cases of the models.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/vcall/BiAllelicACModel.h"
#include "base/LogMath.h"

namespace quiravel {
namespace {

using namespace testutil;

// Random sites with one to four samples (diploid, or ploidy 1 to 3) and
// coalescent-like priors. Per site it prints the input line and the expected
// line: L(k) per combination weighted prod C(P_j, g_j) / C(numChr, k), the
// stop at 6 below the best, then the six members (both pairs normalised),
// the MLE count and member 8.
const char* const kBruteForce = R"PY(
import itertools, math, random
random.seed(11)
def lsum(v):
    m = max(v)
    if m == -math.inf: return -math.inf
    return m + math.log10(sum(10 ** (x - m) for x in v))
def norm(a, b):
    s = lsum([a, b]); return a - s, b - s
for case in range(60):
    diploid = case % 2 == 0
    n = random.randint(1, 4)
    samples = []
    for _ in range(n):
        p = 2 if diploid else random.randint(1, 3)
        kind = random.random()
        if kind < 0.15: ll = [0.0] * (p + 1)               # no information
        else: ll = [-random.uniform(0, 12) for _ in range(p + 1)]
        if kind > 0.6: ll[0] = -random.uniform(15, 40)     # clearly variant
        samples.append((p, ll))
    take = [(p, ll) for p, ll in samples if sum(ll) < -0.1]
    numchr = sum(p for p, _ in take)
    h = 0.001 * (1 + case % 3)
    priors = [math.log10(h / j) for j in range(1, numchr + 3)]
    priors = [math.log10(1 - sum(10 ** x for x in priors))] + priors
    L = []
    for k in range(numchr + 1):
        terms = []
        for g in itertools.product(*[range(p + 1) for p, _ in take]):
            if sum(g) != k: continue
            w = sum(math.log10(math.comb(p, gi)) + ll[gi] for (p, ll), gi in zip(take, g))
            terms.append(w - math.log10(math.comb(numchr, k)))
        L.append(lsum(terms) if terms else 0.0)
        if L[-1] < max(L) - 6: break
    m1 = L[0]; m2 = lsum(L[1:]) if len(L) > 1 else -1000000.0
    m3 = priors[0]; m4 = lsum(priors[1:])
    m5, m6 = m1 + m3, m2 + m4
    mle = max(range(len(L)), key=lambda k: (L[k], -k))
    post = [L[k] + priors[k] for k in range(len(L))]
    mapk = max(range(len(L)), key=lambda k: (post[k], -k))
    m1, m2 = norm(m1, m2); m5, m6 = norm(m5, m6)
    print("in", 1 if diploid else 0, " ".join("%d:%s" % (p, ",".join(repr(x) for x in ll)) for p, ll in samples),
          "|", ",".join(repr(x) for x in priors))
    print("want", repr(m1), repr(m2), repr(m3), repr(m4), repr(m5), repr(m6), mle, 0 if mapk < 1 else -1000000)
)PY";

std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::stringstream in(text);
    for (std::string x; std::getline(in, x, ',');) v.push_back(std::stod(x));
    return v;
}

TEST(BiAllelicACModel, AgreesWithEnumeration) {
    if (run("/usr/bin/python3 -c 'import math; math.comb'") != 0) GTEST_SKIP() << "needs python3.8";
    ensureLog10Tables(64);
    writeFile(tempPath("brute.py"), kBruteForce);
    const std::vector<std::string> lines = splitLines(capture("/usr/bin/python3 " + tempPath("brute.py")));
    ASSERT_EQ(lines.size(), 120u);
    for (size_t c = 0; c < lines.size(); c += 2) {
        std::stringstream in(lines[c]);
        std::string word;
        int diploid = 0;
        in >> word >> diploid;
        std::vector<GenotypeLikelihoods> samples;
        std::vector<double> priors;
        while (in >> word) {
            if (word == "|") {
                in >> word;
                priors = numbers(word);
                break;
            }
            GenotypeLikelihoods g;
            g.ploidy = std::stoi(word.substr(0, word.find(':')));
            g.log10Likelihoods = numbers(word.substr(word.find(':') + 1));
            samples.push_back(g);
        }
        AlleleCountResult r;
        r.mleCounts = {7, 7};
        if (diploid)
            BiAllelicDiploidACModel::compute(1, samples, priors, r);
        else
            BiAllelicACModel::compute(1, samples, priors, r);
        std::stringstream want(lines[c + 1]);
        double m[6];
        int mle = 0;
        double m8 = 0;
        want >> word >> m[0] >> m[1] >> m[2] >> m[3] >> m[4] >> m[5] >> mle >> m8;
        const double got[6] = {r.log10LikelihoodOfZero, r.log10LikelihoodOfNonZero,
                               r.log10PriorOfZero,      r.log10PriorOfNonZero,
                               r.log10PosteriorOfZero,  r.log10PosteriorOfNonZero};
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(got[i], m[i], 1e-3 * std::max(1.0, std::fabs(m[i])))
                << lines[c] << " member " << i + 1;
        EXPECT_NEAR(-10 * r.log10PosteriorOfZero, -10 * m[4], 0.01) << lines[c];
        EXPECT_EQ(r.mleCounts, std::vector<int>{mle}) << lines[c];
        EXPECT_EQ(r.log10PosteriorOfAlleleZero, std::vector<double>{m8}) << lines[c];
    }
}

TEST(BiAllelicACModel, EdgeCases) {
    ensureLog10Tables(64);
    const std::vector<double> priors = {std::log10(0.997), std::log10(0.002), std::log10(0.001)};
    AlleleCountResult r;
    GenotypeLikelihoods het;
    het.log10Likelihoods = {-5, 0, -5};
    BiAllelicDiploidACModel::compute(1, {het}, priors, r);
    EXPECT_EQ(r.mleCounts, std::vector<int>{1});

    // No information: left out with the filter on, taken with it off.
    GenotypeLikelihoods flat;
    flat.log10Likelihoods = {0, 0, 0};
    BiAllelicDiploidACModel::compute(1, {flat}, {std::log10(0.999), std::log10(0.001)}, r);
    EXPECT_EQ(r.mleCounts, std::vector<int>{0});
    EXPECT_NEAR(r.log10LikelihoodOfNonZero, -1000000.0, 1.0); // before normalising: -1e6 against 0
    biallelic_diploid_compute({flat}, priors, r, false);
    // L(0) = L(1) = L(2): one part in three for no copy.
    EXPECT_NEAR(std::pow(10, r.log10LikelihoodOfZero), 1.0 / 3, 1e-3);

    // No sample at all: numChr 0, count 0 in both models.
    for (int model = 0; model < 2; ++model) {
        r.mleCounts = {5};
        if (model == 0)
            BiAllelicDiploidACModel::compute(1, {GenotypeLikelihoods()}, {-0.001, -3}, r);
        else
            BiAllelicACModel::compute(1, {}, {-0.001, -3}, r);
        EXPECT_EQ(r.mleCounts, std::vector<int>{0});
        EXPECT_EQ(r.log10LikelihoodOfZero, 0.0);
        EXPECT_EQ(r.log10PosteriorOfAlleleZero, std::vector<double>{0.0});
    }

    // A triploid sample takes part like any other.
    GenotypeLikelihoods tri;
    tri.ploidy = 3;
    tri.log10Likelihoods = {-20, -10, 0, -10};
    BiAllelicACModel::compute(1, {tri}, {-0.01, -2, -2.3, -2.5}, r);
    EXPECT_EQ(r.mleCounts, std::vector<int>{2});
    EXPECT_LT(r.log10PosteriorOfZero, -15);
}

} // namespace
} // namespace quiravel
