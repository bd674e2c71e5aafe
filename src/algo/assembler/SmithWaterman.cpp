/*
 * Creates the Smith-Waterman engines and holds what they share: scoring parameters, trace decode
 * tables and scratch memory. SWEngine::create caches one engine per thread in t_engine; the front
 * ends fetch that pointer in their constructors and forward their calls to it. For a batch against
 * one reference, prepare must come before the short align, which in SWEngineBase replays the
 * remembered arguments through the full align. WorkBuffer meets a request for n bytes with a
 * capacity of at least n + 64.
 */
#include "algo/assembler/SmithWaterman.h"

#include <algorithm>
#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "base/Check.h"
#include "base/Env.h"
#include "base/Exception.h"

namespace quiravel {
namespace SMITHWATERMAN {

namespace {

// Entry i decodes the low four bits of a trace byte: bits 0-1 the next state
// from the cell state, bits 2-3 from the vertical gap, bits 4-5 from the
// horizontal gap (0 there: the gap opened at this cell). The AR table is the
// RA table with the two gap states exchanged.
constexpr std::array<uint8_t, 16> makeTraceTable(bool ar) {
    std::array<uint8_t, 16> t{};
    const int bitA = ar ? 2 : 1, bitB = ar ? 1 : 2;
    for (int k = 0; k < 16; ++k) {
        // Codes 8 to 15 are complements of 7 to 0, and a set bit 2 in turn complements the two
        // bits below it; both are undone before a state is picked. For k = 10, f = 5 and v = 0,
        // then g = 5 ^ 7 = 2 adds bitA: 1 in the RA table, 2 in the AR table.
        int f = k < 8 ? k : k ^ 15;
        int v = k < 8 ? 32 : 0;
        int g = f;
        if (f & 4)
            g = f ^ 7;
        else
            v += 4;
        if (g & 2)
            v += bitA;
        else if (g & 1)
            v += bitB;
        t[k] = static_cast<uint8_t>(v);
    }
    return t;
}

thread_local std::unique_ptr<SWEngine> t_engine;
int g_sse41Override = -1;

const char* const kEngineNames = "orig, sse2-ra, sse2-ar, sse4-ra, sse4-ar, base-ra, base-ar";

bool cpuHasSse41() {
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 1) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // CPUID leaf 1 reports SSE4.1 in ECX bit 19.
    return (c >> 19) & 1;
}

bool isSse4Name(const char* name) {
    return strcmp(name, "sse4-ra") == 0 || strcmp(name, "sse4-ar") == 0;
}

} // namespace

const std::array<uint8_t, 16> ra_trace_table = makeTraceTable(false);
const std::array<uint8_t, 16> ar_trace_table = makeTraceTable(true);
const char* const default_alphabet = "ACGTN";

int getEnvInt(const char* name, int dflt) {
    return Env::getInt(name, dflt);
}

const int swdbg = getEnvInt("swdbg", 0);
const int stitch = getEnvInt("stitch", 1);

Parameters::Parameters(int32_t match, int32_t mismatch, int32_t open, int32_t extend)
    : w_match(match), w_mismatch(mismatch), w_open(open), w_extend(extend) {
    QV_CHECK(w_mismatch <= 0);
    QV_CHECK(w_open <= 0);
    QV_CHECK(w_extend <= 0);
}

void Parameters::setAlphabet(const char* letters) {
    if (!letters) {
        alphabet_size = 0;
        alphabet = nullptr;
        alphabet_index.reset();
        return;
    }
    alphabet = letters;
    size_t n = strlen(letters);
    // The extra code n stands for every byte that is no letter. With "ACGTN", 'a' and 'A' get 0,
    // 'N' gets 4, '-' gets 5, and a weight matrix needs 6 x 6 entries.
    alphabet_size = static_cast<int32_t>(n + 1);
    alphabet_index = std::make_unique<uint8_t[]>(256);
    memset(alphabet_index.get(), static_cast<int>(n), 256);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(letters[i]);
        alphabet_index[toupper(c)] = static_cast<uint8_t>(i);
        alphabet_index[tolower(c)] = static_cast<uint8_t>(i);
    }
}

namespace {

// At least doubles the old capacity, so repeated small growth reallocates rarely, and rounds up to
// whole pages: n = 10000 with cap = 4096 gives 10064, hence 12288.
size_t pagesFor(size_t n, size_t cap) {
    const size_t page = 4096;
    return (std::max(n + 64, 2 * cap) + page - 1) & ~(page - 1);
}

} // namespace

uint8_t* WorkBuffer::allocate(size_t want) {
    if (pages_) {
        void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<uint8_t*>(p);
    }
    uint8_t* block = new uint8_t[want];
    block_ = block;
    const uintptr_t p = reinterpret_cast<uintptr_t>(block);
    // Moves up to the next multiple of 64: an address that is 16 past one shifts by 48. The shift
    // is at most 63 bytes, which the 64 spare bytes in every request cover. block_ keeps the
    // unshifted address because delete[] needs it.
    return block + ((64 - (p & 63)) & 63);
}

uint8_t* WorkBuffer::get(size_t n) {
    touched_ = std::max(touched_, n + 64);
    if (n + 64 <= cap_) return mem_;
    const size_t want = pagesFor(n, cap_);
    // The old memory goes first, so old and new never exist together. release also zeroes cap_ and
    // touched_, hence want is computed before it and touched_ set again after.
    release();
    mem_ = allocate(want);
    cap_ = want;
    touched_ = n + 64;
    return mem_;
}

uint8_t* WorkBuffer::grow(size_t n, size_t keep) {
    touched_ = std::max(touched_, n + 64);
    if (n + 64 <= cap_) return mem_;
    if (!mem_ || keep == 0) return get(n);
    const size_t want = pagesFor(n, cap_);
    if (pages_) {
        void* p = mremap(mem_, cap_, want, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
        mem_ = static_cast<uint8_t*>(p);
    } else {
        uint8_t* const old = block_;
        uint8_t* const from = mem_;
        // allocate overwrites block_, so the old block is held in a local until its bytes are
        // copied. If new throws, the buffer still has its old block.
        mem_ = allocate(want);
        memcpy(mem_, from, keep);
        delete[] old;
    }
    cap_ = want;
    return mem_;
}

void WorkBuffer::release() {
    if (pages_ && mem_) munmap(mem_, cap_);
    delete[] block_;
    block_ = nullptr;
    mem_ = nullptr;
    cap_ = 0;
    touched_ = 0;
}

void WorkBuffer::giveBackPast(size_t bytes) {
    const size_t page = 4096;
    // Rounds up so that no page holding a wanted byte is dropped. With bytes = 5000 and touched_ =
    // 20000, the range is 8192 to 20480, three pages.
    const size_t from = (bytes + page - 1) & ~(page - 1);
    if (!pages_ || !mem_ || touched_ <= from || from >= cap_) return;
    // Only the pages asked for since the last time can be resident.
    const size_t end = std::min(cap_, (touched_ + page - 1) & ~(page - 1));
    madvise(mem_ + from, end - from, MADV_DONTNEED);
    touched_ = from;
}

void SWEngine::setSse41Override(int value) {
    g_sse41Override = value;
}

bool SWEngine::hasSse41() {
    return g_sse41Override >= 0 ? g_sse41Override != 0 : cpuHasSse41();
}

std::unique_ptr<SWEngine> SWEngine::createByName(const char* name) {
    if (strcmp(name, "orig") == 0) return std::make_unique<SWEngineOrig>();
    if (strcmp(name, "sse2-ra") == 0) return std::make_unique<SWEngineRASSE2>();
    if (strcmp(name, "sse2-ar") == 0) return std::make_unique<SWEngineARSSE2>();
    if (strcmp(name, "sse4-ra") == 0) return std::make_unique<SWEngineRASSE4>();
    if (strcmp(name, "sse4-ar") == 0) return std::make_unique<SWEngineARSSE4>();
    if (strcmp(name, "base-ra") == 0) return std::make_unique<SWEngineRA>();
    if (strcmp(name, "base-ar") == 0) return std::make_unique<SWEngineAR>();
    return nullptr;
}

void SWEngine::checkSettings() {
    const char* v = Env::get("swimpl");
    if (!v) return;
    // The engine built here only tests the name and is destroyed at once.
    if (!createByName(v))
        throw RuntimeError(
            err_msg("swimpl=%s names no Smith-Waterman engine; accepted names: %s", v, kEngineNames));
    if (isSse4Name(v) && !hasSse41())
        throw RuntimeError(err_msg("swimpl=%s needs SSE4.1, which this processor lacks", v));
}

SWEngine* SWEngine::create() {
    // A cached engine wins, so this thread no longer looks at swimpl or the SSE4.1 override.
    if (t_engine) return t_engine.get();
    const char* v = Env::get("swimpl");
    if (v) {
        checkSettings();
        t_engine = createByName(v);
    } else if (hasSse41()) {
        t_engine = std::make_unique<SWEngineARSSE4>();
    } else {
        t_engine = std::make_unique<SWEngineARSSE2>();
    }
    return t_engine.get();
}

void SWEngineBase::prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param,
                           OVERHANG_STRATEGY strategy) {
    pref_ = ref;
    prefLen_ = refLen;
    pparam_ = &param;
    pstrategy_ = strategy;
}

// Needs an earlier prepare, since pparam_ starts null. This version ignores splitHint, as prepare
// above ignores maxAltLen.
void SWEngineBase::align(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint) {
    align(result, pref_, prefLen_, alt, altLen, *pparam_, pstrategy_);
}

// The engine belongs to the constructing thread, so the front end must stay on that thread.
SWPairwiseAlignment::SWPairwiseAlignment(OVERHANG_STRATEGY s) : strategy(s), engine(SWEngine::create()) {}

void SWPairwiseAlignment::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen,
                                const char* alt, int altLen, const Parameters& param) {
    engine->align(result, ref, refLen, alt, altLen, param, strategy);
}

void SWPairwiseAlignment::alignMany(const char* ref, int refLen, SWAlt* alts, size_t n,
                                    const Parameters& param) {
    engine->alignMany(ref, refLen, alts, n, param, strategy);
}

void SWEngine::alignMany(const char* ref, int refLen, SWAlt* alts, size_t n, const Parameters& param,
                         OVERHANG_STRATEGY strategy) {
    for (size_t k = 0; k < n; ++k)
        align(*alts[k].result, ref, refLen, alts[k].seq, alts[k].len, param, strategy);
}

SWMultipleAlignment::SWMultipleAlignment(OVERHANG_STRATEGY s) : strategy(s), engine(SWEngine::create()) {}

// The prepared reference lives in the thread's engine, not in this object: preparing through
// another front end on the same thread replaces it.
void SWMultipleAlignment::prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param) {
    engine->prepare(ref, refLen, maxAltLen, param, strategy);
}

void SWMultipleAlignment::align(const char* alt, int altLen, SWPairwiseAlignmentResult& result,
                                int splitHint) {
    engine->align(alt, altLen, result, splitHint);
}

} // namespace SMITHWATERMAN
} // namespace quiravel
