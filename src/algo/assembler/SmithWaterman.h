// Pairwise alignment for every caller of the system: haplotypes against the
// reference, reads against haplotypes, dangling graph branches, soft clips.
//
// Callers hold a cheap front end (SWPairwiseAlignment, SWMultipleAlignment)
// on their stack; the front end borrows the calling thread's engine, made by
// SWEngine::create on the thread's first alignment and destroyed when the
// thread exits. Engines are never shared between threads and nothing here
// takes a lock. All engines give the same alignment for the same input: the
// reference engine SWEngineOrig defines it with full matrices, the row
// engines (RA: one row per ref base, AR: one row per alt base) reproduce it
// with one trace byte per cell, and their SSE2/SSE4.1 variants with eight
// 16-bit lanes. The AR engines also align batches against one prepared
// reference, reusing the rows that consecutive alts share.
//
// Switches (environment): `swimpl` names the engine, read at each engine
// creation; `swdbg` (trace walks on standard error) and `stitch` (0: prepared
// batches use the full align, 1: stitched with reuse, 2: stitched without
// reuse) are read once before main; `swcap` N captures the first N alignments
// of the reference engine on standard error.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "base/AcgtCode.h"

namespace quiravel {
namespace SMITHWATERMAN {

// Scoring. A gap of k bases scores w_open + (k - 1) * w_extend. With a
// weight matrix (which needs an alphabet) pairs are scored by letter codes;
// without one, equal bytes score w_match and others w_mismatch.
struct Parameters {
    int32_t w_match;
    int32_t w_mismatch;
    int32_t w_open;
    int32_t w_extend;
    const int32_t* w_matrix = nullptr;         // alphabet_size^2 entries, not owned
    const char* alphabet = nullptr;            // not copied; must outlive this
    std::unique_ptr<uint8_t[]> alphabet_index; // code of every byte value
    int32_t alphabet_size = 0;                 // letters + 1, or 0 without alphabet

    // A positive mismatch, open or extend weight stops the process.
    Parameters(int32_t match, int32_t mismatch, int32_t open, int32_t extend);
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;

    // Letters at position i map to code i in either case; every other byte
    // to strlen(letters). Null clears the alphabet.
    void setAlphabet(const char* letters);
};

enum OVERHANG_STRATEGY : int {
    CLIP_OVERHANG = 0,
    GAP_OVERHANG = 1,
    LEADING_GAP_OVERHANG = 2,
    KEEP_OVERHANG = 3,
    LOCAL_ALIGNMENT = 4,
};

// One alignment's outcome. Callers point `cigar` at an empty Cigar of
// theirs and reset the rest (score 0, offsets and ends -1, flags 0).
struct SWPairwiseAlignmentResult {
    Cigar* cigar = nullptr;
    int32_t score = 0;
    int32_t alignment_offset = -1;
    int32_t ref_end = -1;
    int32_t alt_end = -1;
    uint8_t reserved_flag = 0;
    uint8_t band_flag = 0;
    uint8_t tie_flag = 0;
    uint8_t junction_flag = 0;

    void reset(Cigar* c) {
        *this = SWPairwiseAlignmentResult();
        cigar = c;
    }
};

// One alt of a batch aligned against one ref, and where its result goes
// (reset by the caller as for a single alignment).
struct SWAlt {
    const char* seq = nullptr;
    int len = 0;
    SWPairwiseAlignmentResult* result = nullptr;
    // Alts of one group are expected to align alike (say, all from the ref's
    // start); engines that share fills between alts share them within a
    // group only. It never changes a result.
    int group = 0;
    // A score the caller expects the pair to reach or nearly (what the alt
    // scored against a ref like this one), or INT32_MIN; engines that prune
    // their fills start from it. It never changes a result.
    int32_t expect = INT32_MIN;
};

// Shared tables, complete before main.
inline constexpr const std::array<uint8_t, 256>& base_code_table =
    kAcgtCodes; // A/a 0, C/c 1, G/g 2, T/t 3, else 4
// Decoding of the one-byte trace codes of the RA and AR engines.
extern const std::array<uint8_t, 16> ra_trace_table;
extern const std::array<uint8_t, 16> ar_trace_table;
extern const char* const default_alphabet; // "ACGTN"
extern const int swdbg;
extern const int stitch;

// The environment variable as a base-10 int, or dflt when unset.
int getEnvInt(const char* name, int dflt);

class SWEngine {
public:
    virtual ~SWEngine() = default;
    virtual std::unique_ptr<SWEngine> clone() const = 0;
    virtual void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                       int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) = 0;
    // Remembers a reference for the prepared aligns that follow; ref and
    // param stay the caller's and must outlive them.
    virtual void prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param,
                         OVERHANG_STRATEGY strategy) = 0;
    // splitHint: the alt position from which this alt shares its end with
    // the next alt of the batch, or -1.
    virtual void align(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint) = 0;
    virtual const char* name() const = 0;
    // Every alt of alts[0..n) against one ref: each result equals this
    // engine's align of that pair alone, in any order and batch.
    virtual void alignMany(const char* ref, int refLen, SWAlt* alts, size_t n, const Parameters& param,
                           OVERHANG_STRATEGY strategy);

    // The calling thread's engine, made on first use (swimpl, else CPUID).
    // An unknown swimpl value throws RuntimeError.
    static SWEngine* create();
    // Throws RuntimeError now when swimpl names no engine (or one this
    // processor cannot run), so a caller can fail before writing output.
    static void checkSettings();
    // A new engine by its swimpl name; null for an unknown name.
    static std::unique_ptr<SWEngine> createByName(const char* name);
    // Test seam: -1 asks the processor, 0 pretends SSE4.1 is missing, 1
    // pretends it is present. Affects engines created afterwards.
    static void setSse41Override(int value);
    static bool hasSse41();

protected:
    const char* pref_ = nullptr;
    int prefLen_ = 0;
    const Parameters* pparam_ = nullptr;
    OVERHANG_STRATEGY pstrategy_ = CLIP_OVERHANG;
};

class SWEngineOrig : public SWEngine {
public:
    using SWEngine::align;
    std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineOrig>(); }
    void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
               const Parameters& param, OVERHANG_STRATEGY strategy) override;
    void prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param,
                 OVERHANG_STRATEGY strategy) override;
    void align(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint) override;
    const char* name() const override { return "orig"; }

private:
    void alignNoCapture(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                        int altLen, const Parameters& param, OVERHANG_STRATEGY strategy);
    int maxAltLen_ = 0;
    std::vector<int32_t> matrices_; // H then T, reused between calls
};

// Full-matrix fills of the reference engine, shared with the
// alternative-path aligner. H and T hold (refLen + 1) x (altLen + 1) cells,
// row by row; T: 0 diagonal, k > 0 a deletion of k, -k an insertion of k.
void calculateMatrix(const char* ref, int refLen, const char* alt, int altLen, int32_t* H, int32_t* T,
                     const Parameters& param, OVERHANG_STRATEGY strategy);
void calculateMatrixWithCutoff(const char* ref, int refLen, const char* alt, int altLen, int32_t* H,
                               int32_t* T, const Parameters& param, OVERHANG_STRATEGY strategy);

// A 16-byte aligned byte buffer that grows to the largest request and is
// never shrunk.
// Scratch bytes, 64-byte aligned. A buffer in pages of its own goes back to
// the system at once when released; on the heap, a freed block may stay with
// the process, but blocks are reused without new page faults.
class WorkBuffer {
public:
    explicit WorkBuffer(bool pages = false) : pages_(pages) {}
    ~WorkBuffer() { release(); }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    // At least n bytes; what they held is lost when it grows.
    uint8_t* get(size_t n);
    // At least n bytes whose first `keep` hold what they held.
    uint8_t* grow(size_t n, size_t keep);
    uint8_t* data() const { return mem_; }
    size_t capacity() const { return cap_; }
    void release();
    // In pages of its own: the pages past the first `bytes` go back to the
    // system (they read as zeros when next touched) while the mapping and
    // the first pages stay, so that the next use of up to `bytes` takes no
    // page faults. On the heap it does nothing.
    void giveBackPast(size_t bytes);
    // From now on in pages of its own.
    void usePages() {
        release();
        pages_ = true;
    }

private:
    uint8_t* allocate(size_t want);

    uint8_t* block_ = nullptr; // the heap block mem_ lies in
    uint8_t* mem_ = nullptr;
    size_t cap_ = 0;     // bytes of the block or pages
    size_t touched_ = 0; // the most asked for since the pages were last given back
    bool pages_;
};

class SWEngineBase : public SWEngine {
public:
    using SWEngine::align;
    void prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param,
                 OVERHANG_STRATEGY strategy) override;
    void align(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint) override;

    // The row engines fill a pair of more than `wholeCells` cells in blocks
    // of about `blockBytes` of trace (detail/SWBlockedTrace.h): the same
    // alignment in linear memory. Tests lower the two.
    void setTraceBlocks(size_t wholeCells, size_t blockBytes) {
        wholeTraceCells_ = wholeCells;
        traceBlockBytes_ = blockBytes;
    }

protected:
    WorkBuffer buf_;
    size_t wholeTraceCells_ = size_t(1) << 26;
    size_t traceBlockBytes_ = size_t(1) << 24;
};

// Which row fill an engine runs: plain, or the vector kernels.
enum class SWIsa { Plain, SSE2, SSE4 };

class SWEngineRA : public SWEngineBase {
public:
    using SWEngine::align;
    std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineRA>(); }
    void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
               const Parameters& param, OVERHANG_STRATEGY strategy) override;
    const char* name() const override { return "base-ra"; }

    // Walks the trace bytes back from (endRow, endCol) into `cigar`;
    // returns the alignment offset.
    static int traceback(const uint8_t* trace, int refLen, int altLen, int endRow, int endCol,
                         OVERHANG_STRATEGY strategy, Cigar& cigar);

protected:
    void alignWith(SWIsa isa, SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                   int altLen, const Parameters& param, OVERHANG_STRATEGY strategy);
};

class SWEngineRASSE2 : public SWEngineRA {
public:
    using SWEngine::align;
    std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineRASSE2>(); }
    void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
               const Parameters& param, OVERHANG_STRATEGY strategy) override;
    const char* name() const override { return "sse2-ra"; }
};

class SWEngineRASSE4 : public SWEngineRA {
public:
    using SWEngine::align;
    std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineRASSE4>(); }
    void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
               const Parameters& param, OVERHANG_STRATEGY strategy) override;
    const char* name() const override { return "sse4-ra"; }
};

class SWEngineAR : public SWEngineBase {
public:
    using SWEngine::align;
    SWEngineAR();
    ~SWEngineAR() override;
    std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineAR>(); }
    void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
               const Parameters& param, OVERHANG_STRATEGY strategy) override;
    void prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param,
                 OVERHANG_STRATEGY strategy) override;
    void align(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint) override;
    const char* name() const override { return "base-ar"; }

    // The prepared-batch mode of this engine (the `stitch` switch unless a
    // test sets another).
    void setStitchMode(int mode) { stitchMode_ = mode; }

    static int traceback(const uint8_t* trace, int refLen, int altLen, int endRow, int endCol,
                         OVERHANG_STRATEGY strategy, Cigar& cigar);

protected:
    void alignWith(SWIsa isa, SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                   int altLen, const Parameters& param, OVERHANG_STRATEGY strategy);
    virtual SWIsa isa() const { return SWIsa::Plain; }

private:
    struct Stitch;
    void alignStitched(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint);
    void forwardRows(const char* alt, int startRow, int endRow);
    // The phases of alignStitched before the best score. The split row s
    // (returned) and the rows kept from the previous alt: forward rows
    // 1..reuseFwd and backward rows 1..reuseBwd; the prefix and suffix bases
    // recorded for the next call.
    int splitStitch(const char* alt, int altLen, int splitHint, int& reuseFwd, int& reuseBwd);
    // Forward rows startRow + 1..endRow without the vector kernel: the full
    // align's recurrence and trace bytes.
    void forwardRowsScalar(const char* alt, int startRow, int endRow);
    // Backward rows fromRow + 1..toRow; row r describes the cell with r alt
    // bases to go.
    void backwardRows(const char* alt, int altLen, int fromRow, int toRow);
    int stitchMode_;
    int maxLen_ = 0;
    std::unique_ptr<Stitch> st_;
};

class SWEngineARSSE2 : public SWEngineAR {
public:
    using SWEngine::align;
    std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineARSSE2>(); }
    void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
               const Parameters& param, OVERHANG_STRATEGY strategy) override;
    const char* name() const override { return "sse2-ar"; }

protected:
    SWIsa isa() const override { return SWIsa::SSE2; }
};

namespace detail {
class RefGrams;
struct BatchFill;
} // namespace detail

class SWEngineARSSE4 : public SWEngineAR {
public:
    using SWEngine::align;
    SWEngineARSSE4();
    ~SWEngineARSSE4() override;
    std::unique_ptr<SWEngine> clone() const override { return std::make_unique<SWEngineARSSE4>(); }
    void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
               const Parameters& param, OVERHANG_STRATEGY strategy) override;
    const char* name() const override { return "sse4-ar"; }
    // With AVX2, alts of similar length share fills, sixteen at a time in
    // 16-bit lanes or eight in 32-bit lanes (detail/SWBatchKernel.h), where
    // their scores provably fit the lanes and pruning beats the wide fill of
    // each pair; every other pair, and local alignment, goes alone.
    void alignMany(const char* ref, int refLen, SWAlt* alts, size_t n, const Parameters& param,
                   OVERHANG_STRATEGY strategy) override;

protected:
    SWIsa isa() const override { return SWIsa::SSE4; }

private:
    // An alt, the floor score its fill prunes with (detail/SWBatchKernel.h),
    // as the best score its lengths allow less a slack, and whether it has
    // had a fill yet.
    struct BandedAlt {
        SWAlt* alt;
        int32_t floor = 0;
        int64_t slack = 0;
        bool fresh = true;
    };
    // Rounds of lane fills until every alt of `todo` (emptied) has its
    // alignment.
    void alignRounds(const char* ref, int refLen, std::vector<BandedAlt>& todo, bool wide,
                     const Parameters& param, OVERHANG_STRATEGY strategy);
    // A lane's walk back: the cell it is at and its state.
    struct LaneWalk {
        int row = -1, col = -1, s = 0;
        bool done = false;
        bool deferred = false; // goes back to the caller with a lower floor
    };
    // Row states kept within a span of a lane fill: block b starts at
    // rows[b]; the state before it (the made columns of the row before, H
    // then E) at states[at[b]] (the first block's is the span's own).
    struct LaneStates {
        std::vector<int> rows;
        std::vector<size_t> at;
        WorkBuffer states{true};
        size_t bytes = 0; // of states in use
        // n bytes in use, the first of them as they were.
        void resize(size_t n) {
            states.grow(n, std::min(n, bytes));
            bytes = n;
        }
    };
    // m (1 to 16, or 8 when wide) alts in the lanes of one fill. An alt whose
    // best path does not reach its floor is added to `retry` with its next
    // floor and its result left alone.
    void alignLanes(const char* ref, int refLen, const BandedAlt* lanes, int m, bool wide,
                    const Parameters& param, OVERHANG_STRATEGY strategy, std::vector<BandedAlt>& retry);
    void keepStates(detail::BatchFill& f, uint8_t* scratch, int s, int from, int e, size_t limit,
                    LaneStates& cp);
    void restoreState(detail::BatchFill& f, uint8_t* scratch, int row, const uint8_t* state) const;
    void walkSpan(detail::BatchFill& f, uint8_t* scratch, const BandedAlt* lanes, int m, LaneWalk* walks,
                  int s, int e, const uint8_t* state, size_t limit, int level);
    void walkRowsOf(const detail::BatchFill& f, const BandedAlt* lanes, int m, LaneWalk* walks, int s) const;
    // One pair by the full align, its trace held to the lane fills' bytes.
    void alignAlone(const char* ref, int refLen, SWAlt& a, const Parameters& param,
                    OVERHANG_STRATEGY strategy);

    // The slack of an alt's first fill, as a share of its best possible
    // score: the largest shortfall of recent close pairs (a guess that only
    // decides how many cells a fill makes).
    double laneShortfall_ = 0;
    // The ref's windows and whether the fills of this call cap what the
    // rows left can add (detail/SWBatchKernel.h).
    std::unique_ptr<detail::RefGrams> refGrams_;
    bool useCaps_ = false;
    std::deque<LaneStates> laneLevels_; // per level of blocks (it grows without moving them)
};

// Front ends: cheap stack objects on the thread's engine.
class SWPairwiseAlignment {
public:
    explicit SWPairwiseAlignment(OVERHANG_STRATEGY strategy);
    virtual ~SWPairwiseAlignment() = default;
    void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
               const Parameters& param);
    // Every alt against one ref (SWEngine::alignMany).
    void alignMany(const char* ref, int refLen, SWAlt* alts, size_t n, const Parameters& param);

    OVERHANG_STRATEGY strategy;
    SWEngine* engine;
};

class SWMultipleAlignment {
public:
    explicit SWMultipleAlignment(OVERHANG_STRATEGY strategy);
    virtual ~SWMultipleAlignment() = default;
    // maxAltLen bounds every alt aligned afterwards.
    void prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param);
    void align(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint);

    OVERHANG_STRATEGY strategy;
    SWEngine* engine;
};

// Full-matrix alignment that also reports, in tie_flag, whether the chosen
// path passed a cell where the diagonal tied with a gap or took an
// insertion step.
class SWPairwiseAlignmentWithAlterPath {
public:
    explicit SWPairwiseAlignmentWithAlterPath(OVERHANG_STRATEGY s) : strategy(s) {}
    void align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
               const Parameters& param);

    OVERHANG_STRATEGY strategy;
};

// Aligns only the middle of two sequences that share long identical ends
// and puts match runs around it.
class SWPairwiseAlignmentPrefix {
public:
    explicit SWPairwiseAlignmentPrefix(OVERHANG_STRATEGY s, uint8_t alterPath = 0, uint8_t realignOnFlags = 0,
                                       uint8_t keepLengthDifference = 0)
        : strategy(s), alter_path_flags{alterPath, alterPath, alterPath}, realign_on_flags(realignOnFlags),
          keep_length_difference(keepLengthDifference) {}
    int align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt, int altLen,
              const Parameters& param);

    OVERHANG_STRATEGY strategy;
    uint8_t alter_path_flags[3];
    uint8_t realign_on_flags;
    uint8_t keep_length_difference;

private:
    void alignMiddle(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                     int altLen, const Parameters& param, OVERHANG_STRATEGY s);
};

} // namespace SMITHWATERMAN
} // namespace quiravel
