// RepeatModel: the error model of short tandem repeats, fitted from reads.
//
//     driver -r ref.fa -i in.bam --algo RepeatModel [--detail d.txt] model.txt
//
// Every repeat the reference holds (a unit of 1 to max_repeat_unit_size
// bases, at least min_repeat_count copies) is looked at through the reads
// that span it; a repeat whose reads look like length errors around the
// reference count (not a real variant, not at a known variant) adds how many
// reads showed each copy count to the counts of its unit and reference copy
// count. `finish` writes those counts to the detail table when one is named,
// then gathers units into classes and writes, per class member and copy
// count with enough reads, the fitted insertion and deletion qualities and
// the observed distribution of copy counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vcall/RepeatKey.h"
#include "algo/vcall/RepeatWindow.h"

namespace quiravel {

class OutputFile;
class VCFCache;

class RepeatModel : public Algo {
public:
    class Engine;
    class Result;

    RepeatModel(const AlgoContext& ctx, int argc, char** argv);
    ~RepeatModel() override;

    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    struct Options {
        uint32_t readFlagMask = 0x00370704;
        int32_t maxUnit = 2;
        int32_t minCount = 4;
        int32_t maxCount = 100;
        int32_t minMapQual = 20;
        int32_t minGroupCount = 100;
        double minDecay = 1.5;
        bool phased = false;
    };
    static constexpr uint32_t kFixedFlagBits = 0x00360204;
    Options options;
    std::string output;
    std::string detailPath;
    std::vector<std::string> knownPaths;
    RepeatCountMap counts;

private:
    friend class Engine;
    RepeatKnownSites known_;
    // A text output made at set-up and published only when written whole.
    struct TextOutput {
        std::unique_ptr<OutputFile> file;
        FILE* fp = nullptr;
        TextOutput(const std::string& path, const std::string& failure);
        ~TextOutput();
        void writeAll(const std::string& owner, const std::string& text);
    };
    std::unique_ptr<TextOutput> out_;
    std::unique_ptr<TextOutput> detail_;
};

} // namespace quiravel
