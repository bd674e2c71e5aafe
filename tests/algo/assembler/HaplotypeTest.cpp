/*
 * Checks how a haplotype and its cigar turn into variant events, printed text, set membership and
 * sort order, and how alignToReference produces the cigar in the first place. The event tests pair
 * hand-written cigars with expected event strings. The alignment tests instead feed random
 * sequences through the aligner and test properties of the result, such as full window coverage
 * and stable left alignment. The last test joins both halves: an aligned cigar goes through
 * getEvents, and the resulting alleles are compared with what bcftools norm writes. Seeds are
 * fixed, so a failing case comes back on the next run.
 */
#include "algo/assembler/Haplotype.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TestUtil.h"
#include "algo/assembler/CigarUtils.h"

namespace quiravel {
namespace {

const char* kChr = "chr1";

// A haplotype over borrowed text with its cigar.
struct Hap {
    // Has to be declared before h, because members are initialized in declaration order and h is
    // built from text.data().
    std::string text;
    Haplotype h;
    // The end of the location comes from the cigar and not from the text length: "4M1D11M" at 100
    // spans 16 reference bases and ends at 116, although the text has 15.
    Hap(const std::string& t, int start, const char* cigar, bool ref = false)
        : text(t), h(text.data(), text.size(),
                     GenomeLoc{start, start + int(Cigar(cigar).getReferenceLength()), kChr}, ref) {
        h.cigar = Cigar(cigar);
    }
};

// Renders each event as type:location:alternate bases, so a whole case compares as a list of
// strings. altOffset counts from hap.bases, which means the alternate allele is read out of the
// haplotype itself, anchor base included.
std::vector<std::string> eventText(const Haplotype& hap, const Haplotype& ref, int mnp, bool check = true) {
    std::vector<Event> ev;
    if (check)
        hap.getEvents(ref, ev, mnp);
    else
        hap.getEventsWithoutBaseCheck(ref, ev, mnp);
    std::vector<std::string> out;
    for (const Event& e : ev)
        out.push_back(std::to_string(e.type) + ":" + e.loc.toString() + ":" +
                      std::string(hap.bases + e.altOffset, e.altLength));
    return out;
}

// The printed positions are one-based, so offset 0 of this reference, at 100, appears as 101. An
// insertion or deletion is anchored on the base before it: "4M2I12M" gives 104 with TTT, the
// anchor T plus the two inserted bases. An indel at the very start of the cigar has no such base
// and yields no event, while a leading clip is anchored on the first aligned base, as in CCA at
// 101.
TEST(Haplotype, EventsAgainstTheReference) {
    Hap ref("ACGTACGTACGTNACG", 100, "16M", true);
    struct Case {
        const char* bases;
        int start;
        const char* cigar;
        // Largest distance between mismatches that are still joined into one event. In TCTT the
        // mismatches lie at offsets 0 and 2, so 1 keeps them apart and 2 joins them as TCT, with
        // the matching C carried along.
        int mnp;
        std::vector<std::string> events;
    } cases[] = {
        {"ACGTACGTACGTNACG", 100, "16M", 0, {}},
        {"TTGTACGTACGTAACG", 100, "16M", 0, {"0:chr1:101-101:T", "0:chr1:102-102:T"}}, // N in ref: no event
        {"TTGTACGTACGTNACG", 100, "16M", 1, {"0:chr1:101-102:TT"}},
        {"TCTTACGTACGTNACG", 100, "16M", 1, {"0:chr1:101-101:T", "0:chr1:103-103:T"}},
        {"TCTTACGTACGTNACG", 100, "16M", 2, {"0:chr1:101-103:TCT"}},
        {"ACGTTTACGTACGTNACG", 100, "4M2I12M", 0, {"1:chr1:104-104:TTT"}},
        {"ACGTCGTACGTNACG", 100, "4M1D11M", 0, {"2:chr1:104-105:T"}},
        {"GGACGTACGTACGTNACG", 100, "2I16M", 0, {}},
        {"CGTACGTACGTNACG", 100, "1D15M", 0, {}},
        {"CCACGTACGTACGTNACG", 100, "2S16M", 0, {"3:chr1:101-101:CCA"}},
        {"ACGTACGTACGTNACGGG", 100, "16M2S", 0, {"3:chr1:116-116:GGG"}},
        {"ACGTAC", 104, "6M", 0, {}}, // starts inside the reference window
        {"ACTTAC", 104, "6M", 0, {"0:chr1:107-107:T"}},
    };
    for (auto& c : cases) {
        Hap h(c.bases, c.start, c.cigar);
        EXPECT_EQ(eventText(h.h, ref.h, c.mnp), c.events) << c.bases << " " << c.cigar;
    }
    // The sole difference is an A opposite the N at offset 12. The variant without the base check
    // reports it at 113, the checking one drops it.
    Hap n("ACGTACGTACGTAACG", 100, "16M");
    EXPECT_EQ(eventText(n.h, ref.h, 0, false), std::vector<std::string>{"0:chr1:113-113:A"});
    EXPECT_TRUE(eventText(n.h, ref.h, 0, true).empty());
}

TEST(Haplotype, TextForms) {
    // Locations are zero-based and half-open: start 9 prints as 10, while end 20 prints unchanged.
    EXPECT_EQ((GenomeLoc{9, 20, kChr}).toString(), "chr1:10-20");
    Hap ref("ACGT", 9, "4M", true);
    Hap h("AGGT", 9, "4M");
    // The score prints in thousandths, 0.25 as 250, and as 0 when toString gets false.
    h.h.score = 0.25;
    EXPECT_EQ(h.h.toString(true), "bases=AGGT,len=4,GenomeLoc=chr1:10-13,isRef=f,score=250*.001,cigar=4M");
    EXPECT_EQ(h.h.toString(false), "bases=AGGT,len=4,GenomeLoc=chr1:10-13,isRef=f,score=0*.001,cigar=4M");
    h.h.score = -1.5;
    EXPECT_NE(h.h.toString(true).find("score=-1500*.001"), std::string::npos);
    char* buf = nullptr;
    size_t len = 0;
    // The buffer and length of open_memstream can be relied on once the stream is flushed or
    // closed, hence fclose before the comparison. The buffer then belongs to the caller, who frees
    // it.
    FILE* f = open_memstream(&buf, &len);
    h.h.print(f, ref.h, false);
    fclose(f);
    EXPECT_EQ(
        std::string(buf, len),
        "bases=AGGT,len=4,GenomeLoc=chr1:10-13,isRef=f,score=0*.001,cigar=4M,events=EventMap{chr1:11-11/G,}");
    free(buf);
}

TEST(Haplotype, ResultSetAndOrder) {
    AssemblyResultSet set;
    Hap a("ACGTA", 0, "5M", true), b("ACGTA", 0, "4M1I"), c("ACGTT", 0, "5M", true), d("ACG", 0, "3M");
    b.h.score = 9;
    EXPECT_TRUE(set.add(&a.h));
    EXPECT_FALSE(set.add(&b.h)); // same bases: a duplicate whatever else differs
    // c is flagged as reference too, yet refHaplotype must stay with the first entry.
    EXPECT_TRUE(set.add(&c.h));
    EXPECT_TRUE(set.add(&d.h));
    EXPECT_EQ(set.getHaplotypeCount(), 3u);
    EXPECT_EQ(set.refHaplotype, set.haplotypes[0]);
    EXPECT_NE(set.haplotypes[0]->bases, a.h.bases); // a copy
    EXPECT_TRUE(set.haplotypes[0]->ownsBases);

    // The reference sorts first in spite of the lowest score, and the rest go by falling score. x,
    // y and w tie on score, so length decides next and then the bases. In v the GG haplotype
    // stands before AC, so a stable sort would leave them that way if the comparator saw them as
    // equal.
    Hap r("AAAA", 0, "4M", true), x("CCC", 0, "3M"), y("GG", 0, "2M"), z("TTTTT", 0, "5M"), w("AC", 0, "2M");
    r.h.score = -5;
    x.h.score = 0.5000001;
    y.h.score = 0.5000009; // the same to 1e-6: shorter first
    z.h.score = 0.7;
    w.h.score = 0.5000001;
    std::vector<Haplotype*> v = {&x.h, &y.h, &z.h, &r.h, &w.h};
    std::stable_sort(v.begin(), v.end(), HaplotypeOrder());
    std::vector<std::string> got;
    for (auto* p : v) got.emplace_back(p->bases, p->len);
    EXPECT_EQ(got, (std::vector<std::string>{"AAAA", "TTTTT", "AC", "GG", "CCC"}));
    EXPECT_DEATH(set.add(nullptr), "h != nullptr");
}

// Applies one to three random edits. Positions run from 5 to size - 6 and an erase removes at most
// 5 bases, so the first five bases and the last one survive. The window must be longer than 10
// bases, or the modulus is zero or wraps around.
std::string mutateWindow(std::mt19937& rng, const std::string& window) {
    std::string h = window;
    int events = 1 + int(rng() % 3);
    for (int e = 0; e < events; ++e) {
        size_t at = 5 + rng() % (h.size() - 10);
        switch (rng() % 3) {
            // May draw the base already there, so a haplotype can come out equal to the window.
            case 0: h[at] = "ACGT"[rng() % 4]; break;
            case 1: h.insert(at, std::string(1 + rng() % 5, "ACGT"[rng() % 4])); break;
            default: h.erase(at, 1 + rng() % 5);
        }
    }
    return h;
}

// Tests properties rather than one exact cigar. The ASSERT lines return from this helper alone, so
// the calling test carries on with its next haplotype.
void checkHaplotypeCigar(const std::string& window, const std::string& h, const Cigar& c) {
    ASSERT_FALSE(c.empty()) << h;
    EXPECT_EQ(c.getReferenceLength(), int(window.size())) << c.toString();
    EXPECT_EQ(c.getReadLength(), int(h.size())) << c.toString();
    // The M runs carry the haplotype's own bases where they differ.
    std::string rebuilt;
    size_t r = 0, q = 0;
    for (uint32_t e : c) {
        int n = int(Cigar::getLength(e));
        CigarOperator op = Cigar::getOp(e);
        ASSERT_TRUE(op == M || op == I || op == D) << c.toString();
        if (op == M || op == I) rebuilt += h.substr(q, n);
        if (op != D) q += n;
        if (op != I) r += n;
    }
    EXPECT_EQ(rebuilt, h);
    Cigar again;
    // Left-aligning a cigar that is already leftmost must change nothing, so a second pass shows
    // whether the aligner left an indel that could still move.
    CigarUtils::leftAlignCigarSequentially(c, window.data(), int(window.size()), h.data(), int(h.size()), 0,
                                           0, again, false);
    EXPECT_EQ(again.toString(), c.toString());
}

TEST(AlignToReference, SingleAndBatchedHaplotypes) {
    std::mt19937 rng(31);
    auto randomSeq = [&](int n) {
        std::string s(n, 'A');
        for (char& ch : s) ch = "ACGT"[rng() % 4];
        return s;
    };
    std::string window = randomSeq(180);
    Cigar c;
    ASSERT_TRUE(alignToReference(window.data(), int(window.size()), "", 0, c));
    // An empty haplotype is a success, not a failure: the whole window is deleted.
    EXPECT_EQ(c.toString(), "180D");
    ASSERT_TRUE(alignToReference(window.data(), int(window.size()), window.data(), int(window.size()), c));
    EXPECT_EQ(c.toString(), "180M");
    // The prefix example: the inserted A lands at the start of the A run.
    ASSERT_TRUE(alignToReference("CCAAAATG", 8, "CCAAAAATG", 9, c));
    // 2 + 6 covers the 8 window bases and 2 + 1 + 6 the 9 haplotype bases. "6M1I2M" would spell
    // the same sequence, so this pins the leftmost placement.
    EXPECT_EQ(c.toString(), "2M1I6M");
    // Unrelated bases: the N pads anchor both ends, so the cigar still
    // covers the window and rebuilds the sequence.
    std::string other = randomSeq(60);
    // Either outcome is accepted for unrelated bases; the cigar is held to the rules when there is
    // one.
    if (alignToReference(window.data(), int(window.size()), other.data(), int(other.size()), c))
        checkHaplotypeCigar(window, other, c);

    // The unchanged window joins every batch, so the batches hold 16, 17 and 65 sequences.
    for (int n : {15, 16, 64}) {
        std::vector<std::string> haps;
        for (int k = 0; k < n; ++k) haps.push_back(mutateWindow(rng, window));
        haps.push_back(window);
        std::vector<std::pair<const char*, int>> seqs;
        // The pointers are taken after the last push_back, since growing haps could move the
        // strings.
        for (auto& h : haps) seqs.emplace_back(h.data(), int(h.size()));
        std::vector<Cigar> all = alignAllToReference(window.data(), int(window.size()), seqs);
        ASSERT_EQ(all.size(), haps.size());
        for (size_t k = 0; k < haps.size(); ++k) {
            SCOPED_TRACE(haps[k]);
            checkHaplotypeCigar(window, haps[k], all[k]);
            Cigar one;
            ASSERT_TRUE(alignToReference(window.data(), int(window.size()), haps[k].data(),
                                         int(haps[k].size()), one));
            checkHaplotypeCigar(window, haps[k], one);
        }
    }
}

// An indel inside a tandem repeat, written at the repeat's right end, is
// placed where bcftools norm puts it.
TEST(AlignToReference, RepeatIndelsWhereBcftoolsNormPutsThem) {
    if (!testutil::haveTool("bcftools") || !testutil::haveTool("samtools"))
        GTEST_SKIP() << "bcftools/samtools missing";
    std::mt19937 rng(11);
    auto randomSeq = [&](int n) {
        std::string s(n, 'A');
        for (char& ch : s) ch = "ACGT"[rng() % 4];
        return s;
    };
    std::string dir = testutil::makeTempDir("norm");
    std::string vcf = "##fileformat=VCFv4.2\n";
    std::string fa;
    // Records wait here because the contig lines, added to vcf in the same loop, must precede the
    // column header.
    std::vector<std::string> ours;
    const int kCases = 40;
    std::vector<std::string> windows, haps;
    for (int k = 0; k < kCases; ++k) {
        std::string unit = randomSeq(1 + int(rng() % 3));
        int copies = 3 + int(rng() % 5);
        std::string left = randomSeq(40), right = randomSeq(40);
        // Keep the flanks from extending the repeat.
        std::string rep;
        for (int c = 0; c < copies; ++c) rep += unit;
        std::string window = left + rep + right;
        // Zero-based index of the first base after the repeat, which is also the one-based
        // position of the repeat's last base. With 40 flanking bases and three copies of a 2-base
        // unit, q is 46.
        int q = int(left.size() + rep.size()); // end of the repeat
        std::string hap;
        std::string name = "w" + std::to_string(k);
        char line[512];
        if (rng() & 1) {
            hap = window.substr(0, q) + unit + window.substr(q);
            snprintf(line, sizeof line, "%s\t%d\t.\t%c\t%c%s\t.\t.\t.\n", name.c_str(), q, window[q - 1],
                     window[q - 1], unit.c_str());
        } else {
            // Start of the last copy, 44 in the example above. As a one-based position it names
            // the base before the deleted copy, which VCF wants as the anchor, so REF is that base
            // plus the unit.
            int p = q - int(unit.size());
            hap = window.substr(0, p) + window.substr(q);
            snprintf(line, sizeof line, "%s\t%d\t.\t%s\t%c\t.\t.\t.\n", name.c_str(), p,
                     window.substr(p - 1, unit.size() + 1).c_str(), window[p - 1]);
        }
        fa += ">" + name + "\n" + window + "\n";
        vcf += "##contig=<ID=" + name + ",length=" + std::to_string(window.size()) + ">\n";
        windows.push_back(window);
        haps.push_back(hap);
        ours.push_back(line);
    }
    vcf += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (auto& l : ours) vcf += l;
    testutil::writeFile(dir + "/ref.fa", fa);
    testutil::writeFile(dir + "/in.vcf", vcf);
    ASSERT_EQ(testutil::run("samtools faidx " + dir + "/ref.fa"), 0);
    std::string normed;
    // The pipeline reports the status of grep, which is nonzero when no record is left. A partial
    // loss is caught by the line count below.
    ASSERT_EQ(
        testutil::run("bcftools norm -f " + dir + "/ref.fa " + dir + "/in.vcf 2>/dev/null | grep -v '^#'",
                      &normed),
        0);
    auto lines = testutil::splitLines(normed);
    ASSERT_EQ(lines.size(), size_t(kCases));
    for (int k = 0; k < kCases; ++k) {
        auto f = testutil::splitTabs(lines[k]);
        ASSERT_GE(f.size(), 5u);
        // The case number is read back from the contig name, so the comparison does not depend on
        // the order of the output.
        int idx = std::stoi(f[0].substr(1));
        Cigar c;
        ASSERT_TRUE(alignToReference(windows[idx].data(), int(windows[idx].size()), haps[idx].data(),
                                     int(haps[idx].size()), c));
        Haplotype ref(windows[idx].data(), windows[idx].size(), GenomeLoc{0, int(windows[idx].size()), kChr},
                      true);
        // Both locations span the window, whatever the haplotype's own length, because they are
        // reference coordinates.
        Haplotype hap(haps[idx].data(), haps[idx].size(), GenomeLoc{0, int(windows[idx].size()), kChr});
        hap.cigar = c;
        std::vector<Event> ev;
        hap.getEvents(ref, ev, 0);
        ASSERT_EQ(ev.size(), 1u) << c.toString() << " " << lines[k];
        const Event& e = ev[0];
        std::string refAllele = windows[idx].substr(e.loc.start, e.loc.end - e.loc.start);
        std::string altAllele(hap.bases + e.altOffset, e.altLength);
        // Zero-based start plus one matches the POS column; the remaining fields are REF and ALT.
        EXPECT_EQ(std::to_string(e.loc.start + 1) + " " + refAllele + " " + altAllele,
                  f[1] + " " + f[3] + " " + f[4])
            << c.toString();
    }
}

} // namespace
} // namespace quiravel
