// The SAM header text model of CRAM files: parsing with its four messages,
// the reference, read-group and program tables with PP chains, tags set in
// place, and the type order of the rebuilt text.

#include "readdata/cram/sam_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "driver/DriverTestUtil.h"

namespace quiravel {

namespace {

// Gives null when the text is refused; the reason goes to err if the caller passes one.
std::unique_ptr<sam_header> parse(const std::string& text, std::string* err = nullptr) {
    return sam_header_parse(text.c_str(), text.size(), err);
}

TEST(SamHeader, ParsesLinesAndTables) {
    auto h = parse("@HD\tVN:1.5\n@SQ\tSN:chr1\tLN:1000\n");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->lines.size(), 2u);
    ASSERT_EQ(h->sq.size(), 1u);
    EXPECT_EQ(h->sq[0].name, "chr1");
    EXPECT_EQ(h->sq[0].length, 1000);
    EXPECT_EQ(sam_header_find_line(*h, "SQ", "SN", "chr1"), 1);
    EXPECT_EQ(sam_header_find_line(*h, "SQ", "SN", "chr2"), -1);
    EXPECT_EQ(sam_header_find_line(*h, "HD", nullptr, nullptr), 0);
    // A comment keeps every tab of its text; a line of the key alone adds
    // nothing.
    h = parse("@CO\tone\ttwo\tthree\n@SQ\n@RG\tID:a\tSM:s\n");
    ASSERT_TRUE(h);
    ASSERT_EQ(h->lines.size(), 2u);
    EXPECT_EQ(h->lines[0].tags, std::vector<std::string>{"one\ttwo\tthree"});
    ASSERT_NE(sam_header_find_read_group(*h, "a"), nullptr);
    EXPECT_EQ(sam_header_find_read_group(*h, "b"), nullptr);
}

TEST(SamHeader, FourMessagesWithTheLineNumber) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"@SQ SN:chr1\tLN:5\n", "Missing tab at line 1: \"@SQ SN:chr1\tLN:5\""},
        {"SQ\tSN:chr1\n", "Header line does not start with '@' at line 1: \"SQ\tSN:chr1\""},
        {"@S1\tSN:chr1\n", "Header line does not have a two character key at line 1: \"@S1\tSN:chr1\""},
        {"@SQ\tSN\n", "Malformed key:value pair at line 1: \"@SQ\tSN\""},
        {"@HD\tVN:1.6\n@SQ\tSN:a\tLN:1\n@SQ\tSN=b\n", "Malformed key:value pair at line 3: \"@SQ\tSN=b\""},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_FALSE(parse(c.text, &err)) << c.text;
        EXPECT_EQ(err, c.message);
    }
    // Lines before the failing one stay when adding to a header.
    auto h = sam_header_new();
    std::string err;
    // Adding is not all or nothing: -1 comes back although the first @SQ is already in the table,
    // so a caller who needs the old header intact has to work on a separate one.
    EXPECT_EQ(sam_header_add_lines(*h, "@SQ\tSN:a\tLN:1\n@SQ\tSN\n", 0, &err), -1);
    EXPECT_EQ(h->sq.size(), 1u);
}

TEST(SamHeader, ProgramChains) {
    // A child may come before its parent: in the second text B names A before A is known, and the
    // link has to be made all the same. pgEnds leaves out a program that another one follows, so B
    // alone remains.
    for (const std::string& text :
         {std::string("@PG\tID:A\n@PG\tID:B\tPP:A\n"), std::string("@PG\tID:B\tPP:A\n@PG\tID:A\n")}) {
        auto h = parse(text);
        ASSERT_TRUE(h);
        ASSERT_EQ(h->pg.size(), 2u);
        ASSERT_EQ(h->pgEnds.size(), 1u) << text;
        const sam_header_pg& end = h->pg[static_cast<size_t>(h->pgEnds[0])];
        EXPECT_EQ(end.id, "B");
        ASSERT_GE(end.prev, 0);
        EXPECT_EQ(h->pg[static_cast<size_t>(end.prev)].id, "A");
    }
    // An unknown PP does not fail the parse. The program gets prev = -1, and
    // sam_header_link_programs reports the dangling name by returning -1.
    auto h = parse("@PG\tID:A\tPP:nobody\n");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pg[0].prev, -1);
    EXPECT_EQ(sam_header_link_programs(*h), -1);
}

TEST(SamHeader, SetsTagsInPlaceOrAtTheEnd) {
    auto h = parse("@SQ\tSN:chr1\tLN:1000\n");
    ASSERT_TRUE(h);
    ASSERT_EQ(sam_header_set_tags(*h, 0, {{"UR", "file:a.fa"}}), 0);
    EXPECT_EQ(h->lines[0].tags.back(), "UR:file:a.fa");
    // UR exists by now, so its value is replaced and the count stays at three; appending would
    // leave two UR tags on one line.
    ASSERT_EQ(sam_header_set_tags(*h, 0, {{"UR", "file:b.fa"}}), 0);
    EXPECT_EQ(h->lines[0].tags.size(), 3u);
    EXPECT_EQ(h->lines[0].tags[2], "UR:file:b.fa");
    sam_header_rebuild_text(*h);
    EXPECT_EQ(h->text, "@SQ\tSN:chr1\tLN:1000\tUR:file:b.fa\n");
}

TEST(SamHeader, RebuildsInTheTypeTableOrder) {
    struct Case {
        std::string text;
        std::string types;
    };
    // The order is neither that of the input nor one fixed ranking: SQ precedes PG in all three
    // inputs, yet PG comes out first as soon as there is an @RG line.
    const std::vector<Case> cases = {
        {"@HD\tVN:1.6\n@SQ\tSN:a\tLN:1\n@RG\tID:r\n@PG\tID:p\n", "HD PG SQ RG"},
        {"@HD\tVN:1.6\n@SQ\tSN:a\tLN:1\n@RG\tID:r\n@PG\tID:p\n@CO\tc\n", "HD PG SQ CO RG"},
        {"@HD\tVN:1.6\n@SQ\tSN:a\tLN:1\n@PG\tID:p\n", "HD SQ PG"},
    };
    for (const Case& c : cases) {
        auto h = parse(c.text);
        ASSERT_TRUE(h);
        ASSERT_EQ(sam_header_rebuild_text(*h), 0);
        std::string types;
        size_t at = 0;
        // at is the start of a line, so the type is the two characters after '@'. The walk relies
        // on a final newline: without one find gives npos, and npos + 1 wraps to 0, the first line
        // again.
        while (at < h->text.size()) {
            if (!types.empty()) types += ' ';
            types += h->text.substr(at + 1, 2);
            at = h->text.find('\n', at) + 1;
        }
        EXPECT_EQ(types, c.types) << c.text;
    }
    // Lines of one type keep their order; an added line joins its type.
    auto h = parse("@SQ\tSN:a\tLN:1\n@RG\tID:r\n@SQ\tSN:b\tLN:2\n");
    ASSERT_TRUE(h);
    // 2 is the place in the sq table, after a and b. Among lines the new one is 3, as @RG counts
    // there too, and the last check still finds 3 after the rebuild: the text is regrouped while
    // lines keeps its order.
    EXPECT_EQ(sam_header_add_line(*h, "SQ", {{"SN", "c"}, {"LN", "3"}}), 2);
    sam_header_rebuild_text(*h);
    EXPECT_EQ(h->text, "@SQ\tSN:a\tLN:1\n@SQ\tSN:b\tLN:2\n@SQ\tSN:c\tLN:3\n@RG\tID:r\n");
    EXPECT_EQ(sam_header_find_line(*h, "SQ", "SN", "c"), 3);
}

// End to end: a CRAM input whose header has a damaged line is refused
// naming the file, the line and its number; a CRAM output's header is
// written in the type order.
TEST(SamHeader, CramInputsAndOutputsThroughTheDriver) {
    if (testutil::run("command -v samtools >/dev/null 2>&1") != 0) GTEST_SKIP() << "samtools missing";
    testutil::TempDir dir("samheader");
    const std::string d = dir.path();
    testutil::writeFile(d + "/ref.fa", ">c1\n" + testutil::lcgText(600, 3, "ACGT") + "\n>c2\n" +
                                           testutil::lcgText(600, 5, "ACGT") + "\n");
    const std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:600\n@SQ\tSN:c2\tLN:600\n"
                            "@RG\tID:g\tSM:s\n@PG\tID:x\tPN:x\n"
                            "r1\t0\tc1\t11\t60\t10M\t*\t0\t0\tACGTACGTAC\t**********\tRG:Z:g\n";
    testutil::writeFile(d + "/in.sam", sam);
    // Version 2.1 has no CRC32 on its blocks, so the edited byte reaches the header parser instead
    // of failing a checksum as in 3.0. The copied index still fits bad.cram, as no offset moves.
    ASSERT_EQ(testutil::run("samtools faidx " + d + "/ref.fa && samtools view -b -o " + d + "/in.bam " + d +
                            "/in.sam && samtools index " + d + "/in.bam && samtools view -C -T " + d +
                            "/ref.fa -O cram,version=2.1 -o " + d + "/in.cram " + d +
                            "/in.bam 2>/dev/null && samtools index " + d + "/in.cram && cp " + d +
                            "/in.cram.crai " + d + "/bad.cram.crai"),
              0);
    // Same length, so that the container stays sound: a blank for the tab.
    std::string bytes = testutil::readFile(d + "/in.cram");
    const size_t at = bytes.find("@SQ\tSN:c2");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = ' ';
    testutil::writeFile(d + "/bad.cram", bytes);
    const drivertest::DriverRun r = drivertest::runDriver(
        {"-r", d + "/ref.fa", "-i", d + "/bad.cram", "--algo", "ReadWriter", d + "/o.bam"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.cram: Missing tab at line 3: \"@SQ SN:c2"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::exists(d + "/o.bam"));
    const drivertest::DriverRun w = drivertest::runDriver(
        {"-r", d + "/ref.fa", "-i", d + "/in.bam", "--algo", "ReadWriter", d + "/out.cram"});
    ASSERT_EQ(w.status, 0) << w.err;
    // uniq folds the two @SQ lines into one, and tr turns each newline into a blank, hence the
    // blank at the end. The input had the order SQ, RG, PG.
    EXPECT_EQ(testutil::capture("samtools view -H -T " + d + "/ref.fa " + d +
                                "/out.cram | cut -c1-3 | uniq | tr '\\n' ' '"),
              "@HD @PG @SQ @RG ");
    EXPECT_EQ(testutil::capture("samtools view -T " + d + "/ref.fa " + d + "/out.cram | cut -f1-6"),
              "r1\t0\tc1\t11\t60\t10M\n");
}

} // namespace

} // namespace quiravel
