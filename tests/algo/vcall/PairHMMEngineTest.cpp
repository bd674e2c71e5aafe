#include "algo/vcall/PairHMMEngine.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algo/vcall/PairHMMTestUtil.h"

namespace quiravel {
namespace {

using phmmtest::Batch;
using phmmtest::ReadSpec;

const char* const kNames[] = {"drh", "dhr", "drhsse", "dhrsse", "drhavx", "dhravx",
                              "frh", "fhr", "frhsse", "fhrsse", "frhavx", "fhravx"};

// The engines this processor can run.
std::vector<std::string> runnableEngines() {
    std::vector<std::string> out;
    for (const char* n : kNames) {
        const std::string s(n);
        if (s.find("avx") != std::string::npos && !PairHMM::haveAvx()) continue;
        if (s.find("sse") != std::string::npos && !PairHMM::haveSse41()) continue;
        out.push_back(s);
    }
    return out;
}

// The plain engine of the same loop order and precision.
std::string plainOf(const std::string& name) {
    return name.substr(0, 3);
}

bool isFloat(const std::string& name) {
    return name[0] == 'f';
}

// Results of one engine over a batch, haplotypes in the order given.
std::vector<std::vector<double>> runBatch(PairHMM::Engine& e, const Batch& b, const std::vector<int>& order) {
    int maxL = 0, maxH = 0;
    for (auto& r : b.reads) maxL = std::max(maxL, static_cast<int>(r.bases.size()));
    for (auto& h : b.haps) maxH = std::max(maxH, static_cast<int>(h.size()));
    e.resize(maxL, maxH, 0);
    std::vector<std::vector<double>> out(b.reads.size(), std::vector<double>(b.haps.size()));
    for (size_t j = 0; j < b.reads.size(); ++j) {
        const ReadSpec& rd = b.reads[j];
        phmmtest::setRead(e, rd);
        for (int a : order)
            out[j][a] = e.compute(static_cast<int>(rd.bases.size()), rd.bases.data(),
                                  static_cast<int>(b.haps[a].size()), b.haps[a].data(), false);
    }
    return out;
}

// Every engine against the independent forward algorithm, and every vector
// engine against the plain engine of its loop order and precision, on random
// batches with haplotypes in random order. Double engines are held to 1e-9
// where double precision does not underflow, float engines to 1e-4 where
// their result is above the recomputation threshold.
TEST(PairHMMEngine, AgreesWithIndependentForwardAlgorithm) {
    // The batches and haplotype orders are drawn in sequence from one seed,
    // then checked on a few threads, each with its own engines.
    std::mt19937 rng(12345);
    const auto names = runnableEngines();
    std::vector<Batch> batches;
    std::vector<std::vector<int>> orders;
    for (int iter = 0; iter < 500; ++iter) {
        batches.push_back(phmmtest::randomBatch(rng, false));
        const Batch& b = batches.back();
        std::vector<int> order(b.haps.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::shuffle(order.begin(), order.end(), rng);
        orders.push_back(order);
    }
    std::atomic<size_t> checkedDouble{0}, checkedFloat{0};
    const int parts = std::max(1, std::min(4, static_cast<int>(std::thread::hardware_concurrency())));
    auto check = [&](int part) {
        std::map<std::string, std::unique_ptr<PairHMM::Engine>> engines;
        for (auto& n : names) engines[n] = PairHMM::createEngine(n.c_str());
        for (int iter = part; iter < 500; iter += parts) {
            const Batch& b = batches[iter];
            const std::vector<int>& order = orders[iter];
            std::vector<std::vector<double>> ref(b.reads.size(), std::vector<double>(b.haps.size()));
            for (size_t j = 0; j < b.reads.size(); ++j)
                for (size_t a = 0; a < b.haps.size(); ++a)
                    ref[j][a] = phmmtest::referenceLog10(b.reads[j], b.haps[a]);
            std::map<std::string, std::vector<std::vector<double>>> got;
            for (auto& n : names) got[n] = runBatch(*engines[n], b, order);
            for (auto& n : names) {
                const auto& plain = got[plainOf(n)];
                for (size_t j = 0; j < b.reads.size(); ++j) {
                    for (size_t a = 0; a < b.haps.size(); ++a) {
                        const double v = got[n][j][a], r = ref[j][a];
                        SCOPED_TRACE(n + " batch " + std::to_string(iter) + " read " + std::to_string(j) +
                                     " hap " + std::to_string(a));
                        if (isFloat(n)) {
                            if (v > -64.12) {
                                ASSERT_NEAR(v, r, 1e-4);
                                ++checkedFloat;
                            }
                            if (plain[j][a] > -64.12 && v > -64.12) {
                                ASSERT_NEAR(v, plain[j][a], 1e-5);
                            }
                            ASSERT_FALSE(std::isnan(v));
                        } else {
                            if (r > -250) {
                                ASSERT_NEAR(v, r, 1e-9);
                                ++checkedDouble;
                            }
                            if (plain[j][a] > -250) {
                                ASSERT_NEAR(v, plain[j][a], 1e-12);
                            }
                        }
                    }
                }
            }
            // The two loop orders agree.
            for (size_t j = 0; j < b.reads.size(); ++j)
                for (size_t a = 0; a < b.haps.size(); ++a) {
                    if (got["drh"][j][a] > -250) {
                        ASSERT_NEAR(got["drh"][j][a], got["dhr"][j][a], 1e-12);
                    }
                    if (got["frh"][j][a] > -64.12) {
                        ASSERT_NEAR(got["frh"][j][a], got["fhr"][j][a], 1e-5);
                    }
                }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < parts; ++t) threads.emplace_back(check, t);
    for (auto& t : threads) t.join();
    // The random batches must exercise the comparisons, not skip them.
    EXPECT_GT(checkedDouble.load(), 20000u);
    EXPECT_GT(checkedFloat.load(), 10000u);
}

// The haplotype order never changes a value beyond rounding, and the same
// haplotype twice in a row gives the identical value.
TEST(PairHMMEngine, OrderAndRepeatInvariance) {
    std::mt19937 rng(777);
    for (auto& n : runnableEngines()) {
        auto e = PairHMM::createEngine(n.c_str());
        for (int iter = 0; iter < 20; ++iter) {
            const Batch b = phmmtest::randomBatch(rng, false);
            std::vector<int> fwd(b.haps.size()), rev;
            for (size_t i = 0; i < fwd.size(); ++i) fwd[i] = static_cast<int>(i);
            rev.assign(fwd.rbegin(), fwd.rend());
            const auto x = runBatch(*e, b, fwd);
            const auto y = runBatch(*e, b, rev);
            for (size_t j = 0; j < x.size(); ++j)
                for (size_t a = 0; a < x[j].size(); ++a) {
                    const double lim = isFloat(n) ? -64.12 : -250;
                    if (x[j][a] > lim && y[j][a] > lim) {
                        ASSERT_NEAR(x[j][a], y[j][a], isFloat(n) ? 1e-5 : 1e-12) << n;
                    }
                }
            const ReadSpec& rd = b.reads[0];
            phmmtest::setRead(*e, rd);
            const int L = static_cast<int>(rd.bases.size());
            const std::string& h = b.haps[0];
            const double v1 = e->compute(L, rd.bases.data(), static_cast<int>(h.size()), h.data(), false);
            const std::string copy = h; // equal bases at another address
            const double v2 =
                e->compute(L, rd.bases.data(), static_cast<int>(copy.size()), copy.data(), false);
            if (std::isnan(v1)) continue;
            EXPECT_EQ(v1, v2) << n;
        }
    }
}

// Lengths around every lane count, reads and haplotypes of 'N' only, and
// reads of one base: vector engines equal the plain ones.
TEST(PairHMMEngine, RemaindersAndWildcards) {
    std::mt19937 rng(99);
    for (auto& n : runnableEngines()) {
        auto e = PairHMM::createEngine(n.c_str());
        auto plain = PairHMM::createEngine(plainOf(n).c_str());
        for (int L = 1; L <= 19; ++L) {
            for (int H : {1, 2, 3, 5, 7, 8, 9, 16, 17, 31}) {
                for (int variant = 0; variant < 3; ++variant) {
                    ReadSpec rd;
                    rd.bases = variant == 1 ? std::string(L, 'N') : phmmtest::randomBases(rng, L, 10);
                    for (int i = 0; i < L; ++i) {
                        rd.q.push_back(static_cast<uint8_t>(20 + i % 20));
                        rd.ins.push_back(45);
                        rd.del.push_back(static_cast<uint8_t>(30 + i % 7));
                        rd.gcp.push_back(10);
                    }
                    const std::string h =
                        variant == 2 ? std::string(H, 'N') : phmmtest::randomBases(rng, H, 10);
                    const double ref = phmmtest::referenceLog10(rd, h);
                    double got[2];
                    PairHMM::Engine* both[2] = {e.get(), plain.get()};
                    for (int k = 0; k < 2; ++k) {
                        both[k]->resize(L, 40, 0);
                        phmmtest::setRead(*both[k], rd);
                        got[k] = both[k]->compute(L, rd.bases.data(), H, h.data(), false);
                    }
                    if (isFloat(n) && ref < -60) continue;
                    EXPECT_NEAR(got[0], got[1], isFloat(n) ? 1e-5 : 1e-12) << n << " L=" << L << " H=" << H;
                    EXPECT_NEAR(got[0], ref, isFloat(n) ? 1e-4 : 1e-9) << n << " L=" << L << " H=" << H;
                }
            }
        }
    }
}

// The vector engines compute bands of rows one anti-diagonal at a time but
// form every cell with the plain engine's operations in the same order, so
// without flush-to-zero (this thread never sets it) they give the plain
// engine's values to the last bit, minus infinity included. A cell taken from
// the wrong row or column of a band can move a float result by less than the
// 1e-5 tolerance above; here it cannot hide. Reads around the band widths
// (4 to 16 rows) meet haplotypes in sorted and in random order, so bands
// start after reused prefixes and suffixes of every length.
TEST(PairHMMEngine, VectorEnginesRepeatThePlainArithmetic) {
    std::mt19937 rng(2024);
    std::vector<Batch> batches;
    for (int iter = 0; iter < 120; ++iter) batches.push_back(phmmtest::randomBatch(rng, iter % 2 == 0));
    for (int L : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 150}) {
        Batch b;
        const std::string base = phmmtest::randomBases(rng, 40 + L, 2);
        for (int i = 0; i < 12; ++i) {
            std::string h = base;
            const size_t at = rng() % h.size();
            h.insert(at, phmmtest::randomBases(rng, static_cast<int>(rng() % 20), 0));
            h.erase(rng() % h.size(), rng() % 4);
            b.haps.push_back(h.empty() ? "A" : h);
        }
        ReadSpec rd;
        rd.bases = base.substr(rng() % 20, L);
        for (int k = 0; k < static_cast<int>(rd.bases.size()); ++k) {
            rd.q.push_back(static_cast<uint8_t>(rng() % 45));
            rd.ins.push_back(static_cast<uint8_t>(20 + rng() % 40));
            rd.del.push_back(static_cast<uint8_t>(20 + rng() % 40));
            rd.gcp.push_back(static_cast<uint8_t>(1 + rng() % 40));
        }
        b.reads.push_back(rd);
        batches.push_back(b);
    }
    for (auto& n : runnableEngines()) {
        if (n == plainOf(n)) continue;
        auto e = PairHMM::createEngine(n.c_str());
        auto plain = PairHMM::createEngine(plainOf(n).c_str());
        for (size_t bi = 0; bi < batches.size(); ++bi) {
            const Batch& b = batches[bi];
            std::vector<int> order(b.haps.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
            if (bi % 2)
                std::shuffle(order.begin(), order.end(), rng);
            else
                std::sort(order.begin(), order.end(), [&](int x, int y) { return b.haps[x] < b.haps[y]; });
            const auto got = runBatch(*e, b, order);
            const auto want = runBatch(*plain, b, order);
            for (size_t j = 0; j < got.size(); ++j)
                for (size_t a = 0; a < got[j].size(); ++a)
                    ASSERT_EQ(got[j][a], want[j][a]) << n << " batch " << bi << " read " << j << " hap " << a;
        }
    }
}

// A band stops once it and the row above hold only zeros, which reads meet
// long before their end against haplotypes they do not come from. Reads of
// 150 bases against unrelated haplotypes and against ones sharing prefixes
// and suffixes with their source, with flush-to-zero (as calc runs the
// engines) and without: every vector engine still gives the plain engine's
// values to the last bit, and with flush-to-zero most float results are
// minus infinity, so the stops did happen.
TEST(PairHMMEngine, UnderflowedBandsGiveThePlainValues) {
    std::mt19937 rng(31);
    std::vector<Batch> batches;
    for (int iter = 0; iter < 6; ++iter) {
        Batch b;
        const std::string base = phmmtest::randomBases(rng, 300 + static_cast<int>(rng() % 200));
        for (int i = 0; i < 10; ++i) {
            const size_t cut = rng() % base.size();
            if (i % 3 == 0)
                b.haps.push_back(phmmtest::randomBases(rng, 300 + static_cast<int>(rng() % 200)));
            else if (i % 3 == 1)
                b.haps.push_back(base.substr(0, cut) + phmmtest::randomBases(rng, 40));
            else
                b.haps.push_back(phmmtest::randomBases(rng, 40) + base.substr(cut));
        }
        for (int j = 0; j < 2; ++j) {
            ReadSpec rd;
            rd.bases =
                j == 0 ? base.substr(rng() % (base.size() - 150), 150) : phmmtest::randomBases(rng, 150);
            for (int k = 0; k < 150; ++k) {
                rd.q.push_back(static_cast<uint8_t>(20 + rng() % 21));
                rd.ins.push_back(45);
                rd.del.push_back(45);
                rd.gcp.push_back(10);
            }
            b.reads.push_back(rd);
        }
        batches.push_back(b);
    }
    const unsigned saved = _mm_getcsr();
    for (bool ftz : {false, true}) {
        _mm_setcsr(ftz ? (saved | 0x8000u) : (saved & ~0x8000u));
        for (auto& n : runnableEngines()) {
            if (n == plainOf(n)) continue;
            auto e = PairHMM::createEngine(n.c_str());
            auto plain = PairHMM::createEngine(plainOf(n).c_str());
            size_t underflowed = 0, total = 0;
            for (size_t bi = 0; bi < batches.size(); ++bi) {
                const Batch& b = batches[bi];
                std::vector<int> order(b.haps.size());
                for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
                std::sort(order.begin(), order.end(), [&](int x, int y) { return b.haps[x] < b.haps[y]; });
                const auto got = runBatch(*e, b, order);
                const auto want = runBatch(*plain, b, order);
                for (size_t j = 0; j < got.size(); ++j)
                    for (size_t a = 0; a < got[j].size(); ++a) {
                        ASSERT_EQ(got[j][a], want[j][a]) << n << (ftz ? " ftz" : "") << " batch " << bi;
                        underflowed += std::isinf(got[j][a]);
                        ++total;
                    }
            }
            // Without flush-to-zero the split products of subnormal values
            // still count in double precision, so only flushed runs lose them.
            if (isFloat(n) && ftz) {
                EXPECT_GT(underflowed, total / 2) << n;
            }
        }
    }
    _mm_setcsr(saved);
}

// 'N' matches on either side; 'n' is an ordinary byte.
TEST(PairHMMEngine, OnlyUpperCaseNIsAWildcard) {
    ReadSpec rd;
    rd.bases = "ACNTn";
    rd.q.assign(5, 30);
    rd.ins.assign(5, 45);
    rd.del.assign(5, 45);
    rd.gcp.assign(5, 10);
    auto e = PairHMM::createEngine("dhr");
    e->resize(5, 5, 0);
    phmmtest::setRead(*e, rd);
    const double withN = e->compute(5, rd.bases.data(), 5, "ACGTn", false);
    const double lower = e->compute(5, rd.bases.data(), 5, "ACGTA", false);
    EXPECT_NEAR(withN, phmmtest::referenceLog10(rd, "ACGTn"), 1e-12);
    EXPECT_GT(withN, lower + 2); // 'n' against 'n' matches as bytes; 'n' against 'A' does not
    EXPECT_NEAR(lower, phmmtest::referenceLog10(rd, "ACGTA"), 1e-12);
}

// The worked split sequence for one read, seen through the probe, in both
// loop orders; the reused values give the fresh engine's result.
TEST(PairHMMEngine, SplitAndReuse) {
    struct Step {
        const char* hap;
        int p, q, split, bwdLen, fwdFrom, fwdTo, bwdFrom, bwdTo;
        bool afterEnd;
    } steps[] = {
        {"AACGTTGA", 0, 0, 4, 4, 1, 4, 1, 4, true},
        {"AACGTTGA", 4, 4, 4, 4, 5, 4, 5, 4, false},
        {"AACCTTGA", 3, 4, 4, 4, 4, 4, 5, 4, false},
        {"AACCTTG", 4, 0, 6, 1, 5, 6, 1, 1, true},
    };
    ReadSpec rd;
    rd.bases = "AACGTTG";
    rd.q.assign(7, 30);
    rd.ins.assign(7, 40);
    rd.del.assign(7, 40);
    rd.gcp.assign(7, 10);
    for (const char* name : {"dhr", "drh", "fhr", "frh"}) {
        auto e = PairHMM::createEngine(name);
        auto fresh = PairHMM::createEngine(name);
        auto* probed = dynamic_cast<PairHMMEngineBase<double>*>(e.get());
        auto* probedF = dynamic_cast<PairHMMEngineBase<float>*>(e.get());
        e->resize(7, 8, 0);
        fresh->resize(7, 8, 0);
        phmmtest::setRead(*e, rd);
        for (auto& s : steps) {
            const int H = static_cast<int>(strlen(s.hap));
            const double v = e->compute(7, rd.bases.data(), H, s.hap, false);
            const PairHMMProbe& pr = probed ? probed->probe() : probedF->probe();
            SCOPED_TRACE(std::string(name) + " " + s.hap);
            EXPECT_EQ(pr.p, s.p);
            EXPECT_EQ(pr.q, s.q);
            EXPECT_EQ(pr.split, s.split);
            EXPECT_EQ(pr.bwdLen, s.bwdLen);
            EXPECT_EQ(pr.fwdFrom, s.fwdFrom);
            EXPECT_EQ(pr.fwdTo, s.fwdTo);
            EXPECT_EQ(pr.bwdFrom, s.bwdFrom);
            EXPECT_EQ(std::max(pr.bwdTo, pr.bwdFrom - 1), s.bwdTo);
            EXPECT_EQ(pr.afterEnd, s.afterEnd);
            phmmtest::setRead(*fresh, rd);
            EXPECT_NEAR(v, fresh->compute(7, rd.bases.data(), H, s.hap, false), 1e-5);
            EXPECT_NEAR(v, phmmtest::referenceLog10(rd, s.hap), name[0] == 'd' ? 1e-9 : 1e-4);
        }
        // A new read never reuses the last read's values.
        phmmtest::setRead(*e, rd);
        e->compute(7, rd.bases.data(), 7, "AACCTTG", false);
        EXPECT_EQ((probed ? probed->probe() : probedF->probe()).p, 0);
    }
}

// Float engines report an underflowed read as minus infinity, never NaN;
// double engines still give its value.
TEST(PairHMMEngine, FloatUnderflowIsMinusInfinity) {
    ReadSpec rd;
    rd.bases = std::string(150, 'A');
    rd.q.assign(150, 40);
    rd.ins.assign(150, 60);
    rd.del.assign(150, 60);
    rd.gcp.assign(150, 10);
    const std::string hap(200, 'C');
    const double ref = phmmtest::referenceLog10(rd, hap);
    ASSERT_LT(ref, -100);
    for (auto& n : runnableEngines()) {
        auto e = PairHMM::createEngine(n.c_str());
        e->resize(150, 200, 0);
        phmmtest::setRead(*e, rd);
        const double v = e->compute(150, rd.bases.data(), 200, hap.data(), false);
        if (isFloat(n))
            EXPECT_EQ(v, -std::numeric_limits<double>::infinity()) << n;
        else
            EXPECT_NEAR(v, ref, 1e-9) << n;
    }
}

// The debug lines of both loop orders are the same.
TEST(PairHMMEngine, DebugLinesAgreeAcrossLoopOrders) {
    ReadSpec rd;
    rd.bases = "ACGT";
    rd.q.assign(4, 30);
    rd.ins.assign(4, 40);
    rd.del.assign(4, 40);
    rd.gcp.assign(4, 10);
    std::string out[2];
    int k = 0;
    for (const char* name : {"dhr", "drh"}) {
        auto e = PairHMM::createEngine(name);
        e->resize(4, 5, 0);
        phmmtest::setRead(*e, rd);
        testing::internal::CaptureStderr();
        e->compute(4, rd.bases.data(), 5, "ACGTA", true);
        out[k++] = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_NE(out[0].find("fx[4,0] = "), std::string::npos);
    EXPECT_NE(out[0].find("fm[3,3] = "), std::string::npos);
    EXPECT_NE(out[0].find("\tbm[1,2] = "), std::string::npos);
    EXPECT_NE(out[0].find("by[4,2] = "), std::string::npos);
    EXPECT_NE(out[0].find("sum = "), std::string::npos);
}

} // namespace
} // namespace quiravel
