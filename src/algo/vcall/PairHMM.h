// PairHMM: the log10 likelihood of every read clip of a batch given every
// candidate haplotype, by a pair hidden Markov model.
//
// A PairHMM owns one Model, which turns a clip's base, insertion and deletion
// qualities into per-position values and post-processes each read's row, and
// drives the numerical kernels, the Engines. Engines belong to threads, not
// to a PairHMM: each thread that calls calc() gets, on its first call, one
// single-precision engine and (unless a double engine was forced) one
// double-precision twin, chosen from the processor's features or from the
// `phmm` setting, and shared by every PairHMM used on that thread. They are
// destroyed when the thread exits.
//
// Threading: calc() is const and may run on one PairHMM from many threads at
// once, as long as the rows they fill do not overlap; setParams() must finish
// before the first calc(). calc() switches the calling thread's floating
// point to flush subnormal results to zero for its own duration only and
// restores the thread's control word on return, so later work on the same
// worker never depends on which task ran first.
//
// Result matrix: row-major, one row per read of the whole `reads` vector, one
// column per allele. A NaN in the first cell of a row on entry skips the read
// and leaves its row untouched; the model may write NaN there afterwards to
// reject a read that no haplotype explains.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

class PairHMM {
public:
    // A numerical kernel for one read at a time against a stream of
    // haplotypes. Calling order: resize() once per batch, then for each read
    // setReadPosition() for pos 0 (which restarts the read), 1, ..., L - 1,
    // then compute() once per haplotype. The engine keeps a pointer to the
    // previous haplotype's bases to reuse shared prefixes and suffixes: the
    // caller keeps them alive and unchanged until the next compute() or the
    // next setReadPosition() with pos 0. Used by one thread only.
    class Engine {
    public:
        virtual ~Engine();
        Engine(const Engine&) = delete;
        Engine& operator=(const Engine&) = delete;

        // Prepares the engine for clips up to maxReadLen and haplotypes up to
        // maxHapLen bases, with scratchSize bytes of model scratch. Grows the
        // buffers when needed (sizes computed in size_t; a batch too large to
        // allocate throws std::bad_alloc); never allocates otherwise.
        virtual void resize(int maxReadLen, int maxHapLen, size_t scratchSize);
        // The Phred values (0..127) of read position pos of a read of readLen
        // bases; pos 0 drops the haplotype cache.
        virtual void setReadPosition(int readLen, int pos, uint8_t baseQual, uint8_t insGOP, uint8_t delGOP,
                                     uint8_t gcp) = 0;
        // log10 P(read | haplotype); minus infinity when the scaled sums
        // underflow. readLen and hapLen are at least 1 and within the sizes
        // of the last resize().
        virtual double compute(int readLen, const char* readBases, int hapLen, const char* hapBases,
                               bool debug) = 0;

        // The model's per-read scratch area (resize()'s scratchSize bytes).
        uint8_t* scratch() { return scratch_.data(); }
        // The name createEngine() knows the engine by.
        virtual const char* name() const = 0;

    protected:
        Engine();

        std::vector<uint8_t> scratch_;
        int maxReadLen_ = 0;
        int maxHapLen_ = 0;
    };

    // The parameter side: per-position values for the engine and the
    // post-processing of each read's row. Read-only during calc().
    class Model {
    public:
        virtual ~Model();
        // Applies the entries it knows; false when any value was rejected
        // (the reason is written to standard error). Unknown keys are ignored
        // here: the callers' own settings name only keys they know, and a
        // user's are checked first (PairHMM::checkParamKeys).
        virtual bool parseParams(const std::map<std::string, double>& params) = 0;
        // Whether parseParams applies `key`.
        virtual bool takesParam(const std::string& key) const = 0;
        // The keys parseParams applies, for a message: "a, b, c".
        virtual std::string paramNames() const = 0;
        // Scratch bytes setupRead() needs for clips up to maxReadLen bases.
        virtual size_t scratchSize(int maxReadLen) const = 0;
        // Gives the engine every position of the clip, in increasing order.
        virtual void setupRead(const ReadClip& clip, Engine& engine, bool debug) const = 0;
        // Post-processes the read's row of nAlleles log10 likelihoods.
        virtual void adjustLikelihoods(const ReadClip& clip, double* row, int nAlleles,
                                       int refIndex) const = 0;
    };

    // IndelModel with fixed gap penalties (lowered inside homopolymers).
    PairHMM(uint8_t gapOpen, uint8_t gapContinuation);
    // HaploModel; PCR indel model level 0 (none), 1 (hostile), 2 (aggressive)
    // or 3 (conservative).
    explicit PairHMM(int pcrIndelModelLevel);
    // HaploModel with the PCR indel model file at `path`.
    explicit PairHMM(const char* pcrIndelModelFile);
    // TumorNormalModel, each parameter set with its own copy of the file's
    // model; reads of sample `normalSample` use the normal set.
    PairHMM(const char* pcrIndelModelFile, int normalSample);
    // TumorNormalModel with a PCR indel model level.
    PairHMM(int pcrIndelModelLevel, int normalSample);
    virtual ~PairHMM();
    PairHMM(const PairHMM&) = delete;
    PairHMM& operator=(const PairHMM&) = delete;

    // Passes the callers' phmm_param map to the model; false when a value
    // was rejected.
    bool setParams(const std::map<std::string, double>& params);
    // A user's phmm_param map for the algorithm `owner`, before setParams: a
    // key the model does not take would change nothing without a word, so
    // it is refused as InvalidArgument, "<owner>: Unknown phmm_param key K:
    // the pair-HMM takes <keys>".
    void checkParamKeys(const std::string& owner, const std::map<std::string, double>& params) const;

    // Fills rows first..last-1 of `out` (see the file comment). debugIndex:
    // 0 prints nothing, negative prints everything, k > 0 prints read
    // (k - 1) / n with allele (k - 1) % n.
    void calc(const std::vector<ReadClip>& reads, const std::vector<Allele>& alleles, double* out,
              unsigned first, unsigned last, int debugIndex) const;

    const Model& model() const { return *model_; }

    // An engine by name ("frh", "dhravx", ...), or null for an unknown name.
    // A vector engine on a processor without its instructions throws
    // RuntimeError.
    static std::unique_ptr<Engine> createEngine(const char* name);
    // Creates the calling thread's engine pair unless it exists.
    static void initThreadEngines();
    // The engine name a thread would use now: the `phmm` setting or the
    // processor's best.
    static std::string threadEngineName();
    // True for a single-precision result that calc() computes again in
    // double precision: below -64.12, minus infinity included, NaN not.
    static bool recomputeInDouble(double v) { return v < -64.12; }
    // The calling thread's engines (null before its first calc()).
    static const Engine* threadFloatEngine();
    static const Engine* threadDoubleEngine();
    // One debug line for a read, to `out`.
    static void dumpRead(FILE* out, const ReadClip& clip, const uint8_t* quals, const char* ins,
                         const char* del);

    // Processor features the engines need, as detected (through the test
    // seam below).
    static bool haveSse41();
    static bool haveAvx();

    // Test seam: features to hide from detection, as kHide* bits; and a
    // replacement for the `phmm` setting (null: the environment's value).
    // Call only while no other thread creates engines.
    static constexpr unsigned kHideSse41 = 1;
    static constexpr unsigned kHideAvx = 2;
    static constexpr unsigned kHideOsxsave = 4;
    static constexpr unsigned kHideYmmState = 8;
    static void hideCpuFeatures(unsigned mask);
    static void overrideEngineSetting(const char* name);
    // Drops the calling thread's engines, so the next calc() chooses again.
    static void resetThreadEngines();

private:
    explicit PairHMM(std::unique_ptr<Model> model);

    std::unique_ptr<Model> model_;
};

} // namespace quiravel
