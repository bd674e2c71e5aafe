// ReadPhaser on reads built in memory against small phased VCFs: the scoring
// of one read (a table of cases), the modes, and the window as reads move
// along a contig, back and across contigs.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PhaserTestReads.h"
#include "TestUtil.h"
#include "algo/phaser/ReadPhaser.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

using phasertest::makeRead;
using phasertest::ReadSpec;

// A bgzipped, tabix-indexed VCF of one sample from data lines
// "CHROM POS REF ALT FORMAT SAMPLE" (space-separated).
std::string writeVcf(const std::vector<std::string>& records) {
    const std::string dir = bamtest::freshDir();
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n##contig=<ID=chr2,length=100000>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n";
    for (const std::string& r : records) {
        const std::vector<std::string> f = testutil::splitTabs([&] {
            std::string t = r;
            for (char& c : t)
                if (c == ' ') c = '\t';
            return t;
        }());
        text +=
            f[0] + "\t" + f[1] + "\t.\t" + f[2] + "\t" + f[3] + "\t50\tPASS\t.\t" + f[4] + "\t" + f[5] + "\n";
    }
    const std::string path = dir + "/p.vcf";
    testutil::writeFile(path, text);
    EXPECT_EQ(testutil::run("bgzip -f " + path + " && tabix -p vcf " + path + ".gz"), 0);
    return path + ".gz";
}

// A read of 10 bases at 100 with `base` at offset 5 (position 105,
// VCF POS 106) of quality q.
ReadSpec snvRead(char base, uint8_t q) {
    ReadSpec s;
    s.seq[5] = base;
    s.quals.assign(10, 30);
    s.quals[5] = q;
    return s;
}

struct PhaseCase {
    const char* what;
    std::vector<std::string> vcf;
    ReadSpec read;
    int32_t phaseId;
    int phase;
    const char* debugText; // a part of the debug output, or null
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << c.what;
}

class PhaseTable : public testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseTable, ScoresTheRead) {
    const PhaseCase& c = GetParam();
    VCFCache vcf(writeVcf(c.vcf).c_str());
    ReadPhaser phaser(1u << 1, "HP", &vcf, c.debugText != nullptr);
    const auto read = makeRead(c.read);
    testing::internal::CaptureStderr();
    phaser.updateWindow(*read);
    const std::pair<int32_t, int> got = phaser.phaseRead(*read);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.first, c.phaseId) << c.what;
    EXPECT_EQ(got.second, c.phase) << c.what;
    if (c.debugText) {
        EXPECT_NE(err.find(c.debugText), std::string::npos) << c.what << "\n" << err;
    }
}

ReadSpec withCigar(ReadSpec s, const std::string& cigar, const std::string& seq) {
    s.cigar = cigar;
    s.seq = seq;
    s.quals.assign(seq.size(), 30);
    return s;
}

ReadSpec withFlags(ReadSpec s, uint16_t flag, uint32_t ext) {
    s.flag = flag;
    s.ext = ext;
    return s;
}

const std::string kSnv = "chr1 106 A G GT:PS 0|1:1000";

ReadSpec allBases(const std::string& seq, uint8_t q) {
    ReadSpec s;
    s.seq = seq;
    s.quals.assign(seq.size(), q);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseTable,
    testing::Values(
        PhaseCase{"alt base, q30", {kSnv}, snvRead('G', 30), 1000, 2, "mismatch 1000.000000 0.000000"},
        PhaseCase{"ref base, q30", {kSnv}, snvRead('A', 30), 1000, 1, nullptr},
        PhaseCase{"q9 is not counted", {kSnv}, snvRead('G', 9), 1000, 0, "mismatch 0.000000 0.000000"},
        PhaseCase{"q20 differs by exactly 100", {kSnv}, snvRead('G', 20), 1000, 2, nullptr},
        PhaseCase{"q19 differs by less than 100", {kSnv}, snvRead('G', 19), 1000, 0, nullptr},
        PhaseCase{"base of neither allele",
                  {kSnv},
                  snvRead('C', 40),
                  1000,
                  0,
                  "mismatch 10000.000000 10000.000000"},
        PhaseCase{"quality byte 255 weighs nothing",
                  {kSnv},
                  snvRead('G', 255),
                  1000,
                  0,
                  "mismatch 0.000000 0.000000"},
        PhaseCase{"SNV inside a deletion",
                  {kSnv},
                  withCigar(ReadSpec{}, "5M1D5M", "AAAAAAAAAA"),
                  1000,
                  0,
                  "mismatch 10.000000 10.000000"},
        PhaseCase{"SNV in a deletion ending the CIGAR",
                  {kSnv},
                  withCigar(ReadSpec{}, "5M1D", "AAAAA"),
                  1000,
                  0,
                  "mismatch 10.000000 10.000000"},
        PhaseCase{"runs 5,5,7,7: the earliest longest run",
                  {"chr1 102 A G GT:PS 0|1:5", "chr1 103 A G GT:PS 0|1:5", "chr1 104 A G GT:PS 1|0:7",
                   "chr1 105 A G GT:PS 1|0:7"},
                  allBases("AAAAAAAAAA", 30),
                  5,
                  1,
                  "validEvt 2, mismatch 0.000000 2000.000000, phaseId 5"},
        PhaseCase{"GT 1|1", {"chr1 106 A G GT:PS 1|1:1000"}, snvRead('G', 30), 1000, 0, nullptr},
        PhaseCase{"GT 0/0", {"chr1 106 A G GT:PS 0/0:1000"}, snvRead('G', 30), 1000, 0, nullptr},
        PhaseCase{"GT naming a missing allele",
                  {"chr1 106 A G GT:PS 0|3:1000"},
                  snvRead('G', 30),
                  1000,
                  0,
                  "mismatch 1000.000000 1000.000000"},
        PhaseCase{"GT with one allele is not scored",
                  {"chr1 106 A G GT:PS 1:1000"},
                  snvRead('G', 30),
                  1000,
                  0,
                  "mismatch 0.000000 0.000000"},
        PhaseCase{"PS . is phase set 0", {"chr1 106 A G GT:PS 0|1:."}, snvRead('G', 30), 0, 2, nullptr},
        PhaseCase{"no PS: not kept", {"chr1 106 A G GT 0|1"}, snvRead('G', 30), -1, 0, nullptr},
        PhaseCase{"PS -1 is no PS", {"chr1 106 A G GT:PS 0|1:-1"}, snvRead('G', 30), -1, 0, nullptr},
        PhaseCase{"symbolic ALT never equals a base",
                  {"chr1 106 A <NON_REF> GT:PS 0|1:9"},
                  snvRead('A', 30),
                  9,
                  1,
                  nullptr},
        PhaseCase{"unmapped read", {kSnv}, withFlags(snvRead('G', 30), 0x4, 0), -1, 0, nullptr},
        PhaseCase{"badCigar read", {kSnv}, withFlags(snvRead('G', 30), 0, 0x100000), -1, 0, nullptr},
        PhaseCase{"Ncigar read", {kSnv}, withFlags(snvRead('G', 30), 0, 0x200000), -1, 0, nullptr},
        PhaseCase{"Malformed-Ncigar read", {kSnv}, withFlags(snvRead('G', 30), 0, 0x20000), -1, 0, nullptr},
        PhaseCase{"poor read",
                  {"chr1 102 A G GT:PS 0|1:3", "chr1 103 A G GT:PS 0|1:3", "chr1 104 A G GT:PS 0|1:3"},
                  allBases("AACTAAAAAA", 40),
                  3,
                  0,
                  "mismatch 20000.000000 30000.000000, phaseId 3 phase_ret 1 poor_read t"},
        PhaseCase{"record outside the read",
                  {"chr1 111 A G GT:PS 0|1:1000"},
                  snvRead('G', 30),
                  -1,
                  0,
                  "validEvt 0"}));

TEST(QualWeights, Table) {
    EXPECT_DOUBLE_EQ(qualWeights[0], 1.0);
    EXPECT_DOUBLE_EQ(qualWeights[10], 10.0);
    EXPECT_DOUBLE_EQ(qualWeights[20], 100.0);
    EXPECT_NEAR(qualWeights[19], 79.43282347, 1e-6);
    EXPECT_DOUBLE_EQ(qualWeights[40], 10000.0);
    EXPECT_DOUBLE_EQ(qualWeights[254], 10000.0);
    EXPECT_DOUBLE_EQ(qualWeights[255], 0.0);
}

TEST(ReadPhaser, SelectionKeepsTheSelectedPhases) {
    const std::string path = writeVcf({kSnv});
    struct Case {
        uint32_t mask;
        char base;
        bool kept;
    } cases[] = {{1u << 1, 'A', true}, {1u << 1, 'G', false},           {1u << 2, 'G', true},
                 {1u << 0, 'C', true}, {1u << 1 | 1u << 2, 'C', false}, {1u << 1 | 1u << 2, 'G', true}};
    for (const Case& c : cases) {
        VCFCache vcf(path.c_str());
        ReadPhaser phaser(c.mask, "HP", &vcf, false);
        const auto read = makeRead(snvRead(c.base, 30));
        Read* got = phaser.filter(read.get());
        EXPECT_EQ(got != nullptr, c.kept) << c.mask << " " << c.base;
        if (got) {
            EXPECT_EQ(got, read.get());
        }
    }
}

int32_t intTag(const Read* r, const char* tag) {
    const auto* br = dynamic_cast<const BAMRead*>(r);
    const uint8_t* s = bam_tag_find(&br->bam, tag);
    if (!s) return -99;
    EXPECT_EQ(*s, 'i');
    return bam_tag_int(s);
}

TEST(ReadPhaser, TagModeWritesAndClearsTags) {
    const std::string path = writeVcf({kSnv});
    VCFCache vcf(path.c_str());
    ReadPhaser phaser(0, "XP", &vcf, false);

    // Assigned: a new read with PS and the phase tag, both of type i.
    const auto assigned = makeRead(snvRead('G', 30));
    std::unique_ptr<Read> out(phaser.filter(assigned.get()));
    ASSERT_NE(out.get(), assigned.get());
    EXPECT_EQ(intTag(out.get(), "PS"), 1000);
    EXPECT_EQ(intTag(out.get(), "XP"), 2);
    EXPECT_EQ(out->pos, assigned->pos);
    EXPECT_EQ(out->getCigarString(), "10M");

    // Old tags are replaced, not repeated.
    ReadSpec again = snvRead('A', 30);
    again.tags = {{"PS", 7}, {"XP", 2}};
    const auto retagged = makeRead(again);
    out.reset(phaser.filter(retagged.get()));
    EXPECT_EQ(intTag(out.get(), "PS"), 1000);
    EXPECT_EQ(intTag(out.get(), "XP"), 1);
    EXPECT_EQ(dynamic_cast<BAMRead*>(out.get())->bam.aux_len, 2 * 7);

    // Unassigned with both old tags: both removed.
    ReadSpec both = snvRead('C', 30);
    both.tags = {{"PS", 7}, {"XP", 2}};
    const auto unassigned = makeRead(both);
    out.reset(phaser.filter(unassigned.get()));
    ASSERT_NE(out.get(), unassigned.get());
    EXPECT_EQ(intTag(out.get(), "PS"), -99);
    EXPECT_EQ(intTag(out.get(), "XP"), -99);

    // Unassigned with only the phase tag: unchanged.
    ReadSpec one = snvRead('C', 30);
    one.tags = {{"XP", 2}};
    const auto kept = makeRead(one);
    EXPECT_EQ(phaser.filter(kept.get()), kept.get());
    EXPECT_EQ(intTag(kept.get(), "XP"), 2);
}

// Reads moving forward, back (the reader's cache is cleared and refilled
// while the window's records stay) and to another contig.
TEST(ReadPhaser, WindowFollowsTheReads) {
    const std::string path = writeVcf({"chr1 106 A G GT:PS 0|1:1", "chr1 1506 A G GT:PS 1|0:2",
                                       "chr1 5006 A G GT:PS 0|1:3", "chr2 106 A G GT:PS 1|0:4"});
    VCFCache vcf(path.c_str());
    ReadPhaser phaser(0, "HP", &vcf, false);
    struct Step {
        int32_t tid, pos;
        int32_t phaseId;
        int phase;
        uint32_t winStart, winEnd;
        size_t events;
    } steps[] = {{0, 100, 1, 2, 0, 1110, 1},      // chr1 106 alt
                 {0, 1500, 2, 1, 500, 2510, 1},   // moved on: the record at 105 left
                 {0, 5000, 3, 2, 4000, 6010, 1},  // far: only 5005
                 {0, 100, 1, 2, 100, 6010, 3},    // back: everything from 100 on
                 {0, 1500, 2, 1, 500, 6010, 2},   // forward again
                 {1, 100, 4, 1, 0, 1110, 1},      // other contig
                 {0, 5000, 3, 2, 4000, 6010, 1}}; // and back to chr1
    for (const Step& s : steps) {
        ReadSpec spec = snvRead('G', 30);
        spec.tid = s.tid;
        spec.pos = s.pos;
        const auto read = makeRead(spec);
        phaser.updateWindow(*read);
        const auto got = phaser.phaseRead(*read);
        EXPECT_EQ(got.first, s.phaseId) << s.tid << ":" << s.pos;
        EXPECT_EQ(got.second, s.phase) << s.tid << ":" << s.pos;
        EXPECT_EQ(phaser.windowStart(), s.winStart) << s.tid << ":" << s.pos;
        EXPECT_EQ(phaser.windowEnd(), s.winEnd) << s.tid << ":" << s.pos;
        EXPECT_EQ(phaser.windowEvents().size(), s.events) << s.tid << ":" << s.pos;
    }
}

// A record longer than one base that lies across the border of two fetches
// enters the window once, so its base is scored once.
TEST(ReadPhaser, RecordAcrossTheWindowBorderEntersOnce) {
    const std::string longRef(50, 'A');
    const std::string path = writeVcf({"chr1 1101 " + longRef + " G GT:PS 0|1:8"});
    VCFCache vcf(path.c_str());
    ReadPhaser phaser(0, "HP", &vcf, true);
    ReadSpec first = snvRead('A', 30);
    phaser.updateWindow(*makeRead(first));
    EXPECT_EQ(phaser.windowEvents().size(), 1u);
    ReadSpec second = allBases("GAAAAAAAAA", 30);
    second.pos = 1100;
    const auto read = makeRead(second);
    testing::internal::CaptureStderr();
    phaser.updateWindow(*read);
    const auto got = phaser.phaseRead(*read);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(phaser.windowEvents().size(), 1u);
    EXPECT_EQ(got, std::make_pair(8, 2));
    EXPECT_NE(err.find("mismatch 1000.000000 0.000000"), std::string::npos) << err;
}

} // namespace

} // namespace quiravel
