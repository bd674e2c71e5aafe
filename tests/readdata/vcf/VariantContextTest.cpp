// The output record, allele names and gVCF reference blocks: lines as
// written, "#FGQB" lines both ways, and the joining rule of neighbouring
// blocks.
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/GQBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"

namespace quiravel {

namespace {

// Renders output records and reference blocks into memory and compares them byte by byte with
// literal text, with printf's own output, or with a second way of producing the same line. A block
// takes three routes: through setGQBlock into an ordinary record, straight to a VCF line with
// writeGQBlock, and to and from a "#FGQB" line with write and read. The last tests cover filling a
// block from FORMAT text and mergeGQBlock, which changes both of its arguments.
std::string line(const VariantContext& vc, const std::vector<std::string>& samples) {
    MallocIOHandle h;
    vc.write(&h, samples);
    return std::string(h.data(), (size_t)h.length());
}

// Builds a block over the 0-based half-open range s..e with one depth, quality and base per
// position, so e must not be below s. The band is always 10 wide, and gq stays 25 whatever the
// band says, since the two are set independently.
GQBlock block(uint32_t s, uint32_t e, int band, std::vector<int> pl, int dp = 5, int gq = 25) {
    GQBlock b;
    b.start = s;
    b.end = e;
    b.lowGQ = band;
    b.highGQ = band + 10;
    b.minPL = std::move(pl);
    b.GQs.assign(e - s, gq);
    b.DPs.assign(e - s, dp);
    b.refBases.assign(e - s, 'A');
    return b;
}

TEST(VariantContext, WritesTheColumns) {
    VariantContext vc;
    vc.chrom = "chr1";
    vc.pos = 99;
    vc.ref = Allele{"acgt", 4, 0};
    EXPECT_EQ(line(vc, {}), "chr1\t100\t.\tACGT\t.\t.\t.\t.\n");
    vc.ref = Allele{"Rn", 2, 7}; // the third word is ignored
    // The expected line shows what is rewritten and what is not: REF is upper-cased and its R
    // becomes N, while the ALT TtA keeps its case and the one-byte allele \5, which is no symbolic
    // name here, is printed as it stands.
    vc.alts = {kNonRefAllele, Allele{"\5", 1, 0}, Allele{"TtA", 3, 0}};
    vc.qual = 3.14159;
    vc.id = "rs1";
    // Filters and INFO keys come out in byte order, not in the order added: LowQual precedes q10
    // because capitals sort first. Values added to one key are joined by commas, as in AF=0.50,x.
    vc.filters = {"q10", "LowQual"};
    vc.addInfo("DP", 10);
    vc.setInfoFlag("DB", true);
    vc.addInfo("AF", 0.5);
    vc.addInfo("AF", "%s", "x");
    EXPECT_EQ(line(vc, {}), "chr1\t100\trs1\tNN\t<NON_REF>,\5,TtA\t3.14\tLowQual;q10\tAF=0.50,x;DB;DP=10\n");
    // Zero is a real quality and prints as 0.00; the missing one, printed as a dot, is NaN.
    vc.qual = 0;
    vc.setInfoFlag("DB", false);
    vc.addInfo("DB", "%d", 1);
    vc.setInfoFlag("DB", true); // a flag again: its values go
    EXPECT_NE(line(vc, {}).find("\t0.00\tLowQual;q10\tAF=0.50,x;DB;DP=10\n"), std::string::npos);
    // A value longer than the small buffer.
    const std::string longValue(300, 'z');
    vc.addInfo("LONG", "%s", longValue.c_str());
    EXPECT_EQ(vc.getInfo("LONG").at(0), longValue);
    EXPECT_TRUE(vc.getInfo("NONE").empty());
}

TEST(VariantContext, SampleColumns) {
    // The keys are the union over all samples, even those without a column, which is how S9 adds
    // PL. A listed sample with some values gets a dot for each key it lacks, as in 1/1:., but one
    // with no values at all gets only ./. where GT is a key.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::pair<std::string, std::string>>> values; // sample, key, value
        const char* tail;
    } cases[] = {
        {"only S1 has values", {{"S1", {"GT", "0/1"}}, {"S1", {"DP", "7"}}}, "\tGT:DP\t0/1:7\t./.\n"},
        {"no GT anywhere",
         {{"S1", {"DP", "7"}}, {"S2", {"AD", "3"}}, {"S2", {"AD", "4"}}},
         "\tAD:DP\t.:7\t3,4:.\n"},
        {"no values at all", {}, "\tGT\t./.\t./.\n"},
        {"a sample outside the list adds its keys",
         {{"S9", {"PL", "0"}}, {"S1", {"GT", "1/1"}}},
         "\tGT:PL\t1/1:.\t./.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VariantContext vc;
        vc.chrom = "c";
        vc.ref = Allele{"A", 1, 0};
        for (const auto& v : c.values) vc.addFormat(v.first, v.second.first, "%s", v.second.second.c_str());
        EXPECT_EQ(line(vc, {"S1", "S2"}), std::string("c\t1\t.\tA\t.\t.\t.\t.") + c.tail);
        // Cleared and filled again: the same line.
        const std::string first = line(vc, {"S1", "S2"});
        vc.clear();
        EXPECT_TRUE(std::isnan(vc.qual));
        // Only chrom is set again, so the equal line below also needs ref to survive clear().
        vc.chrom = "c";
        for (const auto& v : c.values) vc.addFormat(v.first, v.second.first, "%s", v.second.second.c_str());
        EXPECT_EQ(line(vc, {"S1", "S2"}), first);
    }
}

// The formats converted without printf give printf's own text; QUAL is
// printed as "%4.2f" would.
TEST(VariantContext, DirectFormatsMatchPrintf) {
    // The buffer has to hold the longest result: -1e300 with two decimals takes 305 characters.
    auto printed = [](const char* fmt, auto... v) {
        char buf[512];
        snprintf(buf, sizeof buf, fmt, v...);
        return std::string(buf);
    };
    VariantContext vc;
    std::vector<std::string> want;
    for (int v : {0, -1, 7, 2147483647, -2147483647 - 1}) {
        vc.addInfo("K", v);
        want.push_back(printed("%d", v));
    }
    for (long v : {0L, -9223372036854775807L - 1, 9223372036854775807L}) {
        vc.addInfo("K", v);
        want.push_back(printed("%ld", v));
    }
    vc.addInfo("K", (size_t)18446744073709551615ull);
    want.push_back(printed("%zu", (size_t)18446744073709551615ull));
    const char text[] = "ab\0cd";
    // A negative precision counts as none, so -1 prints up to the zero byte. So do 3 and 5, and
    // each gives "ab". addInfoText below takes an explicit length instead and keeps the zero byte.
    for (int n : {-1, 0, 1, 2, 3, 5}) {
        vc.addInfo("K", "%.*s", n, text);
        want.push_back(printed("%.*s", n, text));
    }
    vc.addInfoText("K", "x\0y", 3);
    want.push_back(std::string("x\0y", 3));
    // Picked for rounding and for size: 0.125 is an exact tie in binary, 2.675 is stored slightly
    // below its half cent, -0.0 must keep its sign, and 1e80 has far more digits than any integer
    // type holds.
    std::vector<double> doubles = {0.0,  -0.0,   0.005,    0.015,     0.125, 2.675,   -2.675, 1e15 + 0.5,
                                   1e80, -1e300, HUGE_VAL, -HUGE_VAL, NAN,   1.0 / 3, 99.995, 5e-324};
    uint64_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        // Unsigned arithmetic wraps by definition, so the fixed seed yields the same values on
        // every run.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The 53 bits left after the shift fit a double exactly; dividing by 2^40 and subtracting
        // 4096 spreads them over -4096 to just under 4096.
        doubles.push_back((double)(seed >> 11) / (double)(1ull << 40) - 4096.0); // many halfway-looking cents
        doubles.push_back((double)((seed >> 20) % 100000) / 1000.0);
        // Near a half cent, on both sides, up to the largest short form.
        const double cents = (double)((seed >> 24) % 100000000000ull) + 0.5;
        for (double d : {-2e-4, -1e-6, 0.0, 1e-6, 2e-4})
            doubles.push_back((cents + d) / 100 * (i % 2 ? 1 : -1));
    }
    for (double v : doubles) {
        vc.addInfo("K", v);
        want.push_back(printed("%.2f", v));
    }
    EXPECT_EQ(vc.getInfo("K"), want);
    vc.ref = Allele{"A", 1, 0};
    for (double v : doubles) {
        if (std::isnan(v)) continue; // NaN is the missing QUAL
        vc.qual = v;
        const std::string l = line(vc, {});
        // The searched text is five characters long, so adding 5 lands on the first character of
        // QUAL. The width in "%4.2f" shows only for positive infinity, which becomes " inf" with a
        // leading space; 0.00 already fills four places.
        const size_t at = l.find("\tA\t.\t") + 5;
        EXPECT_EQ(l.substr(at, l.find('\t', at) - at), printed("%4.2f", v));
    }
}

// One record cleared and refilled line after line (its map nodes reused)
// writes what a fresh record writes; the FORMAT keys are the union of the
// samples' keys in name order with GT first.
TEST(VariantContext, ReusedRecordWritesAsFresh) {
    const std::vector<std::string> samples = {"S1", "S2", "S3", "S4"};
    const std::vector<std::string> keys = {"AD", "DP", "GQ", "GT", "MIN_DP", "PL", "SB"};
    VariantContext reused;
    uint64_t seed = 42;
    auto next = [&](uint64_t n) {
        // The value is taken from the upper bits, as the low bits of such a generator repeat with
        // short periods.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % n;
    };
    for (int rec = 0; rec < 400; ++rec) {
        VariantContext fresh;
        std::set<std::string> used;
        reused.clear();
        for (VariantContext* vc : {&fresh, &reused}) {
            vc->chrom = "c";
            vc->pos = rec;
            vc->ref = Allele{"A", 1, 0};
        }
        const int infos = (int)next(5);
        for (int i = 0; i < infos; ++i) {
            const std::string key = keys[next(keys.size())];
            const int value = (int)next(100);
            fresh.addInfo(key, value);
            reused.addInfo(key, value);
        }
        const int values = (int)next(12);
        for (int i = 0; i < values; ++i) {
            // Now and then a sample outside the output's list.
            const std::string sample = next(8) == 0 ? "X" : samples[next(samples.size())];
            const std::string key = keys[next(keys.size())];
            const std::string value = std::to_string(next(50));
            fresh.addFormat(sample, key, "%s", value.c_str());
            // The reused record takes the text call and the fresh one the printf call, so the
            // comparison also proves that the two store the same value.
            reused.addFormatText(sample, key, value.data(), value.size());
            used.insert(key);
        }
        const std::string l = line(fresh, samples);
        ASSERT_EQ(line(reused, samples), l) << rec;
        // Rebuilds the FORMAT column independently: GT leads if it was used or if nothing was, and
        // the set supplies the others in name order. Keys given only to the unlisted sample X
        // count too.
        std::string column = used.count("GT") || used.empty() ? "GT" : "";
        for (const std::string& k : used)
            if (k != "GT") column += (column.empty() ? "" : ":") + k;
        std::vector<std::string> cols;
        // The newline counts as a separator so that the last sample's column is collected as well.
        for (size_t at = 0, tab; (tab = l.find_first_of("\t\n", at)) != std::string::npos; at = tab + 1)
            cols.push_back(l.substr(at, tab - at));
        ASSERT_EQ(cols.size(), 9 + samples.size());
        EXPECT_EQ(cols[8], column) << rec;
    }
    // A copy of a record that holds spare nodes is an ordinary record.
    VariantContext copy = reused;
    EXPECT_EQ(line(copy, samples), line(reused, samples));
}

TEST(VariantContext, SymbolicAlleles) {
    // The length includes both angle brackets. An unknown name yields a code of 0 rather than a
    // null pointer, so the result can be dereferenced here without a check.
    EXPECT_EQ(*symbolicAlleleCode("<NON_REF>", 9), 14);
    EXPECT_EQ(*symbolicAlleleCode("<*:DEL>", 7), 4);
    EXPECT_EQ(*symbolicAlleleCode("<NON_REF>", 8), 0); // a prefix is no name
    EXPECT_EQ(*symbolicAlleleCode("<DEL>", 5), 0);
    EXPECT_EQ(alleleString(kNonRefAllele), "<NON_REF>");
    EXPECT_EQ(alleleString(Allele{symbolicAlleleCode("<*:DEL>", 7), 1, 0}), "<*:DEL>");
    EXPECT_EQ(alleleString(Allele{"ACG", 2, 0}), "AC");
    EXPECT_EQ(alleleString(kSpanningDeletionAllele), "*");
    EXPECT_EQ(alleleString(kEmptyAllele), "");
}

TEST(GQBlock, RecordForm) {
    GQBlock b = block(99, 349, 20, {0, 30, 300});
    // Depths 0 to 249 keep DP and MIN_DP apart, 125 against 0. GQ comes from the PLs and not from
    // the block's own 25: the gap between 0 and 30 is 30. The exclusive end 349 is also the
    // 1-based last position, so END needs no shift.
    for (uint32_t i = 0; i < 250; ++i) b.DPs[i] = (int)i;
    VariantContext vc;
    vc.setGQBlock(b, "chr1", "s");
    EXPECT_EQ(line(vc, {"s"}),
              "chr1\t100\t.\tA\t<NON_REF>\t.\t.\tEND=349\tGT:DP:GQ:MIN_DP:PL\t0/0:125:30:0:0,30,300\n");
    // The number of PLs decides the genotype: three give 0/0, two give 0, and fewer give a dot. GQ
    // is 0 when the two smallest PLs are equal and stops at 99, which 0,200 reaches and which also
    // stands where there are not two PLs to compare.
    struct {
        std::vector<int> pl;
        const char* gtgq;
    } cases[] = {{{0, 0, 50}, "0/0:5:0"}, {{7}, ".:5:99"}, {{}, ".:5:99"}, {{0, 200}, "0:5:99"}};
    for (const auto& c : cases) {
        GQBlock x = block(0, 1, 0, c.pl);
        x.refBases[0] = '.';
        vc.setGQBlock(x, "c", "s");
        const std::string l = line(vc, {"s"});
        EXPECT_EQ(l.substr(0, 8), "c\t1\t.\tN\t");
        EXPECT_NE(l.find(std::string("\t") + c.gtgq), std::string::npos) << l;
    }
}

// The direct line of a block is the record's line, byte for byte: with
// and without depths and PLs, any ploidy, lower-case and unknown bases, an
// empty contig, the block's sample among others, absent, or no samples.
TEST(GQBlock, DirectLineIsTheRecordLine) {
    std::vector<GQBlock> blocks;
    blocks.push_back(block(99, 349, 20, {0, 30, 300}));
    // The depths are deliberately unsorted, so neither route can rely on their order.
    for (uint32_t i = 0; i < 250; ++i) blocks.back().DPs[i] = (int)(i * 7 % 31);
    blocks.push_back(block(0, 1, 0, {}));
    blocks.push_back(block(5, 6, 0, {7}));
    blocks.push_back(block(5, 9, 0, {0, 200}));
    // With one alternate allele a genotype list has ploidy + 1 entries, so six PLs mean ploidy 5.
    // The smallest is not the first one here.
    blocks.push_back(block(5, 9, 0, {3, 0, 50, 12, 99, 400}));
    blocks.push_back(block(2147483000u, 2147483100u, 90, {0, 99, 990}));
    GQBlock noDepths = block(10, 20, 10, {0, 15, 150});
    noDepths.DPs.clear();
    blocks.push_back(noDepths);
    GQBlock bare = block(10, 20, 10, {});
    bare.DPs.clear();
    blocks.push_back(bare);
    const std::string bases = "acgtnN.*AT";
    for (char c : bases) {
        blocks.push_back(block(40, 45, 30, {0, 60, 600}, 12));
        blocks.back().refBases[0] = c;
    }
    GQBlock noBases = block(40, 45, 30, {0, 60, 600});
    noBases.refBases.clear();
    blocks.push_back(noBases);
    const std::vector<std::vector<std::string>> sampleLists = {
        {"s"}, {"a", "s", "z"}, {"a", "b"}, {}, {"s", "s"}};
    for (size_t b = 0; b < blocks.size(); ++b)
        for (const std::string contig : {"chr1", ""})
            for (const auto& samples : sampleLists) {
                // A copy is needed because the next step appends a base; changing the shared block
                // would make it grow with every contig and sample list.
                GQBlock blk = blocks[b];
                // As the engine does: REF reads one base, there is one.
                blk.refBases.push_back('\0');
                VariantContext vc;
                vc.setGQBlock(blk, contig, "s");
                MallocIOHandle h;
                VariantContext::writeGQBlock(&h, blk, contig, "s", samples);
                EXPECT_EQ(std::string(h.data(), (size_t)h.length()), line(vc, samples))
                    << "block " << b << " contig '" << contig << "' samples " << samples.size();
            }
}

TEST(GQBlock, LineFormRoundTrip) {
    GQBlock b = block(99, 102, 20, {0, 30, 300});
    b.refBases = {'A', 'A', 'C'};
    b.DPs = {5, 5, 7};
    b.GQs = {25, 25, 25};
    MallocIOHandle h;
    ASSERT_TRUE(b.write(&h, "chr1"));
    const std::string text(h.data(), (size_t)h.length());
    // The fields are length, band, contig, 1-based start, bases, depths, qualities and PLs. Runs
    // are shortened in two ways: in A1C the number counts further repeats, giving AAC, while 5x2+7
    // counts the whole run, giving 5, 5, 7.
    EXPECT_EQ(text, "#FGQB\t3\t20\t30\tchr1\t100\tA1C\t5x2+7\t25x3\t0,30,300\n");
    GQBlock e;
    // An empty block still has a place: start 7 is written as 8 with length 0, a band of -1 and
    // empty lists. It goes to the same handle, so the stream holds two lines that are read back in
    // order.
    e.clearAt(7);
    ASSERT_TRUE(e.write(&h, "chr2"));
    const std::string all(h.data(), (size_t)h.length());
    EXPECT_EQ(all.substr(text.size()), "#FGQB\t0\t-1\t-1\tchr2\t8\t\t\t\t\n");

    MemoryIOHandle in(all.data(), (int64_t)all.size(), 0);
    GQBlock r, r2;
    char contig[16];
    ASSERT_TRUE(r.read(&in, contig, sizeof contig));
    EXPECT_STREQ(contig, "chr1");
    EXPECT_EQ(r.start, 99u);
    EXPECT_EQ(r.end, 102u);
    EXPECT_EQ(r.refBases, b.refBases);
    EXPECT_EQ(r.DPs, b.DPs);
    EXPECT_EQ(r.GQs, b.GQs);
    EXPECT_EQ(r.minPL, b.minPL);
    EXPECT_EQ(r.lowGQ, 20);
    ASSERT_TRUE(r2.read(&in, contig, sizeof contig));
    EXPECT_STREQ(contig, "chr2");
    EXPECT_TRUE(r2.empty());
    EXPECT_EQ(r2.start, 7u);
    EXPECT_EQ(r2.lowGQ, -1);
    // Not a block line: put back, block emptied, contig "".
    const std::string rec = "chr1\t5\t.\tA\n";
    MemoryIOHandle other(rec.data(), (int64_t)rec.size(), 0);
    // Success with an empty contig name means "no block here". The position must still be 0 so
    // that the caller can read the line again as a record, and r, filled by the earlier read, must
    // not keep its old content.
    ASSERT_TRUE(r.read(&other, contig, sizeof contig));
    EXPECT_STREQ(contig, "");
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(other.position(), 0);
}

TEST(GQBlock, MalformedLines) {
    const char* bad[] = {
        "#FGQB\t3\t20\t30\tchr1\t100\tA1C\t5x3+7\t25x3\t0,30,300\n", // a depth too many
        "#FGQB\t3\t20\t30\tchr1\t100\tA1C\t5+7\t25x3\t0,30,300\n",   // one too few
        "#FGQB\t3\t20\t30\tchr1\t100\tA2C\t5x2+7\t25x3\t0\n",        // bases beyond the length
        "#FGQB\t3\t20\t30\tchr1\t100\tA1C\t5x2+7\t25x3\t0;3\n",      // PL separator
        "#FGQB\t3\t20\t30\tchr1\t100\tA1C\t5x2+7\t25x3\t0,3",        // no line end
        "#FGQB\tx\t20\t30\tchr1\t100\tA1C\t5x2+7\t25x3\t\n",         // length
        "#FGQB\t3\t20\t30\tverylongcontigname\t100\tA1C\t5x2+7\t25x3\t\n",
    };
    for (const char* t : bad) {
        SCOPED_TRACE(t);
        MemoryIOHandle in(t, (int64_t)strlen(t), 0);
        GQBlock b;
        // Room for seven characters and the terminator: chr1 fits, while the long name in the last
        // line must be refused rather than cut.
        char contig[8];
        EXPECT_FALSE(b.read(&in, contig, sizeof contig));
    }
}

TEST(GQBlock, ParseFromRecord) {
    GQBlock b;
    b.start = 10;
    b.end = 14;
    // The range has to be set beforehand, because the single DP and GQ are spread over its 14 - 10
    // = 4 positions. DP 12 fills the depths, not MIN_DP 10, the bases stay unknown, and GQ 33
    // becomes the lower band limit.
    ASSERT_TRUE(parseGQBlock(b, "GT:DP:GQ:MIN_DP:PL", "0/0:12:33:10:0,33,400"));
    EXPECT_EQ(b.DPs, std::vector<int>(4, 12));
    EXPECT_EQ(b.GQs, std::vector<int>(4, 33));
    EXPECT_EQ(b.minPL, (std::vector<int>{0, 33, 400}));
    EXPECT_EQ(b.refBases, std::vector<char>(4, '.'));
    EXPECT_EQ(b.lowGQ, 33);
    EXPECT_FALSE(parseGQBlock(b, "GT:DP:GQ", "0/0:12"));
    // Here the number of values matches the keys, but the format has no depth key, and that is
    // refused too.
    EXPECT_FALSE(parseGQBlock(b, "GT:GQ:PL", "0/0:12:0,1,2"));
}

TEST(GQBlock, Joining) {
    // Touching blocks of one band join; the first block's values win.
    GQBlock a = block(100, 200, 20, {0, 30, 300}, 5), b = block(200, 350, 20, {0, 20, 400}, 9);
    // The joined block ends up in b, and a is left empty. The PLs are the smaller of each pair:
    // 0,30,300 and 0,20,400 give 0,20,300. Index 99 is the last depth from a and index 100 the
    // first from b.
    ASSERT_TRUE(mergeGQBlock(a, b));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.start, 100u);
    EXPECT_EQ(b.end, 350u);
    EXPECT_EQ(b.minPL, (std::vector<int>{0, 20, 300}));
    EXPECT_EQ(b.DPs.size(), 250u);
    EXPECT_EQ(b.DPs[99], 5);
    EXPECT_EQ(b.DPs[100], 9);
    // Another band: nothing joins.
    a = block(100, 200, 20, {0, 1, 2});
    b = block(200, 350, 30, {0, 1, 2});
    // True does not mean that the blocks were joined, only that the pair could be handled; callers
    // have to look at a and b to see what happened.
    ASSERT_TRUE(mergeGQBlock(a, b));
    EXPECT_EQ(a.end, 200u);
    EXPECT_EQ(b.start, 200u);
    // Overlap, same band: the first block's values over 150..199.
    a = block(100, 200, 20, {0, 1, 2}, 5);
    b = block(150, 350, 20, {0, 1, 2}, 9);
    ASSERT_TRUE(mergeGQBlock(a, b));
    EXPECT_EQ(b.start, 100u);
    EXPECT_EQ(b.end, 350u);
    // Index 99 is position 199, which both blocks cover, and it keeps the 5 of the first. Position
    // 200 belongs to the second alone.
    EXPECT_EQ(b.DPs[99], 5);
    EXPECT_EQ(b.DPs[100], 9);
    // Overlap, other band: the second block starts after the first.
    a = block(100, 200, 20, {0, 1, 2});
    b = block(150, 350, 30, {0, 1, 2});
    ASSERT_TRUE(mergeGQBlock(a, b));
    EXPECT_EQ(b.start, 200u);
    // The second block drops its first 50 of 200 entries, so the per-position lists stay as long
    // as its new range.
    EXPECT_EQ(b.GQs.size(), 150u);
    // A second block ending inside the first: the first is cut and moved.
    a = block(100, 200, 20, {0, 1, 2});
    b = block(120, 150, 30, {0, 1, 2});
    // Afterwards b covers 100..150 with the first block's band of 20 instead of its own 30, and a
    // is empty at 150.
    ASSERT_TRUE(mergeGQBlock(a, b));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.start, 150u);
    EXPECT_EQ(b.start, 100u);
    EXPECT_EQ(b.end, 150u);
    EXPECT_EQ(b.lowGQ, 20);
    // A gap: nothing.
    a = block(100, 200, 20, {0, 1, 2});
    b = block(210, 350, 20, {0, 1, 2});
    ASSERT_TRUE(mergeGQBlock(a, b));
    EXPECT_EQ(a.end, 200u);
    EXPECT_EQ(b.start, 210u);
    // Different PL counts cannot join.
    a = block(100, 200, 20, {0, 1, 2});
    b = block(200, 350, 20, {0, 1});
    // The bands match and the blocks touch, so a join would be due, but PL lists of three and two
    // entries have no pairwise minimum. The call fails and leaves a's end as it was.
    EXPECT_FALSE(mergeGQBlock(a, b));
    EXPECT_EQ(a.end, 200u);
}

} // namespace

} // namespace quiravel
