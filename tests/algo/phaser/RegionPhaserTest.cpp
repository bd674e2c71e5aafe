// Phasing one region from reads built in memory: two haplotypes over SNPs
// spread across several clustering windows.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/phaser/RegionPhaser.h"
#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

struct Header {
    ReadFileHeader header;
    ReadGroup rg;
    Header() {
        header.contigs = {Contig{"chr1", 0, 1000000}};
        rg.id = "g";
        rg.header = &header;
    }
};

const Header& header() {
    static const Header h;
    return h;
}

// SNPs (A/G) at 1000 + 700 i; haplotype 0 carries allele i % 2, haplotype
// 1 the other. Reads of 3000 bases start every 250 bases on each haplotype.
struct Region {
    static constexpr int kSnps = 10;
    std::vector<std::unique_ptr<BAMRead>> bam;
    RegionInput in;
    VariantPhaserParam param;
    ReadVariantTracker tracker;

    static uint32_t pos(int i) { return 1000 + 700 * static_cast<uint32_t>(i); }
    static int allele(int hap, int i) { return hap == 0 ? i % 2 : 1 - i % 2; }

    Region() {
        for (int i = 0; i < kSnps; ++i) {
            SNPEvent e;
            e.chr = "chr1";
            e.pos = pos(i);
            e.ref = 'A';
            e.alts = {'G'};
            e.flags = 3;
            in.events.push_back(e);
        }
        for (int hap = 0; hap < 2; ++hap)
            for (int32_t start = 0; start < 8000; start += 250) {
                std::string seq(3000, 'A');
                for (int i = 0; i < kSnps; ++i)
                    if (pos(i) >= static_cast<uint32_t>(start) &&
                        pos(i) < static_cast<uint32_t>(start) + 3000)
                        seq[pos(i) - static_cast<uint32_t>(start)] = allele(hap, i) ? 'G' : 'A';
                const std::string name = "h" + std::to_string(hap) + "_" + std::to_string(start);
                const std::vector<uint32_t> cigar = bamtest::parseCigar("3000M");
                const std::vector<uint8_t> quals(seq.size(), 30);
                BamRecordPtr b(bam_record_alloc());
                bam_build_record(b.get(), name.c_str(), name.size(), 0, 0, start, start + 3000, 60, 1,
                                 cigar.data(), -1, -1, 0, 3000, seq.c_str(), quals.data(), 0, nullptr);
                bam.push_back(std::make_unique<BAMRead>(b.get(), &header().rg, 0));
            }
        // Cache order: by start.
        std::stable_sort(bam.begin(), bam.end(),
                         [](const auto& a, const auto& b) { return a->pos < b->pos; });
        for (const auto& r : bam) in.reads.push_back(r.get());
        tracker.reset(0);
        tracker.depth.assign(12000, 24);
        in.param = &param;
        in.contig = "chr1";
        in.firstLocus = pos(0);
        in.lastLocus = pos(kSnps - 1);
        in.tracker = &tracker;
    }
};

TEST(PhaseRegion, TwoHaplotypesAcrossWindows) {
    Region r;
    std::deque<PhaseBlock> blocks;
    std::deque<std::deque<PhaseRegion>> regions;
    phaseRegion(r.in, blocks, regions);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(regions.size(), 1u);
    const PhaseBlock& b = blocks[0];
    EXPECT_EQ(b.s, Region::pos(0));
    EXPECT_EQ(b.e, Region::pos(Region::kSnps - 1) + 1);
    ASSERT_EQ(b.variants.size(), static_cast<size_t>(Region::kSnps));
    const int flip = b.haps[0][0] == Region::allele(0, 0) ? 0 : 1;
    for (int i = 0; i < Region::kSnps; ++i) {
        EXPECT_EQ(b.haps[0][static_cast<size_t>(i)], Region::allele(flip, i)) << i;
        EXPECT_EQ(b.haps[1][static_cast<size_t>(i)], Region::allele(1 - flip, i)) << i;
        EXPECT_EQ(b.variant_tags[static_cast<size_t>(i)], 0) << i;
    }
    // Every read of a haplotype is nearer that haplotype.
    for (const auto& [name, info] : b.reads) {
        const int hap = name[1] - '0';
        const size_t mine = static_cast<size_t>(hap ^ flip);
        EXPECT_GE(info.weights[mine], info.weights[1 - mine]) << name;
    }
    ASSERT_FALSE(regions[0].empty());
    EXPECT_TRUE(regions[0].front().flags & PhaseRegion::kPhased);
}

TEST(PhaseRegion, HomozygousReadsGiveNoBlock) {
    Region r;
    // Only the reads of one haplotype: nothing to split.
    r.in.reads.erase(
        std::remove_if(r.in.reads.begin(), r.in.reads.end(), [](const Read* x) { return x->name[1] == '1'; }),
        r.in.reads.end());
    std::deque<PhaseBlock> blocks;
    std::deque<std::deque<PhaseRegion>> regions;
    phaseRegion(r.in, blocks, regions);
    EXPECT_TRUE(blocks.empty());
    EXPECT_TRUE(regions.empty());
}

} // namespace

} // namespace quiravel
