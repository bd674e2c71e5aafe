// Read-clip cleaning: the cut after homopolymer runs (clipStrErrors) and the
// trimming of long soft clips and insertions (trimLargeInserts), on reads
// built in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/ReadClipCleaning.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

// Builds alignment records in memory, wraps them in ReadClips and checks how clipStrErrors and
// trimLargeInserts change a vector of clips in place. A clip pairs read bases [soff, eoff) with
// reference positions [sloc, eloc), and the checks follow how both ranges move. The tests own the
// reads through unique_ptrs while the clips hold plain pointers, so a read must outlive its clips.
// Reads are all built with the one read group from header(), which lives until the program ends.
struct Header {
    ReadFileHeader header;
    ReadGroup rg;
    Header() {
        header.contigs = {Contig{"chr1", 0, 100000}};
        rg.id = "g";
        rg.sampleIndex = 0;
        rg.header = &header;
    }
};

// rg.header points into the same object, so a copied Header would still refer to the old one. The
// local static is built once, on first use, and handed out by reference.
const Header& header() {
    static const Header h;
    return h;
}

std::unique_ptr<BAMRead> makeRead(const char* name, uint16_t flag, int32_t pos, const std::string& cigar,
                                  const std::string& seq, const std::vector<uint8_t>& quals) {
    const std::vector<uint32_t> c = bamtest::parseCigar(cigar);
    bam1_core_t core{};
    core.pos = pos;
    core.cigar_ops = static_cast<uint16_t>(c.size());
    // bam_ref_end takes the position and the operation count from the core, so both are set first.
    // 10M50I10M at 100 ends at 120.
    const int32_t end = bam_ref_end(&core, c.data());
    BamRecordPtr b(bam_record_alloc());
    bam_build_record(b.get(), name, (int)strlen(name), flag, 0, pos, end, 60, (int)c.size(), c.data(), 0, pos,
                     0, (int)seq.size(), seq.c_str(), quals.data(), 0, nullptr);
    return std::make_unique<BAMRead>(b.get(), &header().rg, 0);
}

ReadClip clipOf(Read* r, int32_t soff, int32_t eoff, Locus sloc, Locus eloc) {
    ReadClip c;
    c.read = r;
    c.soff = soff;
    c.eoff = eoff;
    c.sloc = sloc;
    c.eloc = eloc;
    return c;
}

// ---- clipStrErrors ------------------------------------------------------------

// A 40-base reference with a run of `run` A's ending at 20; a 40M read
// over it with high-quality mismatches at `errors`.
struct StrCase {
    const char* what;
    int run;      // homopolymer length ending at 20
    bool reverse; // read strand
    std::vector<int> errors;
    int errorQual; // quality of the mismatching bases
    int minErrors;
    std::vector<int> vars; // allele-map positions
    // Offsets from 1000, where the read starts. With a 40M alignment loci and read offsets move by
    // the same amount, and an uncut clip is 0 to 40 in both.
    Locus wantSloc, wantEloc;
    int32_t wantSoff, wantEoff;
};

// The run is exactly as long as asked for the lengths used: a run of 10 lies between the G at 9
// and the G at 20, a run of 9 between the T at 10 and that same G.
std::string strReference(int run) {
    std::string ref = "CGTACGTACGTCGTACGTACGTCGTAGCATGCAGTCAGTCG";
    ref.resize(40);
    for (int p = 20 - run; p < 20; ++p) ref[(size_t)p] = 'A';
    return ref;
}

// With the run at [10, 20) and errors at 25, 28 and 31, a forward read is cut at 25, the first
// error past the run. A reverse read is judged on the other side: errors at 2, 4 and 6 leave [6,
// 40). An allele at 24 prevents the cut at 25 and one at 23 does not, so protection starts one
// position before the cut.
TEST(ClipStrErrors, CutsAfterRunsOfTenOrMore) {
    const StrCase cases[] = {
        {"run of 10, three errors after it", 10, false, {25, 28, 31}, 30, 3, {}, 0, 25, 0, 25},
        {"run of 9: no run", 9, false, {25, 28, 31}, 30, 3, {}, 0, 40, 0, 40},
        {"quality exactly minQual does not count", 10, false, {25, 28, 31}, 20, 3, {}, 0, 40, 0, 40},
        {"fewer errors than minErrors", 10, false, {25, 28}, 30, 3, {}, 0, 40, 0, 40},
        {"errors before the run do not count forward", 10, false, {2, 4, 6}, 30, 3, {}, 0, 40, 0, 40},
        {"reverse read: the error nearest the run starts the clip",
         10,
         true,
         {2, 4, 6},
         30,
         3,
         {},
         6,
         40,
         6,
         40},
        {"reverse read ignores errors after the run", 10, true, {25, 28, 31}, 30, 3, {}, 0, 40, 0, 40},
        {"an allele next to the cut protects the clip", 10, false, {25, 28, 31}, 30, 3, {24}, 0, 40, 0, 40},
        {"an allele after the cut protects the clip", 10, false, {25, 28, 31}, 30, 3, {39}, 0, 40, 0, 40},
        {"an allele before the cut does not", 10, false, {25, 28, 31}, 30, 3, {23}, 0, 25, 0, 25},
        {"reverse read: an allele at the clip start protects it",
         10,
         true,
         {2, 4, 6},
         30,
         3,
         {0},
         0,
         40,
         0,
         40},
    };
    for (const StrCase& c : cases) {
        const std::string ref = strReference(c.run);
        std::string seq = ref;
        std::vector<uint8_t> q(40, 30);
        for (int e : c.errors) {
            seq[(size_t)e] = seq[(size_t)e] == 'T' ? 'G' : 'T';
            q[(size_t)e] = (uint8_t)c.errorQual;
        }
        auto r = makeRead("r", c.reverse ? 0x10 : 0, 1000, "40M", seq, q);
        std::vector<ReadClip> clips{clipOf(r.get(), 0, 40, 1000, 1040)};
        VarMap vars;
        for (int v : c.vars) vars[(uint32_t)(1000 + v)];
        // The 20 is the quality a mismatch must exceed to count. Cases without alleles pass a null
        // map, so that path is covered too.
        clipStrErrors(clips, c.minErrors, 20, std::vector<unsigned char>(ref.begin(), ref.end()), 1000,
                      c.vars.empty() ? nullptr : &vars);
        ASSERT_EQ(clips.size(), 1u) << c.what;
        EXPECT_EQ(clips[0].sloc, 1000 + c.wantSloc) << c.what;
        EXPECT_EQ(clips[0].eloc, 1000 + c.wantEloc) << c.what;
        EXPECT_EQ(clips[0].soff, c.wantSoff) << c.what;
        EXPECT_EQ(clips[0].eoff, c.wantEoff) << c.what;
    }
}

TEST(ClipStrErrors, TiedRunsPickTheSideTheReadComesFrom) {
    // Runs of A at [10, 20) and C at [30, 40); errors between them. A
    // forward read holds the later run (looks at [40, 50): clean), a reverse
    // read the earlier one (looks at [0, 10): clean); holding the other run
    // would have cut either.
    std::string ref = "CGTACGTACGAAAAAAAAAAGTCGTACGTACCCCCCCCCCGTAGCATGCA";
    ASSERT_EQ(ref.size(), 50u);
    for (bool reverse : {false, true}) {
        std::string seq = ref;
        // All three errors lie after the A run and before the C run, enough to reach the minimum
        // of 3 from either side.
        for (int e : {22, 24, 26}) seq[(size_t)e] = seq[(size_t)e] == 'T' ? 'G' : 'T';
        auto r = makeRead("r", reverse ? 0x10 : 0, 0, "50M", seq, std::vector<uint8_t>(50, 30));
        std::vector<ReadClip> clips{clipOf(r.get(), 0, 50, 0, 50)};
        clipStrErrors(clips, 3, 20, std::vector<unsigned char>(ref.begin(), ref.end()), 0, nullptr);
        EXPECT_EQ(clips[0].sloc, 0u) << reverse;
        EXPECT_EQ(clips[0].eloc, 50u) << reverse;
    }
}

// A reverse cut moves a clip's start to the right, here from 1000 to 1006 and so past the clip
// starting at 1003. The two must then swap places.
TEST(ClipStrErrors, ReverseCutsKeepTheVectorSorted) {
    const std::string ref = strReference(10);
    std::string seq = ref;
    for (int e : {2, 4, 6}) seq[(size_t)e] = seq[(size_t)e] == 'T' ? 'G' : 'T';
    auto cut = makeRead("a", 0x10, 1000, "40M", seq, std::vector<uint8_t>(40, 30));
    auto plain = makeRead("b", 0, 1003, "37M", ref.substr(3), std::vector<uint8_t>(37, 30));
    std::vector<ReadClip> clips{clipOf(cut.get(), 0, 40, 1000, 1040), clipOf(plain.get(), 0, 37, 1003, 1040)};
    clipStrErrors(clips, 3, 20, std::vector<unsigned char>(ref.begin(), ref.end()), 1000, nullptr);
    EXPECT_EQ(clips[0].read, plain.get());
    EXPECT_EQ(clips[1].read, cut.get());
    EXPECT_EQ(clips[1].sloc, 1006u);
}

// ---- trimLargeInserts ---------------------------------------------------------

struct TrimCase {
    const char* what;
    const char* cigar;
    // Inserted bases kept on each side of a split, or soft-clipped bases kept at a read end. An
    // insertion is split only when longer than twice this.
    int half;
    Locus sloc, eloc; // the clip before, from the read at 100
    // the clips after: soff, eoff, sloc, eloc each
    std::vector<std::vector<int>> want;
};

// 10M50I10M has 70 bases: the left clip keeps 10 + 5 = 15, the right one starts at 70 - 15 = 55,
// and both meet at 110. Soft-clipped bases do count in the loci: 20S30M at 100 starts at 80, and
// keeping 5 of its 20 moves soff to 15 and sloc to 95.
TEST(TrimLargeInserts, ShortensClipsAndSplitsInsertions) {
    const TrimCase cases[] = {
        {"insertion of 50, half 5: two clips, 5 inserted bases each",
         "10M50I10M",
         5,
         100,
         120,
         {{0, 15, 100, 110}, {55, 70, 110, 120}}},
        {"insertion of exactly 2 * half stays", "10M10I10M", 5, 100, 120, {{0, 30, 100, 120}}},
        {"insertion of 2 * half + 1 splits",
         "10M11I10M",
         5,
         100,
         120,
         {{0, 15, 100, 110}, {16, 31, 110, 120}}},
        {"leading soft clip keeps half bases", "20S30M", 5, 80, 130, {{15, 50, 95, 130}}},
        {"trailing soft clip keeps half bases", "30M20S", 5, 100, 150, {{0, 35, 100, 135}}},
        {"soft clip of exactly half stays", "5S30M", 5, 95, 130, {{0, 35, 95, 130}}},
        {"two insertions are cut one after the other",
         "10M30I10M30I10M",
         4,
         100,
         130,
         {{0, 14, 100, 110}, {36, 54, 110, 120}, {76, 90, 120, 130}}},
    };
    for (const TrimCase& c : cases) {
        const std::vector<uint32_t> cig = bamtest::parseCigar(c.cigar);
        int len = 0;
        for (uint32_t e : cig)
            if (bam_cigar_type(bam_cigar_op(e)) & 1) len += (int)bam_cigar_len(e);
        auto r = makeRead("r", 0, 100, c.cigar, std::string((size_t)len, 'A'),
                          std::vector<uint8_t>((size_t)len, 30));
        std::vector<ReadClip> clips{clipOf(r.get(), 0, len, c.sloc, c.eloc)};
        trimLargeInserts(clips, c.half);
        ASSERT_EQ(clips.size(), c.want.size()) << c.what;
        for (size_t k = 0; k < clips.size(); ++k) {
            const std::vector<int> got = {clips[k].soff, clips[k].eoff, (int)clips[k].sloc,
                                          (int)clips[k].eloc};
            EXPECT_EQ(got, c.want[k]) << c.what << " clip " << k;
        }
    }
}

// A mate link points at another element of the same vector. Splitting one clip grows the vector
// from four to five and shifts elements, so the old addresses cannot be kept.
TEST(TrimLargeInserts, MateLinksFollowTheirClips) {
    // Pair a: the first read carries a 60-base insertion, so both of its
    // clips lose their overlap; pair b overlaps and is left alone, its link
    // re-pointed through the new order.
    const std::string s80(80, 'C'), s40(40, 'C');
    std::vector<uint8_t> q80(80, 30), q40(40, 30);
    auto a1 = makeRead("a", 0x1 | 0x20 | 0x40, 100, "10M60I10M", s80, q80);
    auto a2 = makeRead("a", 0x1 | 0x10 | 0x80, 105, "40M", s40, q40);
    auto b1 = makeRead("b", 0x1 | 0x20 | 0x40, 102, "40M", s40, q40);
    auto b2 = makeRead("b", 0x1 | 0x10 | 0x80, 110, "40M", s40, q40);
    std::vector<ReadClip> clips{clipOf(a1.get(), 0, 80, 100, 120), clipOf(b1.get(), 0, 40, 102, 142),
                                clipOf(a2.get(), 0, 40, 105, 145), clipOf(b2.get(), 0, 40, 110, 150)};
    ReadClip::pairMates(clips, 20, 0, 255);
    // Both pairs must be linked before the trim, or the null mates expected for pair a would prove
    // nothing.
    ASSERT_NE(clips[0].mate, nullptr);
    ASSERT_NE(clips[1].mate, nullptr);
    trimLargeInserts(clips, 5);
    ASSERT_EQ(clips.size(), 5u);
    // Ties are allowed: the second half of a1 and the clip of b2 both start at 110.
    for (size_t k = 0; k + 1 < clips.size(); ++k) EXPECT_FALSE(ReadClip::less(clips[k + 1], clips[k]));
    int linked = 0;
    for (const ReadClip& c : clips) {
        if (c.read == a1.get() || c.read == a2.get()) {
            EXPECT_EQ(c.mate, nullptr);
            EXPECT_EQ(c.olen, 0);
        }
        if (c.mate) {
            ++linked;
            EXPECT_EQ(c.mate->mate, &c);
            EXPECT_EQ(strcmp(c.mate->read->name, c.read->name), 0);
            EXPECT_NE(c.mate->read, c.read);
        }
        // Every clip's capped qualities can be read inside its own bounds.
        std::vector<uint8_t> buf((size_t)std::max(c.length(), 1));
        // The values are read through the returned pointer, not buf. The buffer has at least one
        // byte, so its address is valid even for an empty clip.
        const uint8_t* got = c.getQuals(buf.data());
        for (int i = 0; i < c.length(); ++i) EXPECT_EQ(got[i] <= 30, true);
    }
    EXPECT_EQ(linked, 2);
}

} // namespace
} // namespace quiravel
