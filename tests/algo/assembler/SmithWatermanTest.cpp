#include "algo/assembler/SmithWaterman.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "SWTestUtil.h"
#include "TestUtil.h"
#include "algo/assembler/detail/SWBatchKernel.h"
#include "algo/assembler/detail/SWWideKernel.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

using namespace SMITHWATERMAN;
using swtest::Outcome;

const char* const kEngines[] = {"orig", "base-ra", "sse2-ra", "sse4-ra", "base-ar", "sse2-ar", "sse4-ar"};
const char* const kSwtool = TEST_TOOLS_DIR "/swtool";

bool isRa(const std::string& name) {
    return name.find("-ra") != std::string::npos;
}

Outcome run(SWEngine& e, const std::string& ref, const std::string& alt, OVERHANG_STRATEGY st,
            const Parameters& p) {
    Cigar c;
    SWPairwiseAlignmentResult r;
    r.reset(&c);
    e.align(r, ref.data(), int(ref.size()), alt.data(), int(alt.size()), p, st);
    return {c.toString(), r.alignment_offset, r.score, r.ref_end, r.alt_end};
}

TEST(SmithWatermanTables, ShiftedTablesAndSwitchDefaults) {
    const uint8_t ra[16] = {0x24, 0x26, 0x25, 0x25, 0x21, 0x21, 0x22, 0x20,
                            0x00, 0x02, 0x01, 0x01, 0x05, 0x05, 0x06, 0x04};
    const uint8_t ar[16] = {0x24, 0x25, 0x26, 0x26, 0x22, 0x22, 0x21, 0x20,
                            0x00, 0x01, 0x02, 0x02, 0x06, 0x06, 0x05, 0x04};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(ra_trace_table[k], ra[k]) << k;
        EXPECT_EQ(ar_trace_table[k], ar[k]) << k;
    }
    for (int c = 0; c < 256; ++c) {
        int u = c & ~0x20;
        int want = u == 'A' ? 0 : u == 'C' ? 1 : u == 'G' ? 2 : u == 'T' ? 3 : 4;
        if (c == 'a' || c == 'A' || c == 'c' || c == 'C' || c == 'g' || c == 'G' || c == 't' || c == 'T')
            EXPECT_EQ(base_code_table[c], want);
        else
            EXPECT_EQ(base_code_table[c], 4) << c;
    }
    if (!getenv("stitch")) {
        EXPECT_EQ(stitch, 1);
    }
    if (!getenv("swdbg")) {
        EXPECT_EQ(swdbg, 0);
    }
}

struct HandCase {
    const char *ref, *alt;
    OVERHANG_STRATEGY st;
    Outcome want;
};

TEST(SmithWatermanEngines, HandTableOnEveryEngine) {
    const HandCase cases[] = {
        {"ACGTACGTAA", "GTACG", CLIP_OVERHANG, {"5M", 2, 1000, 7, 5}},
        {"ACGTACGTAA", "GTACG", GAP_OVERHANG, {"2D5M3D", 0, 447, 10, 5}},
        {"ACGTACGTAA", "GTACG", LEADING_GAP_OVERHANG, {"2D5M", 0, 729, 7, 5}},
        {"ACGT", "TTACGTCC", CLIP_OVERHANG, {"2S4M2S", 0, 800, 4, 6}},
        {"ACGT", "TTACGTCC", KEEP_OVERHANG, {"8M", -2, 800, 4, 6}},
        {"ACGT", "TTACGTCC", GAP_OVERHANG, {"2I4M2I", 0, 258, 4, 8}},
        {"AAAACCCC", "AAAACCC", GAP_OVERHANG, {"4M1D3M", 0, 1140, 8, 7}},
        {"AAAACCCC", "AAAACCC", CLIP_OVERHANG, {"7M", 0, 1400, 7, 7}},
        {"AC", "GT", CLIP_OVERHANG, {"2S", 0, 0, 0, 2}},
        {"AC", "GT", LEADING_GAP_OVERHANG, {"2I", 0, -271, 0, 2}},
        {"AC", "GT", LOCAL_ALIGNMENT, {"2S", 0, 0, 0, 0}},
        {"A", "GC", LEADING_GAP_OVERHANG, {"2I", 0, -271, 0, 2}},
    };
    Parameters p(200, -150, -260, -11);
    for (const char* name : kEngines) {
        auto e = SWEngine::createByName(name);
        ASSERT_TRUE(e);
        for (const HandCase& c : cases)
            EXPECT_EQ(run(*e, c.ref, c.alt, c.st, p), c.want)
                << name << " " << c.ref << " " << c.alt << " " << c.st;
        for (int st = 0; st < 5; ++st)
            EXPECT_EQ(run(*e, "ACGTTTACGT", "ACGTACGT", OVERHANG_STRATEGY(st), p),
                      (Outcome{"3M2D5M", 0, 1329, 10, 8}))
                << name << " " << st;
        // Nothing above 0 and a ref shorter than the alt: the one place
        // where the RA engines end elsewhere.
        Outcome gt = run(*e, "A", "GT", CLIP_OVERHANG, p);
        if (isRa(name))
            EXPECT_EQ(gt, (Outcome{"2S", 0, 0, 0, 2})) << name;
        else
            EXPECT_EQ(gt, (Outcome{"2S", 1, 0, 1, 0})) << name;
        Outcome keep = run(*e, "A", "GT", KEEP_OVERHANG, p);
        EXPECT_EQ(keep.offset, isRa(name) ? -2 : 1) << name;
    }
}

struct Family {
    const char* name;
    std::unique_ptr<SWEngine> engine;
};

// The pairs are drawn in order from one seed, then checked on a few threads,
// each with its own engines: the same cases and outcomes as on one thread, in
// a fraction of the wait.
void crossCheck(const Parameters& p, swtest::Weights w, int pairs, int maxLen, uint32_t seed) {
    swtest::PairMaker maker(seed);
    std::vector<std::pair<std::string, std::string>> all;
    for (int k = 0; k < pairs; ++k) all.push_back(maker.next(maxLen));
    const int parts = std::max(1, std::min(4, static_cast<int>(std::thread::hardware_concurrency())));
    std::atomic<int> failures{0};
    auto check = [&](int part) {
        std::vector<Family> engines;
        for (const char* n : kEngines) engines.push_back({n, SWEngine::createByName(n)});
        for (int k = part; k < pairs && failures < 10; k += parts) {
            const auto& pr = all[k];
            for (int st = 0; st < 5; ++st) {
                OVERHANG_STRATEGY s = OVERHANG_STRATEGY(st);
                Outcome wantRa;
                Outcome want = swtest::gotoh(pr.first, pr.second, s, w, false, nullptr, nullptr, 0, &wantRa);
                for (Family& f : engines) {
                    Outcome got = run(*f.engine, pr.first, pr.second, s, p);
                    const Outcome& exp = isRa(f.name) ? wantRa : want;
                    if (!(got == exp)) {
                        ++failures;
                        ADD_FAILURE()
                            << f.name << " strategy " << st << "\nref " << pr.first << "\nalt " << pr.second
                            << "\nwant " << swtest::describe(exp) << "\ngot  " << swtest::describe(got);
                    }
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < parts; ++t) threads.emplace_back(check, t);
    for (auto& t : threads) t.join();
}

TEST(SmithWatermanEngines, EveryEngineMatchesIndependentGotoh) {
    Parameters p(200, -150, -260, -11);
    crossCheck(p, {200, -150, -260, -11}, 10000, 200, 20240601);
}

TEST(SmithWatermanEngines, OtherWeightsAndTheLaneLimit) {
    // Cheap gaps (ties everywhere), weights just inside the 16-bit lanes'
    // limit, and weights past it (served by the plain fill).
    const swtest::Weights sets[] = {
        {1, -1, -1, -1}, {2, -3, -1, 0}, {2500, -2500, -1500, -50}, {3000, -3000, -1000, -100}};
    uint32_t seed = 7;
    for (auto w : sets) {
        Parameters p(w.match, w.mismatch, w.open, w.extend);
        crossCheck(p, w, 600, 120, seed++);
    }
}

TEST(SmithWatermanEngines, WeightMatrixWithAlphabet) {
    Parameters p(200, -150, -260, -11);
    p.setAlphabet("ACGTZ");
    EXPECT_EQ(p.alphabet_size, 6);
    EXPECT_EQ(p.alphabet_index['Z'], 4);
    EXPECT_EQ(p.alphabet_index['z'], 4);
    EXPECT_EQ(p.alphabet_index['c'], 1);
    EXPECT_EQ(p.alphabet_index['N'], 5);
    // A symmetric matrix: Z matches only itself, strongly; code 5 scores 0.
    std::vector<int> m(36, -120);
    for (int k = 0; k < 5; ++k) m[k * 6 + k] = 150;
    m[4 * 6 + 4] = 400;
    for (int k = 0; k < 6; ++k) m[k * 6 + 5] = m[5 * 6 + k] = 0;
    p.w_matrix = m.data();
    swtest::PairMaker maker(99);
    std::vector<Family> engines;
    for (const char* n : kEngines) engines.push_back({n, SWEngine::createByName(n)});
    for (int k = 0; k < 300; ++k) {
        auto pr = maker.next(60);
        for (std::string* s : {&pr.first, &pr.second})
            for (char& c : *s)
                if (c == 'N') c = 'Z';
        for (int st = 0; st < 5; ++st) {
            for (Family& f : engines) {
                Outcome exp = swtest::gotoh(pr.first, pr.second, OVERHANG_STRATEGY(st), {0, 0, -260, -11},
                                            isRa(f.name), &m, p.alphabet_index.get(), 6);
                ASSERT_EQ(run(*f.engine, pr.first, pr.second, OVERHANG_STRATEGY(st), p), exp)
                    << f.name << " " << st << " " << pr.first << " " << pr.second;
            }
        }
    }
    p.setAlphabet(nullptr);
    EXPECT_EQ(p.alphabet_size, 0);
    EXPECT_EQ(p.alphabet, nullptr);
    EXPECT_FALSE(p.alphabet_index);
}

TEST(SmithWatermanEnginesDeathTest, BrokenPreconditionsStop) {
    EXPECT_DEATH(Parameters(1, 1, -1, -1), "w_mismatch <= 0");
    EXPECT_DEATH(Parameters(1, -1, 1, -1), "w_open <= 0");
    EXPECT_DEATH(Parameters(1, -1, -1, 1), "w_extend <= 0");
    Parameters p(200, -150, -260, -11);
    EXPECT_DEATH(
        {
            SWEngineAR e;
            e.prepare("ACGT", 4, 2, p, CLIP_OVERHANG);
            Cigar c;
            SWPairwiseAlignmentResult r;
            r.reset(&c);
            e.align("ACG", 3, r, -1);
        },
        "alt_len <= max_len");
    EXPECT_DEATH(
        {
            Cigar c;
            SWPairwiseAlignmentResult r;
            r.reset(&c);
            SWPairwiseAlignmentWithAlterPath(LOCAL_ALIGNMENT).align(r, "AC", 2, "AC", 2, p);
        },
        "LOCAL_ALIGNMENT");
}

// Padded haplotypes of one reference window, as the haplotype cigar step
// aligns them: either each with its own 1 to 3 random events, or (`pooled`)
// each a different combination of a few shared events, like the paths of an
// assembly graph, so that sorted neighbours share long prefixes and suffixes.
std::vector<std::string> haplotypeBatch(swtest::PairMaker& rng, const std::string& window, int n,
                                        bool pooled) {
    struct Event {
        size_t at;
        int kind;
        std::string bases;
    };
    auto randomEvent = [&](size_t len) {
        Event e{12 + rng() % (len - 24), int(rng() % 3), ""};
        e.bases =
            e.kind == 2 ? std::string(1 + rng() % 6, 'x') : std::string(1 + rng() % 6, "ACGT"[rng() % 4]);
        return e;
    };
    auto apply = [](std::string& h, const Event& e) {
        if (e.at >= h.size()) return;
        if (e.kind == 0)
            h[e.at] = e.bases[0];
        else if (e.kind == 1)
            h.insert(e.at, e.bases);
        else
            h.erase(e.at, e.bases.size());
    };
    std::vector<Event> pool;
    for (int k = 0, m = 4 + int(rng() % 4); k < m; ++k) pool.push_back(randomEvent(window.size()));
    // Right to left, so earlier positions stay where they were.
    std::sort(pool.begin(), pool.end(), [](const Event& x, const Event& y) { return x.at > y.at; });
    std::vector<std::string> haps;
    for (int k = 0; k < n; ++k) {
        std::string h = window;
        if (pooled) {
            const uint32_t pick = rng();
            for (size_t e = 0; e < pool.size(); ++e)
                if (pick >> e & 1) apply(h, pool[e]);
        } else {
            for (int e = 0, m = 1 + int(rng() % 3); e < m; ++e) apply(h, randomEvent(h.size()));
        }
        haps.push_back("NNNNNNNNNN" + h + "NNNNNNNNNN");
    }
    std::sort(haps.begin(), haps.end());
    return haps;
}

TEST(SmithWatermanEngines, PreparedBatchesAgreeWithFullAlign) {
    Parameters p(200, -150, -260, -11);
    swtest::PairMaker rng(4242);
    // Rounds: random or tandem-repeat windows (ties everywhere), haplotypes
    // with their own events or combining shared ones.
    for (int round = 0; round < 8; ++round) {
        const int len = 150 + int(rng() % 150);
        std::string window;
        if (round & 1)
            while (int(window.size()) < len) window += rng.repeatSeq(15 + int(rng() % 30));
        else
            window = rng.randomSeq(len);
        for (char& c : window)
            if (c == 'N') c = 'A';
        std::string padded = "NNNNNNNNNN" + window + "NNNNNNNNNN";
        auto haps = haplotypeBatch(rng, window, 16 + int(rng() % 113), round & 2);
        size_t maxLen = 0;
        for (auto& h : haps) maxLen = std::max(maxLen, h.size());
        for (const char* name : {"base-ar", "sse2-ar", "sse4-ar", "orig", "base-ra"}) {
            auto full = SWEngine::createByName(name);
            std::vector<Outcome> want;
            for (auto& h : haps) want.push_back(run(*full, padded, h, CLIP_OVERHANG, p));
            for (int mode : {0, 1, 2}) {
                auto e = SWEngine::createByName(name);
                auto* ar = dynamic_cast<SWEngineAR*>(e.get());
                if (ar)
                    ar->setStitchMode(mode);
                else if (mode > 0)
                    continue; // only the AR engines stitch
                for (int hintKind = 0; hintKind < 4; ++hintKind) {
                    e->prepare(padded.data(), int(padded.size()), int(maxLen), p, CLIP_OVERHANG);
                    for (size_t k = 0; k < haps.size(); ++k) {
                        int len = int(haps[k].size());
                        int hint = hintKind == 0   ? -1
                                   : hintKind == 1 ? 0
                                   : hintKind == 2 ? len
                                                   : int(rng() % (len + 1));
                        if (k + 1 == haps.size()) hint = -1;
                        Cigar c;
                        SWPairwiseAlignmentResult r;
                        r.reset(&c);
                        e->align(haps[k].data(), len, r, hint);
                        ASSERT_EQ((Outcome{c.toString(), r.alignment_offset, r.score, r.ref_end, r.alt_end}),
                                  want[k])
                            << name << " stitch " << mode << " hints " << hintKind << " hap " << k;
                    }
                }
            }
        }
    }
}

// Stitching is exact for any clipped alignment, not only padded batches:
// random and repetitive pairs, each alt split at a random row, with and
// without reuse of the previous alt's rows.
TEST(SmithWatermanEngines, StitchedEqualsFullOnRandomPairs) {
    Parameters p(200, -150, -260, -11);
    swtest::PairMaker rng(99);
    for (const char* name : {"base-ar", "sse4-ar"}) {
        auto full = SWEngine::createByName(name);
        for (int mode : {1, 2}) {
            auto e = SWEngine::createByName(name);
            static_cast<SWEngineAR&>(*e).setStitchMode(mode);
            for (int k = 0; k < 1500; ++k) {
                auto [ref, alt] = rng.next(200);
                const Outcome want = run(*full, ref, alt, CLIP_OVERHANG, p);
                e->prepare(ref.data(), int(ref.size()), int(alt.size()) + 5, p, CLIP_OVERHANG);
                for (int again = 0; again < 2; ++again) { // the second reuses every row
                    Cigar c;
                    SWPairwiseAlignmentResult r;
                    r.reset(&c);
                    e->align(alt.data(), int(alt.size()), r, int(rng() % (alt.size() + 1)));
                    ASSERT_EQ((Outcome{c.toString(), r.alignment_offset, r.score, r.ref_end, r.alt_end}),
                              want)
                        << name << " stitch " << mode << " " << ref << " " << alt;
                }
            }
        }
    }
}

// Alignments made in blocks of rows (linear memory) give what the whole
// trace gives: short random pairs cut into blocks of 16 rows on every vector
// engine, under every overhang strategy and the callers' weights, against
// the same engine with its whole trace; and long pairs, which the vector
// engines fill in blocks by themselves, against the plain engines.
TEST(SmithWatermanEngines, BlocksOfRowsGiveTheWholeTraceAlignment) {
    const Parameters w1(200, -150, -260, -11), w2(1, -4, -6, -1), w3(4, -3, -50, -1);
    std::vector<std::string> vector = {"sse2-ra", "sse2-ar"};
    if (SWEngine::hasSse41()) vector.insert(vector.end(), {"sse4-ra", "sse4-ar"});
    swtest::PairMaker rng(7);
    for (const std::string& name : vector) {
        auto whole = SWEngine::createByName(name.c_str());
        auto inBlocks = SWEngine::createByName(name.c_str());
        static_cast<SWEngineBase&>(*inBlocks).setTraceBlocks(0, 1); // blocks of 16 rows
        for (const Parameters* p : {&w1, &w2, &w3})
            for (OVERHANG_STRATEGY st : {CLIP_OVERHANG, GAP_OVERHANG, LEADING_GAP_OVERHANG, KEEP_OVERHANG})
                for (int k = 0; k < 60; ++k) {
                    auto [ref, alt] = rng.next(300);
                    const Outcome got = run(*inBlocks, ref, alt, st, *p),
                                  want = run(*whole, ref, alt, st, *p);
                    ASSERT_TRUE(got == want)
                        << name << " " << swtest::describe(got) << " / " << swtest::describe(want) << " "
                        << st << " " << ref << " " << alt;
                }
    }
    // Long pairs: a consensus and a clip of it with an insertion, a deletion
    // and scattered substitutions; two unrelated sequences; a clip much
    // longer than its consensus.
    const std::string cons = rng.randomSeq(9000);
    std::string clip =
        cons.substr(300, 4000) + rng.randomSeq(700) + cons.substr(4300, 1500) + cons.substr(6800);
    for (size_t i = 0; i < clip.size(); i += 97) clip[i] = "ACGT"[i % 4];
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {cons, clip},
        {rng.randomSeq(8300), rng.randomSeq(8200)},
        {cons.substr(2000, 5200), cons + rng.randomSeq(4000) + cons.substr(0, 1000)},
    };
    const std::string fast = SWEngine::hasSse41() ? "sse4" : "sse2";
    for (const char* side : {"-ar", "-ra"}) {
        auto plain = SWEngine::createByName((std::string("base") + side).c_str());
        auto vec = SWEngine::createByName((fast + side).c_str());
        for (const auto& pr : pairs)
            for (OVERHANG_STRATEGY st : {CLIP_OVERHANG, GAP_OVERHANG}) {
                ASSERT_GT(pr.first.size() * pr.second.size(), size_t(1) << 26);
                const Outcome want = run(*plain, pr.first, pr.second, st, w1);
                const Outcome got = run(*vec, pr.first, pr.second, st, w1);
                EXPECT_TRUE(got == want)
                    << side << " " << swtest::describe(got) << " / " << swtest::describe(want);
            }
    }
}

// The 256-bit fill, where the processor has it, against the 128-bit fill:
// short random pairs under every strategy, with the callers' weights, cheap
// gaps, weights at the wide lanes' limit and just past it, whole and in
// blocks of rows; then a table of long pairs (a consensus and clips of it
// with an insertion, a deletion and substitutions, unrelated sequences)
// against the plain engines.
TEST(SmithWatermanEngines, WideFillGivesTheNarrowFillsAlignments) {
    SMITHWATERMAN::detail::setWideFillOverride(1);
    if (!SWEngine::hasSse41() || !SMITHWATERMAN::detail::wideFillAvailable()) {
        SMITHWATERMAN::detail::setWideFillOverride(-1);
        GTEST_SKIP() << "this processor has no AVX2";
    }
    const Parameters weights[] = {{200, -150, -260, -11},  {1, -4, -6, -1}, {4, -3, -50, -1},
                                  {1, -1, -1, -1},         {2, -3, -1, 0},  {1250, -1250, -750, -25},
                                  {1300, -1300, -750, -25}};
    EXPECT_TRUE(SMITHWATERMAN::detail::wideSafe(weights[5]));
    EXPECT_FALSE(SMITHWATERMAN::detail::wideSafe(weights[6]));
    swtest::PairMaker rng(16);
    int compared = 0;
    for (const char* name : {"sse4-ra", "sse4-ar"})
        for (size_t blocks = 0; blocks < 2; ++blocks) {
            auto e = SWEngine::createByName(name);
            if (blocks) static_cast<SWEngineBase&>(*e).setTraceBlocks(0, 1); // blocks of 16 rows
            for (const Parameters& p : weights)
                for (int st = 0; st < 5; ++st)
                    for (int k = 0; k < 40; ++k) {
                        auto [ref, alt] = rng.next(k < 20 ? 40 : 300);
                        SMITHWATERMAN::detail::setWideFillOverride(0);
                        const Outcome narrow = run(*e, ref, alt, OVERHANG_STRATEGY(st), p);
                        SMITHWATERMAN::detail::setWideFillOverride(1);
                        const Outcome wide = run(*e, ref, alt, OVERHANG_STRATEGY(st), p);
                        ++compared;
                        ASSERT_TRUE(wide == narrow)
                            << name << " blocks " << blocks << " strategy " << st << " weights " << p.w_match
                            << "\nref " << ref << "\nalt " << alt << "\nwide   " << swtest::describe(wide)
                            << "\nnarrow " << swtest::describe(narrow);
                    }
        }
    EXPECT_EQ(compared, 2 * 2 * 7 * 5 * 40);

    const Parameters clipWeights(1, -4, -6, -1);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int len : {2047, 5000, 9001}) {
        const std::string cons = rng.randomSeq(len);
        std::string clip = cons.substr(len / 10, len / 3) + rng.randomSeq(len / 7) + cons.substr(len / 2);
        for (size_t i = 0; i < clip.size(); i += 23 + len % 7) clip[i] = "ACGT"[i % 4];
        pairs.emplace_back(cons, clip);
        pairs.emplace_back(rng.randomSeq(len), rng.randomSeq(len - 17));
    }
    for (const char* side : {"-ar", "-ra"}) {
        auto plain = SWEngine::createByName((std::string("base") + side).c_str());
        auto wide = SWEngine::createByName((std::string("sse4") + side).c_str());
        for (const auto& pr : pairs)
            for (OVERHANG_STRATEGY st : {CLIP_OVERHANG, GAP_OVERHANG})
                for (const Parameters* p : {&clipWeights, &weights[0]}) {
                    const Outcome want = run(*plain, pr.first, pr.second, st, *p);
                    const Outcome got = run(*wide, pr.first, pr.second, st, *p);
                    EXPECT_TRUE(got == want)
                        << side << " " << pr.first.size() << "x" << pr.second.size() << " " << st << " "
                        << swtest::describe(got) << " / " << swtest::describe(want);
                }
    }
    SMITHWATERMAN::detail::setWideFillOverride(-1);
}

// Alts shaped like the clips of one consensus: stretches of the ref with
// substitutions, insertions and deletions, the ref itself, unrelated and
// repetitive sequences, lower case and other bytes; lengths from 1.
std::vector<std::string> clipsOf(const std::string& ref, int n, swtest::PairMaker& maker, std::mt19937& rng) {
    std::vector<std::string> out;
    for (int k = 0; k < n; ++k) {
        std::string a;
        switch (rng() % 6) {
            case 0: a = maker.randomSeq(1 + static_cast<int>(rng() % (ref.size() + 40))); break;
            case 1: a = maker.repeatSeq(1 + static_cast<int>(rng() % (ref.size() + 10))); break;
            case 2: a = ref; break;
            default: {
                const size_t from = rng() % ref.size();
                a = ref.substr(from, 1 + rng() % (ref.size() - from));
                for (int e = static_cast<int>(rng() % 5); e > 0; --e) {
                    const size_t at = rng() % a.size();
                    switch (rng() % 3) {
                        case 0: a[at] = "ACGTN"[rng() % 5]; break;
                        case 1: a.insert(at, maker.randomSeq(1 + static_cast<int>(rng() % 12))); break;
                        default: a.erase(at, std::min<size_t>(1 + rng() % 12, a.size() - 1));
                    }
                }
            }
        }
        if (rng() % 7 == 0) a[rng() % a.size()] = "acgtnZ*"[rng() % 7];
        out.push_back(a);
    }
    return out;
}

std::vector<Outcome> runMany(SWEngine& e, const std::string& ref, const std::vector<std::string>& alts,
                             OVERHANG_STRATEGY st, const Parameters& p) {
    std::vector<Cigar> cigars(alts.size());
    std::vector<SWPairwiseAlignmentResult> results(alts.size());
    std::vector<SWAlt> batch(alts.size());
    for (size_t k = 0; k < alts.size(); ++k) {
        results[k].reset(&cigars[k]);
        batch[k] = {alts[k].data(), static_cast<int>(alts[k].size()), &results[k]};
    }
    e.alignMany(ref.data(), static_cast<int>(ref.size()), batch.data(), batch.size(), p, st);
    std::vector<Outcome> out;
    for (size_t k = 0; k < alts.size(); ++k)
        out.push_back({cigars[k].toString(), results[k].alignment_offset, results[k].score,
                       results[k].ref_end, results[k].alt_end});
    return out;
}

// The best score of a path that passes through some target cell (in any
// state), by a three-state fill that also carries whether the path has been
// on one; GAP_OVERHANG from corner to corner, CLIP_OVERHANG with free ends.
// With `whole`, also the best score of a path to every cell ((ref index,
// alt index) from 1, row by row), without the condition.
int64_t bestThrough(const std::string& ref, const std::string& alt, OVERHANG_STRATEGY st, const Parameters& p,
                    const std::function<bool(int, int)>& target, std::vector<int64_t>* whole = nullptr) {
    const int R = static_cast<int>(ref.size()), A = static_cast<int>(alt.size()), W = A + 1;
    const int64_t none = -(int64_t(1) << 40);
    const bool gap = st == GAP_OVERHANG;
    std::vector<int64_t> H[2], E[2], F[2];
    for (int f = 0; f < 2; ++f) {
        H[f].assign(static_cast<size_t>(R + 1) * W, none);
        E[f] = H[f];
        F[f] = H[f];
    }
    for (int j = 0; j <= A; ++j) H[0][j] = j == 0 ? 0 : gap ? p.w_open + int64_t(j - 1) * p.w_extend : 0;
    for (int i = 1; i <= R; ++i) H[0][i * W] = gap ? p.w_open + int64_t(i - 1) * p.w_extend : 0;
    int64_t best = none;
    for (int i = 1; i <= R; ++i)
        for (int j = 1; j <= A; ++j) {
            const size_t c = static_cast<size_t>(i) * W + j;
            const int s = ref[i - 1] == alt[j - 1] ? p.w_match : p.w_mismatch;
            for (int f = 0; f < 2; ++f) {
                E[f][c] = std::max(E[f][c - W] + p.w_extend, H[f][c - W] + p.w_open);
                F[f][c] = std::max(F[f][c - 1] + p.w_extend, H[f][c - 1] + p.w_open);
                H[f][c] = std::max({H[f][c - W - 1] + s, E[f][c], F[f][c]});
            }
            if (target(i, j))
                for (auto* X : {&H, &E, &F}) {
                    (*X)[1][c] = std::max((*X)[1][c], (*X)[0][c]);
                    (*X)[0][c] = none;
                }
            const bool end = gap ? (i == R && j == A) : (i == R || j == A);
            if (end) best = std::max(best, H[1][c]);
        }
    if (whole) *whole = H[0];
    return best;
}

// The band the lanes' fills need: on random small pairs, every diagonal
// outside detail::neededBand, given the pair's best score, carries no path
// of that score, under the callers' weights and others (cheap gaps, an open
// cheaper than an extension), with both ends fixed and with free ends; and
// the bound per cell that pruning with a floor score uses.
TEST(SmithWatermanEngines, NoBestPathLeavesTheNeededBand) {
    const Parameters weights[] = {
        {1, -4, -6, -1}, {2, -3, -1, 0}, {1, -1, -1, -1}, {4, -3, -50, -1}, {5, -4, -2, -3}};
    swtest::PairMaker maker(31);
    auto plain = SWEngine::createByName("base-ar");
    int outside = 0;
    for (const Parameters& p : weights)
        for (OVERHANG_STRATEGY st : {GAP_OVERHANG, CLIP_OVERHANG})
            for (int k = 0; k < 100; ++k) {
                auto [ref, alt] = maker.next(24);
                const Outcome full = run(*plain, ref, alt, st, p);
                int lo, hi;
                SMITHWATERMAN::detail::neededBand(p, st, int(alt.size()), int(ref.size()), full.score, lo,
                                                  hi);
                ASSERT_LE(lo, hi);
                for (int d = 1 - int(alt.size()); d < int(ref.size()); ++d) {
                    if (d >= lo && d <= hi) continue;
                    ++outside;
                    ASSERT_LT(bestThrough(ref, alt, st, p, [d](int i, int j) { return i - j == d; }),
                              full.score)
                        << "strategy " << st << " weights " << p.w_match << "," << p.w_mismatch << ","
                        << p.w_open << "," << p.w_extend << " diagonal " << d << " band " << lo << ".." << hi
                        << "\nref " << ref << "\nalt " << alt;
                }
            }
    EXPECT_GT(outside, 1000); // the bound leaves diagonals out
    // The bound per cell: a path through a cell scores at most the best
    // path to it plus the largest weight per base pair left.
    for (const Parameters& p : weights)
        for (OVERHANG_STRATEGY st : {GAP_OVERHANG, CLIP_OVERHANG})
            for (int k = 0; k < 10; ++k) {
                auto [ref, alt] = maker.next(14);
                const int R = int(ref.size()), A = int(alt.size());
                const int64_t wPlus = std::max({0, p.w_match, p.w_mismatch});
                std::vector<int64_t> to;
                bestThrough(
                    ref, alt, st, p, [](int, int) { return false; }, &to);
                for (int i = 1; i <= R; ++i)
                    for (int j = 1; j <= A; ++j) {
                        const int64_t through =
                            bestThrough(ref, alt, st, p, [i, j](int a, int b) { return a == i && b == j; });
                        ASSERT_LE(through, to[size_t(i) * (A + 1) + j] + wPlus * std::min(A - j, R - i))
                            << "strategy " << st << " cell " << i << "," << j << "\nref " << ref << "\nalt "
                            << alt;
                    }
            }
}

// Scratch bytes, on the heap or in pages, keep what a growth asks to keep,
// stay aligned, and start again empty once released.
TEST(SmithWatermanEngines, WorkBufferGrowsKeepingItsBytes) {
    for (bool pages : {false, true}) {
        WorkBuffer buf(pages);
        uint8_t* p = buf.get(1000);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        for (int i = 0; i < 1000; ++i) p[i] = static_cast<uint8_t>(i * 7);
        p = buf.grow(size_t(3) << 20, 1000);
        EXPECT_GE(buf.capacity(), size_t(3) << 20);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], static_cast<uint8_t>(i * 7)) << i;
        p[(size_t(3) << 20) - 1] = 1;
        EXPECT_EQ(buf.grow(100, 100), p); // a smaller need keeps the bytes where they are
        buf.release();
        EXPECT_EQ(buf.capacity(), 0u);
        EXPECT_EQ(buf.data(), nullptr);
        EXPECT_NE(buf.get(10), nullptr);
    }
}

// Pages given back past a bound: the buffer stays where it is with its
// first bytes, the rest reads as zeros, and a heap buffer keeps all.
TEST(SmithWatermanEngines, WorkBufferGivesBackPagesPastABound) {
    const size_t whole = size_t(3) << 20, bound = size_t(1) << 20;
    for (bool pages : {false, true}) {
        WorkBuffer buf(pages);
        uint8_t* p = buf.get(whole);
        const size_t cap = buf.capacity();
        std::fill(p, p + whole, uint8_t(5));
        buf.giveBackPast(bound);
        EXPECT_EQ(buf.capacity(), cap);
        EXPECT_EQ(buf.get(whole), p);
        EXPECT_EQ(p[bound - 1], 5);
        EXPECT_EQ(p[bound], pages ? 0 : 5);
        EXPECT_EQ(p[whole - 1], pages ? 0 : 5);
        buf.giveBackPast(0); // the bytes asked for again go back too
        EXPECT_EQ(p[0], pages ? 0 : 5);
    }
}

// The cap on what the rows after a row can add (detail::restCapOf): on
// pairs of a ref and an alt made from it with substitutions and short
// indels (so that some of the alt's windows occur nowhere in the ref), a
// path through any cell scores at most the best path to it plus the cap of
// its alt row, under each set of weights the bound applies to, with both
// ends fixed and with free ends; and the cap is below W+ per base left on
// some rows, so the bound does prune.
TEST(SmithWatermanEngines, RowCapsBoundWhatIsLeft) {
    const Parameters weights[] = {{1, -4, -6, -1}, {4, -3, -50, -1}, {200, -150, -260, -11}};
    swtest::PairMaker maker(47);
    std::mt19937 rng(47);
    int below = 0;
    for (const Parameters& p : weights)
        for (OVERHANG_STRATEGY st : {GAP_OVERHANG, CLIP_OVERHANG}) {
            ASSERT_TRUE(SMITHWATERMAN::detail::restCapApplies(p, st));
            for (int k = 0; k < 2; ++k) {
                const std::string ref = maker.randomSeq(52);
                std::string alt = ref;
                for (int e = 0; e < 5; ++e) {
                    const size_t at = 4 + rng() % (alt.size() - 8);
                    switch (rng() % 3) {
                        case 0: alt[at] = alt[at] == 'A' ? 'C' : 'A'; break;
                        case 1: alt.insert(at, maker.randomSeq(1 + static_cast<int>(rng() % 3))); break;
                        default: alt.erase(at, 1 + rng() % 3);
                    }
                }
                const int R = int(ref.size()), A = int(alt.size());
                SMITHWATERMAN::detail::RefGrams grams;
                grams.build(ref.data(), R);
                std::vector<int32_t> cap(static_cast<size_t>(A));
                SMITHWATERMAN::detail::restCapOf(p, grams, alt.data(), A, cap.data());
                const int64_t wPlus = p.w_match;
                for (int r = 0; r < A; ++r) below += cap[size_t(r)] < wPlus * (A - 1 - r);
                std::vector<int64_t> to;
                bestThrough(
                    ref, alt, st, p, [](int, int) { return false; }, &to);
                for (int i = 1; i <= R; ++i)
                    for (int j = 1; j <= A; ++j) {
                        const int64_t through =
                            bestThrough(ref, alt, st, p, [i, j](int a, int b) { return a == i && b == j; });
                        const int64_t rest =
                            std::min<int64_t>(wPlus * std::min(A - j, R - i), cap[size_t(j - 1)]);
                        ASSERT_LE(through, to[size_t(i) * (A + 1) + j] + rest)
                            << "strategy " << st << " weights " << p.w_match << " cell " << i << "," << j
                            << "\nref " << ref << "\nalt " << alt;
                    }
            }
        }
    EXPECT_GT(below, 60);
}

// Many alts against one ref in the lanes of shared fills give each pair's
// own alignment: random refs and clips of them under every strategy (local
// alignment goes alone), with the callers' weights, cheap gaps, a weight
// matrix with its alphabet, and weights whose scores leave 16 bits (aligned
// alone); whole traces and traces in blocks of one and of several rows;
// against the plain engine and the vector engine one pair at a time. Then a
// table of long pairs (a consensus and clips with an insertion, a deletion
// and substitutions; unrelated sequences), past the whole-trace limit,
// against the vector engine one pair at a time (itself checked against the
// plain engine on such pairs above), and one past 16-bit lanes.
TEST(SmithWatermanEngines, BatchFillGivesEachPairsAlignment) {
    SMITHWATERMAN::detail::setBatchFillOverride(1);
    if (!SWEngine::hasSse41() || !SMITHWATERMAN::detail::batchFillAvailable()) {
        SMITHWATERMAN::detail::setBatchFillOverride(-1);
        GTEST_SKIP() << "this processor has no AVX2";
    }
    using SMITHWATERMAN::detail::batchFits;
    const Parameters clipWeights(1, -4, -6, -1), large(200, -150, -260, -11);
    // Clip weights: the largest score, min(NR, NC) + 1, plus the lowest,
    // 2 x 4 + 3 x 6 + NR + NC + 1, must stay below 32767.
    EXPECT_TRUE(batchFits(clipWeights, 10900, 10900));
    EXPECT_FALSE(batchFits(clipWeights, 10920, 10920));
    EXPECT_TRUE(batchFits(large, 100, 300)); // 200 x 101 + 5491
    EXPECT_FALSE(batchFits(large, 300, 300));
    Parameters matrix(200, -150, -260, -11);
    matrix.setAlphabet("ACGTZ");
    std::vector<int> m(36, -12);
    for (int k = 0; k < 5; ++k) m[k * 6 + k] = 15;
    m[4 * 6 + 4] = 40;
    for (int k = 0; k < 6; ++k) m[k * 6 + 5] = m[5 * 6 + k] = 0;
    matrix.w_matrix = m.data();
    const Parameters cheap(2, -3, -1, 0), unit(1, -1, -1, -1), costlyOpen(4, -3, -50, -1);
    const Parameters* weights[] = {&clipWeights, &large, &matrix, &cheap, &unit, &costlyOpen};

    swtest::PairMaker maker(73);
    std::mt19937 rng(73);
    auto plain = SWEngine::createByName("base-ar");
    auto single = SWEngine::createByName("sse4-ar");
    int compared = 0;
    for (size_t blocks : {size_t(0), size_t(1), size_t(5000)}) {
        auto batch = SWEngine::createByName("sse4-ar");
        if (blocks) static_cast<SWEngineBase&>(*batch).setTraceBlocks(0, blocks);
        for (const Parameters* p : weights)
            for (int st = 0; st < 5; ++st)
                for (int round = 0; round < 3; ++round) {
                    const std::string ref = maker.next(round == 0 ? 30 : 250).first;
                    const std::vector<std::string> alts =
                        clipsOf(ref, 1 + static_cast<int>(rng() % 40), maker, rng);
                    const std::vector<Outcome> got = runMany(*batch, ref, alts, OVERHANG_STRATEGY(st), *p);
                    for (size_t k = 0; k < alts.size(); ++k) {
                        const Outcome want = run(*plain, ref, alts[k], OVERHANG_STRATEGY(st), *p);
                        ASSERT_TRUE(got[k] == want)
                            << "blocks " << blocks << " strategy " << st << " weights " << p->w_match
                            << "\nref " << ref << "\nalt " << alts[k] << "\nbatch  "
                            << swtest::describe(got[k]) << "\nsingle " << swtest::describe(want);
                        ASSERT_TRUE(run(*single, ref, alts[k], OVERHANG_STRATEGY(st), *p) == want);
                        ++compared;
                    }
                }
    }
    EXPECT_GT(compared, 3 * 6 * 5 * 3 * 10);

    auto batch = SWEngine::createByName("sse4-ar");
    for (int len : {2047, 5000, 9001}) {
        const std::string cons = maker.randomSeq(len);
        std::vector<std::string> clips;
        for (int k = 0; k < 6; ++k) {
            std::string clip = cons.substr(len / (10 + k), len / 3) + maker.randomSeq(len / (7 + k)) +
                               cons.substr(len / 2 + k * 50);
            for (size_t i = k; i < clip.size(); i += 23 + k) clip[i] = "ACGT"[i % 4];
            clips.push_back(clip);
        }
        clips.push_back(cons);
        // Close clips alone (their narrow band holds), then with an
        // unrelated one among them.
        for (int unrelated = 0; unrelated < 2; ++unrelated)
            for (OVERHANG_STRATEGY st : {CLIP_OVERHANG, GAP_OVERHANG}) {
                if (unrelated && st == CLIP_OVERHANG) clips.push_back(maker.randomSeq(len - 17));
                const std::vector<Outcome> got = runMany(*batch, cons, clips, st, clipWeights);
                for (size_t k = 0; k < clips.size(); ++k) {
                    const Outcome want = run(*single, cons, clips[k], st, clipWeights);
                    EXPECT_TRUE(got[k] == want)
                        << len << "x" << clips[k].size() << " " << st << " " << swtest::describe(got[k])
                        << " / " << swtest::describe(want);
                }
            }
    }
    // Past 16-bit lanes (clip weights beyond about 10,900 bases): 32-bit
    // lanes.
    {
        const int len = 11300;
        ASSERT_FALSE(batchFits(clipWeights, len, len));
        ASSERT_TRUE(SMITHWATERMAN::detail::batchFits32(clipWeights, len, len));
        const std::string cons = maker.randomSeq(len);
        std::vector<std::string> clips;
        for (int k = 0; k < 3; ++k) {
            std::string clip = cons.substr(k * 40);
            for (size_t i = 7 + k; i < clip.size(); i += 97 + k) clip[i] = "ACGT"[i % 4];
            clip.erase(len / 2 + k * 300, 5 + k);
            clips.push_back(clip);
        }
        for (OVERHANG_STRATEGY st : {CLIP_OVERHANG, GAP_OVERHANG}) {
            const std::vector<Outcome> got = runMany(*batch, cons, clips, st, clipWeights);
            for (size_t k = 0; k < clips.size(); ++k) {
                const Outcome want = run(*single, cons, clips[k], st, clipWeights);
                EXPECT_TRUE(got[k] == want) << len << "x" << clips[k].size() << " " << st << " "
                                            << swtest::describe(got[k]) << " / " << swtest::describe(want);
            }
        }
    }
    SMITHWATERMAN::detail::setBatchFillOverride(-1);
}

std::string engineOnNewThread() {
    std::string name;
    std::thread t([&] { name = SWEngine::create()->name(); });
    t.join();
    return name;
}

TEST(SmithWatermanEngines, SelectionPerThread) {
    unsetenv("swimpl");
    SWEngine::setSse41Override(0);
    EXPECT_EQ(engineOnNewThread(), "sse2-ar");
    SWEngine::setSse41Override(1);
    EXPECT_EQ(engineOnNewThread(), "sse4-ar");
    SWEngine::setSse41Override(-1);
    EXPECT_EQ(engineOnNewThread(), SWEngine::hasSse41() ? "sse4-ar" : "sse2-ar");
    for (const char* name : kEngines) {
        setenv("swimpl", name, 1);
        EXPECT_EQ(engineOnNewThread(), name);
        EXPECT_EQ(engineOnNewThread(), name);
    }
    // One engine per thread: the second call returns the first engine.
    setenv("swimpl", "orig", 1);
    std::thread t([] {
        SWEngine* a = SWEngine::create();
        setenv("swimpl", "base-ra", 1);
        EXPECT_EQ(SWEngine::create(), a);
    });
    t.join();
    unsetenv("swimpl");
}

TEST(SmithWatermanEngines, UnknownEngineNameFailsBeforeOutput) {
    setenv("swimpl", "sse4", 1);
    try {
        SWEngine::checkSettings();
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("swimpl=sse4"), std::string::npos) << m;
        for (const char* n : kEngines) EXPECT_NE(m.find(n), std::string::npos) << m;
    }
    unsetenv("swimpl");
    std::string out;
    std::string in = testutil::tempPath("one.txt");
    std::ofstream(in) << "ACGT ACGT 0\n";
    int rc = testutil::run("swimpl=sse4 " + std::string(kSwtool) + " < " + in + " 2>&1", &out);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("swimpl=sse4"), std::string::npos) << out;
}

TEST(SmithWatermanEngines, CaptureGoesToStandardErrorAndStops) {
    std::string in = testutil::tempPath("five.txt");
    std::ofstream(in) << "ACGTACGTAA GTACG 0\nACGT TTACGTCC 1\nAAAACCCC AAAACCC 1\nAC GT 2\nACGT ACGT 0\n";
    std::string err = testutil::tempPath("cap.err"), out;
    int rc = testutil::run("swimpl=orig swcap=2 " + std::string(kSwtool) + " < " + in + " 2> " + err, &out);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5) << out;
    std::ifstream e(err);
    std::string line, text;
    int seq = 0, refs = 0;
    while (std::getline(e, line)) {
        text += line + "\n";
        if (line.rfind(">seq", 0) == 0) ++seq;
        if (line.rfind(">ref", 0) == 0) ++refs;
    }
    EXPECT_EQ(seq, 2) << text;
    EXPECT_EQ(refs, 2) << text;
    EXPECT_NE(text.find(">ref 0 200,-150,-260,-11 5\nACGTACGTAA\n>seq1 5M 2,1000,7,5\nGTACG\n"),
              std::string::npos)
        << text;
}

TEST(SmithWatermanFrontEnds, PrefixAlignerAndAlternativePath) {
    Parameters p(200, -150, -260, -11);
    struct Case {
        const char *ref, *alt;
        const char* cigar;
        int offset;
        uint8_t junction;
    } cases[] = {
        {"NNNNNNNNNNCCAAAATGNNNNNNNNNN", "NNNNNNNNNNCCAAAAATGNNNNNNNNNN", "12M1I16M", 0, 1},
        {"NNNNNNNNNNACGTACGTNNNNNNNNNN", "NNNNNNNNNNACGTACGTNNNNNNNNNN", "28M", 0, 0},
        {"NNNNNNNNNNACGTACGTNNNNNNNNNN", "NNNNNNNNNNACGT", "14M", 0, 0},
        {"NNNNNNNNNNACGT", "NNNNNNNNNNACGTTT", "14M2I", 0, 1},
        {"NNNNNNNNNNACCCGTNNNNNNNNNN", "NNNNNNNNNNACCGTNNNNNNNNNN", "11M1D14M", 0, 1},
    };
    for (const Case& c : cases) {
        Cigar cig;
        SWPairwiseAlignmentResult r;
        r.reset(&cig);
        SWPairwiseAlignmentPrefix(CLIP_OVERHANG, 1, 0, 1)
            .align(r, c.ref, int(strlen(c.ref)), c.alt, int(strlen(c.alt)), p);
        EXPECT_EQ(cig.toString(), c.cigar) << c.ref << " " << c.alt;
        EXPECT_EQ(r.alignment_offset, c.offset) << c.alt;
        EXPECT_EQ(r.junction_flag, c.junction) << c.alt;
    }
    // tie_flag: set for any insertion, clear for a gap-free path without ties.
    auto alter = [&](const std::string& ref, const std::string& alt, OVERHANG_STRATEGY st) {
        Cigar cig;
        SWPairwiseAlignmentResult r;
        r.reset(&cig);
        SWPairwiseAlignmentWithAlterPath(st).align(r, ref.data(), int(ref.size()), alt.data(),
                                                   int(alt.size()), p);
        return std::make_pair(cig.toString(), int(r.tie_flag) + 2 * int(r.band_flag));
    };
    EXPECT_EQ(alter("ACGTACGTAA", "ACGTACGTAA", GAP_OVERHANG), std::make_pair(std::string("10M"), 0));
    EXPECT_EQ(alter("ACGTACGTAA", "ACGTTACGTAA", GAP_OVERHANG).second, 1);
    // A deletion far longer than 999 bases decodes with its real length
    // and no false flags.
    std::string left = "ACGTTGCAAGCTTAGC", right = "GATTACAGGCATCCAT";
    swtest::PairMaker rng(5);
    std::string middle = rng.randomSeq(1500);
    for (char& ch : middle)
        if (ch == 'N') ch = 'C';
    auto big = alter(left + middle + right, left + right, GAP_OVERHANG);
    Cigar want;
    SWPairwiseAlignmentResult r;
    r.reset(&want);
    std::string ref = left + middle + right, alt = left + right;
    SWEngineOrig().align(r, ref.data(), int(ref.size()), alt.data(), int(alt.size()), p, GAP_OVERHANG);
    EXPECT_EQ(big.first, want.toString());
    EXPECT_EQ(Cigar(big.first).getReferenceLength(), int(ref.size()));
    EXPECT_EQ(big.second & 2, 0); // no band flag
}

// Scores against Biopython's PairwiseAligner with each strategy's end-gap
// settings, on the same pairs.
TEST(SmithWatermanEngines, ScoresMatchBiopython) {
    if (testutil::run("/usr/bin/python3 -c 'import Bio.Align' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-biopython missing (scripts/install-deps.sh)";
    std::string pairs = testutil::tempPath("bio_pairs.txt"), script = testutil::tempPath("bio.py");
    swtest::PairMaker maker(777);
    {
        std::ofstream f(pairs);
        for (int k = 0; k < 2000; ++k) {
            auto pr = maker.next(150);
            for (int st = 0; st < 5; ++st) f << pr.first << ' ' << pr.second << ' ' << st << '\n';
        }
    }
    std::ofstream(script) << R"(import sys
from Bio import Align
def make(mode):
    a = Align.PairwiseAligner()
    a.mode = mode
    a.match_score, a.mismatch_score = 200, -150
    a.open_gap_score, a.extend_gap_score = -260, -11
    return a
glob = make('global')
assert glob.score('AAAAAA', 'AA') == 400 - 260 - 3 * 11
free = make('global'); free.end_gap_score = 0
lead = make('global'); lead.query_right_open_gap_score = 0; lead.query_right_extend_gap_score = 0
loc = make('local')
by = {0: free, 1: glob, 2: lead, 3: free, 4: loc}
for line in open(sys.argv[1]):
    r, a, s = line.split()
    print(int(by[int(s)].score(r, a)))
)";
    std::string bio, ours;
    ASSERT_EQ(testutil::run("/usr/bin/python3 " + script + " " + pairs, &bio), 0);
    ASSERT_EQ(testutil::run(std::string(kSwtool) + " < " + pairs, &ours), 0);
    std::istringstream b(bio), o(ours), in;
    std::ifstream pf(pairs);
    std::string bl, ol, pl;
    int n = 0, bad = 0;
    while (std::getline(b, bl) && std::getline(o, ol) && std::getline(pf, pl)) {
        ++n;
        std::istringstream fields(ol);
        std::string cigar;
        int off, score;
        fields >> cigar >> off >> score;
        if (score != std::stoi(bl) && ++bad < 10)
            ADD_FAILURE() << pl << ": ours " << score << " biopython " << bl;
    }
    EXPECT_EQ(n, 10000);
    EXPECT_EQ(bad, 0);
}

} // namespace
} // namespace quiravel
