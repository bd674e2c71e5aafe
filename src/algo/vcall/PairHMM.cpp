/*
 * Scores read clips against haplotypes with engines that live in thread-local storage. The engine
 * name comes from the setting or from the detected processor features; createEngine turns it into
 * an object, and initThreadEngines stores a pair of them for the calling thread. calc() sorts the
 * alleles, lets the model load each clip into the first engine, scores the clip against the
 * haplotypes, repeats very low results in the double engine and hands the finished row back to the
 * model. The setting is guarded by a mutex and the hidden-feature mask is atomic, because any
 * thread may read them while it builds its engines.
 */
#include "algo/vcall/PairHMM.h"

#include <cpuid.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "algo/vcall/PairHMMEngine.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// The spelling carries meaning: the first letter is the precision (d or f), and a trailing sse or
// avx names the instructions needed. initThreadEngines swaps the first letter to find the double
// twin, so each f name needs a matching d name. A new name also has to go into kEngineList and
// createEngine.
const char* const kEngineNames[] = {"drh", "dhr", "drhsse", "dhrsse", "drhavx", "dhravx",
                                    "frh", "fhr", "frhsse", "fhrsse", "frhavx", "fhravx"};
const char* const kEngineList =
    "drh, dhr, drhsse, dhrsse, drhavx, dhravx, frh, fhr, frhsse, fhrsse, frhavx, fhravx";

std::atomic<unsigned> g_hidden{0};

// The engine setting: the `phmm` variable, read once, unless a test replaced it.
std::mutex g_settingLock;
// Once set, this stays set: the environment value is then no longer consulted.
bool g_settingOverridden = false;
std::string g_settingOverride;
bool g_settingPresent = false;

// Returns a copy, so the caller can use the text after the lock is released. `present` tells
// whether a setting exists at all; callers look at it before they use the name.
std::string engineSetting(bool& present) {
    static const char* env = Env::get("phmm");
    static const std::string envValue = env ? env : "";
    std::lock_guard<std::mutex> lock(g_settingLock);
    if (g_settingOverridden) {
        present = g_settingPresent;
        return g_settingOverride;
    }
    present = env != nullptr;
    return envValue;
}

struct CpuInfo {
    bool sse41 = false, avx = false, osxsave = false, ymmState = false;
};

// Every feature starts as false, so a processor that does not report CPUID leaf 1 ends up with the
// scalar engine. The tested ECX bits are 19 for SSE4.1, 27 for OSXSAVE and 28 for AVX.
CpuInfo detectCpu() {
    CpuInfo c;
    unsigned a, b, cx, d;
    if (__get_cpuid_max(0, nullptr) < 1) return c;
    if (!__get_cpuid(1, &a, &b, &cx, &d)) return c;
    c.sse41 = (cx >> 19) & 1;
    c.osxsave = (cx >> 27) & 1;
    c.avx = (cx >> 28) & 1;
    if (c.osxsave) {
        // xgetbv faults unless the operating system enabled it (OSXSAVE).
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // Bits 1 and 2 of XCR0 say that the operating system saves the SSE and the AVX registers;
        // both are needed. A value of 7 passes (7 & 6 = 6), while 3 fails (3 & 6 = 2). Without
        // this, ymm contents could be lost at a context switch.
        c.ymmState = (lo & 6) == 6;
    }
    return c;
}

const CpuInfo& hostCpu() {
    static const CpuInfo c = detectCpu();
    return c;
}

bool isKnownName(const std::string& name) {
    for (const char* n : kEngineNames)
        if (name == n) return true;
    return false;
}

// Looks at the suffix alone, so an unknown name such as "fooavx" also matches; callers combine it
// with isKnownName.
bool nameNeedsAvx(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, "avx") == 0;
}
bool nameNeedsSse41(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, "sse") == 0;
}

// A forced engine must be known and runnable here; checked when a PairHMM is
// built, so a bad setting ends the run before any output exists.
void checkEngineSetting() {
    bool present;
    const std::string name = engineSetting(present);
    // Without a setting there is nothing to check, since threadEngineName then picks only what the
    // processor can run.
    if (!present) return;
    if (!isKnownName(name))
        throw InvalidArgument(
            err_msg("phmm=%s names no pair-HMM engine; accepted names: %s", name.c_str(), kEngineList));
    if (nameNeedsAvx(name) && !PairHMM::haveAvx())
        throw RuntimeError(err_msg("AVX instructions are not supported"));
    if (nameNeedsSse41(name) && !PairHMM::haveSse41())
        throw RuntimeError(err_msg("SSE4.1 instructions are not supported"));
}

// The calling thread's engines; the double engine is dropped first when the
// thread exits.
struct ThreadEngines {
    // Holds the engine calc() tries first. When the setting forces a d name this is itself a
    // double engine, and dengine stays null.
    std::unique_ptr<PairHMM::Engine> fengine;
    std::unique_ptr<PairHMM::Engine> dengine;
    std::vector<int> order; // reused allele order
    ~ThreadEngines() { dengine.reset(); }
};
thread_local ThreadEngines t_engines;

// Flush-to-zero for the duration of one calc(); the thread's own control
// word comes back on return, so no later work on the worker depends on it.
class FlushToZeroScope {
public:
    // 0x8000 is the flush-to-zero bit of MXCSR; the other control bits keep their values. The
    // destructor also runs when calc() leaves by an exception.
    FlushToZeroScope() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8000u); }
    ~FlushToZeroScope() { _mm_setcsr(saved_); }
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

private:
    unsigned saved_;
};

} // namespace

PairHMM::Engine::Engine() = default;
PairHMM::Engine::~Engine() = default;

// The lengths are recorded even when nothing grows, because the engines derive their scale and
// layout from them. Growth rounds to a multiple of 512, so 1000 bytes become 1024, and takes at
// least half again the old size. Growing can move the buffer, so a pointer from scratch() is good
// only until the next resize.
void PairHMM::Engine::resize(int maxReadLen, int maxHapLen, size_t scratchSize) {
    maxReadLen_ = maxReadLen;
    maxHapLen_ = maxHapLen;
    // Grown for the next round size, as the engines' matrix buffers are.
    if (scratch_.size() < scratchSize)
        scratch_.resize(std::max((scratchSize + 512) & ~size_t(511), scratch_.size() + scratch_.size() / 2));
}

PairHMM::Model::~Model() = default;

PairHMM::PairHMM(std::unique_ptr<Model> model) : model_(std::move(model)) {
    checkEngineSetting();
}

PairHMM::~PairHMM() = default;

bool PairHMM::setParams(const std::map<std::string, double>& params) {
    return model_->parseParams(params);
}

// Gathers all unknown keys before it throws, so the user sees them in one message. Keys x and y
// give "Unknown phmm_param keys x, y".
void PairHMM::checkParamKeys(const std::string& owner, const std::map<std::string, double>& params) const {
    std::string unknown;
    size_t count = 0;
    for (const auto& kv : params) {
        if (model_->takesParam(kv.first)) continue;
        unknown += (unknown.empty() ? "" : ", ") + kv.first;
        ++count;
    }
    if (count == 0) return;
    throw InvalidArgument(owner + ": Unknown phmm_param key" + (count > 1 ? "s " : " ") + unknown +
                          ": the pair-HMM takes " + model_->paramNames());
}

bool PairHMM::haveSse41() {
    return hostCpu().sse41 && !(g_hidden.load() & kHideSse41);
}

// The processor flag is not enough for AVX: the operating system must have enabled xgetbv and the
// saving of ymm registers too. Each condition can be hidden on its own by a test.
bool PairHMM::haveAvx() {
    const CpuInfo& c = hostCpu();
    const unsigned hide = g_hidden.load();
    return c.osxsave && !(hide & kHideOsxsave) && c.ymmState && !(hide & kHideYmmState) && c.avx &&
           !(hide & kHideAvx);
}

// Replaces the whole mask, so 0 makes every feature visible again. Engines that already exist stay
// as they are until resetThreadEngines.
void PairHMM::hideCpuFeatures(unsigned mask) {
    g_hidden.store(mask);
}

// After a null name engineSetting reports no setting, so threadEngineName goes by the processor
// features.
void PairHMM::overrideEngineSetting(const char* name) {
    std::lock_guard<std::mutex> lock(g_settingLock);
    g_settingOverridden = true;
    g_settingPresent = name != nullptr;
    g_settingOverride = name ? name : "";
}

std::string PairHMM::threadEngineName() {
    bool present;
    std::string name = engineSetting(present);
    if (present) return name;
    return haveAvx() ? "fhravx" : haveSse41() ? "frhsse" : "frh";
}

// An unknown name returns null even with a vector suffix, because the instruction checks apply to
// known names only.
std::unique_ptr<PairHMM::Engine> PairHMM::createEngine(const char* name) {
    const std::string n = name ? name : "";
    // The vector engines check again in their constructors; checking here
    // first means no code of a flagged file runs on a processor without it.
    if (nameNeedsAvx(n) && isKnownName(n) && !haveAvx())
        throwMissingInstructions("AVX instructions are not supported");
    if (nameNeedsSse41(n) && isKnownName(n) && !haveSse41())
        throwMissingInstructions("SSE4.1 instructions are not supported");
    if (n == "drh") return std::make_unique<EngineRH<double>>();
    if (n == "dhr") return std::make_unique<EngineHR<double>>();
    if (n == "drhsse") return std::make_unique<EngineRHSSE<double>>();
    if (n == "dhrsse") return std::make_unique<EngineHRSSE<double>>();
    if (n == "drhavx") return std::make_unique<EngineRHAVX<double>>();
    if (n == "dhravx") return std::make_unique<EngineHRAVX<double>>();
    if (n == "frh") return std::make_unique<EngineRH<float>>();
    if (n == "fhr") return std::make_unique<EngineHR<float>>();
    if (n == "frhsse") return std::make_unique<EngineRHSSE<float>>();
    if (n == "fhrsse") return std::make_unique<EngineHRSSE<float>>();
    if (n == "frhavx") return std::make_unique<EngineRHAVX<float>>();
    if (n == "fhravx") return std::make_unique<EngineHRAVX<float>>();
    return nullptr;
}

// Both engines are built in locals and stored at the end. fengine marks the pair as present, so if
// either creation throws, the thread still has no engines and the next call starts over.
void PairHMM::initThreadEngines() {
    ThreadEngines& t = t_engines;
    if (t.fengine) return;
    const std::string name = threadEngineName();
    auto f = createEngine(name.c_str());
    if (!f)
        throw InvalidArgument(
            err_msg("phmm=%s names no pair-HMM engine; accepted names: %s", name.c_str(), kEngineList));
    std::unique_ptr<Engine> d;
    // The twin keeps the loop order and instruction set: fhravx is paired with dhravx. A forced
    // double engine gets no twin, as its results are already in double precision.
    if (name[0] != 'd') {
        std::string dname = name;
        dname[0] = 'd';
        d = createEngine(dname.c_str());
    }
    t.dengine = std::move(d);
    t.fengine = std::move(f);
}

void PairHMM::resetThreadEngines() {
    t_engines.dengine.reset();
    t_engines.fengine.reset();
}

const PairHMM::Engine* PairHMM::threadFloatEngine() {
    return t_engines.fengine.get();
}

const PairHMM::Engine* PairHMM::threadDoubleEngine() {
    return t_engines.dengine.get();
}

void PairHMM::dumpRead(FILE* out, const ReadClip& clip, const uint8_t* quals, const char* ins,
                       const char* del) {
    const int L = clip.length();
    // The start is printed one higher and the end as stored: sloc 99 and eloc 150 print as
    // 100-150.
    fprintf(out, "%s\t%u-%u\t", clip.read->name ? clip.read->name : "", static_cast<unsigned>(clip.sloc + 1),
            static_cast<unsigned>(clip.eloc));
    if (L >= 1) {
        fwrite(clip.read->getBases() + clip.soff, 1, L, out);
        fputc('\t', out);
        for (int i = 0; i < L; ++i) fputc(quals[i] + 33, out);
        fputc('\t', out);
        fwrite(ins, 1, L, out);
        fputc('\t', out);
        fwrite(del, 1, L, out);
    } else {
        // Three tabs keep the column count equal to that of a clip with bases.
        fputs("\t\t\t", out);
    }
    fputc('\n', out);
}

void PairHMM::calc(const std::vector<ReadClip>& reads, const std::vector<Allele>& alleles, double* out,
                   unsigned first, unsigned last, int debugIndex) const {
    const int n = static_cast<int>(alleles.size());
    if (n == 0) return; // no column to fill
    ThreadEngines& t = t_engines;
    if (!t.fengine) initThreadEngines();

    // Sorted bases put haplotypes that share long prefixes next to each other.
    std::vector<int>& order = t.order;
    order.resize(n);
    for (int a = 0; a < n; ++a) order[a] = a;
    // An engine reuses work only from the haplotype just before, so the order decides how much is
    // saved. A haplotype that is a prefix of another sorts first, AC before ACG, and equal ones go
    // by index, which makes the order unique. Results are stored under the original index, so the
    // caller's columns do not move.
    std::sort(order.begin(), order.end(), [&](int x, int y) {
        const Allele& ax = alleles[x];
        const Allele& ay = alleles[y];
        const int m = std::min(ax.length, ay.length);
        const int c = m > 0 ? memcmp(ax.bases, ay.bases, m) : 0;
        if (c != 0) return c < 0;
        if (ax.length != ay.length) return ax.length < ay.length;
        return x < y;
    });

    // The read maximum covers only this call's rows, while the haplotype maximum covers all
    // alleles. refIndex is the last tagged allele, or -1 when none is tagged.
    int maxReadLen = 0, maxHapLen = 0, refIndex = -1;
    for (unsigned j = first; j < last; ++j) maxReadLen = std::max(maxReadLen, reads[j].length());
    for (int a = 0; a < n; ++a) {
        maxHapLen = std::max(maxHapLen, alleles[a].length);
        if (alleles[a].tag) refIndex = a;
    }
    const size_t scratch = model_->scratchSize(maxReadLen);

    FlushToZeroScope ftz;
    Engine& fe = *t.fengine;
    Engine* de = t.dengine.get();
    fe.resize(maxReadLen, maxHapLen, scratch);
    // The double engine is sized on its first use in this batch, so a batch that never needs it
    // does not pay for its buffers. It has to be sized anew per batch, since the maxima may have
    // changed.
    bool deSized = false;
    for (unsigned j = first; j < last; ++j) {
        double* row = out + static_cast<size_t>(j) * n;
        if (std::isnan(row[0])) continue;
        const ReadClip& clip = reads[j];
        // With n = 3, debugIndex 5 gives (5 - 1) / 3 = 1, so read 1 prints its setup; below, 4
        // equals 1 * 3 + 1, so allele 1 is the one printed.
        const bool debug =
            debugIndex < 0 || (debugIndex > 0 && static_cast<unsigned>((debugIndex - 1) / n) == j);
        const int L = clip.length();
        const char* bases = clip.read->getBases() + clip.soff;
        if (L < 1) {
            // A clip without bases gives the engines nothing to score.
            for (int a = 0; a < n; ++a) row[a] = -std::numeric_limits<double>::infinity();
            model_->adjustLikelihoods(clip, row, n, refIndex);
            continue;
        }
        model_->setupRead(clip, fe, debug);
        for (int a : order) {
            const Allele& al = alleles[a];
            if (debugIndex < 0 || (debugIndex > 0 && debugIndex - 1 == static_cast<long>(j) * n + a)) {
                fprintf(stderr, "%s\t", al.tag ? "REF" : "HAP");
                fwrite(al.bases, 1, al.length, stderr);
                fputc('\n', stderr);
            }
            double v = fe.compute(L, bases, al.length, al.bases, debug);
            if (de && recomputeInDouble(v)) {
                if (!deSized) {
                    de->resize(maxReadLen, maxHapLen, scratch);
                    deSized = true;
                }
                // The double engine has its own position arrays and scratch, so it needs the clip
                // loaded as well. Loading restarts the read and drops its haplotype cache, so each
                // repeated haplotype is computed in full.
                model_->setupRead(clip, *de, debug);
                v = de->compute(L, bases, al.length, al.bases, debug);
            }
            row[a] = v;
        }
        // Runs after the whole row is filled, because the model receives all alleles of the read
        // at once.
        model_->adjustLikelihoods(clip, row, n, refIndex);
    }
}

} // namespace quiravel
