// EditCounterByAllele: one VCF record for every reference position at which
// a read of the selected samples shows an edit: a base of good quality that
// differs from the reference, an insertion, a deletion or a soft clip. Each
// record lists the distinct edits as ALT alleles (a long deletion and a soft
// clip that no listed edit explains as "<NON_REF>") and, per sample, AD and
// DP (distinct reads by their codes) and ReadHash, the five-character codes
// of the reads supporting each ALT. GT is always missing: nothing is called.
//
//     driver -r ref.fa -i in.bam --algo EditCounterByAllele [algo_options] edits.vcf.gz
//
// The output, its shard parts and index are the variant-calling base's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/VariantCallAlgo.h"

namespace quiravel {

constexpr const char* kEditCounterByAlleleName = "EditCounterByAllele";

// The five-character code of a read name (base-64 letters of a 131-based
// hash): reads of one pair share it.
std::string editReadCode(const char* name);

class EditCounterByAllele : public VariantCallAlgo {
public:
    class Engine;

    EditCounterByAllele(const AlgoContext& ctx, int argc, char** argv);

    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    int32_t minBaseQual = 6;
    int32_t minMapQual = 10;
    uint32_t readFlagMask = 0x360704;
    // Longest deletion written as an explicit allele, and the reference
    // reach after a window; shortest soft clip considered.
    static constexpr int32_t kMaxEditLen = 100;
    static constexpr int32_t kMinSoftClipLen = 1;
};

class EditCounterByAllele::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, EditCounterByAllele& algo);
    void init() override;
    void exec(Locus start, Locus end) override;

private:
    // One edit at a position: reference part, alternate part (a one-byte
    // <NON_REF> code for the symbolic ones).
    using AlleleKey = std::pair<std::string, std::string>;
    struct AlleleInfo {
        int id;
        int32_t anchor; // where the reference part begins
    };
    using Alleles = std::map<AlleleKey, AlleleInfo>;

    void record(size_t read, int32_t p, const std::string& refPart, const std::string& altPart,
                int32_t anchor);
    void firstPass(Locus start, int32_t E);
    void clipPass(Locus start, int32_t E);
    void writePositions();
    char refAt(int64_t p) const { return ref_[static_cast<size_t>(p - winStart_)]; }
    bool inWindow(int64_t from, int64_t to) const { return from >= winStart_ && to <= winEnd_; }

    EditCounterByAllele& ec_;
    std::string ref_;
    int64_t winStart_ = 0, winEnd_ = 0;
    std::vector<Read*> reads_;
    std::map<int32_t, Alleles> events_;
    std::map<std::pair<int32_t, size_t>, int> assigned_; // (position, read) -> allele id
    int nextId_ = 0;
    std::vector<std::string> altText_;
    std::vector<std::vector<double>> support_;
    bool warnedReach_ = false;
};

} // namespace quiravel
