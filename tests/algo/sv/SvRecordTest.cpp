// Records of called structural variants: type, REF/ALT forms, INFO values,
// genotype and phasing, checked by value and, as a whole file, by bcftools
// and tabix against the reference they were made from.

#include "algo/sv/SvRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

using namespace testutil;

namespace {

const std::string kRef1 = lcgText(20000, 7, "ACGT");
const std::string kRef2 = lcgText(5000, 9, "ACGT");
// The lengths must equal those of the two strings above, since fetchRef checks its bounds against
// the strings.
const std::vector<Contig> kContigs = {{"1", 0, 20000}, {"2", 0, 5000}};

// Takes a 0-based window with an exclusive end and names it 1-based in the error. The check comes
// before substr, which would quietly shorten a window running past the end. Testing b > e also
// catches an unsigned start that has wrapped below zero.
std::string fetchRef(int32_t tid, uint32_t b, uint32_t e) {
    const std::string& s = tid == 0 ? kRef1 : kRef2;
    if (e > s.size() || b > e)
        throw RuntimeError(err_msg("LongReadSV: reference bases of %s:%u-%u could not be read",
                                   kContigs[tid].name, b + 1, e));
    return s.substr(b, e - b);
}

// Builds a candidate on the first contig with 0-based positions. The depths start with the
// reference allele and go on in the order of alts. The default strands, true then false, are those
// of a plain deletion or insertion.
SVCalledCandidate record(uint32_t pos0, uint32_t pos1, std::vector<std::string> alts,
                         std::vector<int32_t> depths, bool strand0 = true, bool strand1 = false) {
    SVCalledCandidate c;
    c.bnds[0] = {0, pos0, strand0};
    c.bnds[1] = {0, pos1, strand1};
    c.kind = true;
    c.consensuses = std::move(alts);
    c.allele_depths = std::move(depths);
    return c;
}

// A record that is not written comes back as an empty string, so tests can compare it directly.
// Errors from the reference fetch pass through.
std::string formatted(const SVCalledCandidate& c, const LongReadSvParam& p = LongReadSvParam()) {
    std::string line;
    uint32_t idx = 0;
    if (!SvRecord::format(c, p, kContigs, fetchRef, line, idx)) return "";
    return line;
}

// Cuts off the closing newline. For an empty line size() - 1 wraps to the largest value and substr
// clips it, so the caller's check of the column count reports the problem.
std::vector<std::string> columns(const std::string& line) {
    return splitTabs(line.substr(0, line.size() - 1));
}

} // namespace

TEST(SvRecord, DeletionInSequenceForm) {
    const uint32_t pos0 = 1000, pos1 = 1300;
    const std::string line = formatted(record(pos0, pos1, {kRef1.substr(pos0, 1)}, {3, 7}));
    const auto col = columns(line);
    ASSERT_EQ(col.size(), 10u) << line;
    EXPECT_EQ(col[0], "1");
    // Position 1000 is 0-based, hence POS 1001. REF spans 300 bases and ALT keeps the first of
    // them, so SVLEN is 1 - 300 = -299. END is the last REF base, 1001 + 300 - 1 = 1300, which
    // equals pos1. The allele fraction is 7 of 10 reads.
    EXPECT_EQ(col[1], "1001");
    EXPECT_EQ(col[3], kRef1.substr(pos0, 300));
    EXPECT_EQ(col[4], kRef1.substr(pos0, 1));
    EXPECT_EQ(col[5], "60");
    EXPECT_EQ(col[7], "SVTYPE=DEL;SVLEN=-299;AF=0.700;END=1300");
    EXPECT_EQ(col[8], "GT:AD");
    EXPECT_EQ(col[9], "0/1:3,7");
}

TEST(SvRecord, InsertionInSequenceForm) {
    const uint32_t pos0 = 2000;
    const std::string alt = kRef1.substr(pos0, 1) + lcgText(500, 3, "ACGT");
    // A span of one base leaves a single REF base as anchor, so END equals POS. ALT has 501 bases,
    // which makes SVLEN 500, and with no reference reads the call is homozygous.
    const auto col = columns(formatted(record(pos0, pos0 + 1, {alt}, {0, 9})));
    ASSERT_EQ(col.size(), 10u);
    EXPECT_EQ(col[1], "2001");
    EXPECT_EQ(col[3], kRef1.substr(pos0, 1));
    EXPECT_EQ(col[7], "SVTYPE=INS;SVLEN=500;AF=1.000;END=2001");
    EXPECT_EQ(col[9], "1/1:0,9");
}

TEST(SvRecord, TypeDecisionTable) {
    struct Case {
        int32_t span;
        std::vector<size_t> lens;
        int32_t type;
        int64_t m;
    };
    // The size of an allele is its length minus the span, and m holds the size without its sign:
    // 61 - 100 gives a deletion of 39. The two rows with span 15000 hold the same lengths in
    // opposite order and expect different types, so the order of alleles matters there. In the tie
    // row both alleles differ by 99, one as a deletion and one as an insertion.
    const Case cases[] = {
        {300, {1}, SV_REC_DEL, 299},
        {1, {501}, SV_REC_INS, 500},
        {100, {61}, SV_REC_DEL, 39},
        {15000, {20, 31000}, SV_REC_INS, 16000},
        {15000, {31000, 20}, SV_REC_LONG_DEL, 14980},
        {100, {150, 1}, SV_REC_DEL, 99}, // the larger difference wins
        {100, {1, 199}, SV_REC_DEL, 99}, // ties keep the earlier allele
        {130000, {10}, SV_REC_BND, 0},   // beyond the long band only insertions count
        {130000, {130500}, SV_REC_INS, 500},
    };
    for (const Case& t : cases) {
        std::vector<std::string> alts;
        for (size_t n : t.lens) alts.push_back(std::string(n, 'A'));
        // Starts at a value no row expects, so a size that was never set would show, even for the
        // breakend row that wants 0.
        int64_t m = -1;
        EXPECT_EQ(SvRecord::decideType(record(10, 10 + t.span, alts, {1, 1}), LongReadSvParam(), m), t.type)
            << t.span << " " << t.lens[0];
        EXPECT_EQ(m, t.m) << t.span << " " << t.lens[0];
    }
    int64_t m = -1;
    // With both strands equal the sides cannot form a deletion or insertion, whatever the span and
    // allele length say. This one would otherwise be a deletion of 389 bases.
    SVCalledCandidate sameStrand = record(10, 400, {"A"}, {1, 1}, true, true);
    EXPECT_EQ(SvRecord::decideType(sameStrand, LongReadSvParam(), m), SV_REC_BND);
}

TEST(SvRecord, SizeBelowTheMinimumIsNotWritten) {
    // 100 - 61 = 39 is dropped and 100 - 60 = 40 is written, so the default minimum is 40 and is
    // itself accepted.
    EXPECT_EQ(formatted(record(1000, 1100, {std::string(61, 'A')}, {3, 7})), "");
    EXPECT_NE(formatted(record(1000, 1100, {kRef1.substr(1000, 60)}, {3, 7})), "");
}

TEST(SvRecord, LongDeletionIsWrittenAsDel) {
    const uint32_t pos0 = 2000, pos1 = 17000;
    const auto col =
        columns(formatted(record(pos0, pos1, {std::string(31000, 'C'), kRef1.substr(pos0, 20)}, {1, 2, 5})));
    ASSERT_EQ(col.size(), 10u);
    EXPECT_EQ(col[7].substr(0, 11), "SVTYPE=DEL;");
    // SVLEN and AF have one entry for each alternative allele, with the sign kept: 31000 - 15000 =
    // 16000 and 20 - 15000 = -14980. The fractions are 2 and 5 of 8 reads, with the reference read
    // counted in the total but not listed.
    EXPECT_NE(col[7].find("SVLEN=16000,-14980;AF=0.250,0.625;END=17000"), std::string::npos) << col[7];
}

TEST(SvRecord, GenotypeTable) {
    struct Case {
        std::vector<int32_t> depths;
        bool written;
        int g0, g1;
        std::vector<double> af;
    };
    // af leaves out the reference, so it is one shorter than the depths, and it is filled even
    // when the call is not written. With no reads at all the fraction is 0 and not the result of a
    // division by zero. The reference competes for the two genotype places like the other alleles:
    // with depths 40, 30, 30 it takes one, and the tie gives allele 1 the other.
    const Case cases[] = {
        {{10, 0}, false, 0, 0, {0.0}},
        {{3, 7}, true, 0, 1, {0.7}},
        {{0, 0}, false, 0, 0, {0.0}},
        {{0, 1}, false, 0, 0, {1.0}}, // one read is below min_dp 2
        {{0, 2}, true, 1, 1, {1.0}},
        // Three qualifying alleles: the two best supported, not the two least.
        {{20, 50, 30}, true, 1, 2, {0.5, 0.3}},
        {{40, 30, 30}, true, 0, 1, {0.3, 0.3}}, // equal fractions in allele order
        {{}, false, 0, 0, {}},
    };
    for (const Case& t : cases) {
        std::vector<double> af;
        int g0 = -1, g1 = -1;
        const bool written = SvRecord::genotype(t.depths, 0.15, 2, af, g0, g1);
        EXPECT_EQ(written, t.written) << ::testing::PrintToString(t.depths);
        // The genotype of a call that is not written carries no meaning, so it is not compared.
        if (t.written) {
            EXPECT_EQ(g0, t.g0) << ::testing::PrintToString(t.depths);
            EXPECT_EQ(g1, t.g1) << ::testing::PrintToString(t.depths);
        }
        ASSERT_EQ(af.size(), t.af.size());
        for (size_t i = 0; i < af.size(); ++i) EXPECT_NEAR(af[i], t.af[i], 1e-9);
    }
    // Empty depths are dropped even with thresholds that let anything pass.
    std::vector<double> af;
    int g0, g1;
    EXPECT_FALSE(SvRecord::genotype({}, 0, 0, af, g0, g1));
}

TEST(SvRecord, PhasingTable) {
    struct Case {
        int32_t hapCount;
        std::vector<std::vector<int32_t>> haps;
        std::string format;
        std::string sample;
    };
    // allele_haps lists the haplotypes of each allele, reference first. With two haplotypes 0 and
    // 1 are the two sides of PGT. With three, haplotypes 1 and 2 are, so a reference on 2 and an
    // alternative on 1 give 1|0. An allele without a haplotype, or a count of four, leaves the
    // call unphased. GT itself keeps the slash in each case.
    const Case cases[] = {
        {2, {{0}, {1}}, "GT:AD:PID:PGT", "0/1:3,7:1001-1:0|1"},
        {2, {{1}, {0}}, "GT:AD:PID:PGT", "0/1:3,7:1001-1:1|0"},
        {3, {{2}, {1}}, "GT:AD:PID:PGT", "0/1:3,7:1001-1:1|0"},
        {3, {{0}, {1}}, "GT:AD", "0/1:3,7"}, // the reference haplotype alone does not phase
        {2, {{}, {1}}, "GT:AD", "0/1:3,7"},
        {4, {{0}, {1}}, "GT:AD", "0/1:3,7"},
    };
    for (const Case& t : cases) {
        SVCalledCandidate c = record(1000, 1300, {kRef1.substr(1000, 1)}, {3, 7});
        c.hap_count = t.hapCount;
        c.allele_haps = t.haps;
        // Set for every row, so a missing PID comes from the phasing decision and not from a
        // missing id.
        c.phase_id = "1001-1";
        const auto col = columns(formatted(c));
        ASSERT_EQ(col.size(), 10u);
        EXPECT_EQ(col[8], t.format) << t.hapCount;
        EXPECT_EQ(col[9], t.sample) << t.hapCount;
    }
}

TEST(SvRecord, DebugAddsClusterAndCallIds) {
    SVCalledCandidate c = record(1000, 1300, {kRef1.substr(1000, 1)}, {3, 7});
    c.cid = 20003;
    c.rid = 1;
    LongReadSvParam p;
    p.debug = 1;
    const auto col = columns(formatted(c, p));
    ASSERT_EQ(col.size(), 10u);
    // The ids are appended after the usual values, which stay the same as without debug.
    EXPECT_EQ(col[7], "SVTYPE=DEL;SVLEN=-299;AF=0.700;END=1300;CID=20003;RID=1");
}

TEST(SvRecord, BreakendFormPositionsAreOneBased) {
    struct Case {
        bool strand0, strand1;
        std::string pos, ref, alt;
    };
    const std::string ins = lcgText(80, 5, "ACGT");
    // Both sides are at 0-based 3000, and the strand picks the base next to the break: "+" gives
    // 1-based 3000, "-" gives 3001. The mate follows the same rule, so its strand decides between
    // ]1:3000] and [1:3001[. When the first side is "-", the mate comes before the inserted bases
    // and the REF base closes ALT.
    const Case cases[] = {
        // "+": the REF base is the last aligned one, before pos0.
        {true, false, "3000", kRef1.substr(2999, 1), kRef1.substr(2999, 1) + ins + "[1:3001["},
        {true, true, "3000", kRef1.substr(2999, 1), kRef1.substr(2999, 1) + ins + "]1:3000]"},
        // "-": the REF base is the first aligned one, at pos0.
        {false, true, "3001", kRef1.substr(3000, 1), "]1:3000]" + ins + kRef1.substr(3000, 1)},
    };
    for (const Case& t : cases) {
        SVCalledCandidate c = record(3000, 3000, {ins}, {2, 8}, t.strand0, t.strand1);
        std::string line;
        uint32_t idx = 0;
        ASSERT_TRUE(SvRecord::format(c, LongReadSvParam(), kContigs, fetchRef, line, idx));
        const auto col = columns(line);
        ASSERT_EQ(col.size(), 10u);
        EXPECT_EQ(col[1], t.pos);
        EXPECT_EQ(col[3], t.ref);
        EXPECT_EQ(col[4], t.alt);
        // The index handed back is the 0-based place of the written POS. It differs from pos0 for
        // a "+" breakend, so a caller cannot use pos0 in its stead.
        EXPECT_EQ(std::to_string(idx + 1), t.pos);
        EXPECT_NE(col[7].find(";END=" + t.pos), std::string::npos) << col[7];
        EXPECT_NE(col[7].find("SVLEN=79"), std::string::npos) << col[7];
    }
}

TEST(SvRecord, RecordsThatAreNotWritten) {
    // Starts from a deletion that is written elsewhere in these tests, so the changed field alone
    // accounts for the empty result.
    SVCalledCandidate c = record(1000, 1300, {kRef1.substr(1000, 1)}, {3, 7});
    c.kind = false;
    EXPECT_EQ(formatted(c), "");
    c = record(1000, 1300, {kRef1.substr(1000, 1)}, {});
    EXPECT_EQ(formatted(c), "");
    c = record(1000, 1300, {}, {3});
    EXPECT_EQ(formatted(c), "");
}

TEST(SvRecord, AReferenceFetchThatFailsFailsTheRecord) {
    // Beyond the contig: the error names contig and window, never an empty REF.
    SVCalledCandidate c = record(19900, 20100, {"A"}, {3, 7});
    // Caught by hand because the text is checked too, which EXPECT_THROW does not offer. The
    // window is 0-based 19900 to 20100 on a contig of 20000 bases.
    try {
        formatted(c);
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("1:19901-20100"), std::string::npos) << e.what();
    }
    // A "+" breakend at the contig start has no base before it.
    c = record(0, 0, {std::string(80, 'A')}, {3, 7});
    EXPECT_THROW(formatted(c), RuntimeError);
}

TEST(SvRecord, FileIsAcceptedByBcftoolsAndTabix) {
    if (!haveTool("bcftools") || !haveTool("tabix") || !haveTool("bgzip")) GTEST_SKIP() << "bcftools missing";
    TempDir dir;
    std::string fa = ">1\n";
    // Each sequence line but the last has the same length, as the faidx index requires.
    for (size_t i = 0; i < kRef1.size(); i += 60) fa += kRef1.substr(i, 60) + "\n";
    fa += ">2\n";
    for (size_t i = 0; i < kRef2.size(); i += 60) fa += kRef2.substr(i, 60) + "\n";
    dir.write("ref.fa", fa);
    expectRun("samtools faidx " + dir.path("ref.fa"));

    VCFHeader header;
    SvRecord::addHeaderLines(header, kContigs, "", true);
    {
        std::unique_ptr<IOHandle> h = IOHandle::open(dir.path("out.vcf").c_str(), "w");
        ASSERT_TRUE(header.write(h.get()));
        LongReadSvParam p;
        p.debug = 1;
        // Five records take the sequence form. The two with equal positions become breakends, one
        // for each orientation of the first side. The last record has a gain of 101 bases and a
        // loss of 50, both better supported than the reference.
        std::vector<SVCalledCandidate> recs = {
            record(1000, 1300, {kRef1.substr(1000, 1)}, {3, 7}),
            record(2000, 2001, {kRef1.substr(2000, 1) + lcgText(500, 3, "ACGT")}, {0, 9}),
            record(2500, 17500, {kRef1.substr(2500, 1)}, {2, 8}),
            record(3000, 3000, {lcgText(80, 5, "ACGT")}, {2, 8}),
            record(3100, 3100, {lcgText(80, 5, "ACGT")}, {2, 8}, false, true),
            record(5000, 5400, {kRef1.substr(5000, 1) + lcgText(500, 4, "ACGT"), kRef1.substr(5000, 350)},
                   {20, 50, 30}),
        };
        recs[0].hap_count = 2;
        recs[0].allele_haps = {{0}, {1}};
        recs[0].phase_id = "1001-1";
        // Built on the first contig and then moved to the second. It goes last because tabix needs
        // the records of a contig together and in order of position.
        SVCalledCandidate other = record(100, 700, {kRef2.substr(100, 1)}, {1, 4});
        other.bnds[0].tid = other.bnds[1].tid = 1;
        recs.push_back(other);
        for (const SVCalledCandidate& c : recs) {
            std::string line;
            uint32_t idx;
            ASSERT_TRUE(SvRecord::format(c, p, kContigs, fetchRef, line, idx));
            ASSERT_EQ(h->write(line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        // The file has to be closed before the tools read it, and a failed close could mean that
        // the end was never written.
        ASSERT_EQ(h->close(), 0);
    }
    const std::string vcf = dir.path("out.vcf");
    std::string out;
    // The order of the redirections sends stderr into the captured text and drops the records, so
    // any warning makes the next check fail.
    EXPECT_EQ(run("bcftools view " + vcf + " 2>&1 >/dev/null", &out), 0);
    EXPECT_EQ(out, "");
    // norm refuses breakend ALTs that carry inserted bases, so it checks the
    // sequence-form records; breakend REF bases are checked by samtools.
    const std::string seqForm = dir.path("seq.vcf");
    // The class [][] matches either bracket, which in ALT marks a breakend. Header lines have no
    // bracket in a fifth column, so they are kept.
    expectRun("awk -F '\\t' '$5 !~ /[][]/' " + vcf + " > " + seqForm);
    EXPECT_EQ(
        run("bcftools norm --check-ref e -f " + dir.path("ref.fa") + " " + seqForm + " -o /dev/null 2>&1",
            &out),
        0)
        << out;
    EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;
    EXPECT_EQ(capture("grep -vc '^#' " + seqForm), "5\n");
    // Turns each breakend into a region of one base, looks it up in the reference and strips the
    // sequence names, leaving one base per line in file order.
    const std::string bndRefs =
        capture("awk -F '\\t' '!/^#/ && $5 ~ /[][]/ {print $1\":\"$2\"-\"$2}' " + vcf +
                " | xargs samtools faidx " + dir.path("ref.fa") + " | grep -v '>'");
    EXPECT_EQ(bndRefs, capture("awk -F '\\t' '!/^#/ && $5 ~ /[][]/ {print $4}' " + vcf));
    // Two breakends give two bases and two newlines. Without this count, two empty results would
    // compare as equal.
    EXPECT_EQ(bndRefs.size(), 4u);
    // bgzip replaces the plain file, so the checks that read it must come before this.
    expectRun("bgzip " + vcf + " && tabix -p vcf " + vcf + ".gz");
    EXPECT_EQ(capture("bcftools query -f '%POS %INFO/SVTYPE %INFO/END [%GT %PGT]\\n' " + vcf + ".gz"),
              "1001 DEL 1300 0/1 0|1\n"
              "2001 INS 2001 1/1 .\n"
              "2501 DEL 17500 0/1 .\n"
              "3000 INS 3000 0/1 .\n"
              "3101 INS 3101 0/1 .\n"
              "5001 INS 5400 1/2 .\n"
              "101 DEL 700 0/1 .\n");
}

} // namespace quiravel
