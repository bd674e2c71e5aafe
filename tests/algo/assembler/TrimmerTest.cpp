/*
 * Builds haplotypes from short synthetic references and checks what trimming them yields: the
 * active and extended regions, the haplotypes that remain, the padding around an event and the cut
 * cigars. The test inputs are owned by the Hap helper, which hands raw pointers to trim. Results
 * come back through an output vector whose elements the tests delete themselves. The sequences use
 * fixed seeds or literals, so the expected coordinates can be written out as constants.
 */
#include "algo/assembler/Trimmer.h"

#include <gtest/gtest.h>

#include <memory>

#include "TestUtil.h"

namespace quiravel {
namespace {

// bases is declared before h, so it is filled before the Haplotype is built from its buffer and is
// destroyed after it.
struct Hap {
    std::string bases;
    std::unique_ptr<Haplotype> h;
    Hap(std::string b, const char* cigar, int start, bool ref = false) : bases(std::move(b)) {
        h = std::make_unique<Haplotype>(bases.data(), bases.size(), GenomeLoc{start, 0, "chr1"}, ref);
        h->cigar = Cigar(cigar);
        // The end is exclusive and follows the cigar, not the number of bases: 251M2I149M at 1000
        // ends at 1400, although it holds 402 bases.
        h->loc.end = start + h->cigar.getReferenceLength();
    }
};

std::string text(const GenomeLoc& l) {
    return std::to_string(l.start) + "-" + std::to_string(l.end);
}

TEST(Trimmer, RegionsAndHaplotypes) {
    const std::string ref = testutil::lcgText(400, 3, "ACGT");
    Hap R(ref, "400M", 1000, true);
    std::string snp = ref;
    // A becomes C and anything else becomes A, so the base differs whatever the generated text
    // holds there.
    snp[200] = snp[200] == 'A' ? 'C' : 'A';
    Hap S(snp, "400M", 1000);
    std::string ins = ref.substr(0, 251) + "TT" + ref.substr(251);
    Hap In(ins, "251M2I149M", 1000);
    const GenomeLoc region{1100, 1300, "chr1"};
    Trimmer t;

    struct Case {
        std::vector<Haplotype*> haps;
        std::string active, extended;
        size_t out;
    };
    // The SNP lies at 1000 + 200 = 1200 and covers 1200-1201, so 20 bases on either side give
    // 1180-1221. With the insertion, the active region fills 1100-1300 and the extended one
    // reaches 25 bases further at both ends.
    const Case cases[] = {
        {{R.h.get()}, "", "", 0},                              // nothing differs: nothing written
        {{R.h.get(), S.h.get()}, "1180-1221", "1180-1221", 2}, // a SNP padded by snpPad
        {{R.h.get(), S.h.get(), In.h.get()},
         "1100-1300",
         "1075-1325",
         3}, // an insertion: indelPad, cut to the region
    };
    for (const auto& c : cases) {
        // A start of -1 marks a region that trim left unset; the checks below turn it into an
        // empty string.
        GenomeLoc A{-1, -1, "chr1"}, E{-1, -1, "chr1"};
        std::vector<Haplotype*> out;
        t.trim(region, 100, *R.h, c.haps, {}, A, E, out, nullptr);
        EXPECT_EQ(A.start < 0 ? "" : text(A), c.active);
        EXPECT_EQ(E.start < 0 ? "" : text(E), c.extended);
        EXPECT_EQ(out.size(), c.out);
        for (Haplotype* h : out) {
            EXPECT_EQ(h->cigar.getReferenceLength(), h->loc.end - h->loc.start);
            // The inputs still belong to their Hap, so what trim returns must be separate objects
            // for this delete to be valid.
            delete h;
        }
    }
}

TEST(Trimmer, RepeatPaddingAndCigarCuts) {
    // G then ACACACT in the reference; AC inserted after the G.
    const std::string ref = "TTTTG"
                            "ACACACT"
                            "GGGGGGGG";
    Hap R(ref, "20M", 0, true);
    const std::string alt = "TTTTG"
                            "AC"
                            "ACACACT"
                            "GGGGGGGG";
    Hap A(alt, "5M2I15M", 0);
    std::vector<Event> evs;
    A.h->getEvents(*R.h, evs, 0);
    ASSERT_EQ(evs.size(), 1u);
    Trimmer t;
    // The inserted AC joins the reference's ACACAC, and the 8 equals the length of the resulting
    // ACACACAC run.
    EXPECT_EQ(t.eventPad(evs[0], *R.h), 8 + t.repeatPad);
    const std::string plain = "TTTTG"
                              "CC"
                              "ACACACT"
                              "GGGGGGGG";
    Hap B(plain, "5M2I15M", 0);
    std::vector<Event> evb;
    B.h->getEvents(*R.h, evb, 0);
    // CC does not continue the ACACACT that follows it, so the plain indel pad applies with no
    // repeat length added.
    EXPECT_EQ(t.eventPad(evb[0], *R.h), t.indelPad);

    struct Cut {
        const char* cigar;
        int rs, re;
        const char* want;
        int s, e;
    };
    // rs and re are a half-open reference range, s and e the matching half-open range of read
    // bases. For 5M2I5M cut to 3-8, two bases remain before the insertion and three after it, so
    // the read range is 3 to 3 + 2 + 2 + 3 = 10. A deletion uses no read bases, and a soft clip
    // next to the kept end stays.
    const Cut cuts[] = {
        {"10M", 2, 6, "4M", 2, 6},    {"5M2I5M", 3, 8, "2M2I3M", 3, 10}, {"5M3D5M", 2, 10, "3M3D2M", 2, 7},
        {"2S8M", 0, 4, "2S4M", 0, 6}, {"8M2S", 4, 8, "4M2S", 4, 10},
    };
    for (auto& c : cuts) {
        Cigar out;
        int s, e;
        Trimmer::trimCigar(Cigar(c.cigar), c.rs, c.re, out, s, e);
        EXPECT_EQ(out.toString(), c.want) << c.cigar;
        EXPECT_EQ(s, c.s) << c.cigar;
        EXPECT_EQ(e, c.e) << c.cigar;
    }
}

TEST(Trimmer, DuplicatesAndDebugListing) {
    const std::string ref = testutil::lcgText(400, 9, "ACGT");
    Hap R(ref, "400M", 0, true);
    std::string a = ref, b = ref;
    a[200] = a[200] == 'A' ? 'C' : 'A';
    // Both copies share the change at 200, inside 150-250, so they become equal once the ends are
    // cut off.
    b = a;
    b[10] = b[10] == 'A' ? 'C' : 'A'; // differs from a only far outside the region
    Hap HA(a, "400M", 0), HB(b, "400M", 0);
    Trimmer t;
    GenomeLoc A, E;
    std::vector<Haplotype*> out;
    const std::string path = testutil::tempPath("trim.txt");
    FILE* f = fopen(path.c_str(), "w");
    t.trim(GenomeLoc{150, 250, "chr1"}, 0, *R.h, {R.h.get(), HA.h.get(), HB.h.get()}, {}, A, E, out, f);
    // Closing flushes the buffered listing, which must happen before the file is read back.
    fclose(f);
    EXPECT_EQ(out.size(), 2u); // the reference and one of a, b
    const std::string listing = testutil::readFile(path);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(listing.rfind("after trim :\nactive region chr1:", 0), 0u) << listing;
    EXPECT_NE(listing.find("refHaplotype : "), std::string::npos);
    for (Haplotype* h : out) delete h;
}

} // namespace
} // namespace quiravel
