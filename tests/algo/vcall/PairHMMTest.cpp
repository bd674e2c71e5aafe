#include "algo/vcall/PairHMM.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "algo/vcall/PairHMMModel.h"
#include "algo/vcall/PairHMMTestUtil.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

using phmmtest::TestRead;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string bqText(const std::vector<uint8_t>& v) {
    std::string s;
    for (uint8_t x : v) s += static_cast<char>(x + 33);
    return s;
}

// A batch as the callers give it: reads with BI/BD texts, so the Genotyper's
// IndelModel hands their Phred values to the engines unchanged (with gap
// continuation 10).
struct CallerBatch {
    phmmtest::Batch spec;
    std::vector<std::unique_ptr<TestRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<Allele> alleles;

    explicit CallerBatch(phmmtest::Batch b) : spec(std::move(b)) {
        for (auto& r : spec.reads) {
            reads.push_back(std::make_unique<TestRead>(r.bases, r.q, bqText(r.ins), bqText(r.del)));
            clips.push_back(phmmtest::wholeClip(*reads.back()));
        }
        for (auto& h : spec.haps) alleles.push_back(Allele{h.data(), static_cast<int32_t>(h.size()), 0});
    }
    std::vector<double> calc(const PairHMM& hmm) const {
        std::vector<double> out(clips.size() * alleles.size(), 0.0);
        hmm.calc(clips, alleles, out.data(), 0, static_cast<unsigned>(clips.size()), 0);
        return out;
    }
};

class PairHMMFront : public ::testing::Test {
protected:
    void TearDown() override {
        PairHMM::hideCpuFeatures(0);
        PairHMM::overrideEngineSetting(nullptr);
        PairHMM::resetThreadEngines();
    }
    // A forced engine for this thread's next calc().
    static void force(const char* name) {
        PairHMM::overrideEngineSetting(name);
        PairHMM::resetThreadEngines();
    }
};

// calc against the independent forward algorithm with every runnable engine
// forced, and with the default: within 1e-4 everywhere double precision
// reaches, the cells the float engine loses recomputed in double.
TEST_F(PairHMMFront, CalcAgreesWithIndependentForwardAlgorithm) {
    std::vector<std::string> names = {"", "frh", "fhr", "drh", "dhr"};
    if (PairHMM::haveSse41()) names.insert(names.end(), {"frhsse", "fhrsse", "drhsse", "dhrsse"});
    if (PairHMM::haveAvx()) names.insert(names.end(), {"frhavx", "fhravx", "drhavx", "dhravx"});
    std::mt19937 rng(4242);
    size_t recomputed = 0;
    for (const auto& name : names) {
        force(name.empty() ? nullptr : name.c_str());
        PairHMM hmm(static_cast<uint8_t>(45), static_cast<uint8_t>(10));
        for (int iter = 0; iter < (name.empty() ? 150 : 25); ++iter) {
            CallerBatch b(phmmtest::randomBatch(rng, true));
            const auto out = b.calc(hmm);
            const size_t n = b.alleles.size();
            for (size_t j = 0; j < b.clips.size(); ++j)
                for (size_t a = 0; a < n; ++a) {
                    const double ref = phmmtest::referenceLog10(b.spec.reads[j], b.spec.haps[a]);
                    if (ref < -250) continue;
                    if (ref < -64.12) ++recomputed;
                    ASSERT_NEAR(out[j * n + a], ref, 1e-4) << "engine '" << name << "' batch " << iter;
                }
        }
    }
    EXPECT_GT(recomputed, 100u);
}

TEST_F(PairHMMFront, RecomputationThreshold) {
    const struct {
        double v;
        bool again;
    } cases[] = {{-64.12, false}, {-64.13, true}, {-kInf, true}, {kNaN, false}, {-3, false}};
    for (auto& c : cases) EXPECT_EQ(PairHMM::recomputeInDouble(c.v), c.again) << c.v;
}

// Marked rows stay as they are, rows outside first..last are never touched,
// first >= last writes nothing but still prepares the thread's engines, and
// the floating-point control word comes back unchanged.
TEST_F(PairHMMFront, RowsMarksAndRange) {
    TestRead r1("ACGTACGT", std::vector<uint8_t>(8, 30), std::string(8, 'N'), std::string(8, 'N'));
    TestRead r2("ACGTTCGT", std::vector<uint8_t>(8, 30), std::string(8, 'N'), std::string(8, 'N'));
    std::vector<ReadClip> clips = {phmmtest::wholeClip(r1), phmmtest::wholeClip(r2), phmmtest::wholeClip(r1)};
    const std::string h1 = "ACGTACGT", h2 = "ACGTTCGT";
    std::vector<Allele> alleles = {{h1.data(), 8, 1}, {h2.data(), 8, 0}};
    PairHMM hmm(static_cast<uint8_t>(45), static_cast<uint8_t>(10));
    PairHMM::resetThreadEngines();
    std::vector<double> out(6, 7.0);
    hmm.calc(clips, alleles, out.data(), 2, 2, 0);
    EXPECT_EQ(out, std::vector<double>(6, 7.0));
    EXPECT_NE(PairHMM::threadFloatEngine(), nullptr);

    out = {7.0, 7.0, -kNaN, 5.0, 7.0, 7.0};
    const unsigned csr = _mm_getcsr();
    hmm.calc(clips, alleles, out.data(), 1, 3, 0);
    EXPECT_EQ(_mm_getcsr(), csr);
    EXPECT_EQ(out[0], 7.0);
    EXPECT_EQ(out[1], 7.0);
    EXPECT_TRUE(std::isnan(out[2]) && std::signbit(out[2]));
    EXPECT_EQ(out[3], 5.0);
    EXPECT_GT(out[4], out[5]);
    EXPECT_GT(out[4], -1);
}

// The Genotyper's constructor with literal values picks the tumor/normal
// one; callers cast to select the IndelModel.
TEST_F(PairHMMFront, ConstructorsBuildTheirModels) {
    EXPECT_NE(
        dynamic_cast<const IndelModel*>(&PairHMM(static_cast<uint8_t>(45), static_cast<uint8_t>(10)).model()),
        nullptr);
    const PairHMM levels(2);
    auto& hm = dynamic_cast<const HaploModel&>(levels.model());
    ASSERT_NE(hm.indelModel, nullptr);
    EXPECT_EQ(dynamic_cast<OriginalIndelQualModel&>(*hm.indelModel).table()[20], 17);
    EXPECT_EQ(dynamic_cast<const HaploModel&>(PairHMM(0).model()).indelModel, nullptr);
    const PairHMM tn(3, 1);
    auto& t = dynamic_cast<const TumorNormalModel&>(tn.model());
    EXPECT_EQ(t.normal.mapQualCap, 60);
    EXPECT_EQ(t.tumor.mapQualCap, 0);
    ASSERT_NE(t.normal.indelModel, nullptr);
    EXPECT_NE(t.normal.indelModel.get(), t.tumor.indelModel.get());
    try {
        PairHMM bad("/nonexistent/pcr_model.txt");
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(),
                     "Error: PairHMM failed to load PCR indel model file /nonexistent/pcr_model.txt: No "
                     "such file or directory");
    }
}

// Engine choice from the processor, with features hidden through the seam.
TEST_F(PairHMMFront, EngineChoice) {
    if (!PairHMM::haveAvx()) GTEST_SKIP() << "the table assumes a processor with AVX";
    const struct {
        unsigned hide;
        const char* name;
    } cases[] = {
        {0, "fhravx"},
        {PairHMM::kHideAvx, "frhsse"},
        {PairHMM::kHideAvx | PairHMM::kHideSse41, "frh"},
        {PairHMM::kHideYmmState, "frhsse"},
        {PairHMM::kHideOsxsave, "frhsse"},
        {PairHMM::kHideYmmState | PairHMM::kHideSse41, "frh"},
    };
    TestRead r("ACGT", std::vector<uint8_t>(4, 30));
    std::vector<ReadClip> clips = {phmmtest::wholeClip(r)};
    const std::string h = "ACGT";
    std::vector<Allele> alleles = {{h.data(), 4, 0}};
    for (auto& c : cases) {
        PairHMM::hideCpuFeatures(c.hide);
        force(nullptr);
        EXPECT_EQ(PairHMM::threadEngineName(), c.name);
        PairHMM hmm(0);
        double out = 0;
        hmm.calc(clips, alleles, &out, 0, 1, 0);
        ASSERT_NE(PairHMM::threadFloatEngine(), nullptr);
        EXPECT_STREQ(PairHMM::threadFloatEngine()->name(), c.name);
        std::string d = c.name;
        d[0] = 'd';
        EXPECT_STREQ(PairHMM::threadDoubleEngine()->name(), d.c_str());
    }
    // A forced double engine has no twin: nothing is recomputed.
    PairHMM::hideCpuFeatures(0);
    force("dhr");
    PairHMM hmm(0);
    double out = 0;
    hmm.calc(clips, alleles, &out, 0, 1, 0);
    EXPECT_STREQ(PairHMM::threadFloatEngine()->name(), "dhr");
    EXPECT_EQ(PairHMM::threadDoubleEngine(), nullptr);
}

// Forced names that this processor cannot run, and names that are no engine.
TEST_F(PairHMMFront, ForcedEngineErrors) {
    const struct {
        unsigned hide;
        const char* name;
        const char* message;
    } unsupported[] = {
        {PairHMM::kHideAvx, "fhravx", "AVX instructions are not supported"},
        {PairHMM::kHideYmmState, "drhavx", "AVX instructions are not supported"},
        {PairHMM::kHideSse41, "frhsse", "SSE4.1 instructions are not supported"},
    };
    for (auto& c : unsupported) {
        PairHMM::hideCpuFeatures(c.hide);
        force(c.name);
        try {
            PairHMM hmm(0);
            ADD_FAILURE() << c.name;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Error: ") + c.message);
        }
        try {
            PairHMM::createEngine(c.name);
            ADD_FAILURE() << c.name;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Error: ") + c.message);
        }
    }
    PairHMM::hideCpuFeatures(0);
    for (const char* bad : {"FRH", "frh ", "", "avx"}) {
        force(bad);
        EXPECT_EQ(PairHMM::createEngine(bad), nullptr);
        try {
            PairHMM hmm(static_cast<uint8_t>(45), static_cast<uint8_t>(10));
            ADD_FAILURE() << bad;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Error: phmm=") + bad +
                                                 " names no pair-HMM engine; accepted names: drh, dhr, "
                                                 "drhsse, dhrsse, drhavx, dhravx, frh, "
                                                 "fhr, frhsse, fhrsse, frhavx, fhravx");
        }
    }
}

// calc from 8 threads on one PairHMM, each on its own rows, gives the
// one-thread matrix.
TEST_F(PairHMMFront, ThreadsGiveTheSameMatrix) {
    std::mt19937 rng(5);
    phmmtest::Batch spec;
    for (int i = 0; i < 6; ++i) {
        auto b = phmmtest::randomBatch(rng, true);
        if (spec.haps.empty()) spec.haps = b.haps;
        for (auto& r : b.reads) spec.reads.push_back(r);
    }
    CallerBatch b(spec);
    PairHMM hmm(2);
    const auto one = b.calc(hmm);
    std::vector<double> many(one.size(), 0.0);
    const unsigned nr = static_cast<unsigned>(b.clips.size());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (unsigned j = t; j < nr; j += 8) hmm.calc(b.clips, b.alleles, many.data(), j, j + 1, 0);
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < one.size(); ++i) {
        if (std::isnan(one[i]))
            EXPECT_TRUE(std::isnan(many[i]));
        else
            EXPECT_EQ(one[i], many[i]) << i;
    }
}

// Equal haplotypes get equal values whatever their position; two alleles
// flagged as reference make the later one the reference of the model.
TEST_F(PairHMMFront, OrderAndReferenceFlag) {
    const std::string read = "ACGTACGTTTGACCAGT";
    TestRead r(read, std::vector<uint8_t>(read.size(), 30));
    r.mapq = 60;
    std::vector<ReadClip> clips = {phmmtest::wholeClip(r)};
    const std::string good = read, bad = "TTTTTTTTTTTTTTTTTTTT", mid = "ACGTACGTATGACCAGT";
    std::vector<Allele> alleles = {
        {mid.data(), 17, 0}, {good.data(), 17, 1}, {bad.data(), 20, 1}, {good.data(), 17, 0}};
    PairHMM hmm(0);
    std::vector<double> out(4, 0.0);
    hmm.calc(clips, alleles, out.data(), 0, 1, 0);
    EXPECT_EQ(out[1], out[3]);
    // Reference = allele 2: the best other value sets the floor it is raised to.
    EXPECT_DOUBLE_EQ(out[2], out[1] - 4.5);
}

TEST_F(PairHMMFront, DebugOutput) {
    TestRead r1("ACGT", std::vector<uint8_t>{30, 31, 32, 33}, "", "", "readA");
    TestRead r2("ACGA", std::vector<uint8_t>(4, 20), "", "", "readB");
    std::vector<ReadClip> clips = {phmmtest::wholeClip(r1, 9), phmmtest::wholeClip(r2, 19)};
    const std::string h1 = "ACGTT", h2 = "ACGAT";
    std::vector<Allele> alleles = {{h1.data(), 5, 1}, {h2.data(), 5, 0}};
    PairHMM hmm(0);
    const struct {
        int debugIndex;
        std::vector<std::string> present, absent;
    } cases[] = {
        {0, {}, {"REF", "HAP", "readA", "readB", "sum = "}},
        {-1,
         {"REF\tACGTT\n", "HAP\tACGAT\n", "readA\t10-13\tACGT\t?@AB\tNNNN\tNNNN\n", "readB\t20-23\t"},
         {}},
        {4, {"HAP\tACGAT\n", "readB\t20-23\tACGA\t5555\tNNNN\tNNNN\n", "sum = "}, {"REF", "readA"}},
    };
    for (auto& c : cases) {
        std::vector<double> out(4, 0.0);
        testing::internal::CaptureStderr();
        hmm.calc(clips, alleles, out.data(), 0, 2, c.debugIndex);
        const std::string err = testing::internal::GetCapturedStderr();
        for (auto& s : c.present) EXPECT_NE(err.find(s), std::string::npos) << c.debugIndex << ": " << s;
        for (auto& s : c.absent) EXPECT_EQ(err.find(s), std::string::npos) << c.debugIndex << ": " << s;
    }
}

// Prints the engine this processor gets by default; read by the emulated runs
// below.
TEST_F(PairHMMFront, DefaultEngine) {
    const std::string name = PairHMM::threadEngineName();
    printf("default engine: %s\n", name.c_str());
    EXPECT_TRUE(name == "fhravx" || name == "frhsse" || name == "frh") << name;
}

// A child test program's output as a failure message shows it, its skip
// markers reworded: CTest takes "[  SKIPPED ]" anywhere in a test's output
// for the test skipping, which would hide this test's failure.
std::string childOutput(std::string s) {
    for (size_t p; (p = s.find("[  SKIPPED ]")) != std::string::npos;) s.replace(p, 12, "[ skipped  ]");
    return s;
}

// The tests again on emulated processors that trap AVX (Nehalem) and also
// SSE4.1 (Core 2): no code compiled for a richer processor may run there,
// and the default engine follows the processor.
TEST_F(PairHMMFront, RunsOnEmulatedProcessors) {
    if (!testutil::haveTool("qemu-x86_64")) GTEST_SKIP() << "qemu-x86_64 is not installed";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string exe = self;
    const std::string engineTest = exe.substr(0, exe.rfind('/') + 1) + "algo_vcall_PairHMMEngineTest";
    const struct {
        const char* cpu;
        const char* engine;
    } cases[] = {{"Nehalem", "frhsse"}, {"core2duo", "frh"}};
    // The four emulated runs at once: each is one slow process.
    struct Run {
        std::string out, engineOut;
        int status = -1, engineStatus = -1;
    } runs[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        const std::string qemu = std::string("qemu-x86_64 -cpu ") + cases[i].cpu + " ";
        threads.emplace_back([&, i, qemu] {
            runs[i].status = testutil::run(
                qemu + exe + " --gtest_filter='PairHMMFront.*:-*CalcAgrees*:*RunsOnEmulated*' 2>&1",
                &runs[i].out);
        });
        threads.emplace_back([&, i, qemu] {
            runs[i].engineStatus = testutil::run(
                qemu + engineTest +
                    " --gtest_filter='*Remainders*:*SplitAndReuse*:*Underflow*:*Wildcard*' 2>&1",
                &runs[i].engineOut);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(runs[i].status, 0) << c.cpu << "\n" << childOutput(runs[i].out);
        EXPECT_NE(runs[i].out.find(std::string("default engine: ") + c.engine + "\n"), std::string::npos)
            << c.cpu << "\n"
            << childOutput(runs[i].out);
        EXPECT_EQ(runs[i].engineStatus, 0) << c.cpu << "\n" << childOutput(runs[i].engineOut);
    }
}

} // namespace
} // namespace quiravel
