#include "readdata/reads/OutputHeader.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/detail/BAMImpl.h"

namespace quiravel {

namespace {

using Lines = std::vector<std::string>;
using InputLines = std::vector<std::pair<std::string, int32_t>>;

// A merged header whose inputs are named handles (never opened), so that
// messages can name them.
struct Inputs {
    explicit Inputs(int n) {
        for (int i = 0; i < n; ++i) {
            handles.emplace_back(new BAMImpl(("in" + std::to_string(i) + ".bam").c_str()));
            header.inputs.push_back(handles.back().get());
        }
    }
    std::vector<std::unique_ptr<BAMImpl>> handles;
    ReadFileHeader header;
};

// The @PG lines of addProgramRecord over the given input lines.
Lines programLines(const InputLines& pg, int inputs = 2) {
    Inputs in(inputs);
    in.header.pgLinesByInput = pg;
    OutputHeader oh(&in.header);
    oh.addProgramRecord("quiravel-ReadWriter", "cmd", "");
    return oh.programLines;
}

std::string own(const std::string& id, const std::string& pp) {
    std::string l = "@PG\tID:" + id + "\tCL:cmd\tPN:quiravel-ReadWriter";
    if (!pp.empty()) l += "\tPP:" + pp;
    return l + "\tVN:quiravel-1.0.0";
}

TEST(OutputHeaderTest, ProgramRecordsContinueEveryChain) {
    struct Case {
        const char* what;
        InputLines input;
        Lines expected;
    } cases[] = {
        {"no program history: one record that starts a chain", {}, {own("quiravel-ReadWriter", "")}},
        {"the same record in two inputs is merged",
         {{"@PG\tID:bwa\tPN:bwa\tVN:1\tCL:bwa mem", 0}, {"@PG\tID:bwa\tPN:bwa\tVN:1\tCL:bwa mem", 1}},
         {"@PG\tID:bwa\tCL:bwa mem\tPN:bwa\tVN:1", own("quiravel-ReadWriter", "bwa")}},
        {"a shared ID with different command lines: the first in record order keeps it",
         {{"@PG\tID:bwa\tPN:bwa\tCL:bwa mem -t 8", 0}, {"@PG\tID:bwa\tPN:bwa\tCL:bwa mem -t 4", 1}},
         {"@PG\tID:bwa\tCL:bwa mem -t 4\tPN:bwa", "@PG\tID:bwa_1\tCL:bwa mem -t 8\tPN:bwa",
          own("quiravel-ReadWriter", "bwa"), own("quiravel-ReadWriter_1", "bwa_1")}},
        {"a shared ID without program name keeps the ID as base",
         {{"@PG\tID:x\tCL:one", 0}, {"@PG\tID:x\tCL:two", 1}},
         {"@PG\tID:x\tCL:one", "@PG\tID:x_1\tCL:two", own("quiravel-ReadWriter", "x"),
          own("quiravel-ReadWriter_1", "x_1")}},
        {"a chain of three has one end",
         {{"@PG\tID:c\tPN:c\tPP:b", 0}, {"@PG\tID:a\tPN:a", 0}, {"@PG\tID:b\tPN:b\tPP:a", 0}},
         {"@PG\tID:a\tPN:a", "@PG\tID:b\tPN:b\tPP:a", "@PG\tID:c\tPN:c\tPP:b",
          own("quiravel-ReadWriter", "c")}},
        {"two independent records are two chain ends",
         {{"@PG\tID:p1\tPN:one", 0}, {"@PG\tID:p2\tPN:two", 0}},
         {"@PG\tID:p1\tPN:one", "@PG\tID:p2\tPN:two", own("quiravel-ReadWriter", "p1"),
          own("quiravel-ReadWriter_1", "p2")}},
        {"the program's ID is made unique against the inputs'",
         {{"@PG\tID:quiravel-ReadWriter\tPN:old", 0}},
         {"@PG\tID:quiravel-ReadWriter\tPN:old", own("quiravel-ReadWriter_1", "quiravel-ReadWriter")}},
        {"PP follows the parent's new ID",
         {{"@PG\tID:a\tPN:a\tCL:1", 0}, {"@PG\tID:a\tPN:a\tCL:2", 1}, {"@PG\tID:b\tPN:b\tPP:a", 1}},
         {"@PG\tID:a\tCL:1\tPN:a", "@PG\tID:a_1\tCL:2\tPN:a", "@PG\tID:b\tPN:b\tPP:a_1",
          own("quiravel-ReadWriter", "a"), own("quiravel-ReadWriter_1", "b")}},
        {"a merged record speaks with its first member: a chain end there stays one",
         {{"@PG\tID:a\tPN:a", 0}, {"@PG\tID:a\tPN:a", 1}, {"@PG\tID:b\tPN:b\tPP:a", 1}},
         {"@PG\tID:a\tPN:a", "@PG\tID:b\tPN:b\tPP:a", own("quiravel-ReadWriter", "a"),
          own("quiravel-ReadWriter_1", "b")}},
        {"records with the same tags but different parents stay apart",
         {{"@PG\tID:r\tPN:r", 0}, {"@PG\tID:s\tPN:s\tPP:r", 0}, {"@PG\tID:s\tPN:s", 1}},
         {"@PG\tID:r\tPN:r", "@PG\tID:s\tPN:s", "@PG\tID:s_1\tPN:s\tPP:r", own("quiravel-ReadWriter", "s"),
          own("quiravel-ReadWriter_1", "s_1")}},
        {"three records sharing an ID and program name",
         {{"@PG\tID:p\tPN:q\tCL:3", 0}, {"@PG\tID:p\tPN:q\tCL:1", 1}, {"@PG\tID:p\tPN:q\tCL:2", 2}},
         {"@PG\tID:p\tCL:1\tPN:q", "@PG\tID:q_1\tCL:2\tPN:q", "@PG\tID:q_2\tCL:3\tPN:q",
          own("quiravel-ReadWriter", "p"), own("quiravel-ReadWriter_1", "q_1"),
          own("quiravel-ReadWriter_2", "q_2")}},
        {"a later repeat of a tag wins and fields without ':' are kept",
         {{"@PG\tID:t\tPN:first\tPN:second\tXX", 0}},
         {"@PG\tID:t\tPN:second\tXX:", own("quiravel-ReadWriter", "t")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(programLines(c.input, 3), c.expected);
    }
}

TEST(OutputHeaderTest, ProgramNameAndChainEndsOfTheMerge) {
    Inputs in(1);
    in.header.pgLinesByInput = {{"@PG\tID:a\tPN:a", 0}, {"@PG\tID:b\tPN:b\tPP:a", 0}, {"@PG\tID:z\tPN:z", 0}};
    OutputHeader oh(&in.header);
    oh.addProgramRecord("quiravel-Dedup", "driver --algo Dedup out.bam", "dedup");
    EXPECT_EQ(oh.programChainEnds, (std::set<std::string>{"b", "z"}));
    EXPECT_EQ(oh.programIds, (std::set<std::string>{"a", "b", "z", "quiravel-Dedup", "quiravel-Dedup_1"}));
    ASSERT_EQ(oh.programLines.size(), 5u);
    EXPECT_EQ(oh.programLines[3],
              "@PG\tID:quiravel-Dedup\tCL:driver --algo Dedup out.bam\tPN:dedup\tPP:b\tVN:quiravel-1.0.0");
    EXPECT_EQ(oh.programLines[4],
              "@PG\tID:quiravel-Dedup_1\tCL:driver --algo Dedup out.bam\tPN:dedup\tPP:z\tVN:quiravel-1.0.0");
    // A second program record continues the same chain ends; no merge again.
    oh.addProgramRecord("quiravel-Dedup", "again", "");
    ASSERT_EQ(oh.programLines.size(), 7u);
    EXPECT_EQ(oh.programLines[5],
              "@PG\tID:quiravel-Dedup_2\tCL:again\tPN:quiravel-Dedup\tPP:b\tVN:quiravel-1.0.0");
    EXPECT_EQ(oh.programLines[6],
              "@PG\tID:quiravel-Dedup_3\tCL:again\tPN:quiravel-Dedup\tPP:z\tVN:quiravel-1.0.0");
}

TEST(OutputHeaderTest, InvalidProgramRecordsAreReported) {
    struct Case {
        const char* what;
        InputLines input;
        const char* message;
    } cases[] = {
        {"no ID",
         {{"@PG\tID:ok\tPN:x", 0}, {"@PG\tPN:x", 1}},
         "BAM file in1.bam has \"@PG\" line that doesn't contain 'ID'\n"},
        {"repeated ID",
         {{"@PG\tID:a\tPN:x", 0}, {"@PG\tID:a\tPN:y", 0}},
         "BAM file in0.bam has duplicated \"@PG\" lines for 'ID' a\n"},
        {"PP names nothing",
         {{"@PG\tID:a\tPP:gone", 1}},
         "BAM file in1.bam has \"@PG\" line that has invalid 'PP' gone\n"},
        {"PP names a record of another input",
         {{"@PG\tID:a", 0}, {"@PG\tID:b\tPP:a", 1}},
         "BAM file in1.bam has \"@PG\" line that has invalid 'PP' a\n"},
        {"PP names the record itself",
         {{"@PG\tID:a\tPP:a", 0}},
         "BAM file in0.bam has \"@PG\" lines that contain 'PP' attributes that create a cycle\n"},
        {"a longer cycle",
         {{"@PG\tID:x", 0}, {"@PG\tID:a\tPP:c", 0}, {"@PG\tID:b\tPP:a", 0}, {"@PG\tID:c\tPP:b", 0}},
         "BAM file in0.bam has \"@PG\" lines that contain 'PP' attributes that create a cycle\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Inputs in(2);
        in.header.pgLinesByInput = c.input;
        OutputHeader oh(&in.header);
        try {
            oh.addProgramRecord("quiravel-X", "cmd", "");
            ADD_FAILURE() << "accepted";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(OutputHeaderTest, CycleSearch) {
    std::map<std::string, HeaderAttributes> recs = {
        {"a", {{"ID", "a"}}},
        {"b", {{"ID", "b"}, {"PP", "a"}}},
        {"c", {{"ID", "c"}, {"PP", "b"}}},
        {"d", {{"ID", "d"}, {"PP", "e"}}},
        {"e", {{"ID", "e"}, {"PP", "d"}}},
    };
    struct Case {
        const char* id;
        int steps;
        bool cycle;
    } cases[] = {{"c", 5, false}, {"c", 3, false}, {"c", 2, true}, {"missing", 5, false},
                 {"a", 0, true},  {"d", 5, true},  {"a", 1, false}};
    for (const Case& c : cases)
        EXPECT_EQ(hasProgramCycle(recs, c.id, c.steps), c.cycle) << c.id << " " << c.steps;
}

// A merged header filled the way the header merge fills it.
ReadFileHeader sampleInputs() {
    ReadFileHeader h;
    static const char* names[] = {"chr1", "chr2", "chrM"};
    h.contigs = {{names[0], 0, 248956422}, {names[1], 0, 242193529}, {names[2], 0, 16569}};
    h.sqRecords["chr1"].attributes = {{"SN", "chr1"}, {"LN", "248956422"}, {"M5", "6aef"}, {"AS", "GRCh38"}};
    h.sqRecords["chrM"].attributes = {{"SN", "chrM"}, {"LN", "16569"}, {"AH", "*"}};
    h.rgLines = {"@RG\tID:g1\tSM:s1", "@RG\tID:g2\tSM:s2\tPL:ILLUMINA"};
    h.coLines = {"@CO\tfirst comment"};
    h.otherLines = {"@XY\tfoo:bar"};
    h.pgLines = {"@PG\tID:never\tPN:read"};
    return h;
}

TEST(OutputHeaderTest, HeaderTextFromTheInputs) {
    ReadFileHeader in = sampleInputs();
    OutputHeader oh(&in);
    oh.programLines = {"@PG\tID:p\tPN:p"};
    oh.programIds = {"p"};
    BamHeaderPtr h(buildOutputHeader(oh));
    const std::string want = "@HD\tVN:1.5\tSO:coordinate\n"
                             "@SQ\tSN:chr1\tLN:248956422\tAS:GRCh38\tM5:6aef\n"
                             "@SQ\tSN:chr2\tLN:242193529\n"
                             "@SQ\tSN:chrM\tLN:16569\tAH:*\n"
                             "@RG\tID:g1\tSM:s1\n"
                             "@RG\tID:g2\tSM:s2\tPL:ILLUMINA\n"
                             "@PG\tID:p\tPN:p\n"
                             "@CO\tfirst comment\n"
                             "@XY\tfoo:bar\n";
    EXPECT_EQ(std::string(h->text), want);
    EXPECT_EQ(h->text_len, static_cast<int32_t>(want.size()));
    ASSERT_EQ(h->contig_count, 3);
    EXPECT_STREQ(h->contig_names[0], "chr1");
    EXPECT_STREQ(h->contig_names[2], "chrM");
    EXPECT_EQ(h->contig_lengths[0], 248956422u);
    EXPECT_EQ(h->contig_lengths[2], 16569u);
}

TEST(OutputHeaderTest, ReplacementLines) {
    ReadFileHeader in = sampleInputs();
    OutputHeader oh(&in);
    static const char* names[] = {"chrM", "chrX"};
    oh.hdLine = "@HD\tVN:1.6\tSO:unsorted";
    oh.contigs = {{names[0], 0, 16569}, {names[1], 0, 156040895}};
    oh.readGroupLines = {"@RG\tID:new\tSM:x"};
    oh.commentLines = {"@CO\tmine"};
    oh.otherLines = {"@ZZ\ta:b"};
    BamHeaderPtr h(buildOutputHeader(oh));
    EXPECT_EQ(std::string(h->text), "@HD\tVN:1.6\tSO:unsorted\n"
                                    "@SQ\tSN:chrM\tLN:16569\tAH:*\n"
                                    "@SQ\tSN:chrX\tLN:156040895\n"
                                    "@RG\tID:new\tSM:x\n"
                                    "@CO\tmine\n"
                                    "@ZZ\ta:b\n");
    ASSERT_EQ(h->contig_count, 2);
    EXPECT_STREQ(h->contig_names[1], "chrX");
    EXPECT_EQ(h->contig_lengths[1], 156040895u);

    // Without inputs: only what the description holds.
    OutputHeader bare;
    BamHeaderPtr b(buildOutputHeader(bare));
    EXPECT_EQ(std::string(b->text), "@HD\tVN:1.5\tSO:coordinate\n");
    EXPECT_EQ(b->contig_count, 0);
}

TEST(OutputHeaderTest, ProgramLinesGivenDirectlyAreMadeUnique) {
    struct Case {
        const char* what;
        Lines lines;
        const char* text; // the @PG part of the header
    } cases[] = {
        {"a single line is written as given", {"@PG\tPN:x\tID:a"}, "@PG\tPN:x\tID:a\n"},
        {"repeated IDs get a count, lines without ID go",
         {"@PG\tID:a\tPN:1", "@PG\tPN:none", "@PG\tID:b\tPN:2", "@PG\tID:a\tPN:3", "@PG\tID:a\tPN:4"},
         "@PG\tID:a\tPN:1\n@PG\tID:a-1\tPN:3\n@PG\tID:a-2\tPN:4\n@PG\tID:b\tPN:2\n"},
        {"a made-up ID that exists grows again",
         {"@PG\tID:a\tPN:1", "@PG\tID:a-1\tPN:2", "@PG\tID:a\tPN:3", "@PG\tID:a-1\tPN:4"},
         "@PG\tID:a\tPN:1\n@PG\tID:a-1-1\tPN:3\n@PG\tID:a-1\tPN:2\n@PG\tID:a-1-1-1\tPN:4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputHeader oh;
        oh.programLines = c.lines;
        BamHeaderPtr h(buildOutputHeader(oh));
        EXPECT_EQ(std::string(h->text), std::string("@HD\tVN:1.5\tSO:coordinate\n") + c.text);
    }
}

TEST(OutputHeaderTest, LineHelpers) {
    EXPECT_EQ(formatProgramLine({{"VN", "1"}, {"ID", "x"}, {"CL", "a b"}}), "@PG\tID:x\tCL:a b\tVN:1");
    EXPECT_EQ(formatProgramLine({{"PN", "p"}}), "@PG\tPN:p");
    std::string out = "start\n";
    writeHeaderLines(out, {"@CO\ta", "@CO\tb"});
    EXPECT_EQ(out, "start\n@CO\ta\n@CO\tb\n");
    EXPECT_EQ(parseHeaderLineFields("@PG\tID:a\tCL:x:y\tPN"),
              (HeaderAttributes{{"ID", "a"}, {"CL", "x:y"}, {"PN", ""}}));
    EXPECT_TRUE(parseHeaderLineFields("@PG").empty());
}

// The merge over real inputs read by the header merge, named in messages.
TEST(OutputHeaderTest, MergeOverOpenedInputs) {
    if (!bamtest::haveSamtools()) GTEST_SKIP() << "samtools is not installed";
    const testutil::TempDir tmp("bamtest");
    const std::string dir = tmp.path();
    ASSERT_FALSE(dir.empty());
    const std::string head = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n@RG\tID:g\tSM:s\n";
    const std::string rec = "r1\t0\tc1\t10\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n";
    struct File {
        const char* name;
        const char* pg;
    } files[] = {{"a.bam", "@PG\tID:bwa\tPN:bwa\tCL:bwa mem\n@PG\tID:mark\tPN:mark\tPP:bwa\n"},
                 {"b.bam", "@PG\tID:bwa\tPN:bwa\tCL:bwa mem\n"},
                 {"c.bam", "@PG\tID:bad\tPP:nowhere\n"}};
    std::vector<std::unique_ptr<BAMHandle>> handles;
    for (const File& f : files) {
        const std::string sam = dir + "/" + f.name + ".sam", bam = dir + "/" + f.name;
        bamtest::writeFile(sam, head + f.pg + rec);
        ASSERT_EQ(bamtest::samToBam(sam, bam), 0);
        handles.emplace_back(BAMHandle::open(bam.c_str(), nullptr, false));
    }
    {
        ReadFileHeader merged;
        mergeInputHeaders(merged, {handles[0].get(), handles[1].get()});
        OutputHeader oh(&merged);
        oh.addProgramRecord("quiravel-ReadWriter", "cmd", "");
        // bwa of both inputs is one record; it ends a chain in b.bam but not
        // in a.bam, the first reader: mark is the only chain end.
        EXPECT_EQ(oh.programLines, (Lines{"@PG\tID:bwa\tCL:bwa mem\tPN:bwa", "@PG\tID:mark\tPN:mark\tPP:bwa",
                                          own("quiravel-ReadWriter", "mark")}));
    }
    {
        ReadFileHeader merged;
        mergeInputHeaders(merged, {handles[0].get(), handles[2].get()});
        OutputHeader oh(&merged);
        try {
            oh.addProgramRecord("quiravel-ReadWriter", "cmd", "");
            ADD_FAILURE() << "accepted";
        } catch (const RuntimeError& e) {
            const std::string want =
                "BAM file " + dir + "/c.bam has \"@PG\" line that has invalid 'PP' nowhere\n";
            EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
        }
    }
}

} // namespace

} // namespace quiravel
