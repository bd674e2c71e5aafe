/*
 * Merges the headers of small BAM files and checks the resulting contigs, read groups, samples and
 * header lines against worked-out values. Each test writes its files from header text and a contig
 * list, adds their paths to an Inputs and passes its list of handles to mergeInputHeaders, whose
 * position in that list becomes the input index used everywhere after. Problems in header content
 * go to standard error one by one and end in a single generic exception, so those tests compare
 * both, while a file that cannot be read throws its own message directly. The later tests take a
 * merged header and use it to look up a record's read group and to renumber its contigs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

using bamtest::Inputs;
using bamtest::kHD;
using bamtest::writeHeaderBam;

// Merges and returns what went to standard error; `threw` tells whether the
// merge failed with "Invalid input BAM files".
std::string mergeCapturing(ReadFileHeader& out, const std::vector<BAMHandle*>& inputs, bool& threw) {
    // Set before anything else, so callers may pass an uninitialised bool.
    threw = false;
    ::testing::internal::CaptureStderr();
    // A RuntimeError is caught here so that the capture is ended below. If it escaped, capturing
    // would stay active and the next CaptureStderr would abort the test program.
    try {
        mergeInputHeaders(out, inputs);
    } catch (const RuntimeError& e) {
        threw = true;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do
        // not compile in a function that returns a string.
        EXPECT_STREQ(e.what(), "Error: Invalid input BAM files");
    }
    return ::testing::internal::GetCapturedStderr();
}

} // namespace

// The merged order is first appearance over the inputs: chr1 and chr2 come from the first file,
// chrX is appended by the second, and the third adds nothing new.
TEST(MergeInputHeaders, ContigDictionaryAndTranslationTables) {
    Inputs in;
    in.add(writeHeaderBam("d1", std::string(kHD) + "@RG\tID:a\tSM:s1\n", {{"chr1", 1000}, {"chr2", 2000}}));
    in.add(writeHeaderBam("d2", std::string(kHD) + "@RG\tID:b\tSM:s2\n",
                          {{"chr1", 1000}, {"chr2", 2000}, {"chrX", 500}}));
    // Lists its contigs in the opposite order and lacks chr1, so its translation table can be
    // neither the identity nor complete.
    in.add(writeHeaderBam("d3", std::string(kHD) + "@RG\tID:c\tSM:s1\n", {{"chrX", 500}, {"chr2", 2000}}));
    ReadFileHeader h;
    mergeInputHeaders(h, in.list);
    ASSERT_EQ(h.contigs.size(), 3u);
    EXPECT_STREQ(h.contigs[0].name, "chr1");
    EXPECT_STREQ(h.contigs[2].name, "chrX");
    // A contig is stored as an interval from 0 to its length, so the end equals the length given
    // for chrX.
    EXPECT_EQ(h.contigs[2].end, 500u);
    EXPECT_EQ(h.contigs[1].start, 0u);
    EXPECT_EQ(h.contigIds.at("chrX"), 2);
    // The outer index is the input, the inner one the merged contig, and the value is the contig's
    // number within that input. The first file has no chrX, hence -1 in the last place.
    EXPECT_EQ(h.contigToInput[0], (std::vector<int32_t>{0, 1, -1}));
    EXPECT_EQ(h.contigToInput[2], (std::vector<int32_t>{-1, 1, 0}));
    // This table runs the other way: it is indexed by the input's own contig number, so the third
    // input has two entries although the merged header has three contigs.
    ASSERT_EQ(h.inputContigNames[2].size(), 2u);
    // Equal names of different inputs share the header's one text.
    EXPECT_EQ(h.inputContigNames[2][0], h.contigs[2].name);
    // EXPECT_EQ on two char pointers compares addresses, not characters. EXPECT_STREQ would also
    // pass for separate copies and so would not prove the sharing.
    EXPECT_EQ(h.inputContigNames[1][0], h.contigs[0].name);
    ASSERT_EQ(h.readGroups.size(), 3u);
    EXPECT_EQ(h.samples.size(), 2u);
    // The third group's sample s1 was already entered by the first group, so it reuses index 0 and
    // three groups give two samples.
    EXPECT_EQ(h.readGroups[2].sampleIndex, 0);
    EXPECT_EQ(h.readGroups[2].sample, h.samples[0]);
    // Read groups point back to the header object they were merged into, so that header has to
    // stay at its address while they are in use.
    EXPECT_EQ(h.readGroups[1].header, &h);
    EXPECT_EQ(h.inputs, in.list);
}

// Two messages for four inputs fit a merge that keeps the larger length to compare with: l2
// differs from 1000 and raises it to 1200, l3 differs from 1200, and l4 agrees.
TEST(MergeInputHeaders, ContigLengthConflictsAreReportedPerInput) {
    Inputs in;
    // The same read group goes into each file, so identical groups merge silently and the length
    // messages are the whole output.
    std::string text = std::string(kHD) + "@RG\tID:a\tSM:s\n";
    in.add(writeHeaderBam("l1", text, {{"chr1", 1000}}));
    in.add(writeHeaderBam("l2", text, {{"chr1", 1200}}));
    in.add(writeHeaderBam("l3", text, {{"chr1", 1000}}));
    in.add(writeHeaderBam("l4", text, {{"chr1", 1200}}));
    ReadFileHeader h;
    bool threw;
    std::string err = mergeCapturing(h, in.list, threw);
    EXPECT_TRUE(threw);
    EXPECT_EQ(err, "Error: Incompatible contig length (chr1) among input BAM files\n"
                   "Error: Incompatible contig length (chr1) among input BAM files\n");
    // The header is filled in even though the merge threw, and holds the larger of the conflicting
    // lengths, not the first one seen.
    EXPECT_EQ(h.contigs[0].end, 1200u);
}

// Read groups are the same when their ID and attributes agree, whatever the order of the fields.
// Three inputs therefore give two groups.
TEST(MergeInputHeaders, ReadGroups) {
    Inputs in;
    in.add(writeHeaderBam("g1", std::string(kHD) + "@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA\tPU:u1\tCN:c\n",
                          {{"chr1", 100}}));
    // The same read group again, fields in another order: the same group.
    in.add(writeHeaderBam("g2", std::string(kHD) + "@RG\tLB:lib1\tID:rg1\tPU:u1\tSM:s1\tCN:c\tPL:ILLUMINA\n",
                          {{"chr1", 100}}));
    // PG is dropped and the line rebuilt with ID first.
    in.add(writeHeaderBam("g3", std::string(kHD) + "@RG\tSM:s2\tPG:bwa\tID:rg3\tDS:x y\n", {{"chr1", 100}}));
    ReadFileHeader h;
    mergeInputHeaders(h, in.list);
    ASSERT_EQ(h.readGroups.size(), 2u);
    ASSERT_EQ(h.rgLines.size(), 2u);
    // The line is the first file's text unchanged: its order LB, PL, PU, CN is not the sorted
    // order a rebuilt line would have.
    EXPECT_EQ(h.rgLines[0], "@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA\tPU:u1\tCN:c");
    // Removing PG changes the attributes, so the file's text no longer fits. The rebuilt line has
    // ID first and then the other keys in byte order, DS before SM.
    EXPECT_EQ(h.rgLines[1], "@RG\tID:rg3\tDS:x y\tSM:s2");
    const ReadGroup& g = h.readGroups[0];
    EXPECT_EQ(g.id, "rg1");
    EXPECT_STREQ(g.sample, "s1");
    EXPECT_STREQ(g.platform, "ILLUMINA");
    EXPECT_STREQ(g.library, "lib1");
    EXPECT_STREQ(g.platformUnit, "u1");
    EXPECT_STREQ(g.center, "c");
    // The ID counts as an attribute too: ID, SM, LB, PL, PU and CN make six.
    EXPECT_EQ(g.attributes.size(), 6u);
    EXPECT_EQ(h.readGroups[1].attributes.count("PG"), 0u);
    // A missing field gives a null pointer, not an empty string, so users of these members have to
    // test for null.
    EXPECT_EQ(h.readGroups[1].platform, nullptr);
    // The result points into the header's own vector and is null for an unknown ID.
    EXPECT_EQ(h.findReadGroup("rg3"), &h.readGroups[1]);
    EXPECT_EQ(h.findReadGroup("nope"), nullptr);
}

// The two groups share ID rg1 but differ in LB, which makes them a conflict rather than a repeat.
// The message lists the paths in input order, the file that brought the group first in front.
TEST(MergeInputHeaders, ConflictingReadGroupNamesBothFiles) {
    Inputs in;
    std::string p1 = writeHeaderBam("c1", std::string(kHD) + "@RG\tID:rg1\tSM:s1\tLB:a\n", {{"chr1", 100}});
    std::string p2 = writeHeaderBam("c2", std::string(kHD) + "@RG\tID:rg1\tSM:s1\tLB:b\n", {{"chr1", 100}});
    in.add(p1);
    in.add(p2);
    ReadFileHeader h;
    bool threw;
    std::string err = mergeCapturing(h, in.list, threw);
    EXPECT_TRUE(threw);
    EXPECT_EQ(err, "Readgroup rg1 with different attributes is present in multiple bam files: " + p1 + ", " +
                       p2 + ".\n");
}

// Each bad header is merged alone, so the path in a message can belong to one file only. The last
// case fixes the order of the messages: those about @SQ lines come before those about a missing
// @HD or @RG. An @SQ line with M5 but no SN is reported twice.
TEST(MergeInputHeaders, EveryProblemIsReportedBeforeFailing) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected; // with FILE standing for the input's path
    } cases[] = {
        {"no HD", "@RG\tID:a\tSM:s\n", "Error: The header line (@HD) is missing in BAM file FILE\n"},
        {"unsorted", "@HD\tVN:1.6\tSO:unsorted\n@RG\tID:a\tSM:s\n",
         "Error: BAM file FILE is not sorted by coordinate\n"},
        {"no SO", "@HD\tVN:1.6\n@RG\tID:a\tSM:s\n", "Error: BAM file FILE is not sorted by coordinate\n"},
        {"no RG", std::string(kHD), "Error: There is no readgroup (@RG) in BAM file FILE\n"},
        {"RG without ID", std::string(kHD) + "@RG\tSM:s\n", "Error: Readgroup from FILE does not have ID\n"},
        {"RG without SM", std::string(kHD) + "@RG\tID:x\n",
         "Error: Readgroup x from BAM file FILE has no SM tag\n"},
        {"SQ without SN", std::string(kHD) + "@SQ\tLN:5\n@RG\tID:a\tSM:s\n",
         "Error: BAM file FILE does not have SN at one @SQ line\n"},
        {"SQ with M5 without SN", std::string(kHD) + "@SQ\tLN:5\tM5:abc\n@RG\tID:a\tSM:s\n",
         "Error: BAM file FILE does not have SN at one @SQ line\nError: BAM file FILE does not have SN at "
         "one @SQ line\n"},
        {"all at once", "@SQ\tLN:5\n",
         "Error: BAM file FILE does not have SN at one @SQ line\n"
         "Error: The header line (@HD) is missing in BAM file FILE\n"
         "Error: There is no readgroup (@RG) in BAM file FILE\n"},
    };
    // Gives each case a file name of its own.
    int k = 0;
    for (const auto& c : cases) {
        std::string path = writeHeaderBam("bad" + std::to_string(k++), c.text, {{"chr1", 100}});
        Inputs in;
        in.add(path);
        ReadFileHeader h;
        bool threw;
        std::string err = mergeCapturing(h, in.list, threw);
        EXPECT_TRUE(threw) << c.what;
        std::string expected = c.expected;
        // Replaces one placeholder per round, since the M5 case has two. The loop ends once no
        // FILE is left, so the path itself must not contain that text; 4 is the placeholder's
        // length.
        for (size_t p; (p = expected.find("FILE")) != std::string::npos;) expected.replace(p, 4, path);
        EXPECT_EQ(err, expected) << c.what;
        // A group without a sample is reported but still entered, with index -1 and a null sample,
        // so code that looks at the header after a failure can meet such a group.
        if (std::string(c.what) == "RG without SM") {
            ASSERT_EQ(h.readGroups.size(), 1u);
            EXPECT_EQ(h.readGroups[0].sampleIndex, -1);
            EXPECT_EQ(h.readGroups[0].sample, nullptr);
        }
    }
}

// Merges two inputs that partly repeat each other. Repeated @PG, @CO and @ZZ lines are kept once
// in order of first appearance, while @SQ lines of the same contig are combined field by field.
TEST(MergeInputHeaders, LinesAndRepeats) {
    Inputs in;
    // The last lines test what is skipped without a message: text that does not begin with @, and
    // an @ line that has no tab after its tag.
    std::string t1 = std::string(kHD) + "@SQ\tSN:chr1\tLN:100\tM5:aaa\n"
                                        "@RG\tID:a\tSM:s\n"
                                        "@PG\tID:bwa\tPN:bwa\n"
                                        "@CO\tsame comment\n"
                                        "not a header line\n"
                                        "@XX-no-tab\n"
                                        "@ZZ\tfo:bar\n";
    // Compared with the first input this @SQ line adds AS, which is accepted silently, changes M5
    // and adds AH, which are both reported. The text also ends without a line break.
    std::string t2 = std::string(kHD) + "@SQ\tSN:chr1\tLN:100\tAS:hg\tM5:bbb\tAH:*\n"
                                        "@RG\tID:a\tSM:s\n"
                                        "@PG\tID:bwa\tPN:bwa\n"
                                        "@CO\tsame comment\n"
                                        "@CO\tother comment\n"
                                        "@ZZ\tfo:bar";
    in.add(writeHeaderBam("t1", t1, {{"chr1", 100}}));
    in.add(writeHeaderBam("t2", t2, {{"chr1", 100}}));
    ReadFileHeader h;
    bool threw;
    std::string err = mergeCapturing(h, in.list, threw);
    EXPECT_TRUE(threw);
    EXPECT_EQ(err, "Error: BAM file " + in.list[1]->getPath() +
                       " @SQ SN:chr1 M5:bbb does not match M5:aaa from previous input files\n"
                       "Error: Inconsistent AH tag in @SQ lines for SN:chr1 in the input headers\n");
    EXPECT_EQ(h.coLines, (std::vector<std::string>{"@CO\tsame comment", "@CO\tother comment"}));
    EXPECT_EQ(h.pgLines, (std::vector<std::string>{"@PG\tID:bwa\tPN:bwa"}));
    // Unlike pgLines, this list keeps one entry per input even for an identical line; the second
    // part of the pair is the input index.
    ASSERT_EQ(h.pgLinesByInput.size(), 2u);
    EXPECT_EQ(h.pgLinesByInput[1].second, 1);
    EXPECT_EQ(h.otherLines, (std::vector<std::string>{"@ZZ\tfo:bar"}));
    EXPECT_EQ(h.sqM5.at("chr1"), "aaa");
    const SqRecord& sq = h.sqRecords.at("chr1");
    // The text stays the first input's line although the attributes below have gained AS, so the
    // two may differ after a merge.
    EXPECT_EQ(sq.text, "@SQ\tSN:chr1\tLN:100\tM5:aaa");
    EXPECT_EQ(sq.attributes.at("AS"), "hg");  // gained from the later input
    EXPECT_EQ(sq.attributes.at("M5"), "aaa"); // the first value wins
}

// A header field that is not KEY:VALUE would be copied into outputs that
// other readers refuse: the input is refused, naming it and the line.
TEST(MergeInputHeaders, MalformedFieldsAreRefused) {
    // The second member is the part the message quotes. It is a whole field, so a key of three
    // letters is quoted with its value, two tabs in a row give an empty field, and a three-letter
    // record tag is quoted without its @.
    const struct {
        const char* line;
        const char* field;
    } cases[] = {
        {"@PG\tID:x\tCL", "CL"},
        {"@PG\tID:x\t\tPN:y", ""},
        {"@PG\tID:x\tfoo:y", "foo:y"},
        {"@XYZ\tID:x", "XYZ"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Adds the offending line to the output of any check that fails in this round.
        SCOPED_TRACE(c.line);
        Inputs in;
        const std::string name = "malformed" + std::to_string(n++);
        in.add(
            writeHeaderBam(name, std::string(kHD) + "@RG\tID:a\tSM:s\n" + c.line + "\n", {{"chr1", 1000}}));
        ReadFileHeader h;
        bool threw;
        std::string err = mergeCapturing(h, in.list, threw);
        EXPECT_TRUE(threw);
        // The checks search for parts of the output, because the order and wording around them are
        // not fixed here. The path and the complete line must appear together.
        EXPECT_NE(err.find(" in " + in.list[0]->getPath() + ": " + c.line + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find("Malformed header line "), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("Header field \"") + c.field + "\" is not of the form KEY:VALUE"),
                  std::string::npos)
            << err;
    }
    // Comments are free text; KEY:VALUE fields with empty values are fine.
    Inputs in;
    // DS has a key and an empty value, and the comment contains a tab followed by text that is no
    // KEY:VALUE field. Neither may stop the merge.
    in.add(writeHeaderBam("wellformed", std::string(kHD) + "@RG\tID:a\tSM:s\tDS:\n@CO\tany text\there\n",
                          {{"chr1", 1000}}));
    ReadFileHeader h;
    bool threw;
    std::string err = mergeCapturing(h, in.list, threw);
    EXPECT_FALSE(threw) << err;
}

// A file that is not BAM gives no header to collect problems from, so the exception itself carries
// the path and the reason instead of the generic text.
TEST(MergeInputHeaders, UnreadableHeaderThrowsAtOnce) {
    std::string path = testutil::tempPath("notbam.bam");
    FILE* f = fopen(path.c_str(), "w");
    fputs("this is not a BAM file", f);
    // Closing flushes the buffered text to disk before the merge opens the file.
    fclose(f);
    Inputs in;
    in.add(path);
    ReadFileHeader h;
    try {
        mergeInputHeaders(h, in.list);
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        // With a start position of 0, rfind can match at the very beginning only, which makes this
        // a prefix test. The reason after the colon is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Error: Failed to read " + path + ": ", 0), 0u) << e.what();
    }
}

namespace {
// Two inputs whose contig orders differ: the second lists chr3, chr2, chr1, while the merged order
// is chr1, chr2, chr3. The handles are declared before the header and so outlive it, which matters
// because the header keeps pointers to them.
struct RecordFixture {
    Inputs in;
    ReadFileHeader h;
    RecordFixture() {
        in.add(
            writeHeaderBam("r1", std::string(kHD) + "@RG\tID:a\tSM:s\n", {{"chr1", 1000}, {"chr2", 1000}}));
        in.add(writeHeaderBam("r2", std::string(kHD) + "@RG\tID:b\tSM:s\n",
                              {{"chr3", 1000}, {"chr2", 1000}, {"chr1", 1000}}));
        mergeInputHeaders(h, in.list);
    }
};

// Builds a four-base read at zero-based position 10 with the given contig and mate contig numbers.
// A null rgTag gives a record without any tags.
BamRecordPtr record(const char* name, int32_t tid, int32_t mtid, const char* rgTag) {
    BamRecordPtr b(bam_record_alloc());
    // One match operation of length 4, to agree with the four bases below and the end position 14.
    uint32_t cig = bam_cigar_gen(4, BAM_CIGAR_M);
    std::string aux;
    if (rgTag) {
        aux = std::string("RGZ") + rgTag;
        // A Z tag is stored as two letters, the type and a text ended by a zero byte. The string's
        // size does not count a terminator, so the byte is added explicitly.
        aux.push_back('\0');
    }
    bam_build_record(b.get(), name, static_cast<int>(strlen(name)), 0x1, tid, 10, 14, 60, 1, &cig, mtid, 50,
                     0, 4, "ACGT", nullptr, static_cast<int>(aux.size()),
                     reinterpret_cast<const uint8_t*>(aux.data()));
    return b;
}
} // namespace

// The lookup goes through the merged header: a record said to come from input 0 finds group b,
// which was brought in by input 1. The input index serves to name the file in the error messages.
TEST(GetReadGroup, FindsTheRecordsGroupOrThrows) {
    RecordFixture f;
    auto a = record("q1", 0, 0, "b");
    int32_t idx = -1;
    EXPECT_EQ(getReadGroup(f.h, a.get(), 0, &idx), &f.h.readGroups[1]);
    EXPECT_EQ(idx, 1);
    // The ID a2 begins with the existing ID a, so a comparison that stopped at the shorter text
    // would wrongly find a group.
    struct Case {
        const char* rg;
        std::string message;
    } cases[] = {
        {nullptr, "Error: Read q2 from " + f.in.list[1]->getPath() + " has no readgroup\n"},
        {"zz", "Error: Read q2 from " + f.in.list[1]->getPath() +
                   " has a readgroup zz not present in the BAM header\n"},
        {"a2", "Error: Read q2 from " + f.in.list[1]->getPath() +
                   " has a readgroup a2 not present in the BAM header\n"},
    };
    for (const auto& c : cases) {
        auto b = record("q2", 0, 0, c.rg);
        try {
            // Called without the index pointer, which is optional.
            getReadGroup(f.h, b.get(), 1);
            FAIL() << "no exception for " << (c.rg ? c.rg : "none");
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Contig numbers in a record refer to its own file. Number 0 in the second input is chr3, which is
// 2 in the merged header, so the record and its mate move from 0 to 2. Negative numbers, unknown
// inputs and a contig number beyond the input's range leave the record alone.
TEST(RemapRecordContigs, TranslatesIntoTheMergedNumbering) {
    RecordFixture f; // merged: chr1 0, chr2 1, chr3 2
    struct Case {
        int input;
        int32_t tid, mtid;
        int32_t newTid, newMtid;
    } cases[] = {
        {1, 0, 0, 2, 2},     // chr3 with its mate on the same contig
        {1, 2, 1, 0, 1},     // chr1, mate on chr2
        {1, 1, -1, 1, -1},   // mate unplaced
        {0, 1, 0, 1, 0},     // the first input's numbering is the merged one
        {1, -1, -1, -1, -1}, // unplaced: unchanged
        {5, 1, 0, 1, 0},     // not an input: unchanged
        {1, 7, 0, 7, 0},     // tid past the input's contigs: unchanged
    };
    for (const auto& c : cases) {
        auto b = record("m", c.tid, c.mtid, "a");
        remapRecordContigs(f.h, b.get(), c.input);
        EXPECT_EQ(b->core.tid, c.newTid) << c.input << ":" << c.tid << "/" << c.mtid;
        EXPECT_EQ(b->core.mtid, c.newMtid) << c.input << ":" << c.tid << "/" << c.mtid;
    }
    // Contig 2 of the second input exists, but mate contig 9 does not. Unlike an out-of-range
    // contig of the record itself, this throws. The message prints position 10 as 11, counting
    // from one.
    auto bad = record("badmate", 2, 9, "a");
    try {
        remapRecordContigs(f.h, bad.get(), 1);
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error: Corrupt bam: read badmate at chr1:11 has out of bound mate tid 9 in bam file " +
                      f.in.list[1]->getPath() + "\n");
    }
}

// The ID goes first whatever the sort order; the rest follow by byte value, where @ comes before
// the capital letters. A key with an empty value keeps its colon, and no attributes leave the bare
// tag.
TEST(FormatHeaderRecord, IdFirstThenByteOrder) {
    HeaderAttributes m{{"SM", "s"}, {"ID", "x"}, {"LB", "l"}, {"@RG", ""}, {"Zz", "1"}};
    EXPECT_EQ(formatHeaderRecord("RG", m), "@RG\tID:x\t@RG:\tLB:l\tSM:s\tZz:1");
    EXPECT_EQ(formatHeaderRecord("CO", {}), "@CO");
    EXPECT_EQ(formatHeaderLine("PG", {{"ID", "a"}, {"PN", "b"}}), "@PG\tID:a\tPN:b");
}

// A copied header is shallow: names and the read groups' back pointers still refer to the source,
// so the source has to outlive the copy. The pointer comparisons check addresses, not text.
TEST(ReadFileHeader, CopiesKeepPointingAtTheSource) {
    RecordFixture f;
    ReadFileHeader copy = f.h;
    EXPECT_EQ(copy.contigs[0].name, f.h.contigs[0].name);
    EXPECT_EQ(copy.readGroups[0].header, &f.h);
    EXPECT_EQ(copy.readGroups[0].sample, f.h.readGroups[0].sample);
    EXPECT_EQ(copy.readGroups.size(), 2u);
}

} // namespace quiravel
