// Phasing one region from reads built in memory: two haplotypes over SNPs
// spread across several clustering windows.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "PhaserTestReads.h"
#include "algo/phaser/RegionPhaser.h"
#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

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
                phasertest::ReadSpec r = phasertest::readOf(name, start, "3000M");
                r.seq = seq;
                bam.push_back(phasertest::makeRead(r));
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

// The debug traces go to standard error only: with every trace on, the block
// is the one a quiet run makes. The graph dumps land in a scratch directory.
TEST(PhaseRegion, DebugTracesLeaveTheBlockUnchanged) {
    Region quiet;
    std::deque<PhaseBlock> b0;
    std::deque<std::deque<PhaseRegion>> r0;
    phaseRegion(quiet.in, b0, r0);

    Region loud;
    loud.in.debugLevel = 0x0c;
    std::deque<PhaseBlock> b1;
    std::deque<std::deque<PhaseRegion>> r1;
    char dir[] = "/tmp/phasetraceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    testing::internal::CaptureStderr();
    phaseRegion(loud.in, b1, r1);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(std::system((std::string("rm -rf ") + dir).c_str()), 0);

    for (const char* text :
         {"R0 h0_0 (0,", " mismatch ", "Region 1000-", "Features 3 : 1000 1700 2400 \n", "Centers for 1000-",
          "Reads : ", "PhaseBlock for clustered evts 1000-", "nCenter ",
          "Features : ", "ReadThreds : ", "HighConfEvtRange ", "Step 0 highconf evt (", "E0 1000 exp ",
          "evidence ", "called ", " phase_ret ", "final phase_ret ", "Final highConf_evt ", "0#* "})
        EXPECT_NE(err.find(text), std::string::npos) << text;

    ASSERT_EQ(b1.size(), b0.size());
    ASSERT_EQ(r1.size(), r0.size());
    for (size_t i = 0; i < b0.size(); ++i) {
        EXPECT_EQ(b1[i].s, b0[i].s);
        EXPECT_EQ(b1[i].e, b0[i].e);
        ASSERT_EQ(b1[i].variants.size(), b0[i].variants.size());
        for (size_t k = 0; k < b0[i].variants.size(); ++k)
            EXPECT_EQ(b1[i].variants[k].pos, b0[i].variants[k].pos);
        EXPECT_EQ(b1[i].variant_tags, b0[i].variant_tags);
        EXPECT_EQ(b1[i].haps, b0[i].haps);
        ASSERT_EQ(b1[i].reads.size(), b0[i].reads.size());
        for (const auto& [name, info] : b0[i].reads)
            EXPECT_EQ(b1[i].reads.at(name).weights, info.weights) << name;
    }
    for (size_t i = 0; i < r0.size(); ++i) {
        ASSERT_EQ(r1[i].size(), r0[i].size());
        for (size_t k = 0; k < r0[i].size(); ++k) {
            EXPECT_EQ(r1[i][k].s, r0[i][k].s);
            EXPECT_EQ(r1[i][k].e, r0[i][k].e);
            EXPECT_EQ(r1[i][k].flags, r0[i][k].flags);
        }
    }
}

} // namespace

} // namespace quiravel
