// The pair-HMM models: how a read clip's qualities become the engine's
// per-position values, and how each read's row of likelihoods is finished.
//
// IndelModel serves the pileup genotyper (fixed gap penalties, lowered inside
// homopolymers). HaploModel serves the haplotype callers (capped qualities,
// gap-open values lowered inside tandem repeats by an IndelQualModel, a floor
// for possible mismapping and rejection of reads no haplotype explains).
// TumorNormalModel holds two HaploModel parameter sets and picks one per read
// by its sample.
//
// A model is configured before use (parseParams) and then only read, from any
// number of threads; setupRead writes only into the engine it is given.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/IndelQualModel.h"
#include "algo/vcall/PairHMM.h"

namespace quiravel {

class IndelModel : public PairHMM::Model {
public:
    IndelModel(uint8_t gapOpen, uint8_t gapContinuation);
    bool parseParams(const std::map<std::string, double>& params) override;
    bool takesParam(const std::string& key) const override;
    std::string paramNames() const override;
    size_t scratchSize(int maxReadLen) const override;
    void setupRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
    void adjustLikelihoods(const ReadClip& clip, double* row, int nAlleles, int refIndex) const override;

    // Gap-open value of a homopolymer run of length i (i < 20; longer runs
    // use entry 19).
    const std::vector<uint8_t>& homopolymerTable() const { return hpTable_; }
    uint8_t indelGOP() const { return indelGOP_; }
    uint8_t indelGCP() const { return indelGCP_; }

private:
    void buildTable();

    std::vector<uint8_t> hpTable_;
    uint8_t indelGOP_;
    uint8_t indelGCP_;
};

class HaploModel : public PairHMM::Model {
public:
    HaploModel() = default;
    bool parseParams(const std::map<std::string, double>& params) override;
    bool takesParam(const std::string& key) const override;
    std::string paramNames() const override;
    size_t scratchSize(int maxReadLen) const override;
    void setupRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
    void adjustLikelihoods(const ReadClip& clip, double* row, int nAlleles, int refIndex) const override;

    // The repeat that follows clip position i of `bases` (L of them): unit
    // length and copy count, backward copies included.
    static void scanRepeat(const char* bases, int L, int i, int& unitLen, int& copies);

    std::unique_ptr<IndelQualModel> indelModel;
    uint8_t insQualCap = 255;
    uint8_t delQualCap = 255;
    uint8_t constantGCP = 10;
    uint8_t mapQualCap = 0; // 0: the read's own mapping quality
    uint8_t baseQualThresh = 18;
    double log10MismapRate = -4.5;
    double maxErrorRatePerBase = 0.02;
    double maxErrorsForRead = 2;
    double log10QualPerBase = -4;
    int32_t filterPoorlyModeledRead = 1;
    int32_t useSymmetricalCap = 0;
};

class TumorNormalModel : public PairHMM::Model {
public:
    explicit TumorNormalModel(int normalSample) : normalSample_(normalSample) {}
    // "normal:" and "tumor:" prefixes address one set; other keys both.
    bool parseParams(const std::map<std::string, double>& params) override;
    bool takesParam(const std::string& key) const override;
    std::string paramNames() const override;
    size_t scratchSize(int maxReadLen) const override;
    void setupRead(const ReadClip& clip, PairHMM::Engine& engine, bool debug) const override;
    void adjustLikelihoods(const ReadClip& clip, double* row, int nAlleles, int refIndex) const override;

    // The set for a read: the normal one for the normal sample's reads, the
    // tumor one otherwise (also for a read without a read group).
    const HaploModel& setFor(const ReadClip& clip) const;

    HaploModel tumor;
    HaploModel normal;

private:
    int normalSample_;
};

} // namespace quiravel
