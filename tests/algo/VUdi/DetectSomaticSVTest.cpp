// The detection stage's pieces on hand-made records: the sv_type parser,
// QUAL and FILTER, the imprecise line, the junction comparison and the
// deletion/duplication test (shifts, sizes, poorly mapped sides), the
// contig index, and the loader's checks on small evidence files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/DetectSomaticSV.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {
namespace {

using namespace testutil;

TEST(SvType, Parser) {
    struct Case {
        const char* text;
        uint32_t bits;
    };
    // Exclusions win whatever their place in the list: "-INV,ALL" still comes out without INV,
    // although ALL is read after it. Lower case is accepted, and an empty text or an unknown word
    // gives 0.
    const Case cases[] = {
        {"del,-INV", SVType::DEL},
        {"ALL,-FUS", SVType::DEL | SVType::INV | SVType::DUP},
        {"-INV,ALL", SVType::DEL | SVType::DUP | SVType::FUS},
        {"BAD", 0},
        {"DEL,DUP", SVType::DEL | SVType::DUP},
        {"all", SVType::ALL},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parseSvType(c.text), c.bits) << c.text;
    // The capture starts after the loop, so whatever the table's own "BAD" case prints cannot
    // enter the exact text compared below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(svTypeToken("BAD"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: unrecognized SV Type: BAD\n");
}

TEST(SvRecords, QualFilterAndImpreciseLine) {
    // The filter is judged on the rounded quality: 29.4 becomes 29 and gets q30, while 29.5
    // becomes 30 and passes. Comparing the unrounded 29.5 with 30 would have failed it.
    EXPECT_EQ(qualAndFilter(29.4, 30), std::make_pair(29, std::string("q30")));
    EXPECT_EQ(qualAndFilter(29.5, 30), std::make_pair(30, std::string("PASS")));
    uint32_t counter = 0;
    // The two positions are passed larger first, yet POS is the smaller one. With 1000 and 2000,
    // SVLEN is 2000 - 1000 + 1 = 1001 and END is 2000 + 1 = 2001. The false flag gives a single
    // genotype column.
    EXPECT_EQ(impreciseLine("DEL", "chr1", 2000, 1000, 'A', false, counter),
              "chr1\t1000\t.\tA\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=1001;SOMATIC;"
              "CIEND=-100,100;END=2001\tGT\t./.\n");
    // 3000000000 does not fit a signed 32-bit integer, so this call and the next guard the
    // position arithmetic against narrowing. A result of 0 from rfind with start 0 means that the
    // line begins with the given text.
    EXPECT_EQ(
        impreciseLine("DUP", "chr2", 5, 3000000000LL, 'N', true, counter).rfind("chr2\t5\t.\tN\t<DUP>\t", 0),
        0u);
    EXPECT_NE(impreciseLine("DUP", "chr2", 5, 3000000000LL, 'N', true, counter)
                  .find("END=3000000001\tGT\t./.\t./.\n"),
              std::string::npos);
    // The counter goes up once per call, also for calls whose text is examined only in part.
    EXPECT_EQ(counter, 3u);
}

TEST(SvRecords, Header) {
    const std::vector<Contig> contigs = {{"chr1", 0, 1000}, {"chr_2", 0, 500}};
    const std::string a = svHeader(false, SVType::DEL | SVType::DUP, contigs, "T", "N");
    // A mask of 0 together with the true flag still yields the INV, DUP and DEL lines, in that
    // fixed order, but no BND line. Header a, built with the false flag and two bits, has BND and
    // lacks INV.
    const std::string b = svHeader(true, 0, contigs, "T", "");
    EXPECT_EQ(a.rfind("##fileformat=VCFv4.1\n", 0), 0u);
    for (const char* line : {"##ALT=<ID=BND,", "##ALT=<ID=DEL,", "##ALT=<ID=DUP,", "##ALT=<ID=INS,",
                             "##FORMAT=<ID=AD,", "##FILTER=<ID=q30,", "##contig=<ID=chr_2,length=500>"})
        EXPECT_NE(a.find(line), std::string::npos) << line;
    EXPECT_EQ(a.find("##ALT=<ID=INV,"), std::string::npos);
    EXPECT_NE(a.find("FORMAT\tT\tN\n"), std::string::npos);
    EXPECT_EQ(b.find("##ALT=<ID=BND,"), std::string::npos);
    EXPECT_NE(b.find("##ALT=<ID=INV,Description=\"Inversion\">\n##ALT=<ID=DUP,Description=\"Duplication\">\n"
                     "##ALT=<ID=DEL,Description=\"Deletion\">\n##ALT=<ID=INS,"),
              std::string::npos);
    // An empty second sample name drops its column, so the column line ends right after T.
    EXPECT_NE(b.find("FORMAT\tT\n"), std::string::npos);
}

TEST(SvJunction, CompareAtOffset) {
    // From offset 2 the first text reads GTACGT, and its first four bases match GTAC. Asking for 5
    // fails because just four bases overlap.
    EXPECT_EQ(CompareAtOffset("ACGTACGT", "GTAC", 2, 4), 0);
    EXPECT_NE(CompareAtOffset("ACGTACGT", "GTAC", 2, 5), 0);
    // A negative offset skips bases of the second text instead: ACGTAC from position 2 is GTAC. A
    // last argument of 0 does not turn the comparison off, as the GTAA case below still differs in
    // its fourth base.
    EXPECT_EQ(CompareAtOffset("GTAC", "ACGTAC", -2, 0), 0);
    EXPECT_NE(CompareAtOffset("ACGTACGT", "GTAA", 2, 0), 0);
}

PointMtStruct record(char orient, uint32_t pos, const std::string& clip, const std::string& anchor,
                     uint32_t mapq = 60) {
    // The packed bases live in the pool and the record points into it. The pool is static so that
    // the words outlive this call and remain valid in copies of the record.
    static WordPool pool;
    PointMtStruct r;
    // The orientation has to be set before packing, because an 'R' record stores its anchor ahead
    // of its clip.
    r.orient = orient;
    r.pos = pos;
    packPointMt(r, clip, anchor, pool);
    r.rct = 4;
    // tmapq is a sum over the supporting reads, so with rct 4 a mapq of 60 is stored as 240 and
    // the mean is 60 again.
    r.tmapq = 4 * mapq;
    r.rd = 20;
    return r;
}

// One sequence X read across a junction: R's anchor is X[0, 30) and its clip
// X[30, 60); L's clip ends `shift` bases before 30.
struct Junction {
    std::string x = lcgText(60, 11, "ACGT");
    PointMtStruct R, L;
    Junction(uint32_t rpos, uint32_t lpos, int shift, uint32_t mapqR = 60, uint32_t mapqL = 60) {
        R = record('R', rpos, x.substr(30), x.substr(0, 30), mapqR);
        // At shift 0, L's clip is X[5, 30) and its anchor X[30, 60). At shift 10 the clip shrinks
        // to X[5, 20), 15 bases, and the anchor grows to X[20, 60), 40 bases. Both records still
        // come from the same X, so they agree once the shift is undone.
        L = record('L', lpos, x.substr(5, 25 - shift), x.substr(30 - shift), mapqL);
    }
};

// Runs the pair test on copies held in st.records, R in slot 0 and L in slot 1. Callers must look
// there, not in j, to see whether the records were switched off. The result joins the return value
// and the written text, so a bare "called:" means that the pair was accepted without a line.
std::string detect(Junction& j, SVDetectState& st, int32_t minSize = 150) {
    st.records["chr1"] = {j.R, j.L};
    TempDir dir;
    const std::string path = dir.path("out");
    FILE* f = fopen(path.c_str(), "w");
    PointMtStruct& R = st.records["chr1"][0];
    PointMtStruct& L = st.records["chr1"][1];
    const bool called = DetectDelDupFromClips(R, L, "chr1", f, st, minSize, 2147483647);
    // The file is closed before it is read back, since buffered output might otherwise be absent
    // from the text.
    fclose(f);
    return (called ? "called:" : "none:") + readFile(path);
}

TEST(SvDelDup, JunctionPairs) {
    {
        // R at 1000 with L at 2000 at shift 0: a deletion of 1001.
        Junction j(1000, 2000, 0);
        SVDetectState st;
        const std::string got = detect(j, st);
        EXPECT_NE(got.find("called:chr1\t1000\t.\t"), std::string::npos) << got;
        EXPECT_NE(got.find("SVTYPE=DEL;SVLEN=1001;SOMATIC;CIEND=-100,100;END=2001\t"), std::string::npos)
            << got;
        // An accepted pair is switched off on both sides, which keeps either record from being
        // used for a second call.
        EXPECT_FALSE(IsEnabled(st.records["chr1"][0], st.groups));
        EXPECT_FALSE(IsEnabled(st.records["chr1"][1], st.groups));
        ASSERT_EQ(st.junctions.size(), 1u);
        // X is split at 30, and R's anchor and clip are both 30 bases long.
        EXPECT_EQ(st.junctions[0].second, 30);
        EXPECT_EQ(st.impreciseCount, 1u);
    }
    {
        // L before R: a duplication.
        Junction j(3000, 1000, 0);
        SVDetectState st;
        EXPECT_NE(detect(j, st).find("SVTYPE=DUP"), std::string::npos);
    }
    // Pins the boundary: a shift of 10 is accepted and 11 is refused.
    for (int shift : {10, 11}) {
        Junction j(1000, 2000, shift);
        SVDetectState st;
        const std::string got = detect(j, st);
        EXPECT_EQ(got.rfind("called:", 0) == 0, shift == 10) << shift << got;
    }
    {
        // Below the minimum size: no line, yet both switched off.
        Junction j(1000, 1100, 0);
        SVDetectState st;
        EXPECT_EQ(detect(j, st), "called:");
        EXPECT_FALSE(IsEnabled(st.records["chr1"][0], st.groups));
        EXPECT_EQ(st.junctions.size(), 1u);
    }
    {
        // Poorly mapped sides become remapping candidates, not lines.
        struct Case {
            // Mapping qualities of the R and L side, then the expected sizes of the DS and DD
            // lists and the expected orientation of the candidate.
            uint32_t mR, mL;
            size_t ds, dd;
            int orient;
        };
        // One weak side puts a candidate in DS, with orient 1 when L is weak and -1 when R is
        // weak. Two weak sides put one in DD instead. The support is 4, the read count of one
        // record, not the sum of 8.
        for (const Case& c : {Case{60, 2, 1, 0, 1}, Case{2, 60, 1, 0, -1}, Case{2, 2, 0, 1, 1}}) {
            Junction j(1000, 2000, 0, c.mR, c.mL);
            SVDetectState st;
            EXPECT_EQ(detect(j, st), "called:");
            EXPECT_EQ(st.DS.size(), c.ds);
            EXPECT_EQ(st.DD.size(), c.dd);
            const SVRemapStruct& r = c.ds ? st.DS[0] : st.DD[0];
            EXPECT_EQ(r.orient, c.orient);
            EXPECT_EQ(r.support, 4u);
            EXPECT_EQ(r.contig, "chr1");
        }
    }
    {
        // Wrong orientations and switched-off records give nothing.
        Junction j(1000, 2000, 0);
        SVDetectState st;
        // The slots are reversed here, so the first call passes L where R is expected and is
        // refused for its orientation.
        st.records["chr1"] = {j.L, j.R};
        FILE* f = fopen("/dev/null", "w");
        EXPECT_FALSE(
            DetectDelDupFromClips(st.records["chr1"][0], st.records["chr1"][1], "chr1", f, st, 150, 1 << 30));
        // The second call passes the records in their proper roles, which leaves the cleared
        // active flag as the reason for its refusal.
        st.records["chr1"][1].active = 0;
        EXPECT_FALSE(
            DetectDelDupFromClips(st.records["chr1"][1], st.records["chr1"][0], "chr1", f, st, 150, 1 << 30));
        fclose(f);
    }
}

TEST(SvGroups, EnabledAndSupport) {
    SVDetectState st;
    st.records["a"] = {record('L', 10, "A", "C"), record('R', 20, "A", "C")};
    st.groups.push_back(PMUGroup{1, {{"a", 0}, {"a", 1}}});
    // The group field is an index into st.groups, so 0 ties both records to the group just pushed.
    // Its support is the sum of the members' read counts, 4 + 4 = 8.
    for (PointMtStruct& r : st.records["a"]) r.group = 0;
    EXPECT_EQ(GroupSupport(st.groups, st.records, st.records["a"][0]), 8u);
    // Switching off one member disables the other too, because the state is shared through the
    // group.
    SwitchOff(st.records["a"][1], st.groups);
    EXPECT_FALSE(IsEnabled(st.records["a"][0], st.groups));
    const std::vector<Contig> contigs = {{"z", 0, 10}, {"a", 0, 10}};
    st.records["b"] = {};
    std::vector<const Contig*> list;
    const std::map<std::string, int> idx = IndexContigsByName(contigs, list, st.records);
    // The stored number is the position in the filtered list, not in contigs: "a" is second there
    // but gets 0. "z" has no records and "b" has an empty list, so neither appears.
    EXPECT_EQ(idx, (std::map<std::string, int>{{"a", 0}}));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0]->name, "a");
}

TEST(SvLoader, ChecksEveryLine) {
    TempDir dir;
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    auto make = [&](const std::string& name, const std::string& body) {
        const std::string plain = dir.write(name, head + body);
        // bgzip -f replaces the plain file with the .gz one, and tabix then builds the index
        // beside it. The order matters, as tabix needs the compressed file.
        expectRun("bgzip -f '" + plain + "' && tabix -p vcf '" + plain + ".gz'");
        return plain + ".gz";
    };
    const std::vector<Contig> contigs = {{"chr1", 0, 5000}};
    {
        // The line at 1000 (0-based 999) reaches into the next window and is
        // loaded once; a mean mapping quality equal to the threshold is
        // dropped unless in syn mode.
        const std::string f = make(
            "good.vcf", "chr1\t1000\t*\tNN\t*\t.\t.\tend=1001;rct=2;type=R;ref=AC;alt=GT;tmapq=120;rd=9\n"
                        "chr1\t3000\t*\t*\t*\t.\t.\tend=3001;rct=2;type=L;ref=AC;alt=GT;tmapq=12;rd=9\n");
        for (bool syn : {false, true}) {
            VCFCache cache(f.c_str());
            RecordMap m;
            WordPool pool;
            // The return value counts lines read, not records kept: it is 2 in both modes. The
            // means are 120 / 2 = 60 and 12 / 2 = 6, and the second equals the threshold, so it
            // survives in syn mode alone.
            EXPECT_EQ(loadBreakpoints(cache, f, contigs, 6.0f, syn, m, pool), 2);
            ASSERT_EQ(m["chr1"].size(), syn ? 2u : 1u);
            const PointMtStruct& r = m["chr1"][0];
            EXPECT_EQ(r.pos, 1000u);
            EXPECT_EQ(r.orient, 'R');
            // The alt field becomes the clip (head) and the ref field the anchor (tail).
            EXPECT_EQ(decodeHead(r), "GT");
            EXPECT_EQ(decodeTail(r), "AC");
            EXPECT_EQ(r.rct, 2u);
            EXPECT_EQ(r.tmapq, 120u);
            EXPECT_EQ(r.rd, 9u);
        }
    }
    // Each INFO text breaks one field and is paired with words the error must contain. The last
    // two have a mean quality of 1 / 2 = 0.5, below the threshold of 6, so they also show that a
    // malformed line is reported rather than quietly dropped for low quality.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"end=1001;rct=0;type=R;ref=AC;alt=GT;tmapq=120;rd=9", "rct 0"},
        {"end=1001;type=R;ref=AC;alt=GT;tmapq=120;rd=9", "missing rct"},
        {"end=1001;rct=2;type=R;ref=AC;alt=GT;tmapq=x;rd=9", "bad tmapq"},
        {"end=1001;rct=2;type=R;alt=GT;tmapq=1;rd=9", "missing ref"},
        {"end=1001;rct=2;type=Q;ref=AC;alt=GT;tmapq=1;rd=9", "type"},
    };
    int k = 0;
    for (const auto& b : bad) {
        const std::string f =
            make("bad" + std::to_string(k++) + ".vcf", "chr1\t1200\t*\t*\t*\t.\t.\t" + b.first + "\n");
        VCFCache cache(f.c_str());
        RecordMap m;
        WordPool pool;
        try {
            loadBreakpoints(cache, f, contigs, 6.0f, false, m, pool);
            // Reached only if the loader returns normally, which would mean that a malformed line
            // was accepted.
            ADD_FAILURE() << b.first;
        } catch (const RuntimeError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(f), std::string::npos) << what;
            EXPECT_NE(what.find("chr1:1200"), std::string::npos) << what;
            EXPECT_NE(what.find(b.second), std::string::npos) << what;
        }
    }
}

TEST(PackedSeq, Examples) {
    WordPool pool;
    PackedSeq a;
    packPointMt(a, "ACGT", "", pool);
    // Bases take two bits, A=0, C=1, G=2, T=3, with the first base lowest: 0 + (1 << 2) + (2 << 4)
    // + (3 << 6) = 0xE4.
    EXPECT_EQ(a.seq[0], 0xE4u);
    PackedSeq r;
    r.orient = 'R';
    packPointMt(r, "AAC", "GT", pool);
    EXPECT_EQ(r.headLen, 3);
    EXPECT_EQ(r.tailLen, 2);
    // GTTAC: G=2, T=3, T=3, A=0, C=1.
    EXPECT_EQ(r.seq[0], (2u | 3u << 2 | 3u << 4 | 0u << 6 | 1u << 8));
    EXPECT_EQ(decodeHead(r), "AAC");
    EXPECT_EQ(decodeTail(r), "GT");
    EXPECT_EQ(junctionAnchorBase(r), 'T');
    // 32 bases fill one word, 33 take two: the next record starts after.
    PackedSeq w32, w33, next;
    packPointMt(w32, std::string(32, 'T'), "", pool);
    packPointMt(w33, std::string(33, 'T'), "", pool);
    packPointMt(next, "A", "", pool);
    EXPECT_EQ(w33.seq - w32.seq, 1);
    EXPECT_EQ(next.seq - w33.seq, 2);
    EXPECT_EQ(w32.seq[0], ~0ull);
    // The 33rd T lands in the lowest two bits of the second word, and the unused bits above it are
    // zero.
    EXPECT_EQ(w33.seq[1], 3u);
    const uint16_t* t = revComp2BitTable();
    EXPECT_EQ(t[0x0000], 0xFFFF);
    // A table entry covers eight bases. 0x00E4 is ACGTAAAA, whose reverse complement TTTTACGT
    // packs to 0xFF in the low byte and 0xE4 in the high byte.
    EXPECT_EQ(t[0x00E4], 0xE4FF);
    // A request that exactly fills the rest of a block opens a new one.
    WordPool small(4);
    PackedSeq p1, p2;
    // 64 bases need two words, so p1 takes half of the four-word block and p2 asks for exactly the
    // other half.
    packPointMt(p1, std::string(64, 'A'), "", small);
    packPointMt(p2, std::string(64, 'A'), "", small);
    EXPECT_EQ(small.blocks(), 2u);
}

TEST(PackedSeq, ComplementsAndKmers) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(complementBase('R'), 'N');
    EXPECT_EQ(reverseComplement("ARN"), "NRT");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unrecognized base R\nunrecognized base R\n");
    WordPool pool;
    const std::string text = lcgText(45, 3, "ACGT");
    PackedSeq s;
    packPointMt(s, text.substr(0, 20), text.substr(20), pool);
    // 45 bases at 32 per word need two words, which is the room the caller must provide for the
    // reverse complement.
    std::vector<BASE_BIN_TYPE> buf(2);
    int n = 0;
    const auto index = revCompKmerIndex(s, 5, buf.data(), n);
    EXPECT_EQ(n, 45);
    const std::string rc = reverseComplement(text);
    // Every k-mer of the reverse complement is listed at its positions.
    size_t entries = 0;
    for (const auto& kv : index) {
        std::string kmer;
        for (int i = 0; i < 5; ++i) kmer += "ACGT"[(kv.first >> (2 * i)) & 3];
        for (int32_t p : kv.second) EXPECT_EQ(rc.substr(static_cast<size_t>(p), 5), kmer);
        // Positions of a repeated k-mer are listed in strictly descending order, so none occurs
        // twice.
        for (size_t i = 1; i < kv.second.size(); ++i) EXPECT_GT(kv.second[i - 1], kv.second[i]);
        entries += kv.second.size();
    }
    // A text of 45 bases has 45 - 5 + 1 = 41 windows of length 5. Together with the checks in the
    // loop, this count proves that no window is left out.
    EXPECT_EQ(entries, 41u);
    // k equal to n gives one k-mer at 0; k above n none.
    PackedSeq s20;
    packPointMt(s20, text.substr(0, 12), text.substr(12, 8), pool);
    const auto one = revCompKmerIndex(s20, 20, buf.data(), n);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.begin()->second, std::vector<int32_t>{0});
    EXPECT_TRUE(revCompKmerIndex(s20, 21, buf.data(), n).empty());
    // A 32-mer spanning two words.
    const auto big = revCompKmerIndex(s, 32, buf.data(), n);
    size_t bigEntries = 0;
    for (const auto& kv : big) {
        std::string kmer;
        // With k = 32 the key uses all 64 bits and the last shift is 62, so a narrower key type
        // would lose bases.
        for (int i = 0; i < 32; ++i) kmer += "ACGT"[(kv.first >> (2 * i)) & 3];
        for (int32_t p : kv.second) EXPECT_EQ(rc.substr(static_cast<size_t>(p), 32), kmer);
        bigEntries += kv.second.size();
    }
    // 45 - 32 + 1 = 14 windows.
    EXPECT_EQ(bigEntries, 14u);
}

TEST(SvDedup, MergesOverlappingRecords) {
    WordPool pool;
    const std::string x = lcgText(80, 21, "ACGT");
    auto rec = [&](char orient, const std::string& clip, const std::string& anchor) {
        PointMtStruct r;
        r.orient = orient;
        packPointMt(r, clip, anchor, pool);
        r.rct = 3;
        return r;
    };
    std::vector<PMUGroup> groups;
    // Two identical "L" records merge at shift 0 into a new group.
    PointMtStruct a = rec('L', x.substr(10, 20), x.substr(30, 30));
    PointMtStruct b = rec('L', x.substr(10, 20), x.substr(30, 30));
    // The name and number pairs identify the two records as group members, and the merge stores
    // them in the new group.
    EXPECT_TRUE(DedupPair(a, b, groups, {"c", 0}, {"c", 1}, pool));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(a.group, 0);
    EXPECT_EQ(b.group, 0);
    EXPECT_EQ(groups[0].members.size(), 2u);
    // A third record that overlaps with a longer clip joins the same group
    // and extends the consensus of the first.
    PointMtStruct c = rec('L', x.substr(0, 30), x.substr(30, 10));
    EXPECT_TRUE(DedupPair(a, c, groups, {"c", 0}, {"c", 2}, pool));
    EXPECT_EQ(groups.size(), 1u);
    EXPECT_EQ(c.group, 0);
    // The consensus takes the longer piece on each side: the clip X[0, 30) from c and the anchor
    // X[30, 60) from a. c's own anchor was just 10 bases and is extended as well.
    EXPECT_EQ(decodeHead(a), x.substr(0, 30));
    EXPECT_EQ(decodeTail(a), x.substr(30, 30));
    EXPECT_EQ(decodeTail(c), x.substr(30, 30));
    // Both grouped: never merged.
    EXPECT_FALSE(DedupPair(b, c, groups, {"c", 1}, {"c", 2}, pool));
    // An "R" record whose reverse complement overlaps merges; its pieces stay
    // in its own orientation.
    const std::string rc = reverseComplement(x.substr(10, 50)); // junction of x at 30 -> 30 in rc
    PointMtStruct d = rec('L', x.substr(10, 20), x.substr(30, 30));
    // e's clip is the reverse complement of X[10, 30) and its anchor that of X[30, 55). d reaches
    // to 60, so merging adds 5 bases at the front of e's anchor, making it rc[0, 30).
    PointMtStruct e = rec('R', rc.substr(30, 20), rc.substr(5, 25));
    std::vector<PMUGroup> g2;
    EXPECT_TRUE(DedupPair(d, e, g2, {"c", 0}, {"c", 1}, pool));
    EXPECT_EQ(decodeTail(e), rc.substr(0, 30));
    EXPECT_EQ(decodeHead(e), rc.substr(30, 20));
    // No overlap: nothing changes.
    PointMtStruct f = rec('L', lcgText(20, 99, "ACGT"), lcgText(30, 98, "ACGT"));
    PointMtStruct h = rec('L', x.substr(10, 20), x.substr(30, 30));
    std::vector<PMUGroup> g3;
    EXPECT_FALSE(DedupPair(f, h, g3, {"c", 0}, {"c", 1}, pool));
    EXPECT_TRUE(g3.empty());
    // -1 marks a record without a group, and a refused pair leaves it so.
    EXPECT_EQ(f.group, -1);
}

TEST(SvDetect, EvidenceFilesAndOutput) {
    TempDir dir;
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    const std::string data = dir.write("e.data.vcf", head), mate = dir.write("e.mat.vcf", head);
    expectRun("bgzip -f '" + data + "' && tabix -p vcf '" + data + ".gz' && bgzip -f '" + mate +
              "' && tabix -p vcf '" + mate + ".gz'");
    // This file is compressed but gets no index, which makes it the unindexed case for both the
    // data and the mate argument further down.
    const std::string unindexed = dir.write("u.vcf", head);
    expectRun("bgzip -f '" + unindexed + "'");
    const std::vector<Contig> contigs = {{"chr1", 0, 5000}};
    // The order here is N then T, while the output header lists T before N.
    const std::string samples[2] = {"N", "T"};
    auto detect = [&](const std::string& d, const std::string& m, const std::string& out) {
        VUdi::Param p;
        p.sv_type = "DEL,DUP";
        return DetectSomaticSV("SVTest", nullptr, d.c_str(), m.c_str(), out.c_str(), p, samples, nullptr, "",
                               "", {}, &contigs, 0, nullptr, nullptr, -1, p, dir.path());
    };
    // Empty evidence: a header-only, indexed VCF; no scratch file left.
    const std::string out = dir.path("sv.vcf.gz");
    testing::internal::CaptureStderr();
    EXPECT_EQ(detect(data + ".gz", mate + ".gz", out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SV detections with DEL DUP \n");
    EXPECT_TRUE(exists(out + ".tbi"));
    // grep -vc prints 0 but exits with status 1 when nothing matches, so "|| true" keeps the
    // pipeline from counting as failed.
    EXPECT_EQ(capture("zcat '" + out + "' | grep -vc '^#' || true"), "0\n");
    EXPECT_NE(
        capture("zcat '" + out + "'").find("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT\tN\n"),
        std::string::npos);
    for (const std::string& f : listDir(dir.path())) EXPECT_EQ(f.find("unsorted"), std::string::npos) << f;
    // Missing and unindexed evidence files fail naming the file; nothing is
    // written.
    struct Case {
        std::string data, mate;
    };
    for (const Case& c :
         {Case{dir.path("none.vcf.gz"), mate + ".gz"}, Case{unindexed + ".gz", mate + ".gz"},
          Case{data + ".gz", dir.path("nomate.vcf.gz")}, Case{data + ".gz", unindexed + ".gz"}}) {
        const std::string o = dir.path("bad.vcf.gz");
        testing::internal::CaptureStderr();
        try {
            detect(c.data, c.mate, o);
            ADD_FAILURE() << c.data << " " << c.mate;
        } catch (const std::exception& e) {
            const std::string what = e.what();
            // Each case has one bad file. If the mate differs from the good one it must be the
            // file named in the error, otherwise the data file is.
            const std::string& named = c.mate != mate + ".gz" ? c.mate : c.data;
            EXPECT_NE(what.find(named), std::string::npos) << what;
        }
        // The capture has to be ended on every pass, because gtest allows one stderr capture at a
        // time and the next pass starts another.
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(exists(o));
        for (const std::string& f : listDir(dir.path()))
            EXPECT_EQ(f.find("unsorted"), std::string::npos) << f;
    }
}

} // namespace
} // namespace quiravel
