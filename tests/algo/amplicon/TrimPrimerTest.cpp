// TrimPrimer in memory: the amplicon table (a table of texts), the options
// (a table of parameter texts), and the per-read step on reads built against
// a small reference, with the counts its clones hand back.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/amplicon/TrimPrimer.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

using testutil::TempDir;

namespace {

constexpr int kContigLength = 3000;

struct Reference {
    TempDir dir{"trimprimer"};
    std::string fasta, bases;
    std::unique_ptr<FAHandle> fa;
    ReadFileHeader header;
    ReadGroup rg;
    Reference() {
        fasta = dir.path("ref.fa");
        std::mt19937 rng(511);
        testutil::writeFasta(fasta, {{"chr1", kContigLength}}, [&] { return rng() % 4; });
        EXPECT_EQ(testutil::run("samtools faidx " + fasta), 0);
        fa = std::make_unique<FAHandle>(fasta.c_str());
        bases.resize(kContigLength);
        fa->fetch("chr1", 0, kContigLength, &bases[0]);
        header.contigs = {Contig{"chr1", 0, kContigLength}};
        rg.id = "g";
        rg.header = &header;
    }
};

Reference& reference() {
    static Reference r;
    return r;
}

// Amplicon 0: PCR [100, 300), insert [120, 280); amplicon 1: PCR
// [1000, 1200), insert [1020, 1180).
const char* const kTable = "chr1\t100\t300\ta0\t0\t+\t120\t280\nchr1\t1000\t1200\ta1\t0\t+\t1020\t1180\n";

// ---------------------------------------------------------------------------
// The table

struct TableCase {
    const char* what;
    std::string text;
    bool loads;
    size_t amplicons;
    const char* message; // part of standard error, or ""
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.what;
}

class Table : public testing::TestWithParam<TableCase> {};

TEST_P(Table, Loads) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const TableCase& c = GetParam();
    const std::string path = reference().dir.write("table.txt", c.text);
    TrimPrimer tp("T");
    testing::internal::CaptureStderr();
    const bool ok = tp.loadAmpliconTable(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.loads) << err;
    if (ok) {
        EXPECT_EQ(tp.getAmplicons().size(), c.amplicons);
    }
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    if (!*c.message) {
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Table,
    testing::Values(
        TableCase{"comments only", "# x\nbrowser position chr1\ntrack name=a\n", true, 0, ""},
        TableCase{"tabs", "chr1\t10\t90\ta\t0\t+\t20\t80\n", true, 1, ""},
        TableCase{"runs of spaces", "chr1   10  90 a 0 +    20 80\n", true, 1, ""},
        TableCase{"two tabs", "chr1\t10\t\t90\ta\t0\t+\t20\t80\n", false, 0, "Failed to parse line 1\n"},
        TableCase{"blank lines count", "chr1\t10\t90\ta\t0\t+\t20\t80\n\nchr1\t10\n", false, 0,
                  "Failed to parse line 3\n"},
        TableCase{"bases", "chr1\t0x10\t16\ta\t0\t+\t16\t0x10\n", true, 1, ""},
        // A coordinate written with a leading 0 would be octal.
        TableCase{"a leading 0", "chr1\t16\t020\ta\t0\t+\t16\t16\n", false, 0,
                  "table.txt line 1: PCR end 020 begins with 0, which would make it octal: write "
                  "20\nInvalid PCR end value 020 at line 1\n"},
        TableCase{"trailing text", "chr1\t0x10\t16\ta\t0\t+\t16\t12abc\n", false, 0,
                  "Invalid insert end value 12abc at line 1\n"},
        // A BED file of the amplicons lacks the insert: the message
        // says which columns a table has.
        TableCase{"a BED file", "# amplicons\nchr1\t100\t300\ta0\t0\t+\n", false, 0,
                  "table.txt line 2: 6 columns where an amplicon table has 8: contig, PCR start, "
                  "PCR end, amplicon name, score, strand, insert start, insert end (0-based, ends "
                  "exclusive, tab- or space-separated); a BED file has only the first 3 to 6 of "
                  "these\nFailed to parse line 2\n"},
        TableCase{"no left primer", "chr1\t10\t90\ta\t0\t+\t10\t80\n", true, 1, ""},
        TableCase{"bad number", "chr1\tx\t90\ta\t0\t+\t10\t80\n", false, 0,
                  "Invalid PCR start value x at line 1\n"},
        TableCase{"duplicate", "chr1\t10\t90\ta\t0\t+\t20\t80\nchr1\t10\t90\tb\t1\t-\t30\t70\n", false, 0,
                  "Duplictated amplicon at line 2\n"},
        TableCase{"order checks", "chr1\t10\t90\ta\t0\t+\t5\t95\n", false, 0,
                  "insert start < PCR start at line 1\nPCR end < insert end at line 1\n"}));

TEST(TrimPrimerTable, IndexesAndNumbers) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string path = reference().dir.write(
        "idx.txt",
        "# "
        "c\nchr1\t0x10\t0x10\ta\t0\t+\t16\t16\n\nchr1\t30\t90\tb\t0\t+\t40\t80\nchr1\t5\t9\tc\t0\t+\t5\t9\n");
    TrimPrimer tp("T");
    ASSERT_TRUE(tp.loadAmpliconTable(path.c_str()));
    ASSERT_EQ(tp.getAmplicons().size(), 3u);
    EXPECT_EQ(tp.getAmplicons()[0].pcrStart, 16u);
    EXPECT_EQ(tp.getAmplicons()[0].pcrEnd, 16u);
    EXPECT_EQ(tp.getAmplicons()[2].index, 2);
    EXPECT_EQ(tp.getAmplicons()[2].ampliconName, "c");

    // A compressed table reads the same.
    ASSERT_EQ(testutil::run("bgzip -c " + path + " >" + path + ".gz"), 0);
    TrimPrimer gz("T");
    ASSERT_TRUE(gz.loadAmpliconTable((path + ".gz").c_str()));
    EXPECT_EQ(gz.getAmplicons().size(), 3u);
}

TEST(TrimPrimerTable, StopsAfterTenErrors) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    std::string text;
    for (int i = 0; i < 12; ++i) text += "chr1\t1\n";
    const std::string path = reference().dir.write("many.txt", text);
    TrimPrimer tp("T");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tp.loadAmpliconTable(path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    // Ten messages, after one line that says what an amplicon line holds.
    const std::vector<std::string> lines = testutil::splitLines(err);
    ASSERT_EQ(lines.size(), 11u) << err;
    EXPECT_EQ(lines[0].find(path + " line 1: 2 columns where an amplicon table has 8: "), 0u) << lines[0];
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "Failed to parse line " + std::to_string(i));
}

TEST(TrimPrimerTable, PrepareChecksTheReference) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    Reference& ref = reference();
    TrimPrimer tp("T");
    ASSERT_TRUE(
        tp.setParams(("amplicon_table=" + ref.dir.write("x.txt", "chrX\t1\t9\ta\t0\t+\t2\t8\n")).c_str()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tp.prepare(ref.fa.get()));
    EXPECT_FALSE(tp.prepare(nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "T: contig chrX in the amplicon table don't match the reference\nT: requires reference\n");

    // Past the contig's end: a message, no bases, and the table still loads.
    TrimPrimer past("T");
    ASSERT_TRUE(past.setParams(("calc_stat=0,amplicon_table=" +
                                ref.dir.write("past.txt", "chr1\t2990\t4000000000\ta\t0\t+\t2995\t3995\n"))
                                   .c_str()));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(past.prepare(ref.fa.get()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "T: failed to fetch reference chr1:2991-4000000000\n");
    EXPECT_TRUE(past.getAmplicons()[0].refBases.empty());
}

// ---------------------------------------------------------------------------
// Options

struct ParamCase {
    const char* params; // {T} is a table, {D} a directory
    bool created;
    const char* message;
};

void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.params;
}

class Params : public testing::TestWithParam<ParamCase> {};

TEST_P(Params, Parse) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const ParamCase& c = GetParam();
    std::string spec = std::string("TrimPrimerReadTransform,") + c.params;
    const std::string table = reference().dir.write("p.txt", kTable);
    for (size_t at; (at = spec.find("{T}")) != std::string::npos;) spec.replace(at, 3, table);
    for (size_t at; (at = spec.find("{D}")) != std::string::npos;)
        spec.replace(at, 3, reference().dir.path());
    testing::internal::CaptureStderr();
    std::unique_ptr<ReadFilter> f = createReadFilter(spec.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f != nullptr, c.created) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    f.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Params,
    testing::Values(
        ParamCase{"amplicon_table={T}", true, ""},
        ParamCase{"amplicon_table={T},amplicon_tag=XA,clip=hard,align_tol=0x10", true, ""},
        ParamCase{"amplicon_table={T},align_tol=200", false,
                  "TrimPrimerReadTransform: align_tol val 200 is out of range [0, 100]\n"},
        ParamCase{"amplicon_table={T},align_tol=-3", false,
                  "TrimPrimerReadTransform: align_tol val -3 is out of range [0, 100]\n"},
        ParamCase{"amplicon_table={T},align_tol=1x", false,
                  "TrimPrimerReadTransform: Invalid align_tol value 1x\n"},
        ParamCase{"amplicon_table={T},align_tol=05", false,
                  "TrimPrimerReadTransform: align_tol 05 begins with 0, which would make it octal: "
                  "write 5\nTrimPrimerReadTransform: Invalid align_tol value 05\n"},
        ParamCase{"amplicon_table={T},trim_base_qual= 5", false,
                  "TrimPrimerReadTransform: Invalid trim_base_qual value  5\n"},
        ParamCase{"amplicon_table={T},match_mode=x", false,
                  "TrimPrimerReadTransform: Invalid match_mode value x\n"},
        ParamCase{"amplicon_table={T},trim_base_qual=256", false,
                  "TrimPrimerReadTransform: trim_base_qual val 256 is out of range [0, 255]\n"},
        ParamCase{"align_tol=3", false, "TrimPrimerReadTransform: requires amplicon_table\n"},
        ParamCase{"amplicon_table={T},amplicon_tag=ABC", false,
                  "Invalid amplicon_tag 'ABC': 2 bytes exact\n"},
        ParamCase{"amplicon_table={T},clip=HARD", false,
                  "TrimPrimerReadTransform: Unknown clip value HARD\n"},
        ParamCase{"amplicon_table={T},metrics={D}/none/m.txt", false, "Failed to open file "},
        ParamCase{"amplicon_table={T},colour=1", false, "TrimPrimerReadTransform: Unknown option colour\n"}));

// Checking the metrics path touches nothing.
TEST(TrimPrimerParams, MetricsPathIsNotTouched) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const std::string existing = reference().dir.write("m_old.txt", "old\n");
    const std::string fresh = reference().dir.path("m_new.txt");
    TrimPrimer tp("T");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(tp.setParams(("amplicon_table=t,calc_stat=0,metrics=" + existing).c_str()));
    EXPECT_TRUE(tp.setParams(("metrics=" + fresh).c_str()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testutil::readFile(existing), "old\n");
    EXPECT_FALSE(testutil::exists(fresh));
    EXPECT_EQ(tp.calc_stat, 1);
}

// ---------------------------------------------------------------------------
// One read

struct ReadSpec {
    int32_t pos = 0;
    std::string cigar;
    uint16_t flag = 0;
    int32_t mpos = -1, isize = 0;
    std::string zaTag; // an amplicon tag the read has already
};

ReadSpec rd(int32_t pos, const std::string& cigar, uint16_t flag = 0, int32_t mpos = -1, int32_t isize = 0,
            const std::string& zaTag = "") {
    ReadSpec s;
    s.pos = pos;
    s.cigar = cigar;
    s.flag = flag;
    s.mpos = mpos;
    s.isize = isize;
    s.zaTag = zaTag;
    return s;
}

std::unique_ptr<BAMRead> makeRead(const ReadSpec& s) {
    const std::vector<uint32_t> cigar = bamtest::parseCigar(s.cigar);
    int lead = 0, qlen = 0;
    for (size_t i = 0; i < cigar.size(); ++i) {
        const uint32_t op = bam_cigar_op(cigar[i]);
        if (bam_cigar_consumes_query(op)) qlen += static_cast<int>(bam_cigar_len(cigar[i]));
        if (i == 0 && op == BAM_CIGAR_S) lead = static_cast<int>(bam_cigar_len(cigar[i]));
    }
    // The reference bases from the unclipped start, so clips hold the
    // primer.
    const std::string seq =
        reference().bases.substr(static_cast<size_t>(s.pos - lead), static_cast<size_t>(qlen));
    const std::vector<uint8_t> quals(seq.size(), 30);
    bam1_core_t core{};
    core.pos = s.pos;
    core.cigar_ops = static_cast<uint16_t>(cigar.size());
    const int32_t end = bam_ref_end(&core, cigar.data());
    BamRecordPtr b(bam_record_alloc());
    const bool paired = (s.flag & BAM_FLAG_PAIRED) != 0;
    bam_build_record(b.get(), "r", 1, s.flag, 0, s.pos, end, 60, static_cast<int>(cigar.size()), cigar.data(),
                     paired ? 0 : -1, s.mpos, s.isize, qlen, seq.c_str(), quals.data(), 0, nullptr);
    if (!s.zaTag.empty())
        bam_tag_append(b.get(), "ZA", 'Z', static_cast<int>(s.zaTag.size()) + 1,
                       reinterpret_cast<const uint8_t*>(s.zaTag.c_str()));
    auto r = std::make_unique<BAMRead>(b.get(), &reference().rg, 0);
    r->flag_ext = 0;
    return r;
}

std::unique_ptr<TrimPrimer> preparedTrimmer(const std::string& params) {
    auto tp = std::make_unique<TrimPrimer>("T");
    const std::string table = reference().dir.write("r.txt", kTable);
    EXPECT_TRUE(tp->setParams(("amplicon_table=" + table + "," + params).c_str()));
    EXPECT_TRUE(tp->prepare(reference().fa.get()));
    tp->calc_stat = 0; // the template reports nothing in these tests
    return tp;
}

struct ReadCase {
    const char* what;
    std::string params;
    ReadSpec read;
    const char* outcome;     // "dropped", "same" or "POS CIGAR ZA"
    AmpliconStats amplicon0; // counts of amplicon 0 afterwards
    int64_t unmatched;
    int64_t skipped;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.what;
}

class OneRead : public testing::TestWithParam<ReadCase> {};

TEST_P(OneRead, Trims) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    const ReadCase& c = GetParam();
    auto tp = preparedTrimmer(c.params);
    tp->calc_stat = 1;
    auto clone = tp->clone();
    const auto read = makeRead(c.read);
    // A trimmed read may come back as the same object, edited in place; a
    // read the trimmer leaves alone comes back the same and unchanged.
    auto describe = [](const Read* r) {
        const auto* br = dynamic_cast<const BAMRead*>(r);
        const uint8_t* za = bam_tag_find(&br->bam, "ZA");
        std::vector<uint8_t*> tags;
        bam_tag_list(&br->bam, tags);
        int zaCount = 0;
        for (const uint8_t* t : tags) zaCount += t[0] == 'Z' && t[1] == 'A';
        return std::to_string(r->pos) + " " + r->getCigarString() + " " + (za ? bam_tag_string(za) : "none") +
               (zaCount > 1 ? " twice" : "");
    };
    const std::string before = describe(read.get());
    std::unique_ptr<Read> owned;
    Read* out = clone->trim(read.get());
    if (out && out != read.get()) owned.reset(out);
    std::string got = "dropped";
    if (out) {
        got = describe(out);
        if (out == read.get() && got == before) got = "same";
    }
    EXPECT_EQ(got, c.outcome) << c.what;
    const AmpliconStats& s = clone->stats().ampliconStats[0];
    EXPECT_EQ(s.total, c.amplicon0.total) << c.what;
    EXPECT_EQ(s.matchStart, c.amplicon0.matchStart) << c.what;
    EXPECT_EQ(s.matchEnd, c.amplicon0.matchEnd) << c.what;
    EXPECT_EQ(s.matchBoth, c.amplicon0.matchBoth) << c.what;
    EXPECT_EQ(clone->stats().unmatched, c.unmatched) << c.what;
    EXPECT_EQ(clone->stats().skipped, c.skipped) << c.what;
    clone.reset();
    tp->calc_stat = 0;
}

constexpr uint16_t kFwdPair = BAM_FLAG_PAIRED | BAM_FLAG_PROPER_PAIR | BAM_FLAG_MATE_REVERSE;

INSTANTIATE_TEST_SUITE_P(
    Cases, OneRead,
    testing::Values(
        ReadCase{"exact amplicon", "clip=soft", rd(100, "200M"), "120 20S160M20S 0", {1, 0, 0, 1}, 0, 0},
        ReadCase{"3 and 2 bases off", "clip=soft", rd(103, "195M"), "120 17S160M18S 0", {1, 0, 0, 1}, 0, 0},
        ReadCase{"6 bases off", "clip=soft", rd(106, "194M"), "dropped", {1, 0, 1, 0}, 1, 0},
        ReadCase{"6 bases off, passed on",
                 "clip=soft,discard_unmatched=0",
                 rd(106, "194M"),
                 "same",
                 {1, 0, 1, 0},
                 1,
                 0},
        ReadCase{"hard clip", "clip=hard", rd(100, "200M"), "120 20H160M20H 0", {1, 0, 0, 1}, 0, 0},
        ReadCase{"masking keeps the alignment", "", rd(100, "200M"), "100 200M 0", {1, 0, 0, 1}, 0, 0},
        ReadCase{"8 bases late, primer in the clip",
                 "clip=soft",
                 rd(108, "8S192M"),
                 "120 20S160M20S 0",
                 {1, 0, 0, 1},
                 0,
                 0},
        ReadCase{"8 bases late without advanced_match",
                 "clip=soft,advanced_match=0",
                 rd(108, "8S192M"),
                 "dropped",
                 {1, 0, 1, 0},
                 1,
                 0},
        ReadCase{"8-base clip of a 20-base primer",
                 "clip=soft",
                 rd(112, "8S188M"),
                 "120 16S160M20S 0",
                 {1, 0, 0, 1},
                 0,
                 0},
        ReadCase{
            "clip of 3 bases is not aligned", "clip=soft", rd(108, "3S192M"), "dropped", {1, 0, 1, 0}, 1, 0},
        ReadCase{"start end only, match mode 1", "clip=soft", rd(100, "150M"), "dropped", {1, 1, 0, 0}, 1, 0},
        ReadCase{"start end only, match mode 0",
                 "clip=soft,match_mode=0",
                 rd(100, "150M"),
                 "120 20S130M 0",
                 {1, 1, 0, 0},
                 0,
                 0},
        ReadCase{
            "secondary", "clip=soft", rd(100, "200M", BAM_FLAG_SECONDARY), "dropped", {0, 0, 0, 0}, 1, 1},
        ReadCase{"unmapped, passed on",
                 "discard_unmatched=0",
                 rd(100, "200M", BAM_FLAG_UNMAPPED),
                 "same",
                 {0, 0, 0, 0},
                 1,
                 1},
        ReadCase{"tag replaced, not repeated",
                 "clip=soft",
                 rd(100, "200M", 0, -1, 0, "7"),
                 "120 20S160M20S 0",
                 {1, 0, 0, 1},
                 0,
                 0},
        ReadCase{"forward read of a proper pair",
                 "clip=soft",
                 rd(100, "100M", kFwdPair, 200, 200),
                 "120 20S80M 0",
                 {1, 0, 0, 1},
                 0,
                 0}));

// Match mode 0: a forward read whose own start matches amplicon 0 and whose
// fragment end matches amplicon 1 counts one cross match; its mate, which
// sees them the other way round, none. Clones hand their counts back once:
// in finish, or when they go unfinished.
TEST(TrimPrimerStats, CrossMatchesAndClones) {
    QUIRAVEL_SKIP_WITHOUT("samtools");
    auto tp = preparedTrimmer("clip=soft,match_mode=0");
    tp->calc_stat = 1;
    for (int k = 0; k < 2; ++k) {
        auto clone = tp->clone();
        const auto fwd = makeRead(rd(100, "100M", kFwdPair, 1100, 1100));
        Read* a = clone->trim(fwd.get());
        ASSERT_NE(a, nullptr);
        std::unique_ptr<Read> ownedA(a == fwd.get() ? nullptr : a);
        EXPECT_EQ(a->getCigarString(), "20S80M");
        const auto rev = makeRead(
            rd(1100, "100M", static_cast<uint16_t>(BAM_FLAG_PAIRED | BAM_FLAG_PROPER_PAIR | BAM_FLAG_REVERSE),
               100, -1100));
        Read* b = clone->trim(rev.get());
        ASSERT_NE(b, nullptr);
        std::unique_ptr<Read> ownedB(b == rev.get() ? nullptr : b);
        EXPECT_EQ(b->getCigarString(), "80M20S");
        EXPECT_EQ(clone->stats().crossMatches.size(), 1u);
        if (k == 0) {
            clone->finish();
            EXPECT_EQ(tp->stats().ampliconStats[0].total, 1);
            clone->finish();
        }
    }
    const TrimStats& s = tp->stats();
    EXPECT_EQ(s.ampliconStats[0].total, 2);
    EXPECT_EQ(s.ampliconStats[0].matchStart, 2);
    EXPECT_EQ(s.ampliconStats[1].total, 2);
    EXPECT_EQ(s.ampliconStats[1].matchEnd, 2);
    ASSERT_EQ(s.crossMatches.size(), 1u);
    EXPECT_EQ(s.crossMatches.begin()->second, 2);
    const std::string text = tp->metricsText();
    EXPECT_NE(text.find("cross matched:\namp1 amp2 matches\n0 1 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("total_matched : 4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cross_matched : 2\n"), std::string::npos) << text;
    tp->calc_stat = 0;
}

} // namespace

} // namespace quiravel
