// Filling an assembly's read list from read clips, and thinning the clips of
// deep regions.
#include <gtest/gtest.h>

#include <deque>

#include "TestUtil.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

// Each Read holds raw pointers into the strings and quality vectors stored here. Deques keep their
// elements in place as they grow at the end, so earlier reads stay valid; a vector would move
// them. The store must outlive every clip made from it.
struct Reads {
    std::deque<std::string> bases, names;
    std::deque<std::vector<uint8_t>> quals;
    std::deque<Read> reads;
    Read* add(const std::string& b, Locus pos, const std::string& name, uint8_t q = 30) {
        bases.push_back(b);
        names.push_back(name);
        quals.emplace_back(b.size(), q);
        reads.emplace_back();
        Read& r = reads.back();
        r.bases = bases.back().data();
        r.quals = quals.back().data();
        r.len = int32_t(b.size());
        r.name = names.back().c_str();
        r.pos = pos;
        return &r;
    }
};

// Covers the whole read as if it aligned without gaps, with soff and sloc inclusive, eoff and eloc
// exclusive.
ReadClip clipOf(Read* r) {
    ReadClip c;
    c.read = r;
    c.soff = 0;
    c.eoff = r->len;
    c.sloc = r->pos;
    c.eloc = r->pos + r->len;
    return c;
}

TEST(ReadClipAssembly, ListFromClipsWithDebugText) {
    Reads rs;
    ReadGroup rg;
    rg.sample = "NA1";
    Read* a = rs.add("ACGTNACGTACGT", 100, "r1");
    a->rg = &rg;
    // The last base falls below the minimum quality of 10 set further down, so the second run ends
    // before it.
    a->quals[12] = 5;
    std::vector<ReadClip> clips{clipOf(a)};
    // Drops the leading A: bases 1 to 12 remain, and the N at 4 splits them into [1, 4) and [5,
    // 12).
    clips[0].soff = 1;
    const std::string ref = "ACGTACGTACGT";
    Haplotype refHap(ref.data(), ref.size(), GenomeLoc{0, 12, "chr1"}, true);
    HCLocalAssembler asmb;
    asmb.minBaseQuality = 10;
    const std::string path = testutil::tempPath("clips.txt");
    FILE* f = fopen(path.c_str(), "w");
    auto list = asmb.addReads(clips, refHap, {}, f, 3);
    fclose(f);
    ASSERT_EQ(list->sequences.size(), 3u); // ref, CGT, ACGTACG
    EXPECT_EQ(std::string(list->sequences[1].bases + list->sequences[1].start, 3), "CGT");
    EXPECT_EQ(list->sequences[2].stop - list->sequences[2].start, 7);
    EXPECT_STREQ(list->sequences[2].sampleName, "NA1");
    // The text shows the clipped bases unsplit, N included, and position 100 as 101. Qualities are
    // offset by 33: 30 prints as ? and 5 as &.
    EXPECT_EQ(testutil::readFile(path), "sorted read clips : \nNA1 0:101:r1\nCGTNACGTACGT Q:???????????&\n");
}

TEST(ReadClipAssembly, Downsampling) {
    Reads rs;
    std::vector<ReadClip> clips;
    // 300 clips share one start and ten more follow at 1010 to 1019, which makes 11 occupied
    // positions.
    for (int i = 0; i < 300; ++i)
        clips.push_back(clipOf(rs.add(std::string(50, 'A'), 1000, "deep" + std::to_string(i))));
    for (int i = 0; i < 10; ++i)
        clips.push_back(clipOf(rs.add(std::string(50, 'A'), 1010 + i, "s" + std::to_string(i))));
    auto names = [](const std::vector<ReadClip>& v) {
        std::string s;
        for (auto& c : v) s += std::string(c.read->name) + " ";
        return s;
    };
    std::vector<ReadClip> out, again;
    // Reads of 50 over a length of 100 give 150 start positions, so depth 1000 means 150 * 1000 /
    // 50 = 3000 clips, against 310 present.
    downsampleReadClips(clips, out, 100, 1000); // target above the clip count: all, in order
    EXPECT_EQ(names(out), names(clips));
    // Target 30 over 150 start positions: each position with clips keeps one.
    downsampleReadClips(clips, out, 100, 10);
    // Thinning must be repeatable: equal input has to keep the same clips.
    downsampleReadClips(clips, again, 100, 10);
    EXPECT_EQ(names(out), names(again));
    // One deep clip plus the ten singles, fewer than the target of 30.
    EXPECT_EQ(out.size(), 11u);
    EXPECT_EQ(names(out).find("deep"), 0u);
    // Target 180: the singles stay, the deep position keeps the other 170.
    downsampleReadClips(clips, out, 100, 60);
    EXPECT_EQ(out.size(), 180u);
    EXPECT_NE(names(out), names(clips));
    // The vector still holds 180 clips here, so empty input must also clear earlier output.
    downsampleReadClips({}, out, 100, 10);
    EXPECT_TRUE(out.empty());
}

} // namespace
} // namespace quiravel
