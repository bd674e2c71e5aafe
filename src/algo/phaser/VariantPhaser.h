// VariantPhaser: phases the heterozygous SNPs of a one-sample VCF from the
// reads and writes the VCF again with phased genotypes and a PS phase set,
// optionally with a BED file of phased and unphased stretches and a reduced
// VCF of the phased variants.
//
// Lifecycle: the constructor parses the options and checks the input VCF;
// init opens the outputs. Each engine widens its shard by shard_buffer on
// both sides, piles up the reads, selects the variants, cuts them into
// regions and phases each region; result() hands over the shard's blocks,
// the first and last of which may continue into the neighbouring shards.
// merge (merger thread, shard order) joins blocks across borders and writes
// each block and each stretch of the input once final; finish writes the
// rest and publishes the outputs.
//
// Threading: engines touch only their own state and read `param`; merge and
// finish run one at a time.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/phaser/PhaserTypes.h"
#include "algo/phaser/VariantPhaserOptions.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

class OutputFile;
class VCFWriter;

class VariantPhaser : public Algo, public VariantPhaserOptionTarget {
public:
    class Engine;
    class Result;

    VariantPhaser(const AlgoContext& ctx, int argc, char** argv);
    ~VariantPhaser() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) override;

    // Trims the BED regions of neighbouring blocks so that they do not
    // overlap: regions0 ends before pb1's reads, regions1 starts after pb0's.
    static void clipBlockRegions(const PhaseBlock& pb0, const PhaseBlock& pb1,
                                 std::deque<PhaseRegion>& regions0, std::deque<PhaseRegion>& regions1);
    // One BED line: 0-based half-open as stored, with the tag column when
    // output_bed_tag is set.
    static std::string bedLine(const PhaseRegion& r, bool tag);

    VariantPhaserSettings& phaserSettings() override { return settings_; }

    VariantPhaserParam param;
    std::string vcfPath, outputPath, outExtPath, commandLine;
    int debugLevel = 0;

private:
    VariantPhaserSettings settings_; // what the options set, before it is taken apart

    void setIndexedContig(const char* contig);
    void writeUnphasedRange(const char* contig, uint32_t s, uint32_t e);
    void writeOutPhaseBlock(const PhaseBlock& pb);
    void writePending(); // the pending tail block
    void writeBed(const PhaseRegion& r);
    void finishContigIndex(VCFWriter& w);

    std::unique_ptr<VCFCache> vcfcache; // for the engines' clones
    std::unique_ptr<VCFCache> reader;   // the merger's own
    VCFHeader header;
    std::vector<Contig> contigs;
    std::unique_ptr<VCFWriter> writer, extWriter;
    std::unique_ptr<OutputFile> bedFile;
    FILE* bed = nullptr;
    std::unique_ptr<PhaseBlock> currTailBlock;
    std::string indexedContig;
    std::deque<UnphasedRegion> unphasedRegions;
    std::deque<PhaseRegion> pendingBedRegions;
};

} // namespace quiravel
